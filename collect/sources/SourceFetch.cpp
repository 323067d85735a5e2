#include "collect/sources/SourceFetch.h"

#include "collect/sources/RankList.h"
#include "collect/sources/RegistrableDomain.h"
#include "collect/sources/SourceAnswers.h"
#include "collect/sources/SourceHttp.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <cerrno>
#include <thread>

namespace korvalis::collect {

namespace {

struct ListMeta {
    QDate checked;
    QByteArray etag;
    QByteArray lastModified;
};

QString metaFileIn(const QString &cacheDir, const OptionalSource &source)
{
    return QDir(cacheDir).filePath(QStringLiteral("%1.meta").arg(QLatin1String(source.name)));
}

ListMeta readMeta(const QString &path)
{
    ListMeta meta;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return meta;
    const QList<QByteArray> lines = f.readAll().split('\n');
    if (lines.size() >= 3) {
        meta.checked = QDate::fromString(QString::fromLatin1(lines[0]), Qt::ISODate);
        meta.etag = lines[1];
        meta.lastModified = lines[2];
    }
    return meta;
}

void writeMeta(const QString &path, const ListMeta &meta)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(meta.checked.toString(Qt::ISODate).toLatin1() + '\n' + meta.etag + '\n' + meta.lastModified + '\n');
    f.commit();
}

FigureOutcome failureOf(const HttpError &e)
{
    return requestFailure(e);
}

} // namespace

QString lookupFileIn(const QString &cacheDir, const OptionalSource &source)
{
    return QDir(cacheDir).filePath(QStringLiteral("%1.lookup").arg(QLatin1String(source.name)));
}

ListUpdate updateList(const OptionalSource &source, const QString &url, const QString &cacheDir, const QDate &today,
                      const ListLimits &limits, const std::function<void(qint64, qint64)> &progress,
                      const std::function<bool()> &stopRequested)
{
    ListUpdate update;
    QDir().mkpath(cacheDir);
    const QString lookup = lookupFileIn(cacheDir, source);
    const QString metaPath = metaFileIn(cacheDir, source);
    ListMeta meta = readMeta(metaPath);
    const bool have = QFile::exists(lookup);
    if (have && meta.checked == today) {
        update.result = ListUpdate::Result::Fresh;
        return update;
    }
    const QString download = QDir(cacheDir).filePath(QStringLiteral("%1.download.part").arg(QLatin1String(source.name)));
    const QString unpacked = QDir(cacheDir).filePath(QStringLiteral("%1.csv.part").arg(QLatin1String(source.name)));
    struct Remove {
        QStringList paths;
        ~Remove()
        {
            for (const QString &p : paths)
                QFile::remove(p);
        }
    } remove{{download, unpacked}};

    // Unbuffered: a write that fails (a full disk) fails at once, with its reason.
    QFile file(download);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        update.error = QStringLiteral("не удалось записать %1: %2").arg(download, localWriteText(errno));
        update.local = true;
        return update;
    }
    SourceRequest request;
    request.url = url;
    if (have && !meta.etag.isEmpty())
        request.headers << "If-None-Match: " + meta.etag;
    if (have && !meta.lastModified.isEmpty())
        request.headers << "If-Modified-Since: " + meta.lastModified;
    request.sink = &file;
    request.followRedirects = true;
    request.maxBody = limits.maxDownload;
    request.totalTimeout = limits.totalTimeout;
    request.progress = progress;
    request.stopRequested = stopRequested;
    SourceAnswer answer;
    try {
        answer = sendSourceRequest(request);
    } catch (const HttpError &e) {
        const FigureOutcome failure = failureOf(e);
        update.local = failure.failure == Failure::LocalFault;
        update.error = update.local ? failure.detail : reasonText(failure.failure, failure.detail);
        return update;
    }
    file.close();
    if (answer.stopped) {
        update.result = ListUpdate::Result::Stopped;
        return update;
    }
    if (answer.status == 304 && have) {
        meta.checked = today;
        writeMeta(metaPath, meta);
        update.result = ListUpdate::Result::NotModified;
        return update;
    }
    if (answer.status < 200 || answer.status > 299) {
        update.error = reasonText(Failure::ServiceError, QStringLiteral("HTTP %1").arg(answer.status));
        return update;
    }
    QString csvPath = download;
    if (source.list.zipped) {
        QFile zip(download);
        QFile csv(unpacked);
        if (!zip.open(QIODevice::ReadOnly) || !csv.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            update.error = QStringLiteral("не удалось распаковать список");
            return update;
        }
        if (!unzipFirstEntry(zip, csv, limits.maxUnpacked, &update.error, &update.local))
            return update;
        csvPath = unpacked;
    }
    QFile csv(csvPath);
    if (!csv.open(QIODevice::ReadOnly)) {
        update.error = QStringLiteral("не удалось прочесть список");
        return update;
    }
    if (!buildLookup(csv, source.list, lookup, &update.error, &update.rows, kLookupRunBytes, &update.local))
        return update;
    meta.checked = today;
    meta.etag = answer.etag;
    meta.lastModified = answer.lastModified;
    writeMeta(metaPath, meta);
    update.result = ListUpdate::Result::Updated;
    return update;
}

