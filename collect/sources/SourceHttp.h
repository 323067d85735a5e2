#pragma once
// The requests of the optional sources: GET or POST with headers of their own (a key),
// http or https, the body into memory or streamed into a device (a list of 80 MB), within a
// size and a time limit. A status is returned, not thrown: each source reads its own
// (304, 401, 429 ...). Transport failures, time-outs and a body over the limit throw
// HttpError; its text never holds a header, so never a key.
#include "collect/HttpClient.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>

class QIODevice;

namespace korvalis::collect {

struct SourceRequest {
    QString url;
    QByteArray method = "GET";
    QList<QByteArray> headers; // "Name: value"
    QByteArray body;           // sent with POST
    QIODevice *sink = nullptr; // a 2xx body goes here instead of into the answer
    // A list's host may send it on to a mirror; a request that carries a key is never sent
    // on, so that the key goes to no other host. A request that starts on https is sent on
    // only to https.
    bool followRedirects = false;
    // A proxy for CURLOPT_PROXY (the proxies' check); none when empty, never the environment's.
    QByteArray proxy;
    qint64 maxBody = 8 * 1024 * 1024;
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds totalTimeout{30'000};
    // Called while the body arrives: bytes so far, bytes in all (0 when unknown).
    std::function<void(qint64, qint64)> progress;
    // Asked every 100 ms at most while the request runs (from the thread that sends it):
    // true gives the request up at once, with an answer marked stopped.
    std::function<bool()> stopRequested;
};

struct SourceAnswer {
    long status = 0;
    QByteArray body; // empty when streamed into the sink
    QByteArray etag;         // only a valid one (quoted, printable), else empty
    QByteArray lastModified; // only printable ASCII, else empty
    // The body had neither a length nor chunks: it ended where the connection closed, so
    // a cut one looks whole.
    bool closeDelimited = false;
    bool stopped = false; // given up on stopRequested; nothing else in it counts
};

// Of an answer outside 2xx only this much of the body is read (an error page); the rest
// is left unread and the status returned.
inline constexpr qint64 kErrorPageBytes = 64 * 1024;

// The protocols a redirect may lead to from this URL: https alone from an https URL.
const char *redirectProtocolsFor(const QByteArray &url);
// The ETag as sent back in If-None-Match: a quoted one of printable characters (W/ allowed),
// else empty.
QByteArray validEtag(const QByteArray &etag);

SourceAnswer sendSourceRequest(const SourceRequest &request);
// A request whose headers carry a key: the headers are wiped once it is sent, whichever way
// it ends.
SourceAnswer sendKeyedRequest(SourceRequest &request);

} // namespace korvalis::collect
