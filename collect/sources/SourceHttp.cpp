/*
 * Runs one HTTP request with libcurl and returns its status, body, ETag, Last-Modified and whether
 * the body ended only with the connection closing. sendSourceRequest drives one easy handle
 * through a multi handle in polls of up to 100 ms, so the stop callback is checked between rounds.
 * writeBody and readHeader are the curl callbacks and share a Transfer record with the request. A
 * 2xx body goes to the request's sink when it has one, and any other body is kept in memory,
 * capped by maxBody and, for error answers, by kErrorPageBytes. Failures that are not answers are
 * thrown as HttpError of kind Usage, Transport, TooLarge or Local.
 */
#include "collect/sources/SourceHttp.h"

#include "collect/FigureOutcome.h"
#include "collect/sources/SourceKeys.h"

#include <QIODevice>
#include <cerrno>
#include <curl/curl.h>
#include <limits>
#include <algorithm>
#include <cstring>

namespace korvalis::collect {

namespace {

// State shared by one transfer's callbacks. Its flags tell sendSourceRequest which of the
// callbacks' own refusals made a write return 0.
struct Transfer {
    const SourceRequest *request;
    SourceAnswer answer;
    qint64 received = 0;
    bool overCap = false;
    bool errorPageRead = false;
    bool chunked = false;
    bool sinkFailed = false;
    int sinkErrno = 0; // why, as the failed write left it
    CURL *easy = nullptr;
};

long statusOf(CURL *easy)
{
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

size_t writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    // The status is read on each chunk, so the rule below applies to the answer this chunk belongs
    // to.
    const long status = statusOf(t->easy);
    const bool success = status >= 200 && status <= 299;
    // An error answer keeps only its first kErrorPageBytes. Returning 0 makes curl end with
    // CURLE_WRITE_ERROR, which sendSourceRequest turns back into success when errorPageRead is
    // set.
    if (!success && t->received + qint64(n) > kErrorPageBytes) {
        // An error page says what it has to say in its first page; a list's host may
        // send hundreds of megabytes with a 404.
        t->answer.body.append(data, qsizetype(std::max<qint64>(0, kErrorPageBytes - t->received)));
        t->received = kErrorPageBytes;
        t->errorPageRead = true;
        return 0;
    }
    t->received += qint64(n);
    // maxBody counts every received byte, and going over ends the transfer, which is thrown as
    // TooLarge.
    if (t->received > t->request->maxBody) {
        t->overCap = true;
        return 0;
    }
    // Only a success reaches the sink, so a list file never holds an error page.
    if (t->request->sink && success) {
        if (t->request->sink->write(data, qint64(n)) != qint64(n)) {
            t->sinkFailed = true;
            t->sinkErrno = errno;
            return 0;
        }
    } else {
        t->answer.body.append(data, qsizetype(n));
    }
    if (t->request->progress) {
        curl_off_t total = 0;
        curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // A total of 0 means the length is unknown, as with a chunked answer.
        t->request->progress(t->received, total > 0 ? qint64(total) : 0);
    }
    return n;
}

QByteArray printableOnly(const QByteArray &value)
{
    for (char c : value)
        if (c < 0x20 || c > 0x7e)
            return {};
    // Values over 200 bytes or with any byte outside printable ASCII become empty, since they go
    // back out as request headers.
    return value.size() <= 200 ? value : QByteArray();
}

size_t readHeader(char *data, size_t size, size_t count, void *user)
{
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    const qsizetype colon = line.indexOf(':');
    if (line.startsWith("HTTP/")) {
        // A new answer (after a 100 Continue): its own headers only.
        t->answer.etag.clear();
        t->answer.lastModified.clear();
        t->chunked = false;
    } else if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "etag")
            t->answer.etag = validEtag(value);
        else if (name == "last-modified")
            t->answer.lastModified = printableOnly(value);
        else if (name == "transfer-encoding")
            t->chunked = value.toLower().contains("chunked");
    }
    return n;
}

HttpError transportError(const char *what, int code = 0, bool timedOut = false)
{
    HttpError e(what, HttpError::Kind::Transport);
    e.curlCode = code;
    e.timedOut = timedOut;
    return e;
}

} // namespace

const char *redirectProtocolsFor(const QByteArray &url)
{
    // A URL starting with https may be redirected only to https, and a plain http URL may be
    // redirected to either scheme.
    return url.left(8).toLower() == "https://" ? "https" : "http,https";
}

