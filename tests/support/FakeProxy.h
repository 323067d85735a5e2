/*
 * Runs a loopback HTTP or SOCKS5 proxy for tests on a port the kernel picks, with one acceptor
 * thread that polls the listening socket and starts one worker thread per connection. Each worker
 * reads the handshake or request head, applies the login, delay and captcha settings, opens an
 * upstream connection only to a 127.x address, and relays bytes both ways until a side closes or
 * 30 s pass. The public atomics are read at each request, so a test may change them while the
 * proxy runs and read the counters afterwards. Destruction sets the stop flag, joins the acceptor
 * first so that no worker is added, then joins every worker.
 */
#pragma once
// Small proxies on 127.0.0.1 for tests, in front of a FakeService: an HTTP proxy (forward,
// absolute-form requests, and CONNECT tunnels) and a SOCKS5 one (no auth or user/password).
// Each counts its requests and the most it relayed at once, may require a login, may wait
// before answering, and may answer every request with a captcha page itself, as a search
// engine does for an address it has blocked.
//
// A forward request is passed on with "Connection: close", so that one connection carries
// one request. Every loop is bounded in time: a proxy stops with its test.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace korvalis::testing {

class FakeProxy {
public:
    enum class Kind { Http, Socks5 };

    // An empty user means no login is asked for, in either protocol; a non-empty one makes both
    // user and password required.
    explicit FakeProxy(Kind kind, std::string user = {}, std::string password = {})
        : m_kind(kind), m_user(std::move(user)), m_password(std::move(password))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port is left at zero, so bind takes a free one from the kernel and getsockname reads
        // it back into addr for m_port.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_listen, 64) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
            throw std::runtime_error("FakeProxy: cannot listen");
        m_port = ntohs(addr.sin_port);
        m_acceptor = std::thread([this] { acceptLoop(); });
    }
    ~FakeProxy()
    {
        // The acceptor is joined before the workers are taken, so m_workers can no longer grow
        // once it is swapped out; each worker ends within its bounded waits because they all check
        // m_stopping.
        m_stopping = true;
        if (m_acceptor.joinable())
            m_acceptor.join();
        std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_workers);
        }
        for (auto &w : workers)
            w.first.join();
        ::close(m_listen);
    }
    FakeProxy(const FakeProxy &) = delete;
    FakeProxy &operator=(const FakeProxy &) = delete;

    std::string host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::uint16_t port() const { return m_port; }

    // Every request that passes the login counts, including ones answered 502 or with the captcha
    // page.
    std::atomic<int> requests{0};    // requests relayed or answered
    std::atomic<int> maxActive{0};   // the most at once
    std::atomic<int> authFailures{0};
    std::atomic<bool> captcha{false}; // answer with a captcha page instead of relaying
    std::atomic<int> delayMs{0};      // wait this long before relaying a request

    static std::string captchaPage()
    {
        const std::string body = "<html><body><form action=\"/checkcaptcha\"><img src=\"/captcha.png\"></form></body></html>";
        return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size())
            + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    using Clock = std::chrono::steady_clock;

    // Polls in 20 ms slices so a stop is noticed quickly; true means any event on fd, including a
    // hangup, and false means a timeout, a stop or a poll error.
    bool waitFor(int fd, std::chrono::milliseconds limit) const
    {
        const auto end = Clock::now() + limit;
        while (!m_stopping && Clock::now() < end) {
            pollfd p{fd, POLLIN, 0};
            const int rc = ::poll(&p, 1, 20);
            if (rc > 0)
                return true;
            if (rc < 0 && errno != EINTR)
                return false;
        }
        return false;
    }
    // n is the total length wanted in out, not an increment, so successive calls grow the same
    // buffer: greeting is read to 2 bytes, then to 2 plus its method count.
    bool readExact(int fd, std::string &out, size_t n) const
    {
        while (out.size() < n) {
            if (!waitFor(fd, std::chrono::seconds(5)))
                return false;
            char buf[512];
            // Reading no more than what is still missing leaves the next protocol message in the
            // socket for the following call.
            const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0)
                return false;
            out.append(buf, size_t(got));
        }
        return true;
    }
    bool readHead(int fd, std::string &head) const
    {
        // One byte per recv, so nothing after the blank line is consumed: a request body or a
        // tunnelled client's first bytes stay in the socket for relay. The head is capped at 64
        // KiB.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
            if (!waitFor(fd, std::chrono::seconds(5)))
                return false;
            char c;
            if (::recv(fd, &c, 1, 0) != 1)
                return false;
            head += c;
        }
        return head.find("\r\n\r\n") != std::string::npos;
    }
    static bool sendAll(int fd, const std::string &data)
    {
        size_t sent = 0;
        while (sent < data.size()) {
            // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a
            // SIGPIPE that would end the test process.
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += size_t(n);
        }
        return true;
    }
    static int connectTo(const std::string &host, int port)
    {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *found = nullptr;
        if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
            return -1;
        // Only loopback: a test never reaches out.
        const auto *in = reinterpret_cast<sockaddr_in *>(found->ai_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) != 127) {
            ::freeaddrinfo(found);
            return -1;
        }
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool ok = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
        ::freeaddrinfo(found);
        if (!ok) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return fd;
    }
    // Both ways until either side closes.
    void relay(int a, int b) const
    {
        // Bounded at 30 s and by m_stopping; returns as soon as either side reads end of stream or
        // an error, or a write to the other side fails. POLLHUP and POLLERR are included so a
        // closed side is read as zero bytes.
        const auto end = Clock::now() + std::chrono::seconds(30);
        char buf[16384];
        while (!m_stopping && Clock::now() < end) {
            pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0)
                continue;
            for (int k = 0; k < 2; ++k) {
                if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(p[k].fd, buf, sizeof buf, 0);
                if (n <= 0 || !sendAll(p[1 - k].fd, std::string(buf, size_t(n))))
                    return;
            }
        }
    }
    void begin()
    {
        ++requests;
        // m_active is the number of requests in progress; the compare-exchange loop raises
        // maxActive to it without losing a larger value: with seen 2 and now 3 it stores 3, but if
        // another thread stored 4 first, the failed exchange reloads seen as 4 and the loop stops.
        const int now = ++m_active;
        int seen = maxActive.load();
        while (now > seen && !maxActive.compare_exchange_weak(seen, now)) {
        }
        // The delay comes after counting, so delayed requests overlap and show up in maxActive.
        if (delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs.load()));
    }
    void end() { --m_active; }

    // Standard Base64 with padding: "a" (0x61) gives t[24] 'Y' with 2 bits left, the tail step
    // shifts in zeros for t[16] 'Q', and padding makes "YQ==".
    static std::string base64(const std::string &in)
    {
        static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        int val = 0, bits = -6;
        for (unsigned char c : in) {
            val = (val << 8) + c;
            bits += 8;
            while (bits >= 0) {
                out.push_back(t[(val >> bits) & 0x3F]);
                bits -= 6;
            }
        }
        if (bits > -6)
            out.push_back(t[((val << 8) >> (bits + 8)) & 0x3F]);
        while (out.size() % 4)
            out.push_back('=');
        return out;
    }

    void serveHttp(int fd)
    {
        std::string head;
        if (!readHead(fd, head))
            return;
        if (!m_user.empty()) {
            // The whole head and the expected header are both lowercased, so the header name, the
            // scheme and the encoded credentials are all compared without regard to case, anywhere
            // in the head.
            const std::string expected = "proxy-authorization: basic " + base64(m_user + ":" + m_password);
            std::string lower = head;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            std::string want = expected;
            std::transform(want.begin(), want.end(), want.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (lower.find(want) == std::string::npos) {
                ++authFailures;
                sendAll(fd, "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                            "Content-Length: 0\r\nConnection: close\r\n\r\n");
                return;
            }
        }
        // The request line is "METHOD TARGET VERSION"; the target is the text between its first
        // two spaces.
        const size_t sp1 = head.find(' ');
        const size_t sp2 = head.find(' ', sp1 + 1);
        const std::string method = head.substr(0, sp1);
        std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
        if (method == "CONNECT") {
            const size_t colon = target.rfind(':');
            // begin() precedes the upstream connect, so the delay and the counters apply to a
            // tunnel even when the connection then fails.
            begin();
            const int up = connectTo(target.substr(0, colon), std::stoi(target.substr(colon + 1)));
            if (up < 0) {
                sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
            } else {
                sendAll(fd, "HTTP/1.1 200 Connection established\r\n\r\n");
                // With captcha set, the tunnel is opened but nothing is relayed: the first request
                // head read from the client is answered with the captcha page.
                if (captcha) {
                    std::string inner;
                    readHead(fd, inner);
                    sendAll(fd, captchaPage());
                } else {
                    relay(fd, up);
                }
                ::close(up);
            }
            end();
            return;
        }
        // Forward: "GET http://host:port/path HTTP/1.1".
        begin();
        // A forward request under captcha is answered without any upstream connection.
        if (captcha) {
            sendAll(fd, captchaPage());
            end();
            return;
        }
        const std::string prefix = "http://";
        std::string authority;
        std::string path = "/";
        if (target.rfind(prefix, 0) == 0) {
            const size_t slash = target.find('/', prefix.size());
            authority = target.substr(prefix.size(), slash == std::string::npos ? std::string::npos : slash - prefix.size());
            if (slash != std::string::npos)
                path = target.substr(slash);
        }
        const size_t colon = authority.rfind(':');
        const int up = authority.empty() ? -1
                                         : connectTo(authority.substr(0, colon),
                                                     colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1)));
        if (up < 0) {
            sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            end();
            return;
        }
        // The request line in origin form; the proxy's own headers dropped; one request.
        std::string out = method + " " + path + head.substr(sp2, head.find("\r\n") - sp2) + "\r\n";
        // Copies the header lines up to the blank line, dropping every Proxy-* header and the
        // client's Connection header, since the proxy adds its own below.
        size_t at = head.find("\r\n") + 2;
        while (at < head.size()) {
            const size_t eol = head.find("\r\n", at);
            const std::string line = head.substr(at, eol - at);
            at = eol + 2;
            if (line.empty())
                break;
            std::string lower = line;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            if (lower.rfind("proxy-", 0) == 0 || lower.rfind("connection:", 0) == 0)
                continue;
            out += line + "\r\n";
        }
        // Which proxy it came through, for a page that counts requests per proxy.
        out += "X-Proxy: " + std::to_string(m_port) + "\r\nConnection: close\r\n\r\n";
        // The answer says the connection closes, as it does: the client opens a new one
        // for its next request instead of finding this one gone.
        std::string answer;
        if (sendAll(up, out) && readHead(up, answer)) {
            // Inserted just before the final CRLF, so it becomes the last header line of the
            // upstream's answer.
            answer.insert(answer.size() - 2, "Connection: close\r\n");
            if (sendAll(fd, answer))
                relay(fd, up);
        }
        ::close(up);
        end();
    }

    void serveSocks(int fd)
    {
        std::string greeting;
        // A SOCKS5 greeting is version 5, a method count, then that many method bytes; anything
        // else closes the connection without a reply.
        if (!readExact(fd, greeting, 2) || greeting[0] != 5 || !readExact(fd, greeting, 2 + size_t(static_cast<unsigned char>(greeting[1]))))
            return;
        const bool wantAuth = !m_user.empty();
        // Method 2 is username/password and 0 is no authentication; the client must offer the one
        // this proxy wants, or it gets the 0xFF reply for no acceptable method.
        const char method = wantAuth ? 2 : 0;
        if (greeting.find(method, 2) == std::string::npos) {
            sendAll(fd, std::string("\x05\xff", 2));
            ++authFailures;
            return;
        }
        sendAll(fd, std::string{'\x05', method});
        // The subnegotiation is version, user length, user, password length, password, each read
        // as soon as its length byte is known; the reply's second byte is 0 on success.
        if (wantAuth) {
            std::string auth;
            if (!readExact(fd, auth, 2))
                return;
            const size_t ulen = static_cast<unsigned char>(auth[1]);
            if (!readExact(fd, auth, 2 + ulen + 1))
                return;
            const size_t plen = static_cast<unsigned char>(auth[2 + ulen]);
            if (!readExact(fd, auth, 3 + ulen + plen))
                return;
            const bool ok = auth.substr(2, ulen) == m_user && auth.substr(3 + ulen, plen) == m_password;
            sendAll(fd, std::string{'\x01', ok ? '\x00' : '\x01'});
            if (!ok) {
                ++authFailures;
                return;
            }
        }
        std::string req;
        // The first five bytes are version, command, reserved, address type and the first address
        // byte, which for a domain name is its length.
        if (!readExact(fd, req, 5))
            return;
        std::string host;
        size_t need = 0;
        // Type 1 is IPv4, four bytes after the header; type 3 is a domain name. For "localhost"
        // need is 5 + 9 + 2 = 16 and the port is read from bytes 14 and 15.
        if (req[3] == 1)
            need = 4 + 4 + 2;
        else if (req[3] == 3)
            need = 5 + size_t(static_cast<unsigned char>(req[4])) + 2;
        else
            return;
        if (!readExact(fd, req, need))
            return;
        if (req[3] == 1)
            host = std::to_string(static_cast<unsigned char>(req[4])) + "." + std::to_string(static_cast<unsigned char>(req[5])) + "."
                + std::to_string(static_cast<unsigned char>(req[6])) + "." + std::to_string(static_cast<unsigned char>(req[7]));
        else
            host = req.substr(5, size_t(static_cast<unsigned char>(req[4])));
        // The port is big-endian: bytes 0x1F and 0x90 give 8080.
        const int port = (static_cast<unsigned char>(req[need - 2]) << 8) | static_cast<unsigned char>(req[need - 1]);
        begin();
        // Under captcha no upstream is opened; the client is told the connection succeeded, then
        // its first request head gets the captcha page.
        const int up = captcha ? -1 : connectTo(host, port);
        if (!captcha && up < 0) {
            // Reply code 5 reports the connection refused, with a zero IPv4 bound address.
            sendAll(fd, std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10));
            end();
            return;
        }
        sendAll(fd, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
        if (captcha) {
            std::string inner;
            readHead(fd, inner);
            sendAll(fd, captchaPage());
        } else {
            relay(fd, up);
            ::close(up);
        }
        end();
    }

    void acceptLoop()
    {
        while (!m_stopping) {
            if (!waitFor(m_listen, std::chrono::milliseconds(100)))
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard lock(m_mutex);
            // Connections that are over are joined as new ones come: a long run opens
            // thousands.
            for (auto it = m_workers.begin(); it != m_workers.end();) {
                if (it->second->load()) {
                    it->first.join();
                    it = m_workers.erase(it);
                } else {
                    ++it;
                }
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            // The worker closes its own socket before setting done, so a joined worker holds no
            // descriptor.
            m_workers.emplace_back(std::thread([this, fd, done] {
                if (m_kind == Kind::Http)
                    serveHttp(fd);
                else
                    serveSocks(fd);
                ::close(fd);
                *done = true;
            }),
                                   done);
        }
    }

    Kind m_kind;
    std::string m_user;
    std::string m_password;
    int m_listen = -1;
    std::uint16_t m_port = 0;
    // Read by every wait and relay loop; set only by the destructor.
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_active{0};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::list<std::pair<std::thread, std::shared_ptr<std::atomic<bool>>>> m_workers;
};

} // namespace korvalis::testing
