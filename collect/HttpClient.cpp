#include "collect/HttpClient.h"
#include "collect/FigureOutcome.h"
#include "collect/ProxyPool.h"
#include "collect/Windows1251.h"

#include <QStringDecoder>

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvalis::collect {

void curlGlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// What may not stand in a request target as it is: blanks, control characters, every byte
// past ASCII (a Cyrillic site's UTF-8, encoded as browsers send it) and the characters
// RFC 3986 leaves out of URIs altogether. Everything else goes as written.
bool needsEncodingInTarget(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7f || QByteArrayView("\"<>\\^`{|}").contains(c);
}

bool isAuthorityChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
        || c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
}

// The path as curl's own URL parser wants it; curl uses it only to match cookie paths,
// the request line carries the target as written.
QByteArray pathForCurl(const QByteArray &target)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')
            || QByteArrayView("/-._~!$&'()*+,;=:@%").contains(c);
        if (plain) {
            out.append(c);
        } else {
            out.append('%');
            out.append(hex[u >> 4]);
            out.append(hex[u & 15]);
        }
    }
    return out;
}

} // namespace

RequestParts splitRequestUrl(const QByteArray &utf8Url)
{
    static const QByteArray scheme("http://");
    if (utf8Url.left(scheme.size()).toLower() != scheme)
        return {};
    const QByteArray rest = utf8Url.mid(scheme.size());
    qsizetype end = 0;
    while (end < rest.size() && rest[end] != '/' && rest[end] != '?' && rest[end] != '#')
        ++end;
    RequestParts parts;
    parts.authority = rest.left(end);
    if (parts.authority.isEmpty())
        return {};
    for (char c : parts.authority)
        if (!isAuthorityChar(c))
            return {};
    QByteArray target = rest.mid(end);
    // The fragment is the browser's business; it never goes into the request.
    const qsizetype hash = target.indexOf('#');
    if (hash >= 0)
        target.truncate(hash);
    if (!target.startsWith('/'))
        target.prepend('/');
    static const char hex[] = "0123456789ABCDEF";
    parts.target.reserve(target.size());
    for (char c : target) {
        if (needsEncodingInTarget(c)) {
            const auto u = static_cast<unsigned char>(c);
            parts.target.append('%');
            parts.target.append(hex[u >> 4]);
            parts.target.append(hex[u & 15]);
        } else {
            parts.target.append(c);
        }
    }
    return parts;
}

struct HttpClient::Impl {
    std::function<void()> pump;
    HttpLimits limits;
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    curl_slist *headers = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    std::atomic<bool> cancelled{false}; // cancel(), from whichever thread
    bool busy = false;            // a request of this client is under way
    bool closeRequested = false;  // disconnect() was called from inside the pump
    QByteArray body;
    bool overCap = false;
    ProxyPool *proxies = nullptr;
    QString lastProxy;

    void resetMulti() noexcept
    {
        // The connection cache lives in the multi handle: a new one closes every
        // connection, while the cookies stay with the easy handle.
        if (multi)
            curl_multi_cleanup(multi);
        multi = curl_multi_init(); // null only when out of memory; perform() retries
    }

    QByteArray perform(const QString &url, QByteArray *contentType);
    // Whether the request under way has its connection (a new or a kept one).
    bool connected() const
    {
        curl_off_t connect = 0;
        curl_off_t pretransfer = 0;
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connect);
        curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
        return connect > 0 || pretransfer > 0;
    }
    static size_t writeBody(char *data, size_t size, size_t count, void *user);

    // A request's proxy from the pool: taken before it is sent, given back with how it
    // went whichever way the request ends.
    struct ProxyTurn {
        Impl *d;
        ProxyPool::Lease lease;
        const ProxyEntry *entry = nullptr;
        ProxyVerdict verdict = ProxyVerdict::Worked; // a request the caller gave up is no ban

        void take(const QString &host);
        ~ProxyTurn();
    };
};

