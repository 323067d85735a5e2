#pragma once
// A request that failed, and how: what the failure reasons are read from, apart from the
// client that raises it.
#include <QByteArray>
#include <stdexcept>
#include <string>

namespace korvalis::collect {

class HttpError : public std::runtime_error {
public:
    enum class Kind {
        Transport, // no connection, no address, time-out, a broken transfer
        Status,    // an answer with a status outside 200..299
        TooLarge,  // the body passed the limit
        Usage,     // the request could not be made (a bad URL, the client busy)
        Local,     // what came could not be written here (what(): the reason in Russian)
    };
    using std::runtime_error::runtime_error;
    HttpError(const std::string &what, Kind kind)
        : std::runtime_error(what), m_kind(kind)
    {
    }

    Kind kind() const { return m_kind; }
    // For Status: the status, the Location of a redirect, and the body (a block page).
    long status = 0;
    QByteArray location;
    QByteArray body;
    // For Status: the Retry-After header as sent (seconds or an HTTP date); empty without.
    QByteArray retryAfter;
    // For Transport: libcurl's result code (0 when the wait itself gave up).
    int curlCode = 0;
    bool timedOut = false;
    // Every proxy for the host is resting: the request was not sent.
    bool proxiesResting = false;

private:
    Kind m_kind = Kind::Usage;
};

} // namespace korvalis::collect
