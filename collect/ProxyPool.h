#pragma once
// The user's proxies for the search pages: a pool the HTTP client takes a proxy from per
// request. A request takes the next proxy not resting for its host and not already asking
// that host; a proxy that meets a captcha, a block (403/429) or no connection rests for
// that host 10 min × 2^(its bans there that day), at most 2 h. No source knows about it.
// The rests outlive a run: the next one, the window's or korvalis-cli's, finds a banned
// proxy still resting and counts its bans of the day on.
//
// The list is one secret ("proxies" in the keyring, or $CREDENTIALS_DIRECTORY/proxies), one
// proxy a line, in either form users have: scheme://[user:password@]host:port (http, https,
// socks4, socks4a, socks5, socks5h) or host:port[:user:password] (http).
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QSettings;

namespace korvalis::collect {

class Keyring;
struct ServiceHosts;

struct ProxyEntry {
    QByteArray curlProxy; // for CURLOPT_PROXY, credentials percent-encoded in it
    QString scheme;       // "http", "socks5", ...
    QString hostPort;     // "host:port": how the proxy is named to the user
    QString user;
    bool hasPassword = false;
    // scheme://host:port, with "user:***@" when it carries credentials: never the password.
    QString shown() const;
    // An HTTP proxy takes the request target in absolute form.
    bool isHttp() const { return scheme == QLatin1String("http") || scheme == QLatin1String("https"); }
};

struct ProxyList {
    std::vector<ProxyEntry> entries;
    QStringList problems; // "строка 3: ..." for a line that is no proxy; never the line itself
};
// Blank lines and lines starting with # are skipped.
ProxyList parseProxyList(const QString &text);

// The secret's name in the keyring and in $CREDENTIALS_DIRECTORY.
inline const QString kProxiesSecret = QStringLiteral("proxies");
// The list's text: the keyring first, then the whole $CREDENTIALS_DIRECTORY/proxies.
QString proxyListText(Keyring &keyring);

// Stores the list as the secret (an empty text leaves no proxies) and notes in the settings
// (Proxies/stored) that there is one, so that a run asks the keyring only then. False with
// a reason that never holds the list.
bool saveProxyList(const QString &text, Keyring &keyring, QSettings &settings, QString *error);
// The list as stored: from the keyring when Proxies/stored says one is there, else from
// $CREDENTIALS_DIRECTORY/proxies.
ProxyList storedProxies(const QSettings &settings, Keyring &keyring);

// Proxies/services: the six's names asked through the proxies (default the two page
// counts); Proxies/checkUrl: what the check asks.
QStringList proxiedServices(const QSettings &settings);
void setProxiedServices(QSettings &settings, const QStringList &names);
QString proxyCheckUrl(const QSettings &settings, const ServiceHosts &hosts);
// The hosts of the named services, as the requests name them.
QStringList proxiedHosts(const QStringList &services, const ServiceHosts &hosts);

// The pool of a run: the stored proxies for the hosts of Proxies/services, their rests as
// earlier runs left them (the rests file, with `now` the program's clock); null without any.
class ProxyPool;
std::unique_ptr<ProxyPool> proxyPoolFor(const QSettings &settings, Keyring &keyring, const ServiceHosts &hosts,
                                        const std::function<QDateTime()> &now = {});
// Where the rests are kept: in the cache folder, beside the lists. They name a proxy by its
// host and port alone, never a login.
QString proxyRestsPath();

// How a request through a proxy went, for its rest.
enum class ProxyVerdict { Worked, Blocked, NoConnection };

// The rest after a ban, given the proxy's bans at that host earlier that day.
std::chrono::seconds proxyRest(int earlierBans);

inline const QString kAllProxiesResting = QStringLiteral("все прокси на отдыхе");

class ProxyPool {
public:
    // The wall clock: a rest is a moment that a later run reads back.
    using Clock = std::chrono::system_clock;
    // `hosts`: the hosts asked through the proxies (letter case aside); others go direct.
    ProxyPool(std::vector<ProxyEntry> proxies, QStringList hosts);

    bool empty() const { return m_proxies.empty(); }
    size_t size() const { return m_proxies.size(); }
    bool routes(const QString &host) const;

    struct Lease {
        int index = -1;
        QString host;
    };
    enum class Take { Got, Busy, AllResting };
    // Never blocks: a proxy, or why none (all free ones are asking this host, or all rest).
    Take tryTake(const QString &host, Lease &lease);
    // Waits up to `wait` for a proxy to come back.
    void waitForReturn(std::chrono::milliseconds wait);
    void giveBack(const Lease &lease, ProxyVerdict verdict);
    const ProxyEntry &entry(int index) const { return m_proxies.at(size_t(index)); }

    // Reads the rests of today kept in the file (other runs' too) and writes them there
    // with each new ban, merged with what other runs wrote meanwhile.
    void keepRestsIn(const QString &path);

    // For tests: the time and the day the rests are counted in.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<QDate()> today = [] { return QDate::currentDate(); };

private:
    struct HostState {
        QString host;
        size_t next = 0;                     // where the rotation goes on
        std::vector<bool> busy;              // by proxy
        std::vector<Clock::time_point> rest; // until when, by proxy
        std::vector<int> bans;               // that day, by proxy
        QDate day;
    };
    HostState &stateOf(const QString &host);
    // Today's rests in the file, by (proxy host:port, host): bans and until when.
    struct KeptRest {
        int bans = 0;
        qint64 until = 0; // seconds since the epoch
    };
    using KeptRests = std::map<std::pair<QString, QString>, KeptRest>;
    KeptRests readRests(const QDate &day) const;
    void writeRests();

    std::vector<ProxyEntry> m_proxies;
    QStringList m_hosts;
    std::mutex m_mutex;
    std::condition_variable m_returned;
    std::vector<HostState> m_states;
    QString m_restsFile;
};

} // namespace korvalis::collect