size_t HttpClient::Impl::writeBody(char *data, size_t size, size_t count, void *user)
{
    auto *d = static_cast<Impl *>(user);
    const size_t n = size * count;
    if (static_cast<qint64>(d->body.size()) + static_cast<qint64>(n) > d->limits.maxBody) {
        d->overCap = true;
        return 0; // makes curl fail the transfer
    }
    d->body.append(data, static_cast<qsizetype>(n));
    return n;
}

HttpClient::HttpClient(std::function<void()> pump, HttpLimits limits)
    : d(std::make_unique<Impl>())
{
    curlGlobalInit();
    d->pump = std::move(pump);
    d->limits = limits;
    d->easy = curl_easy_init();
    if (!d->easy)
        throw std::bad_alloc();
    d->resetMulti();
    if (!d->multi) {
        curl_easy_cleanup(d->easy);
        throw std::bad_alloc();
    }

    // Exactly these headers: Host comes from the URL, and a header of our own replaces
    // curl's default of the same name (its "Accept: */*").
    for (const char *h : {"Accept: text/html, */*", "Accept-Encoding: identity",
                          "User-Agent: Mozilla/3.0 (compatible; Indy Library)"})
        d->headers = curl_slist_append(d->headers, h);

    CURL *e = d->easy;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, d->headers);
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(e, CURLOPT_COOKIEFILE, ""); // cookie engine on, in memory only
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");      // no proxy from the environment
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // The time-outs are the wait loop's (see perform): curl counts the time spent in the
    // pump too, and gives up on an answer that arrived while a dialog was open. Its own
    // connect time-out (300 s unless set) is pushed out of the way.
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::numeric_limits<int>::max()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(d->limits.maxBody));
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::writeBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, d.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d->errorText);
}

HttpClient::~HttpClient()
{
    if (d->multi)
        curl_multi_cleanup(d->multi);
    if (d->easy)
        curl_easy_cleanup(d->easy);
    curl_slist_free_all(d->headers);
}

void HttpClient::Impl::ProxyTurn::take(const QString &host)
{
    ProxyPool *pool = d->proxies;
    if (!pool || !pool->routes(host))
        return;
    for (;;) {
        switch (pool->tryTake(host, lease)) {
        case ProxyPool::Take::Got:
            entry = &pool->entry(lease.index);
            d->lastProxy = entry->hostPort;
            return;
        case ProxyPool::Take::AllResting: {
            HttpError e("all proxies resting", HttpError::Kind::Transport);
            e.proxiesResting = true;
            throw e;
        }
        case ProxyPool::Take::Busy:
            if (d->cancelled)
                throw HttpError("request cancelled", HttpError::Kind::Transport);
            // Every awake proxy is asking this host: wait for one to come back.
            if (d->pump) {
                d->pump();
                pool->waitForReturn(std::chrono::milliseconds(20));
            } else {
                pool->waitForReturn(std::chrono::milliseconds(100));
            }
            break;
        }
    }
}

HttpClient::Impl::ProxyTurn::~ProxyTurn()
{
    if (entry)
        d->proxies->giveBack(lease, verdict);
}

