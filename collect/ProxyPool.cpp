/*
 * Reads proxy lists, written either as URLs or as colon-separated fields, into entries, and stores
 * the list in the keyring or reads it from the credentials directory. ProxyPool lends one proxy
 * per request and host, round-robin, to callers that call tryTake, then giveBack, and
 * waitForReturn when the answer was Busy. A proxy given back as failed rests for ten minutes,
 * doubled for each earlier ban that day and capped at two hours. Rests are kept in a cache file
 * that every run merges with its own, so a later run still honours them. All pool state is guarded
 * by m_mutex.
 */
#include "collect/ProxyPool.h"

#include "collect/FigureOutcome.h"
#include "collect/Sources.h"
#include "collect/sources/SourceHttp.h"
#include "collect/sources/SourceKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>

#include <curl/curl.h>

namespace korvalis::collect {

namespace {

// Schemes accepted in the URL form, compared after lowercasing.
const QStringList kSchemes{QStringLiteral("http"),    QStringLiteral("https"),  QStringLiteral("socks4"),
                           QStringLiteral("socks4a"), QStringLiteral("socks5"), QStringLiteral("socks5h")};

QByteArray percent(const QString &text)
{
    // Reserved characters are encoded, so a login or password holding ':' or '@' cannot break the
    // proxy URL: "p@ss:1" becomes "p%40ss%3A1".
    return QUrl::toPercentEncoding(text);
}

bool validPort(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    // Ports 1..65535; "0", "65536" and "80x" fail.
    return ok && port > 0 && port < 65536;
}

bool validHost(const QString &host)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    static const QRegularExpression v6(QStringLiteral("^\\[[0-9A-Fa-f:.]+\\]$"));
    // A bare IPv6 address fails: it must be bracketed, as in "[::1]".
    return plain.match(host).hasMatch() || v6.match(host).hasMatch();
}

// Returns the entry, or nullopt with the reason in *why, which must not be null.
std::optional<ProxyEntry> parseLine(const QString &line, QString *why)
{
    ProxyEntry e;
    QString user;
    QString password;
    QString host;
    QString port;
    const qsizetype sep = line.indexOf(QLatin1String("://"));
    if (sep >= 0) {
        e.scheme = line.left(sep).toLower();
        if (!kSchemes.contains(e.scheme)) {
            *why = QStringLiteral("схема не из http, https, socks4, socks4a, socks5, socks5h");
            return std::nullopt;
        }
        QString rest = line.mid(sep + 3);
        while (rest.endsWith(QLatin1Char('/')))
            rest.chop(1);
        const qsizetype at = rest.lastIndexOf(QLatin1Char('@'));
        if (at >= 0) {
            const QString credentials = rest.left(at);
            rest = rest.mid(at + 1);
            const qsizetype colon = credentials.indexOf(QLatin1Char(':'));
            user = QUrl::fromPercentEncoding(credentials.left(colon < 0 ? credentials.size() : colon).toUtf8());
            if (colon >= 0)
                password = QUrl::fromPercentEncoding(credentials.mid(colon + 1).toUtf8());
        }
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        // The last ':' is taken so that "[::1]:8080" yields host "[::1]" and port "8080"; "[::1]"
        // alone ends with ']' and so has no port.
        if (colon < 0 || rest.endsWith(QLatin1Char(']'))) {
            *why = QStringLiteral("нет порта");
            return std::nullopt;
        }
        host = rest.left(colon);
        port = rest.mid(colon + 1);
    } else {
        // host:port[:user:password]; the password may itself hold colons.
        const QStringList parts = line.split(QLatin1Char(':'));
        // Three fields are rejected ("h:1:user" has no password); five or more join into one
        // password: "h:1:u:a:b" gives the password "a:b".
        if (parts.size() != 2 && parts.size() < 4) {
            *why = QStringLiteral("не «host:port» и не «host:port:user:password»");
            return std::nullopt;
        }
        // The colon form is always an http proxy.
        e.scheme = QStringLiteral("http");
        host = parts[0];
        port = parts[1];
        if (parts.size() >= 4) {
            user = parts[2];
            password = parts.mid(3).join(QLatin1Char(':'));
        }
    }
    if (!validHost(host)) {
        *why = QStringLiteral("неверное имя сервера");
        return std::nullopt;
    }
    if (!validPort(port)) {
        *why = QStringLiteral("неверный порт");
        return std::nullopt;
    }
    e.hostPort = host + QLatin1Char(':') + port;
    e.hasPassword = !password.isEmpty();
    QByteArray url = e.scheme.toLatin1() + "://";
    // With only a login the URL reads "user:@", with only a password ":secret@".
    if (!user.isEmpty() || !password.isEmpty())
        url += percent(user) + ':' + percent(password) + '@';
    url += host.toLatin1() + ':' + port.toLatin1();
    // curlProxy holds the password, percent-encoded; shown() is the form meant for display.
    e.curlProxy = url;
    e.user = user;
    return e;
}

} // namespace

