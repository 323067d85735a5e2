/*
 * Brings the optional sources' figures in: a daily list downloaded into the cache directory,
 * batched Open PageRank lookups, a Webmaster account's per-site summary and per-host search
 * counts. updateList takes a per-list file lock and reads the side .meta file (check date,
 * validators, row count). It then sends a conditional download into a temporary file, unzips it
 * when the source says so, and hands the CSV to buildLookup, refusing a result under half the
 * previous row count. The keyed askers send through sendKeyedRequest and map the status with
 * keyedStatusOutcome. A failure that stopsSource accepts is remembered, and every later site or
 * batch then gets it without a request.
 */
#include "collect/sources/SourceFetch.h"

#include "collect/sources/KeyPace.h"

#include "collect/sources/RankList.h"
#include "collect/sources/RegistrableDomain.h"
#include "collect/sources/SourceAnswers.h"
#include "collect/sources/SourceHttp.h"
#include "collect/sources/SourceKeys.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace korvalis::collect {

namespace {

// Contents of NAME.meta: when the list was last checked, the validators for the next conditional
// request, and the row count of the lookup built then.
struct ListMeta {
    QDate checked;
    QByteArray etag;
    QByteArray lastModified;
    qint64 rows = -1; // of the lookup it describes; -1 when not told
};

QString metaFileIn(const QString &cacheDir, const OptionalSource &source)
{
    return QDir(cacheDir).filePath(QStringLiteral("%1.meta").arg(QLatin1String(source.name)));
}

// Reads at most 4096 bytes as lines: date, ETag, Last-Modified, then an optional row count. A
// missing or short file keeps the defaults: a null date, empty validators and rows -1. The list
// then counts as unchecked and the request goes out unconditional.
ListMeta readMeta(const QString &path)
{
    ListMeta meta;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return meta;
    const QList<QByteArray> lines = f.read(4096).split('\n');
    if (lines.size() >= 3) {
        meta.checked = QDate::fromString(QString::fromLatin1(lines[0]), Qt::ISODate);
        // What goes back into a request header is checked again: the file may be older.
        meta.etag = validEtag(lines[1]);
        meta.lastModified = lines[2];
        // Any byte outside printable ASCII empties the whole value, since it would go back out as
        // a header line.
        for (char c : meta.lastModified)
            if (c < 0x20 || c > 0x7e)
                meta.lastModified.clear();
    }
    if (lines.size() >= 4) {
        bool ok = false;
        // A count that does not parse becomes -1, and updateList then counts the lookup's lines
        // instead.
        const qint64 rows = lines[3].toLongLong(&ok);
        meta.rows = ok ? rows : -1;
    }
    return meta;
}

void writeMeta(const QString &path, const ListMeta &meta)
{
    // QSaveFile writes to a temporary and renames on commit, so a reader never sees half a meta
    // file. An open or commit failure is ignored and leaves the previous meta in place.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(meta.checked.toString(Qt::ISODate).toLatin1() + '\n' + meta.etag + '\n' + meta.lastModified + '\n'
            + (meta.rows >= 0 ? QByteArray::number(meta.rows) + '\n' : QByteArray()));
    f.commit();
}

// The rows of a lookup file: its lines.
qint64 rowsOfLookup(const QString &path)
{
    // Counts newline bytes in 1 MiB reads. Returns -1 when the file cannot be opened or a read
    // yields nothing before the end.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    qint64 rows = 0;
    while (!f.atEnd()) {
        const QByteArray part = f.read(1 << 20);
        if (part.isEmpty())
            return -1;
        rows += part.count('\n');
    }
    return rows;
}

FigureOutcome failureOf(const HttpError &e)
{
    return requestFailure(e);
}

// A request the run gave up on before its answer came.
FigureOutcome givenUp()
{
    return FigureOutcome{QString(), Failure::NoAnswer, QStringLiteral("запрос отменён")};
}