QByteArray HttpClient::Impl::perform(const QString &url, QByteArray *contentType)
{
    // The pump may run any handler, which might start a request on this same client.
    if (busy)
        throw HttpError("the client is already waiting for another request");
    if (cancelled)
        throw HttpError("request cancelled", HttpError::Kind::Transport);

    const RequestParts parts = splitRequestUrl(url.toUtf8());
    if (parts.authority.isEmpty())
        throw HttpError("not a plain http:// URL: " + url.toStdString());
    const QByteArray curlUrl = "http://" + parts.authority + pathForCurl(parts.target);

    busy = true;
    closeRequested = false;
    overCap = false;
    body.clear();
    errorText[0] = 0;
    lastProxy.clear();
    ProxyTurn proxy{this, {}};
    try {
        proxy.take(QString::fromLatin1(parts.authority));
    } catch (...) {
        busy = false;
        throw;
    }
    // An HTTP proxy takes the target in absolute form; a SOCKS one passes the bytes on.
    const QByteArray target =
        proxy.entry && proxy.entry->isHttp() ? "http://" + parts.authority + parts.target : parts.target;
    curl_easy_setopt(easy, CURLOPT_PROXY, proxy.entry ? proxy.entry->curlProxy.constData() : "");
    curl_easy_setopt(easy, CURLOPT_URL, curlUrl.constData());
    curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, target.constData());

    if (!multi)
        resetMulti();
    CURLM *usedMulti = multi;
    // From here on a transport failure counts against the proxy.
    proxy.verdict = ProxyVerdict::NoConnection;
    if (!usedMulti || curl_multi_add_handle(usedMulti, easy) != CURLM_OK) {
        busy = false;
        throw HttpError("cannot start the request");
    }
    // Leaves the client idle and reusable whichever way the wait ends (the pump may throw).
    struct Detach {
        Impl *d;
        CURLM *m;
        ~Detach()
        {
            curl_multi_remove_handle(m, d->easy);
            curl_easy_setopt(d->easy, CURLOPT_REQUEST_TARGET, nullptr);
            d->busy = false;
            if (d->closeRequested) {
                d->closeRequested = false;
                d->resetMulti();
            }
        }
    } detach{this, usedMulti};

    const auto step = std::max<long long>(1, std::min<long long>(limits.pumpInterval.count(), 250));
    // Only the time outside the pump counts toward the limits: a handler run from the pump
    // (a modal dialog, an export) may take minutes while the answer waits in the socket.
    using Clock = std::chrono::steady_clock;
    Clock::duration waited{};
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done) {
        const Clock::time_point stepStart = Clock::now();
        int running = 0;
        if (curl_multi_perform(usedMulti, &running) != CURLM_OK)
            throw HttpError("transfer failed", HttpError::Kind::Transport);
        int queued = 0;
        while (CURLMsg *msg = curl_multi_info_read(usedMulti, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done)
            break;
        curl_multi_poll(usedMulti, nullptr, 0, static_cast<int>(step), nullptr);
        waited += Clock::now() - stepStart;
        if (pump)
            pump();
        if (closeRequested)
            throw HttpError("connection closed while waiting", HttpError::Kind::Transport);
        if (cancelled)
            throw HttpError("request cancelled", HttpError::Kind::Transport);
        if (waited >= limits.totalTimeout) {
            HttpError e("request timed out", HttpError::Kind::Transport);
            e.timedOut = true;
            throw e;
        }
        if (waited >= limits.connectTimeout && !connected()) {
            HttpError e("connection timed out", HttpError::Kind::Transport);
            e.timedOut = true;
            throw e;
        }
    }

    proxy.verdict = ProxyVerdict::Worked;
    if (overCap)
        throw HttpError("response body larger than the limit", HttpError::Kind::TooLarge);
    if (result != CURLE_OK) {
        if (result != CURLE_FILESIZE_EXCEEDED)
            proxy.verdict = ProxyVerdict::NoConnection;
        HttpError e(errorText[0] ? errorText : curl_easy_strerror(result),
                    result == CURLE_FILESIZE_EXCEEDED ? HttpError::Kind::TooLarge : HttpError::Kind::Transport);
        e.curlCode = int(result);
        e.timedOut = result == CURLE_OPERATION_TIMEDOUT;
        throw e;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        HttpError e("HTTP status " + std::to_string(status), HttpError::Kind::Status);
        e.status = status;
        const char *location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        if (location)
            e.location = QByteArray(location);
        curl_header *retryAfter = nullptr;
        if (curl_easy_header(easy, "Retry-After", 0, CURLH_HEADER, -1, &retryAfter) == CURLHE_OK && retryAfter)
            e.retryAfter = QByteArray(retryAfter->value).left(64);
        e.body = std::move(body);
        if (requestFailure(e).failure == Failure::AccessLimited)
            proxy.verdict = ProxyVerdict::Blocked;
        throw e;
    }
    if (proxy.entry && !captchaSign(QString::fromLatin1(body)).isEmpty())
        proxy.verdict = ProxyVerdict::Blocked;
    if (contentType) {
        const char *ct = nullptr;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &ct);
        *contentType = ct ? QByteArray(ct) : QByteArray();
    }
    return std::move(body);
}

QByteArray HttpClient::fetchBytes(const QString &url)
{
    return d->perform(url, nullptr);
}