QString ProxyEntry::shown() const
{
    const QString credentials = user.isEmpty() && !hasPassword ? QString() : user + QStringLiteral(":***@");
    return scheme + QStringLiteral("://") + credentials + hostPort;
}

ProxyList parseProxyList(const QString &text)
{
    ProxyList list;
    // Every line ending is accepted; blank and '#' lines are skipped yet still counted, so the
    // problem numbers are the text's own line numbers, from 1.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        QString why;
        if (std::optional<ProxyEntry> e = parseLine(line, &why))
            list.entries.push_back(std::move(*e));
        else
            list.problems << QStringLiteral("строка %1: %2").arg(i + 1).arg(why);
    }
    return list;
}

namespace {

// The list as read from the keyring or the credentials: its logins and passwords are
// secrets, so no core dump is written from here on, as after a key.
QString secretList(QString text)
{
    // Blank or whitespace-only text does not set this.
    if (!text.trimmed().isEmpty())
        keepKeysOutOfCoreDumps();
    return text;
}

QString credentialsList()
{
    // No variable or no readable file gives an empty list; at most 1 MiB of the file is read.
    const QString dir = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (dir.isEmpty())
        return QString();
    QFile file(QDir(dir).filePath(kProxiesSecret));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return secretList(QString::fromUtf8(file.read(1024 * 1024)));
}

} // namespace

QString proxyListText(Keyring &keyring)
{
    // The keyring wins only when it holds non-blank text; otherwise the credentials file is used.
    if (const std::optional<QString> stored = keyring.read(kProxiesSecret); stored && !stored->trimmed().isEmpty())
        return secretList(*stored);
    return credentialsList();
}

bool saveProxyList(const QString &text, Keyring &keyring, QSettings &settings, QString *error)
{
    if (!text.trimmed().isEmpty())
        keepKeysOutOfCoreDumps(); // the list being stored is held here too

    // When the keyring write fails, false is returned with its error and the settings are left as
    // they were.
    if (!keyring.write(kProxiesSecret, text, error))
        return false;
    // The flag is set only when at least one line parses, so storedProxies reads the keyring only
    // when there is something usable there.
    const bool any = !parseProxyList(text).entries.empty();
    if (any)
        settings.setValue(QStringLiteral("Proxies/stored"), QStringLiteral("true"));
    else
        settings.remove(QStringLiteral("Proxies/stored"));
    settings.sync();
    return true;
}

ProxyList storedProxies(const QSettings &settings, Keyring &keyring)
{
    if (settings.value(QStringLiteral("Proxies/stored")).toString() == QLatin1String("true"))
        return parseProxyList(proxyListText(keyring));
    return parseProxyList(credentialsList());
}

std::unique_ptr<ProxyPool> proxyPoolFor(const QSettings &settings, Keyring &keyring, const ServiceHosts &hosts,
                                        const std::function<QDateTime()> &now)
{
    ProxyList list = storedProxies(settings, keyring);
    // No entries: no pool, and requests go direct.
    if (list.entries.empty())
        return nullptr;
    auto pool = std::make_unique<ProxyPool>(std::move(list.entries), proxiedHosts(proxiedServices(settings), hosts));
    // The pool's clock and calendar follow the given time source, taken as milliseconds since the
    // epoch; without one the pool keeps its own.
    if (now) {
        pool->now = [now] { return ProxyPool::Clock::time_point(std::chrono::milliseconds(now().toMSecsSinceEpoch())); };
        pool->today = [now] { return now().date(); };
    }
    // Called after now and today are set, because loading the rests reads both.
    pool->keepRestsIn(proxyRestsPath());
    return pool;
}

QString proxyRestsPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath(QStringLiteral("proxy-rests"));
}

QStringList proxiedServices(const QSettings &settings)
{
    const QString key = QStringLiteral("Proxies/services");
    // A missing key gives the two default services; a present but empty key gives an empty list,
    // so no host is proxied.
    if (!settings.contains(key))
        return {QStringLiteral("yandexpages"), QStringLiteral("googlepages")};
    QStringList names;
    for (const QString &name : settings.value(key).toString().split(QLatin1Char(','), Qt::SkipEmptyParts))
        names << name.trimmed();
    return names;
}