// One list is brought up to date by one program at a time (the window and the timer's
// korvalis-cli may both be at it): an flock on NAME.lock beside it, which the system drops
// when its holder ends, however it ends. The other waits, and then finds the list checked.
class ListLock {
public:
    // O_CLOEXEC keeps the descriptor, and so the lock, out of child processes. errno is captured
    // here because any later call may overwrite it.
    explicit ListLock(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600))
        , m_error(m_fd < 0 ? errno : 0)
    {
    }
    ~ListLock()
    {
        if (m_fd >= 0)
            ::close(m_fd); // the lock goes with it
    }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;
    // Waits for the lock; false when it cannot be had or the stop came first (*stopped).
    bool take(const std::function<bool()> &stopRequested, bool *stopped)
    {
        *stopped = false;
        if (m_fd < 0)
            return false;
        for (;;) {
            // Non-blocking attempts with 50 ms sleeps, rather than a blocking flock, let the stop
            // callback be polled while another program holds the lock. An interrupted call is
            // retried like contention.
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
                return true;
            if (errno != EWOULDBLOCK && errno != EINTR) {
                m_error = errno;
                return false;
            }
            if (stopRequested && stopRequested()) {
                *stopped = true;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Why the lock could not be had (errno), when take() said false without a stop.
    int error() const { return m_error; }

private:
    int m_fd;
    int m_error;
};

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
    // The lock is a separate NAME.lock file, so the list and meta files can be replaced by rename
    // while it is held.
    ListLock lock(QDir(cacheDir).filePath(QStringLiteral("%1.lock").arg(QLatin1String(source.name))));
    bool stopped = false;
    if (!lock.take(stopRequested, &stopped)) {
        if (stopped)
            update.result = ListUpdate::Result::Stopped;
        else {
            // The lock file lives here, beside the list: a failure to make or lock it is this
            // computer's, not the service's.
            update.error = QStringLiteral("не удалось занять список: %1").arg(localWriteText(lock.error()));
            update.local = true;
        }
        return update;
    }
    // Only the lock's holder makes temporary files: any found now are a killed program's.
    const QString name = QLatin1String(source.name);
    for (const QString &left : QDir(cacheDir).entryList({name + QStringLiteral(".download.*"), name + QStringLiteral(".csv.*"),
                                                         name + QStringLiteral(".lookup.*")},
                                                        QDir::Files | QDir::Hidden))
        QFile::remove(QDir(cacheDir).filePath(left));
    // Read under the lock: the other program may have just brought the list up to date.
    ListMeta meta = readMeta(metaPath);
    const bool have = QFile::exists(lookup);
    // Fresh needs both the lookup file and a check dated today. A meta left without its lookup
    // still downloads.
    if (have && meta.checked == today) {
        update.result = ListUpdate::Result::Fresh;
        return update;
    }
    // Names of this download's own, so that nothing else writes or removes them.
    QTemporaryFile file(QDir(cacheDir).filePath(QStringLiteral("%1.download.XXXXXX").arg(QLatin1String(source.name))));
    if (!file.open()) {
        update.error = QStringLiteral("не удалось записать %1: %2").arg(file.fileTemplate(), localWriteText(errno));
        update.local = true;
        return update;
    }
    SourceRequest request;
    request.url = url;
    // Validators are sent only when a lookup exists, since a 304 must have a copy to keep.
    if (have && !meta.etag.isEmpty())
        request.headers << "If-None-Match: " + meta.etag;
    if (have && !meta.lastModified.isEmpty())
        request.headers << "If-Modified-Since: " + meta.lastModified;
    request.sink = &file;
    request.followRedirects = true;
    // The limits cap the download size and total time. Progress and the stop callback pass
    // straight to the transfer loop.
    request.maxBody = limits.maxDownload;
    request.totalTimeout = limits.totalTimeout;
    request.progress = progress;
    request.stopRequested = stopRequested;
    SourceAnswer answer;
    try {
        answer = sendSourceRequest(request);
    } catch (const HttpError &e) {
        const FigureOutcome failure = failureOf(e);
        // A local failure keeps its own text; any other is phrased through reasonText as the
        // service's.
        update.local = failure.failure == Failure::LocalFault;
        update.error = update.local ? failure.detail : reasonText(failure.failure, failure.detail);
        return update;
    }
    if (answer.stopped) {
        update.result = ListUpdate::Result::Stopped;
        return update;
    }
    // On 304 the stored validators and row count stay, and only the check date moves to today. A
    // 304 with no lookup falls through to the next check as a service error.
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
    // The sink was written front to back, so it is flushed and rewound for the reader to start at
    // byte zero.
    if (!file.flush() || !file.seek(0)) {
        update.error = QStringLiteral("не удалось записать %1: %2").arg(file.fileName(), localWriteText(errno));
        update.local = true;
        return update;
    }
    QIODevice *csv = &file;
    // Made for every list but opened only when zipped. A QTemporaryFile creates no file until it
    // is opened.
    QTemporaryFile unpacked(QDir(cacheDir).filePath(QStringLiteral("%1.csv.XXXXXX").arg(QLatin1String(source.name))));
    if (source.list.zipped) {
        if (!unpacked.open()) {
            update.error = QStringLiteral("не удалось распаковать список: ") + localWriteText(errno);
            update.local = true;
            return update;
        }
        if (!unzipFirstEntry(file, unpacked, limits.maxUnpacked, &update.error, &update.local))
            return update;
        if (!unpacked.flush() || !unpacked.seek(0)) {
            update.error = QStringLiteral("не удалось распаковать список: ") + localWriteText(errno);
            update.local = true;
            return update;
        }
        csv = &unpacked;
    }
    // A list much shorter than the copy it replaces is a cut or a broken one, not half the
    // web gone overnight: yesterday's copy stays.
    const qint64 before = have ? (meta.rows >= 0 ? meta.rows : rowsOfLookup(lookup)) : -1;
    // Example: a previous lookup of 1001 rows gives least 501, so a new list of 500 rows is
    // refused. With no previous copy, or a known count of 0 or -1, least is 1.
    const qint64 least = before > 0 ? (before + 1) / 2 : 1;
    qint64 rows = 0;
    if (!buildLookup(*csv, source.list, lookup, &update.error, &rows, kLookupRunBytes, least, &update.local)) {
        // When some rows came out but fewer than least, the error names both counts. A body that
        // ended only with the connection closing is reported as cut off rather than just shorter.
        if (rows > 0 && rows < least)
            update.error = answer.closeDelimited
                ? QStringLiteral("список оборван: %1 строк, в прежнем %2").arg(rows).arg(before)
                : QStringLiteral("список намного короче прежнего: %1 строк, в прежнем %2").arg(rows).arg(before);
        return update;
    }
    update.rows = rows;
    meta.checked = today;
    // The new validators replace the old even when empty, so a server that stops sending them gets
    // plain requests from then on.
    meta.etag = answer.etag;
    meta.lastModified = answer.lastModified;
    meta.rows = rows;
    writeMeta(metaPath, meta);
    update.result = ListUpdate::Result::Updated;
    return update;
}

QHash<QString, FigureOutcome> askOpenPageRank(const QString &endpoint, const QString &key, const QStringList &domains,
                                              KeyPace *pace)
{
    QHash<QString, FigureOutcome> out;
    // Domains are lowercased and deduplicated in first-seen order, and empty names are dropped.
    // This order must match the one openPageRankUrls batches, so each URL lines up with its slice.
    QStringList unique;
    for (const QString &d : domains)
        if (!d.isEmpty() && !unique.contains(d.toLower()))
            unique << d.toLower();
    const QStringList urls = openPageRankUrls(endpoint, unique);
    std::optional<FigureOutcome> stopped;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        // Batch i is unique[i*100 .. i*100+99]. The last batch may be shorter.
        const QStringList asked = unique.mid(i * kOpenPageRankBatch, kOpenPageRankBatch);
        FigureOutcome whole;
        // Once a batch failed for a reason that stops the source, later batches send nothing and
        // take that same outcome.
        if (!stopped) {
            if (pace)
                pace->enter(QStringLiteral("openpagerank"), kOpenPageRankPerSecond);
            SourceRequest request;
            request.url = urls[i];
            // sendKeyedRequest wipes the header bytes, key included, after the request returns or
            // throws.
            request.headers << "API-OPR: " + key.toUtf8();
            try {
                const SourceAnswer answer = sendKeyedRequest(request);
                whole = keyedStatusOutcome(answer.status);
                if (!whole.failed()) {
                    const OpenPageRankAnswer parsed = parseOpenPageRank(answer.body, asked);
                    whole = parsed.whole;
                    if (!whole.failed()) {
                        for (auto it = parsed.byDomain.begin(); it != parsed.byDomain.end(); ++it)
                            out.insert(it.key(), it.value());
                        // Skips the loop below, which otherwise gives the whole-batch outcome to
                        // every asked domain.
                        continue;
                    }
                }
                if (stopsSource(whole.failure))
                    stopped = whole;
            } catch (const HttpError &e) {
                // A thrown transport error fails only this batch; the batches after it are still
                // sent.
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
    // Runs its requests once. Later calls return the remembered failure, including one ask
    // recorded afterwards, or nothing when the account is usable.
    if (m_prepared)
        return m_stopped;
    m_prepared = true;
    auto get = [this](const QString &url, QByteArray *body) -> std::optional<FigureOutcome> {
        SourceRequest request;
        request.url = url;
        request.headers << "Authorization: OAuth " + m_token.toUtf8();
        request.stopRequested = m_stop;
        try {
            const SourceAnswer answer = sendKeyedRequest(request);
            if (answer.stopped)
                return givenUp();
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
    // The assignment inside the test keeps any failure in m_stopped, a given-up request included.
    // Every later site then gets that outcome without a request.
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
    // Keyed by siteHost of each host URL, the same function ask applies to the listed URL, so both
    // sides normalise alike.
    m_hosts = parseWebmasterHosts(body);
    return std::nullopt;
}

std::array<FigureOutcome, 2> WebmasterAccount::ask(const QString &urlAsListed)
{
    if (const std::optional<FigureOutcome> stop = prepare())
        return {*stop, *stop};
    const QString hostId = m_hosts.value(siteHost(urlAsListed));
    // A site outside the account costs no request.
    if (hostId.isEmpty())
        return notInWebmaster();
    SourceRequest request;
    request.url = webmasterSummaryUrl(m_root, m_userId, hostId);
    request.headers << "Authorization: OAuth " + m_token.toUtf8();
    request.stopRequested = m_stop;
    try {
        const SourceAnswer answer = sendKeyedRequest(request);
        if (answer.stopped) {
            const FigureOutcome o = givenUp();
            return {o, o};
        }
        const FigureOutcome o = keyedStatusOutcome(answer.status);
        if (o.failed()) {
            // Only reasons that stopsSource picks disable the account; any other fails just this
            // site.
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

SearchApiAsker::SearchApiAsker(QString endpoint, QString key, QString folder, KeyPace *pace)
    : m_endpoint(std::move(endpoint)), m_key(std::move(key)), m_folder(std::move(folder)), m_pace(pace)
{
}

FigureOutcome SearchApiAsker::ask(const QString &urlAsListed)
{
    if (m_stopped)
        return *m_stopped;
    // With a shared pace, that pace decides the wait. Otherwise this asker spaces its own sends by
    // paceWait from the previous send time; the first send waits for nothing.
    if (m_pace) {
        m_pace->enter(QStringLiteral("searchapi"), kSearchApiPerSecond);
    } else {
        if (m_last)
            std::this_thread::sleep_for(paceWait(*m_last, std::chrono::steady_clock::now(), kSearchApiPerSecond));
        // Taken after the sleep, so the gap is measured between actual sends.
        m_last = std::chrono::steady_clock::now();
    }
    SourceRequest request;
    request.url = m_endpoint;
    request.method = "POST";
    request.headers << "Authorization: Api-Key " + m_key.toUtf8();
    request.body = searchApiBody(m_folder, listedHost(urlAsListed));
    request.stopRequested = m_stop;
    try {
        const SourceAnswer answer = sendKeyedRequest(request);
        if (answer.stopped)
            return givenUp();
        const FigureOutcome o = keyedStatusOutcome(answer.status);
        if (o.failed()) {
            // Only a stopping reason is remembered; other failures affect this host alone.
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
