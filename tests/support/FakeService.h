#pragma once
// A small HTTP/1.1 service on 127.0.0.1 for tests, on a free port of its own. A test
// starts it, answers each path with a handler and reads back the requests it received.
// It can also misbehave: wait before answering, drip bytes slowly, drop the connection
// mid-body, send a huge generated body, give any status, or send raw bytes.
//
// Every loop is bounded in count and in time: the service stops by itself after its
// lifetime (60 s unless told), and the destructor stops it at once.
//
// Handlers run on the service's connection threads, possibly two at a time for two
// connections; a handler that touches test state must guard it.
//
//   #include "tests/support/FakeService.h"
//   korvalis::testing::FakeService fake;
//   fake.on("/u", [](const auto &) { return FakeResponse::ok("<tcy value=\"120\"/>"); });
//   fake.on("/siteinfo/*", [](const auto &r) { return FakeResponse::ok(r.target); });
//   std::string base = "http://" + fake.host();        // "http://127.0.0.1:PORT"
//   ... fake.requests()[0].requestLine == "GET /u?x HTTP/1.1"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace korvalis::testing {

struct FakeRequest {
    std::string requestLine; // "GET /path?query HTTP/1.1", exactly as received
    std::string method;
    std::string target;      // as received, nothing decoded
    std::string path;        // target before "?"
    std::string version;
    std::vector<std::pair<std::string, std::string>> headers; // in the order received
    std::string head;        // raw bytes from the request line to the blank line included
    std::string body;        // as many bytes as Content-Length says (none without it)
    int connection = 0;      // serial number of the connection it came on, from 1

    // The first header of that name (case-insensitive), or nothing.
    std::optional<std::string> header(std::string_view name) const
    {
        for (const auto &[n, v] : headers)
            if (equalNoCase(n, name))
                return v;
        return std::nullopt;
    }
    std::vector<std::string> headerNames() const
    {
        std::vector<std::string> names;
        for (const auto &h : headers)
            names.push_back(h.first);
        return names;
    }
    static bool equalNoCase(std::string_view a, std::string_view b)
    {
        return a.size() == b.size()
            && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    }
};

struct FakeResponse {
    int status = 200;
    std::string reason; // empty: a standard one for the status
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::size_t fillBytes = 0;  // appended after body without being held in memory (huge bodies)
    char fillByte = 'x';
    bool contentLength = true;  // false: no Content-Length, the body ends when the connection closes
    bool close = false;         // close the connection after this answer

    // Misbehaviour.
    std::optional<std::string> raw;                  // send exactly these bytes, then close
    std::chrono::milliseconds delay{0};              // wait before sending anything
    std::size_t chunk = 0;                           // >0: send in pieces of this many bytes...
    std::chrono::milliseconds drip{0};               // ...with this pause before each piece
    std::optional<std::size_t> dropAfter;            // close after this many bytes of the answer

    static FakeResponse ok(std::string body, std::string contentType = "text/html")
    {
        FakeResponse r;
        r.body = std::move(body);
        if (!contentType.empty())
            r.headers.emplace_back("Content-Type", std::move(contentType));
        return r;
    }
    static FakeResponse withStatus(int status, std::string body = {})
    {
        FakeResponse r = ok(std::move(body));
        r.status = status;
        return r;
    }
    static FakeResponse redirect(std::string location, int status = 302)
    {
        FakeResponse r = withStatus(status, "moved");
        r.headers.emplace_back("Location", std::move(location));
        return r;
    }
    static FakeResponse rawBytes(std::string bytes)
    {
        FakeResponse r;
        r.raw = std::move(bytes);
        return r;
    }
};

using FakeHandler = std::function<FakeResponse(const FakeRequest &)>;

// A port on 127.0.0.1 where every connection is refused: bound but never listening. The
// port stays held while the object lives, so no other test can start listening there in
// the meantime.
class RefusingPort {
public:
    RefusingPort()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_socket < 0)
            throw std::runtime_error("RefusingPort: socket failed");
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_socket, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            ::close(m_socket);
            throw std::runtime_error("RefusingPort: cannot bind on 127.0.0.1");
        }
        m_port = ntohs(addr.sin_port);
    }
    ~RefusingPort() { ::close(m_socket); }
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;

    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }

private:
    int m_socket = -1;
    std::uint16_t m_port = 0;
};