QString HttpClient::getText(const QString &url)
{
    QByteArray contentType;
    const QByteArray body = d->perform(url, &contentType);
    return decodeTextForm(body, contentType);
}

QString HttpClient::getBytesAsLines(const QString &url)
{
    return decodeByteForm(d->perform(url, nullptr));
}

void HttpClient::disconnect()
{
    if (d->busy)
        d->closeRequested = true;
    else
        d->resetMulti();
}

bool HttpClient::waiting() const
{
    return d->busy;
}

void HttpClient::cancel()
{
    d->cancelled = true;
}

bool HttpClient::cancelled() const
{
    return d->cancelled;
}

void HttpClient::setProxyPool(ProxyPool *pool)
{
    d->proxies = pool;
}

QString HttpClient::lastProxy() const
{
    return d->lastProxy;
}

void HttpClient::processPending()
{
    if (d->pump)
        d->pump();
}

// ---- decoding -------------------------------------------------------------------------

namespace {

// The value of "charset=" inside text (case-insensitive), quotes allowed around it.
QByteArray charsetIn(QByteArrayView text)
{
    const QByteArray lower = text.toByteArray().toLower();
    qsizetype at = lower.indexOf("charset");
    while (at >= 0) {
        qsizetype i = at + 7;
        while (i < lower.size() && lower[i] == ' ')
            ++i;
        if (i < lower.size() && lower[i] == '=') {
            ++i;
            while (i < lower.size() && lower[i] == ' ')
                ++i;
            if (i < lower.size() && (lower[i] == '"' || lower[i] == '\''))
                ++i;
            // The whole value, so that a name with anything odd in it stays unknown.
            const qsizetype start = i;
            while (i < lower.size() && !QByteArrayView(";\"' \t,>").contains(lower[i]))
                ++i;
            return text.sliced(start, i - start).toByteArray();
        }
        at = lower.indexOf("charset", at + 7);
    }
    return {};
}

// The charset named by the first <meta http-equiv ...> element that names one.
QByteArray metaCharset(const QByteArray &body)
{
    const QByteArray lower = body.toLower();
    qsizetype at = lower.indexOf("<meta");
    while (at >= 0) {
        qsizetype end = lower.indexOf('>', at);
        if (end < 0)
            end = lower.size();
        const QByteArrayView element = QByteArrayView(lower).sliced(at, end - at);
        if (element.contains("http-equiv")) {
            const QByteArray name = charsetIn(QByteArrayView(body).sliced(at, end - at));
            if (!name.isEmpty())
                return name;
        }
        at = lower.indexOf("<meta", end);
    }
    return {};
}

// The charsets a Russian or English page is written in, by the names and aliases pages use,
// as iconv knows them. Any other name is decoded as no name at all: the converter is not
// chosen by the answer.
const char *allowedCharset(const QByteArray &name)
{
    static const struct {
        const char *name;
        const char *iconvName;
    } allowed[] = {
        {"utf-8", "UTF-8"},           {"utf8", "UTF-8"},
        {"windows-1251", "CP1251"},   {"cp1251", "CP1251"},       {"x-cp1251", "CP1251"},
        {"win-1251", "CP1251"},       {"koi8-r", "KOI8-R"},        {"koi8r", "KOI8-R"},
        {"iso-8859-1", "ISO-8859-1"}, {"iso8859-1", "ISO-8859-1"}, {"latin1", "ISO-8859-1"},
        {"us-ascii", "ISO-8859-1"},   {"iso-8859-5", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"},
        {"cp866", "CP866"},           {"ibm866", "CP866"},         {"866", "CP866"},
        {"utf-16", "UTF-16"},         {"utf-16le", "UTF-16"},      {"utf-16be", "UTF-16"},
    };
    const QByteArray lower = name.toLower();
    for (const auto &a : allowed)
        if (lower == a.name)
            return a.iconvName;
    return nullptr;
}

QString fromUtf16(QByteArrayView bytes, bool bigEndian);

// The body decoded with the named charset, or nothing when the name is not an allowed one.
std::optional<QString> decodeCharset(const QByteArray &body, const QByteArray &name)
{
    const char *charset = allowedCharset(name);
    if (!charset)
        return std::nullopt;
    if (qstrcmp(charset, "UTF-16") == 0) {
        // Only with its byte-order mark, which says which of the two it is.
        if (body.startsWith("\xFF\xFE"))
            return fromUtf16(QByteArrayView(body).sliced(2), false);
        if (body.startsWith("\xFE\xFF"))
            return fromUtf16(QByteArrayView(body).sliced(2), true);
        return std::nullopt;
    }
    iconv_t cd = iconv_open("UTF-16LE", charset);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;

    std::vector<char16_t> out;
    out.reserve(static_cast<std::size_t>(body.size()) + 16);
    char *in = const_cast<char *>(body.constData());
    size_t inLeft = static_cast<size_t>(body.size());
    char16_t buffer[4096];
    // Every round either consumes input or skips a byte, so the loop ends.
    while (inLeft > 0) {
        char *outPtr = reinterpret_cast<char *>(buffer);
        size_t outLeft = sizeof(buffer);
        const size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int err = errno;
        out.insert(out.end(), buffer, buffer + (sizeof(buffer) - outLeft) / sizeof(char16_t));
        if (rc != static_cast<size_t>(-1))
            continue;
        if (err == E2BIG)
            continue;
        out.push_back(u'\uFFFD'); // EILSEQ or a sequence cut off at the end
        if (err == EINVAL) {
            break;
        }
        ++in;
        --inLeft;
    }
    iconv_close(cd);
    return QString(reinterpret_cast<const QChar *>(out.data()), static_cast<qsizetype>(out.size()));
}

QString fromUtf16(QByteArrayView bytes, bool bigEndian)
{
    const qsizetype n = bytes.size() / 2; // an odd last byte is dropped
    QString out(n, Qt::Uninitialized);
    QChar *p = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(bytes[2 * i]);
        const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
        p[i] = QChar(static_cast<char16_t>(bigEndian ? (a << 8) | b : (b << 8) | a));
    }
    // An unpaired surrogate is no character: the data file stores UTF-8, where it would
    // swallow the next unit and store a figure other than the one shown. It becomes
    // U+FFFD, as an invalid sequence does in the UTF-8 case.
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i].isHighSurrogate() && i + 1 < n && p[i + 1].isLowSurrogate())
            ++i;
        else if (p[i].isSurrogate())
            p[i] = QChar(QChar::ReplacementCharacter);
    }
    return out;
}

} // namespace

