#include "db/SiteStatements.h"

namespace korvalis::db {

namespace {

// Longest figure each column takes, in UTF-16 code units (the schema's CHECKs count
// characters, which is never more).
constexpr int kFigureLimits[6] = {50, 50, 50, 50, 255, 255};

// A figure too long for its column is cut rather than refused, so that one odd answer
// of a service never ends a collection run. A surrogate pair is not split.
QString fitFigure(const QString &figure, int limit)
{
    if (figure.size() <= limit)
        return figure;
    int cut = limit;
    if (figure.at(cut - 1).isHighSurrogate())
        --cut;
    return figure.left(cut);
}

QString textOrEmpty(const Value &v)
{
    return v.isValid() ? v.toString() : QString();
}

QDate firstDay(Query &q, const QString &sql)
{
    q.close();
    q.setSql(sql);
    q.open();
    if (q.recordCount() <= 0)
        return QDate();
    return dayFromValue(q.field(QStringLiteral("dates")));
}

} // namespace

std::vector<Site> allSites(Query &q)
{
    q.close();
    q.setSql(QStringLiteral("SELECT * FROM web;"));
    q.open();
    std::vector<Site> sites;
    const int n = q.recordCount();
    sites.reserve(size_t(std::max(n, 0)));
    if (n > 0) {
        // The columns by name once, then every row by position.
        q.setRecNo(1);
        const auto &names = q.columnNames();
        auto column = [&names](const QString &name) {
            for (size_t c = 0; c < names.size(); ++c)
                if (names[c].compare(name, Qt::CaseInsensitive) == 0)
                    return int(c);
            throw DbError(QStringLiteral("Нет поля «%1» в наборе записей").arg(name));
        };
        const int idColumn = column(QStringLiteral("id"));
        const int urlColumn = column(QStringLiteral("url"));
        for (int k = 0; k < n; ++k)
            sites.push_back(Site{q.valueAt(k, idColumn).toLongLong(), textOrEmpty(q.valueAt(k, urlColumn))});
    }
    return sites;
}

std::optional<QStringList> figuresFor(Query &q, qint64 siteId, const QDate &day)
{
    // One text for every site and day: the connection prepares it once.
    // Only the six figure columns, in the metric set's order: the fill runs this once per
    // site, and every further column read is a value made and thrown away per site.
    q.close();
    q.setSql(QStringLiteral("SELECT tic, pr, yandex, google, val1, val2 FROM list WHERE web=?1 AND dates=?2;"));
    q.bind(1, Value(siteId));
    q.bind(2, Value(dayToText(day)));
    q.open();
    if (q.recordCount() <= 0)
        return std::nullopt;
    // Null in any figure column shows as an empty cell.
    QStringList figures;
    figures.reserve(6);
    for (int i = 0; i < 6; ++i)
        figures.append(textOrEmpty(q.valueAt(0, i)));
    return figures;
}

QDate earliestDay(Query &q)
{
    return firstDay(q, QStringLiteral(
                           "SELECT dates FROM list WHERE dates IS NOT NULL ORDER BY dates LIMIT 1;"));
}

QDate latestDay(Query &q)
{
    return firstDay(q, QStringLiteral(
                           "SELECT dates FROM list WHERE dates IS NOT NULL ORDER BY dates DESC LIMIT 1;"));
}

qint64 siteIdForUrl(Query &q, const QString &url)
{
    q.close();
    // The first site of that URL: the smallest id.
    q.setSql(QStringLiteral("SELECT id FROM web WHERE korv_fold(url)=korv_fold(?1) ORDER BY id LIMIT 1;"));
    q.bind(1, Value(url));
    q.open();
    if (q.recordCount() <= 0)
        throw DbError(QStringLiteral("Сайт %1 больше не числится в списке сайтов").arg(url));
    return q.field(QStringLiteral("id")).toLongLong();
}

SiteIdLookup::SiteIdLookup(Query &q) : m_q(q) {}

qint64 SiteIdLookup::idFor(const QString &url)
{
    // A text the engine would store otherwise than it reads: asked as it always was.
    if (!url.isValidUtf16())
        return siteIdForUrl(m_q, url);
    const QByteArray key = urlKey(url);
    for (;;) {
        const auto found = m_first.constFind(key);
        if (found != m_first.cend()) {
            if (stillListed(found.value(), url))
                return found.value();
            break; // deleted since it was read
        }
        if (m_readAll || !readMore())
            break;
    }
    // Not in the map, or gone from the file: the file decides (and says when there is none).
    const qint64 id = siteIdForUrl(m_q, url);
    m_first.insert(key, id);
    return id;
}

bool SiteIdLookup::readMore()
{
    // Sites are read a batch at a time: a run that goes down the list in its order reads
    // each site once, a little ahead of its turn.
    constexpr int kBatch = 256;
    m_q.close();
    m_q.setSql(QStringLiteral("SELECT id, url FROM web WHERE id>?1 ORDER BY id LIMIT %1;").arg(kBatch));
    m_q.bind(1, Value(m_readUpTo));
    m_q.open();
    const int n = m_q.recordCount();
    for (int r = 0; r < n; ++r) {
        const qint64 id = m_q.valueAt(r, 0).toLongLong();
        m_readUpTo = id;
        // A site without a URL equals none (as in the file's own comparison).
        const Value url = m_q.valueAt(r, 1);
        if (!url.isValid())
            continue;
        // The first id of a key stays: ids come in ascending order.
        const QByteArray key = urlKey(url.toString());
        if (!m_first.contains(key))
            m_first.insert(key, id);
    }
    m_readAll = n < kBatch;
    return n > 0;
}

bool SiteIdLookup::stillListed(qint64 id, const QString &url)
{
    m_q.close();
    m_q.setSql(QStringLiteral("SELECT id FROM web WHERE id=?1 AND korv_fold(url)=korv_fold(?2);"));
    m_q.bind(1, Value(id));
    m_q.bind(2, Value(url));
    m_q.open();
    return m_q.recordCount() > 0;
}

void replaceDayRow(Command &cmd, qint64 siteId, const QDate &day, const QStringList &figures)
{
    if (figures.size() != 6)
        throw DbError(QStringLiteral("Для строки дня нужно шесть показателей, передано %1")
                          .arg(figures.size()));
    if (!day.isValid())
        throw DbError(QStringLiteral("Для строки дня не задан день"));
    const QString dayText = dayToText(day);
    inTransaction(cmd.connection(), [&] {
        cmd.setText(QStringLiteral("DELETE FROM list WHERE web=?1 AND dates=?2;"));
        cmd.bind(1, Value(siteId));
        cmd.bind(2, Value(dayText));
        cmd.execute();

        cmd.setText(QStringLiteral("INSERT INTO list (web, dates, tic, pr, yandex, google, val1, val2)"
                                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8);"));
        cmd.bind(1, Value(siteId));
        cmd.bind(2, Value(dayText));
        for (int i = 0; i < 6; ++i)
            cmd.bind(3 + i, Value(fitFigure(figures.at(i), kFigureLimits[i])));
        cmd.execute();
    });
}

qint64 addSite(Command &cmd, const QString &url)
{
    cmd.setText(QStringLiteral("INSERT INTO web (url) VALUES (?1);"));
    cmd.bind(1, Value(url));
    cmd.execute();
    return cmd.lastInsertId();
}

int deleteSitesByUrl(Command &cmd, const QString &url)
{
    cmd.setText(QStringLiteral("DELETE FROM web WHERE korv_fold(url)=korv_fold(?1);"));
    cmd.bind(1, Value(url));
    cmd.execute();
    return cmd.changes();
}

void deleteAllSites(Command &cmd)
{
    cmd.setText(QStringLiteral("DELETE FROM web;"));
    cmd.execute();
}

} // namespace korvalis::db
