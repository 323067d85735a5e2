#pragma once
// Asking the optional sources: a daily list brought up to date in the cache (at most once a
// day, with a conditional request), Open PageRank for many domains at once, the Webmaster
// sequence, the Search API per host. A key goes only into a request header.
#include "collect/FigureOutcome.h"
#include "collect/sources/OptionalSources.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

namespace korvalis::collect {

class KeyPace;

struct ListUpdate {
    enum class Result { Fresh, NotModified, Updated, Failed, Stopped } result = Result::Failed;
    QString error; // for Failed: why; the copy before stays (as it does when Stopped)
    bool local = false; // Failed here (a full disk, no rights), not at the service; error
                        // then says only what happened here ("нет места на диске")
    qint64 rows = 0;
};

struct ListLimits {
    qint64 maxDownload = 200LL * 1024 * 1024;
    qint64 maxUnpacked = 400LL * 1024 * 1024;
    std::chrono::milliseconds totalTimeout{10 * 60 * 1000};
};

// Brings the list's lookup file in cacheDir (NAME.lookup, beside NAME.meta) up to date for
// `today`: no request when it was checked today already. The download and the unpacked
// CSV go under temporary names, and the lookup replaces the old one only when whole. A stop
// requested while the list downloads gives the download up (Stopped): the copy before stays,
// and the list is asked again at the next run.
ListUpdate updateList(const OptionalSource &source, const QString &url, const QString &cacheDir, const QDate &today,
                      const ListLimits &limits = {}, const std::function<void(qint64, qint64)> &progress = {},
                      const std::function<bool()> &stopRequested = {});
QString lookupFileIn(const QString &cacheDir, const OptionalSource &source);

// Open PageRank for the domains, 100 a request; a rejected key or an exhausted quota ends
// the asking and gives its reason to every domain not asked yet.
// With a shared pace, each request waits its turn under it.
QHash<QString, FigureOutcome> askOpenPageRank(const QString &endpoint, const QString &key, const QStringList &domains,
                                              KeyPace *pace = nullptr);

// The Webmaster account: the user and its hosts asked once, then a summary per site.
class WebmasterAccount {
public:
    WebmasterAccount(QString root, QString token);
    // ИКС and pages in search of the site; "нет в Вебмастере" outside the account.
    std::array<FigureOutcome, 2> ask(const QString &urlAsListed);
    // Asked while a request waits: true gives it up (the run abandoned the site).
    void setStop(std::function<bool()> stop) { m_stop = std::move(stop); }

private:
    std::optional<FigureOutcome> prepare();
    std::function<bool()> m_stop;
    QString m_root;
    QString m_token;
    bool m_prepared = false;
    std::optional<FigureOutcome> m_stopped; // why the account cannot be asked
    QString m_userId;
    QHash<QString, QString> m_hosts;
};

// The Search API, paced to kSearchApiPerSecond; stops after a rejected key or quota.
class SearchApiAsker {
public:
    // With a shared pace, the requests go by it instead of the process's own.
    SearchApiAsker(QString endpoint, QString key, QString folder, KeyPace *pace = nullptr);
    FigureOutcome ask(const QString &urlAsListed);
    // Asked while a request waits: true gives it up (the run abandoned the site).
    void setStop(std::function<bool()> stop) { m_stop = std::move(stop); }

private:
    std::function<bool()> m_stop;
    QString m_endpoint;
    QString m_key;
    QString m_folder;
    std::optional<std::chrono::steady_clock::time_point> m_last;
    std::optional<FigureOutcome> m_stopped;
    KeyPace *m_pace = nullptr;
};

} // namespace korvalis::collect