void setProxiedServices(QSettings &settings, const QStringList &names)
{
    settings.setValue(QStringLiteral("Proxies/services"), names.join(QLatin1Char(',')));
}

QString proxyCheckUrl(const QSettings &settings, const ServiceHosts &hosts)
{
    const QString url = settings.value(QStringLiteral("Proxies/checkUrl")).toString().trimmed();
    if (!url.isEmpty())
        return url;
    return QStringLiteral("http://") + hosts.yandexSearch + QStringLiteral("/yandsearch?text=korvalis");
}

QStringList proxiedHosts(const QStringList &services, const ServiceHosts &hosts)
{
    // An entry's position in this array is the source index passed to sourceHost.
    static const std::array<const char *, 6> names{"tic", "pagerank", "yandexpages", "googlepages", "alexa", "xtool"};
    QStringList out;
    for (size_t i = 0; i < names.size(); ++i)
        if (services.contains(QLatin1String(names[i])))
            out << sourceHost(int(i), hosts).toLower();
    return out;
}

std::chrono::seconds proxyRest(int earlierBans)
{
    using namespace std::chrono;
    const seconds cap = hours(2);
    seconds rest = minutes(10);
    // Doubled until it reaches the cap, so a large ban count cannot overflow: 0 bans give 10 min,
    // 1 gives 20, 2 gives 40, 3 gives 80, and 4 gives 160, cut to 120.
    for (int i = 0; i < earlierBans && rest < cap; ++i)
        rest *= 2;
    return std::min(rest, cap);
}

ProxyPool::ProxyPool(std::vector<ProxyEntry> proxies, QStringList hosts)
    : m_proxies(std::move(proxies))
{
    // Hosts are lowercased here and in routes and stateOf, so case never matters.
    for (const QString &h : hosts)
        m_hosts << h.toLower();
}

bool ProxyPool::routes(const QString &host) const
{
    return !m_proxies.empty() && m_hosts.contains(host.toLower());
}

// Called under the lock. An unknown host gets fresh state: every proxy free, awake and unbanned,
// dated today.
ProxyPool::HostState &ProxyPool::stateOf(const QString &host)
{
    const QString key = host.toLower();
    for (HostState &s : m_states)
        if (s.host == key)
            return s;
    HostState s;
    s.host = key;
    s.busy.assign(m_proxies.size(), false);
    s.rest.assign(m_proxies.size(), Clock::time_point());
    s.bans.assign(m_proxies.size(), 0);
    s.day = today();
    m_states.push_back(std::move(s));
    return m_states.back();
}

// Starts at s.next and goes round once. Resting proxies are skipped; if some proxy is awake but
// all the awake ones are busy, the answer is Busy, otherwise AllResting. With 3 proxies, next 1,
// proxy 1 resting and proxy 2 free, proxy 2 is lent and next becomes 0. With no proxies the loop
// never runs and the answer is AllResting.
ProxyPool::Take ProxyPool::tryTake(const QString &host, Lease &lease)
{
    std::lock_guard lock(m_mutex);
    HostState &s = stateOf(host);
    const Clock::time_point t = now();
    bool someAwake = false;
    const size_t n = m_proxies.size();
    for (size_t k = 0; k < n; ++k) {
        const size_t i = (s.next + k) % n;
        if (s.rest[i] > t)
            continue;
        someAwake = true;
        if (s.busy[i])
            continue;
        s.busy[i] = true;
        s.next = (i + 1) % n;
        lease.index = int(i);
        lease.host = s.host;
        return Take::Got;
    }
    return someAwake ? Take::Busy : Take::AllResting;
}

// Returns on any giveBack or after the wait; the caller then calls tryTake again.
void ProxyPool::waitForReturn(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    m_returned.wait_for(lock, wait);
}

// The lease must come from tryTake. Worked only frees the proxy; any other verdict also sets a
// rest and a ban.
void ProxyPool::giveBack(const Lease &lease, ProxyVerdict verdict)
{
    {
        std::lock_guard lock(m_mutex);
        HostState &s = stateOf(lease.host);
        const size_t i = size_t(lease.index);
        s.busy[i] = false;
        if (verdict != ProxyVerdict::Worked) {
            const QDate day = today();
            // On a new day every ban of this host is cleared before the new rest is set.
            if (day != s.day) {
                std::fill(s.bans.begin(), s.bans.end(), 0);
                s.day = day;
            }
            // For example, a third failure on one day finds 2 earlier bans, rests 40 minutes, and
            // leaves the count at 3.
            s.rest[i] = now() + proxyRest(s.bans[i]);
            ++s.bans[i];
            writeRests();
        }
    }
    // Notified after the lock is released, so woken waiters can take it at once.
    m_returned.notify_all();
}