QString decodeTextForm(const QByteArray &body, const QByteArray &contentType)
{
    QByteArray name = charsetIn(contentType);
    if (name.isEmpty())
        name = metaCharset(body);
    if (!name.isEmpty()) {
        if (std::optional<QString> text = decodeCharset(body, name))
            return *std::move(text);
    }
    return QString::fromLatin1(body);
}

QString decodeByteForm(const QByteArray &body)
{
    QString text;
    const QByteArrayView bytes(body);
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        // Only the first mark goes; a second one is kept as a character.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        text = utf8.decode(bytes.sliced(3));
    } else if (bytes.startsWith("\xFF\xFE")) {
        text = fromUtf16(bytes.sliced(2), false);
    } else if (bytes.startsWith("\xFE\xFF")) {
        text = fromUtf16(bytes.sliced(2), true);
    } else {
        text = fromWindows1251(bytes);
    }
    const qsizetype nul = text.indexOf(QChar(0));
    if (nul >= 0)
        text.truncate(nul);

    // Lines end at CR LF, a lone CR or a lone LF; each line is written back with CR LF.
    QString out;
    out.reserve(text.size() + text.size() / 16 + 2);
    const QChar *p = text.constData();
    const QChar *end = p + text.size();
    while (p < end) {
        const QChar *start = p;
        while (p < end && *p != QLatin1Char('\r') && *p != QLatin1Char('\n'))
            ++p;
        out.append(start, p - start);
        out.append(QLatin1String("\r\n"));
        if (p < end && *p == QLatin1Char('\r'))
            ++p;
        if (p < end && *p == QLatin1Char('\n'))
            ++p;
    }
    return out;
}

} // namespace korvalis::collect
