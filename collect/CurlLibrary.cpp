// libcurl is loaded when the first HTTP client is made, not when the program starts: with
// the two dozen libraries it brings along (TLS, Kerberos, LDAP, SSH ...) loading it was the
// largest part of the program's start-up beyond that of a bare window, and the window needs
// none of it for its first frame. The functions the client uses are defined here under
// their own names and pass each call on to the library, so the client is written against
// curl's API as usual. A library that cannot be loaded is reported by the first call.
#include "base/LazyLibrary.h"

#include <curl/curl.h>

#include <cstdarg>

namespace {

constexpr const char *kLibrary = "libcurl.so.4";

struct Curl {
    CURLcode (*globalInit)(long);
    CURL *(*easyInit)();
    void (*easyCleanup)(CURL *);
    CURLcode (*easySetopt)(CURL *, CURLoption, ...);
    CURLcode (*easyGetinfo)(CURL *, CURLINFO, ...);
    const char *(*easyStrerror)(CURLcode);
    curl_slist *(*slistAppend)(curl_slist *, const char *);
    void (*slistFreeAll)(curl_slist *);
    CURLM *(*multiInit)();
    CURLMcode (*multiCleanup)(CURLM *);
    CURLMcode (*multiAddHandle)(CURLM *, CURL *);
    CURLMcode (*multiRemoveHandle)(CURLM *, CURL *);
    CURLMcode (*multiPerform)(CURLM *, int *);
    CURLMcode (*multiPoll)(CURLM *, curl_waitfd[], unsigned int, int, int *);
    CURLMsg *(*multiInfoRead)(CURLM *, int *);
    CURLHcode (*easyHeader)(CURL *, const char *, size_t, unsigned int, int, curl_header **);
};

Curl load()
{
    void *library = korvalis::openLibrary(kLibrary);
    Curl c{};
    korvalis::bindFunction(library, kLibrary, c.globalInit, "curl_global_init");
    korvalis::bindFunction(library, kLibrary, c.easyInit, "curl_easy_init");
    korvalis::bindFunction(library, kLibrary, c.easyCleanup, "curl_easy_cleanup");
    korvalis::bindFunction(library, kLibrary, c.easySetopt, "curl_easy_setopt");
    korvalis::bindFunction(library, kLibrary, c.easyGetinfo, "curl_easy_getinfo");
    korvalis::bindFunction(library, kLibrary, c.easyStrerror, "curl_easy_strerror");
    korvalis::bindFunction(library, kLibrary, c.slistAppend, "curl_slist_append");
    korvalis::bindFunction(library, kLibrary, c.slistFreeAll, "curl_slist_free_all");
    korvalis::bindFunction(library, kLibrary, c.multiInit, "curl_multi_init");
    korvalis::bindFunction(library, kLibrary, c.multiCleanup, "curl_multi_cleanup");
    korvalis::bindFunction(library, kLibrary, c.multiAddHandle, "curl_multi_add_handle");
    korvalis::bindFunction(library, kLibrary, c.multiRemoveHandle, "curl_multi_remove_handle");
    korvalis::bindFunction(library, kLibrary, c.multiPerform, "curl_multi_perform");
    korvalis::bindFunction(library, kLibrary, c.multiPoll, "curl_multi_poll");
    korvalis::bindFunction(library, kLibrary, c.multiInfoRead, "curl_multi_info_read");
    korvalis::bindFunction(library, kLibrary, c.easyHeader, "curl_easy_header");
    return c;
}

// Loaded on first use; a failed load is tried again by the next call.
const Curl &curl()
{
    static const Curl c = load();
    return c;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    return curl().globalInit(flags);
}

CURL *curl_easy_init(void)
{
    return curl().easyInit();
}

void curl_easy_cleanup(CURL *handle)
{
    curl().easyCleanup(handle);
}

// The option's number says the type of its value, as curl itself reads it.
CURLcode curl_easy_setopt(CURL *handle, CURLoption option, ...)
{
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        rc = curl().easySetopt(handle, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        rc = curl().easySetopt(handle, option, va_arg(args, void *));
    else if (option < CURLOPTTYPE_OFF_T)
        rc = curl().easySetopt(handle, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        rc = curl().easySetopt(handle, option, va_arg(args, curl_off_t));
    else
        rc = curl().easySetopt(handle, option, va_arg(args, void *));
    va_end(args);
    return rc;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL *handle, CURLINFO info, ...)
{
    va_list args;
    va_start(args, info);
    const CURLcode rc = curl().easyGetinfo(handle, info, va_arg(args, void *));
    va_end(args);
    return rc;
}

const char *curl_easy_strerror(CURLcode code)
{
    return curl().easyStrerror(code);
}

curl_slist *curl_slist_append(curl_slist *list, const char *text)
{
    return curl().slistAppend(list, text);
}

void curl_slist_free_all(curl_slist *list)
{
    curl().slistFreeAll(list);
}

CURLM *curl_multi_init(void)
{
    return curl().multiInit();
}

CURLMcode curl_multi_cleanup(CURLM *multi)
{
    return curl().multiCleanup(multi);
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *handle)
{
    return curl().multiAddHandle(multi, handle);
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *handle)
{
    return curl().multiRemoveHandle(multi, handle);
}

CURLMcode curl_multi_perform(CURLM *multi, int *running)
{
    return curl().multiPerform(multi, running);
}

CURLMcode curl_multi_poll(CURLM *multi, curl_waitfd extra[], unsigned int extraCount, int timeoutMs, int *ready)
{
    return curl().multiPoll(multi, extra, extraCount, timeoutMs, ready);
}

CURLMsg *curl_multi_info_read(CURLM *multi, int *queued)
{
    return curl().multiInfoRead(multi, queued);
}

CURLHcode curl_easy_header(CURL *handle, const char *name, size_t index, unsigned int origin, int request,
                           curl_header **header)
{
    return curl().easyHeader(handle, name, index, origin, request, header);
}

} // extern "C"