// One line a proxy and host: the day, the proxy's host:port, the host, its bans that day
// and the end of its rest (seconds since the epoch), tab-separated.
ProxyPool::KeptRests ProxyPool::readRests(const QDate &day) const
{
    KeptRests kept;
    QFile file(m_restsFile);
    if (!file.open(QIODevice::ReadOnly))
        return kept;
    const QString dayText = day.toString(Qt::ISODate);
    const qint64 nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    for (const QByteArray &line : file.read(4 * 1024 * 1024).split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        // Malformed lines, bad numbers and negative bans are skipped.
        if (f.size() != 5)
            continue;
        bool bansOk = false, untilOk = false;
        const int bans = f[3].toInt(&bansOk);
        const qint64 until = f[4].toLongLong(&untilOk);
        if (!bansOk || !untilOk || bans < 0)
            continue;
        const bool ofToday = QString::fromUtf8(f[0]) == dayText;
        // Yesterday's bans are not counted; a rest that goes on past midnight still is.
        if (!ofToday && until <= nowSeconds)
            continue;
        // The key is the proxy's host:port and the lowercased host; duplicate lines merge, the
        // larger ban count and the later end winning.
        KeptRest &k = kept[{QString::fromUtf8(f[1]), QString::fromUtf8(f[2]).toLower()}];
        // A line from another day whose rest is still running keeps its end but brings no bans.
        k.bans = std::max(k.bans, ofToday ? bans : 0);
        k.until = std::max(k.until, until);
    }
    return kept;
}

void ProxyPool::keepRestsIn(const QString &path)
{
    // The rests path is kept for writeRests.
    std::lock_guard lock(m_mutex);
    m_restsFile = path;
    const QDate day = today();
    for (const auto &[key, rest] : readRests(day)) {
        const auto &[proxy, host] = key;
        // Only hosts this pool routes, and proxies whose host:port matches an entry, are taken up;
        // the larger ban count and the later rest win over what is already held.
        if (!m_hosts.contains(host))
            continue;
        for (size_t i = 0; i < m_proxies.size(); ++i) {
            if (m_proxies[i].hostPort != proxy)
                continue;
            HostState &s = stateOf(host);
            s.day = day;
            s.bans[i] = std::max(s.bans[i], rest.bans);
            s.rest[i] = std::max(s.rest[i], Clock::time_point(std::chrono::seconds(rest.until)));
        }
    }
}

// Under the lock. What other runs wrote since is kept: the larger of the bans and the
// later rest win.
void ProxyPool::writeRests()
{
    // Without a path set, nothing is kept.
    if (m_restsFile.isEmpty())
        return;
    const QDate day = today();
    // The file is read first, so rests written by other runs since are kept.
    KeptRests kept = readRests(day);
    for (const HostState &s : m_states)
        for (size_t i = 0; i < m_proxies.size(); ++i) {
            // Proxies never banned and never rested are not written.
            if (s.bans[i] == 0 && s.rest[i] == Clock::time_point())
                continue;
            KeptRest &k = kept[{m_proxies[i].hostPort, s.host}];
            // State dated another day writes no bans.
            k.bans = std::max(k.bans, s.day == day ? s.bans[i] : 0);
            k.until = std::max<qint64>(k.until, std::chrono::duration_cast<std::chrono::seconds>(s.rest[i].time_since_epoch()).count());
        }
    QDir().mkpath(QFileInfo(m_restsFile).absolutePath());
    // QSaveFile writes a temporary file and replaces the old one only on commit, so a failed write
    // leaves the old file whole.
    QSaveFile file(m_restsFile);
    if (!file.open(QIODevice::WriteOnly))
        return; // rests not kept past this run: no reason to fail a figure
    // Every line is stamped with today's date; rests from earlier days that have already ended
    // were dropped when the file was read.
    const QByteArray dayText = day.toString(Qt::ISODate).toUtf8();
    for (const auto &[key, rest] : kept)
        file.write(dayText + '\t' + key.first.toUtf8() + '\t' + key.second.toUtf8() + '\t' + QByteArray::number(rest.bans)
                   + '\t' + QByteArray::number(rest.until) + '\n');
    file.commit();
}

} // namespace korvalis::collect