class FakeService {
public:
    struct Options {
        std::chrono::milliseconds lifetime{60'000}; // stops by itself after this
        int maxConnections = 64;
        int maxRequestsPerConnection = 200;
        std::chrono::milliseconds idle{5'000};      // a silent connection is closed after this
        std::size_t maxHead = 64 * 1024;
        // Any 127.x.y.z is loopback on Linux: a fake of its own there is a host of its own.
        std::string address = "127.0.0.1";
    };

    FakeService() : FakeService(Options{}) {}
    explicit FakeService(Options options)
        : m_options(options), m_deadline(Clock::now() + options.lifetime)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0)
            throw std::runtime_error("FakeService: socket failed");
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (::inet_pton(AF_INET, m_options.address.c_str(), &addr.sin_addr) != 1
            || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
            ::close(m_listen);
            throw std::runtime_error("FakeService: not a loopback address: " + m_options.address);
        }
        socklen_t len = sizeof addr;
        if (::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_listen, 32) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
            ::close(m_listen);
            throw std::runtime_error("FakeService: cannot listen on " + m_options.address);
        }
        m_port = ntohs(addr.sin_port);
        setNonBlocking(m_listen);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }

    ~FakeService() { stop(); }
    FakeService(const FakeService &) = delete;
    FakeService &operator=(const FakeService &) = delete;

    std::uint16_t port() const { return m_port; }
    std::string host() const { return m_options.address + ":" + std::to_string(m_port); }

    // Answers requests whose path (target before "?") is exactly `path`; a path ending in
    // "*" matches by prefix. The longest match wins; the last one set for the same path.
    void on(std::string path, FakeHandler handler)
    {
        std::lock_guard lock(m_mutex);
        m_handlers.emplace_back(std::move(path), std::move(handler));
    }
    // Answers what no path handler takes (404 unless set).
    void onOther(FakeHandler handler)
    {
        std::lock_guard lock(m_mutex);
        m_fallback = std::move(handler);
    }

    std::vector<FakeRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::size_t requestCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests.size();
    }
    int connectionCount() const { return m_connections.load(); }

    void stop()
    {
        m_stopping = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_workers);
        }
        for (auto &w : workers)
            w.join();
        if (m_listen >= 0) {
            ::close(m_listen);
            m_listen = -1;
        }
    }