QByteArray validEtag(const QByteArray &etag)
{
    // A weak W/ prefix is allowed. The quoted part must be 2 to 200 bytes, with only printable
    // ASCII other than space and quote between the quotes. The original value, prefix included, is
    // returned.
    const QByteArray quoted = etag.startsWith("W/") ? etag.mid(2) : etag;
    if (quoted.size() < 2 || quoted.size() > 200 || !quoted.startsWith('"') || !quoted.endsWith('"'))
        return {};
    for (qsizetype i = 1; i + 1 < quoted.size(); ++i) {
        const char c = quoted[i];
        if (c <= 0x20 || c > 0x7e || c == '"')
            return {};
    }
    return etag;
}

SourceAnswer sendKeyedRequest(SourceRequest &request)
{
    // The destructor passes every header to wipeKey whether the request returns or throws.
    struct Wipe {
        QList<QByteArray> &headers;
        ~Wipe()
        {
            for (QByteArray &h : headers)
                wipeKey(h);
        }
    } wipe{request.headers};
    return sendSourceRequest(request);
}

SourceAnswer sendSourceRequest(const SourceRequest &request)
{
    curlGlobalInit();
    const QByteArray url = request.url.toUtf8();
    if (!(url.startsWith("http://") || url.startsWith("https://")))
        throw HttpError("not an http:// or https:// URL", HttpError::Kind::Usage);

    Transfer t;
    t.request = &request;
    CURL *easy = curl_easy_init();
    CURLM *multi = curl_multi_init();
    curl_slist *headers = nullptr;
    struct Cleanup {
        CURL *&easy;
        CURLM *&multi;
        curl_slist *&headers;
        ~Cleanup()
        {
            if (multi && easy)
                curl_multi_remove_handle(multi, easy);
            if (multi)
                curl_multi_cleanup(multi);
            if (easy)
                curl_easy_cleanup(easy);
            // The headers may carry a key: written over before they go back to the heap.
            for (curl_slist *h = headers; h; h = h->next)
                if (h->data)
                    explicit_bzero(h->data, std::strlen(h->data));
            curl_slist_free_all(headers);
        }
    } cleanup{easy, multi, headers};
    if (!easy || !multi)
        throw std::bad_alloc();
    t.easy = easy;

    headers = curl_slist_append(headers, "User-Agent: Korvalis");
    // An empty Expect header stops curl from adding Expect: 100-continue to a POST and waiting for
    // the server's reply before sending the body.
    headers = curl_slist_append(headers, "Expect:");
    for (const QByteArray &h : request.headers)
        headers = curl_slist_append(headers, h.constData());
    if (request.method == "POST" && !request.body.isEmpty())
        headers = curl_slist_append(headers, "Content-Type: application/json");

    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocolsFor(url));
    curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.constData());
    // Curl is kept from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(request.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(request.totalTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &readHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    if (request.method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        // The body is read from request.body in place, which stays alive for the whole transfer.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.constData());
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }

    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
        throw HttpError("cannot start the request", HttpError::Kind::Usage);
    CURLcode result = CURLE_OK;
    for (bool done = false; !done;) {
        // Checked before each round. A stop drops whatever arrived, and Cleanup removes and frees
        // the handles.
        if (request.stopRequested && request.stopRequested()) {
            t.answer = SourceAnswer();
            t.answer.stopped = true;
            return std::move(t.answer);
        }
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            throw transportError("transfer failed");
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(multi, &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        if (!done)
            curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    // The deliberate cut of an error page is not a failure of the request.
    if (t.errorPageRead && result == CURLE_WRITE_ERROR)
        result = CURLE_OK;
    if (t.overCap || result == CURLE_FILESIZE_EXCEEDED)
        throw HttpError("response body larger than the limit", HttpError::Kind::TooLarge);
    if (t.sinkFailed)
        throw HttpError(localWriteText(t.sinkErrno).toStdString(), HttpError::Kind::Local);
    if (result != CURLE_OK)
        throw transportError(errorText[0] ? errorText : curl_easy_strerror(result), int(result),
                             result == CURLE_OPERATION_TIMEDOUT);
    t.answer.status = statusOf(easy);
    curl_off_t length = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    // Without a Content-Length and without chunked encoding, the body ended with the connection,
    // so a truncated body looks the same as a complete one.
    t.answer.closeDelimited = length < 0 && !t.chunked;
    return std::move(t.answer);
}

} // namespace korvalis::collect
