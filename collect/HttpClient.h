#pragma once
// One HTTP client per site (libcurl easy handle with an in-memory cookie engine).
// HTTP/1.1 GET only, exactly the headers Host, Accept, Accept-Encoding and User-Agent,
// no redirects followed, any status outside 200..299 fails. While a request waits the
// pump callback is called at least every 250 ms.
//
// The pump may run any code, including other handlers that use other clients. On this
// client it may call disconnect() (the waiting request then fails) or waiting(); a request
// started on it from inside the pump fails with HttpError. If the pump throws, the request
// is abandoned, the client stays usable and the exception goes on to the caller. The pump
// must not destroy the client.
#include "collect/HttpError.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace korvalis::collect {

class ProxyPool;

// The time-outs count only the time the client itself waits, never the time spent inside
// its pump callback.
struct HttpLimits {
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds totalTimeout{30'000};
    qint64 maxBody = 8 * 1024 * 1024;
    std::chrono::milliseconds pumpInterval{250};
};

class HttpClient {
public:
    explicit HttpClient(std::function<void()> pump = {}, HttpLimits limits = {});
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // One GET; the whole body, or HttpError.
    QByteArray fetchBytes(const QString &url);
    // Text form: charset of Content-Type, else the page's meta http-equiv, else each byte
    // becomes the character with the same code.
    QString getText(const QString &url);
    // Byte form: BOM (UTF-8, UTF-16 LE/BE) else windows-1251; lines split at CRLF, CR, LF
    // and joined again with CRLF after each; a NUL ends the text.
    QString getBytesAsLines(const QString &url);
    // Closes the client's connection (kept cookies stay). Called from the pump while a
    // request of this client waits, it makes that request fail once the pump returns.
    void disconnect();
    // Calls the pump callback once (pending window messages processed once); nothing
    // without a pump.
    void processPending();
    // True while a request of this client waits (as seen from inside the pump).
    bool waiting() const;
    // From any thread: the request under way gives up within one wait step (250 ms at
    // most) with HttpError, and every later one at once. For a run that abandons the
    // requests it no longer needs.
    void cancel();
    // True once cancel() was called: a request this client's worker sends by other means
    // (a page count's road) gives up too.
    bool cancelled() const;
    // Requests to the pool's hosts go through its proxies, one taken per request (waiting
    // while every proxy not resting is asking that host); null: all go direct. The pool
    // outlives the client's requests.
    void setProxyPool(ProxyPool *pool);
    // The proxy ("host:port") the last request went through; empty when it went direct.
    QString lastProxy() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// A URL taken apart the way the client sends it: the authority ("host" or "host:port") and
// the request target as written (path and query, the fragment cut off, "/" when the URL
// has no path), except that blanks, control characters, bytes past ASCII (UTF-8) and
// " < > \ ^ ` { | } are percent-encoded. Empty authority when the URL is not a plain http:// URL or its
// authority holds anything but host characters.
struct RequestParts {
    QByteArray authority;
    QByteArray target;
};
RequestParts splitRequestUrl(const QByteArray &utf8Url);

// libcurl's global set-up, once for the whole process, before any handle is made.
void curlGlobalInit();

// Decoding, exposed for tests and fuzzing.
QString decodeTextForm(const QByteArray &body, const QByteArray &contentType);
QString decodeByteForm(const QByteArray &body);

} // namespace korvalis::collect