QHash<QString, FigureOutcome> askOpenPageRank(const QString &endpoint, const QString &key, const QStringList &domains)
{
    QHash<QString, FigureOutcome> out;
    QStringList unique;
    for (const QString &d : domains)
        if (!d.isEmpty() && !unique.contains(d.toLower()))
            unique << d.toLower();
    const QStringList urls = openPageRankUrls(endpoint, unique);
    std::optional<FigureOutcome> stopped;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        const QStringList asked = unique.mid(i * kOpenPageRankBatch, kOpenPageRankBatch);
        FigureOutcome whole;
        if (!stopped) {
            SourceRequest request;
            request.url = urls[i];
            request.headers << "API-OPR: " + key.toUtf8();
            try {
                const SourceAnswer answer = sendSourceRequest(request);
                whole = keyedStatusOutcome(answer.status);
                if (!whole.failed()) {
                    const OpenPageRankAnswer parsed = parseOpenPageRank(answer.body, asked);
                    whole = parsed.whole;
                    if (!whole.failed()) {
                        for (auto it = parsed.byDomain.begin(); it != parsed.byDomain.end(); ++it)
                            out.insert(it.key(), it.value());
                        continue;
                    }
                }
                if (stopsSource(whole.failure))
                    stopped = whole;
            } catch (const HttpError &e) {
                whole = failureOf(e);
            }
        } else {
            whole = *stopped;
        }
        for (const QString &d : asked)
            out.insert(d, whole);
    }
    return out;
}

WebmasterAccount::WebmasterAccount(QString root, QString token)
    : m_root(std::move(root)), m_token(std::move(token))
{
}

std::optional<FigureOutcome> WebmasterAccount::prepare()
{
    if (m_prepared)
        return m_stopped;
    m_prepared = true;
    auto get = [this](const QString &url, QByteArray *body) -> std::optional<FigureOutcome> {
        SourceRequest request;
        request.url = url;
        request.headers << "Authorization: OAuth " + m_token.toUtf8();
        try {
            const SourceAnswer answer = sendSourceRequest(request);
            const FigureOutcome o = keyedStatusOutcome(answer.status);
            if (o.failed())
                return o;
            *body = answer.body;
            return std::nullopt;
        } catch (const HttpError &e) {
            return failureOf(e);
        }
    };
    QByteArray body;
    if ((m_stopped = get(webmasterUserUrl(m_root), &body)))
        return m_stopped;
    const std::optional<QString> user = parseWebmasterUser(body);
    if (!user) {
        m_stopped = FigureOutcome{QString(), Failure::NoFigure, QStringLiteral("в ответе нет user_id")};
        return m_stopped;
    }
    m_userId = *user;
    if ((m_stopped = get(webmasterHostsUrl(m_root, m_userId), &body)))
        return m_stopped;
    m_hosts = parseWebmasterHosts(body);
    return std::nullopt;
}

std::array<FigureOutcome, 2> WebmasterAccount::ask(const QString &urlAsListed)
{
    if (const std::optional<FigureOutcome> stop = prepare())
        return {*stop, *stop};
    const QString hostId = m_hosts.value(siteHost(urlAsListed));
    if (hostId.isEmpty())
        return notInWebmaster();
    SourceRequest request;
    request.url = webmasterSummaryUrl(m_root, m_userId, hostId);
    request.headers << "Authorization: OAuth " + m_token.toUtf8();
    try {
        const SourceAnswer answer = sendSourceRequest(request);
        const FigureOutcome o = keyedStatusOutcome(answer.status);
        if (o.failed()) {
            if (stopsSource(o.failure))
                m_stopped = o;
            return {o, o};
        }
        return parseWebmasterSummary(answer.body);
    } catch (const HttpError &e) {
        const FigureOutcome o = failureOf(e);
        return {o, o};
    }
}

SearchApiAsker::SearchApiAsker(QString endpoint, QString key, QString folder)
    : m_endpoint(std::move(endpoint)), m_key(std::move(key)), m_folder(std::move(folder))
{
}

FigureOutcome SearchApiAsker::ask(const QString &urlAsListed)
{
    if (m_stopped)
        return *m_stopped;
    if (m_last)
        std::this_thread::sleep_for(paceWait(*m_last, std::chrono::steady_clock::now(), kSearchApiPerSecond));
    m_last = std::chrono::steady_clock::now();
    SourceRequest request;
    request.url = m_endpoint;
    request.method = "POST";
    request.headers << "Authorization: Api-Key " + m_key.toUtf8();
    request.body = searchApiBody(m_folder, listedHost(urlAsListed));
    try {
        const SourceAnswer answer = sendSourceRequest(request);
        const FigureOutcome o = keyedStatusOutcome(answer.status);
        if (o.failed()) {
            if (stopsSource(o.failure))
                m_stopped = o;
            return o;
        }
        return parseSearchApi(answer.body);
    } catch (const HttpError &e) {
        return failureOf(e);
    }
}

} // namespace korvalis::collect