private:
    using Clock = std::chrono::steady_clock;

    static void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

    bool over() const { return m_stopping || Clock::now() >= m_deadline; }

    // Waits up to `limit` for the socket, in short slices so that stop() is seen soon.
    bool waitFor(int fd, short events, std::chrono::milliseconds limit) const
    {
        const auto end = Clock::now() + limit;
        while (!over() && Clock::now() < end) {
            pollfd p{fd, events, 0};
            const int rc = ::poll(&p, 1, 20);
            if (rc > 0)
                return true;
            if (rc < 0 && errno != EINTR)
                return false;
        }
        return false;
    }

    void pause(std::chrono::milliseconds ms) const
    {
        const auto end = Clock::now() + ms;
        while (!over() && Clock::now() < end)
            std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(10), end - Clock::now()));
    }

    void acceptLoop()
    {
        int accepted = 0;
        while (!over() && accepted < m_options.maxConnections) {
            if (!waitFor(m_listen, POLLIN, std::chrono::milliseconds(100)))
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            setNonBlocking(fd);
            // Answers go out in several writes: without this, Nagle's algorithm and the
            // client's delayed acknowledgement add 40 ms to every request.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ++accepted;
            const int serial = ++m_connections;
            std::lock_guard lock(m_mutex);
            m_workers.emplace_back([this, fd, serial] { serve(fd, serial); });
        }
    }

    bool sendAll(int fd, const char *data, std::size_t size) const
    {
        std::size_t sent = 0;
        int rounds = 0;
        while (sent < size && rounds++ < 1'000'000) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (!waitFor(fd, POLLOUT, m_options.idle))
                    return false;
            } else {
                return false;
            }
        }
        return sent == size;
    }

    // Sends the answer as a stream of pieces, with dripping and dropping applied.
    bool sendAnswer(int fd, const FakeResponse &r) const
    {
        std::size_t budget = r.dropAfter.value_or(SIZE_MAX);
        auto emit = [&](std::string_view bytes) -> bool {
            while (!bytes.empty()) {
                if (budget == 0 || over())
                    return false;
                std::size_t n = std::min(bytes.size(), budget);
                if (r.chunk > 0) {
                    n = std::min(n, r.chunk);
                    pause(r.drip);
                }
                if (!sendAll(fd, bytes.data(), n))
                    return false;
                budget -= n;
                bytes.remove_prefix(n);
            }
            return true;
        };

        pause(r.delay);
        if (r.raw) {
            emit(*r.raw);
            return false; // raw answers always end the connection
        }
        std::string head = "HTTP/1.1 " + std::to_string(r.status) + " "
            + (r.reason.empty() ? reasonFor(r.status) : r.reason) + "\r\n";
        for (const auto &[n, v] : r.headers)
            head += n + ": " + v + "\r\n";
        if (r.contentLength)
            head += "Content-Length: " + std::to_string(r.body.size() + r.fillBytes) + "\r\n";
        if (r.close || !r.contentLength)
            head += "Connection: close\r\n";
        head += "\r\n";
        if (!emit(head) || !emit(r.body))
            return false;
        if (r.fillBytes > 0) {
            const std::string block(64 * 1024, r.fillByte);
            for (std::size_t left = r.fillBytes; left > 0;) {
                const std::size_t n = std::min(left, block.size());
                if (!emit(std::string_view(block).substr(0, n)))
                    return false;
                left -= n;
            }
        }
        if (r.dropAfter && budget == 0)
            return false;
        return !(r.close || !r.contentLength);
    }

    static std::string reasonFor(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
        }
    }

    static FakeRequest parse(const std::string &head, int serial)
    {
        FakeRequest req;
        req.head = head;
        req.connection = serial;
        std::size_t lineEnd = head.find("\r\n");
        req.requestLine = head.substr(0, lineEnd);
        const std::size_t s1 = req.requestLine.find(' ');
        const std::size_t s2 = req.requestLine.rfind(' ');
        if (s1 != std::string::npos && s2 != std::string::npos && s2 > s1) {
            req.method = req.requestLine.substr(0, s1);
            req.target = req.requestLine.substr(s1 + 1, s2 - s1 - 1);
            req.version = req.requestLine.substr(s2 + 1);
        }
        req.path = req.target.substr(0, req.target.find('?'));
        std::size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (at < head.size()) {
            const std::size_t end = head.find("\r\n", at);
            if (end == std::string::npos || end == at)
                break;
            const std::string line = head.substr(at, end - at);
            const std::size_t colon = line.find(':');
            std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            req.headers.emplace_back(line.substr(0, colon), value);
            at = end + 2;
        }
        return req;
    }

    FakeHandler handlerFor(const std::string &path) const
    {
        std::lock_guard lock(m_mutex);
        const FakeHandler *best = nullptr;
        std::size_t bestLength = 0;
        for (const auto &[pattern, handler] : m_handlers) {
            const bool prefix = !pattern.empty() && pattern.back() == '*';
            const std::string stem = prefix ? pattern.substr(0, pattern.size() - 1) : pattern;
            const bool match = prefix ? path.compare(0, stem.size(), stem) == 0 : path == pattern;
            if (match && (!best || stem.size() + (prefix ? 0 : 1) >= bestLength)) {
                best = &handler;
                bestLength = stem.size() + (prefix ? 0 : 1);
            }
        }
        if (best)
            return *best;
        if (m_fallback)
            return m_fallback;
        return [](const FakeRequest &) { return FakeResponse::withStatus(404, "not found"); };
    }

    void serve(int fd, int serial)
    {
        std::string buffer;
        char chunk[4096];
        for (int served = 0; served < m_options.maxRequestsPerConnection && !over(); ++served) {
            std::size_t headEnd;
            bool open = true;
            while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
                if (buffer.size() > m_options.maxHead || !waitFor(fd, POLLIN, m_options.idle)) {
                    open = false;
                    break;
                }
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n > 0) {
                    buffer.append(chunk, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    open = false;
                    break;
                }
            }
            if (!open)
                break;
            FakeRequest req = parse(buffer.substr(0, headEnd + 4), serial);
            buffer.erase(0, headEnd + 4);
            // A body only where Content-Length announces one (a POST).
            const std::size_t bodySize = std::strtoul(req.header("Content-Length").value_or("0").c_str(), nullptr, 10);
            while (open && buffer.size() < bodySize && bodySize <= m_options.maxHead) {
                if (!waitFor(fd, POLLIN, m_options.idle)) {
                    open = false;
                    break;
                }
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n > 0)
                    buffer.append(chunk, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    open = false;
            }
            if (!open)
                break;
            req.body = buffer.substr(0, std::min(bodySize, buffer.size()));
            buffer.erase(0, req.body.size());
            {
                std::lock_guard lock(m_mutex);
                m_requests.push_back(req);
            }
            const FakeResponse response = handlerFor(req.path)(req);
            if (!sendAnswer(fd, response))
                break;
            const auto connection = req.header("Connection");
            if (connection && FakeRequest::equalNoCase(*connection, "close"))
                break;
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    Options m_options;
    Clock::time_point m_deadline;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_acceptor;
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<std::pair<std::string, FakeHandler>> m_handlers;
    FakeHandler m_fallback;
    std::vector<FakeRequest> m_requests;
};

} // namespace korvalis::testing
