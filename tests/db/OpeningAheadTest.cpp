// The window's start: the data file opened, and the latest day's figures read, on a thread
// while the window is built; the figures handed over are read again when anything was
// committed since.
#include "DbTestSupport.h"

#include "db/OpeningAhead.h"
#include "db/SiteStatements.h"

#include <QDate>

#include <thread>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

using OpeningAheadTest = OpenDataFileTest;

QString figureOf(DayFigures &figures, qint64 site)
{
    QString text = QStringLiteral("(none)");
    figures.read(site, [&](const DayFigures::Texts &t) { text = QString::fromUtf8(t[0]); });
    return text;
}

TEST_F(OpeningAheadTest, OpensTheFileAndHandsOverTheLatestDaysFigures)
{
    Command cmd(m_db);
    const qint64 a = addSite(cmd, QStringLiteral("http://a.ru"));
    const qint64 b = addSite(cmd, QStringLiteral("http://b.ru"));
    replaceDayRow(cmd, a, QDate(2026, 12, 1), {"1", "", "", "", "", ""});
    replaceDayRow(cmd, a, QDate(2026, 12, 3), {"3", "", "", "", "", ""});
    replaceDayRow(cmd, b, QDate(2026, 12, 2), {"2", "", "", "", "", ""});

    Connection window;
    OpeningAhead ahead;
    ahead.start(window, m_file, databaseKey());
    ASSERT_TRUE(ahead.finish());
    EXPECT_TRUE(window.isOpen());
    std::unique_ptr<DayFigures> latest = ahead.takeLatestDay();
    ASSERT_TRUE(latest);
    EXPECT_TRUE(latest->isOf(QDate(2026, 12, 3)));
    EXPECT_FALSE(latest->isOf(QDate(2026, 12, 2)));
    ReadTransaction snapshot(window);
    EXPECT_EQ(figureOf(*latest, a), QStringLiteral("3"));
    EXPECT_EQ(figureOf(*latest, b), QStringLiteral("(none)"));
}

// The figures are taken on another thread than the one that read them, as the window takes
// them; a commit by another program in between is seen there.
TEST_F(OpeningAheadTest, FiguresHandedOverAreReadAgainAfterAnotherConnectionsCommit)
{
    Command cmd(m_db);
    const qint64 a = addSite(cmd, QStringLiteral("http://a.ru"));
    const QDate day(2026, 12, 3);
    replaceDayRow(cmd, a, day, {"3", "", "", "", "", ""});

    Connection window;
    OpeningAhead ahead;
    ahead.start(window, m_file, databaseKey());
    ASSERT_TRUE(ahead.finish());
    std::unique_ptr<DayFigures> latest = ahead.takeLatestDay();
    ASSERT_TRUE(latest);
    replaceDayRow(cmd, a, day, {"30", "", "", "", "", ""});

    // A thread of its own: its first read transaction, as the reading thread's was.
    QString seen;
    std::thread([&] {
        ReadTransaction snapshot(window);
        seen = figureOf(*latest, a);
    }).join();
    EXPECT_EQ(seen, QStringLiteral("30"));
}

TEST_F(OpeningAheadTest, NothingStartsForAMissingFileAndTheOpeningsErrorComesOut)
{
    Connection window;
    {
        OpeningAhead ahead;
        ahead.start(window, path(QStringLiteral("none.dat")), databaseKey());
        EXPECT_FALSE(ahead.finish());
        EXPECT_FALSE(window.isOpen());
    }
    // Not a data file: the opening's own error, thrown where the opening would have been.
    const QString junk = path(QStringLiteral("junk.dat"));
    writeFile(junk, QByteArray(8192, 'x'));
    QString inTurn;
    try {
        Connection c;
        c.open(junk, databaseKey());
    } catch (const DbError &e) {
        inTurn = e.message();
    }
    ASSERT_FALSE(inTurn.isEmpty());
    OpeningAhead ahead;
    ahead.start(window, junk, databaseKey());
    try {
        ahead.finish();
        ADD_FAILURE() << "no error";
    } catch (const DbError &e) {
        EXPECT_EQ(e.message(), inTurn);
    }
    EXPECT_FALSE(window.isOpen());
}

TEST_F(OpeningAheadTest, AbandonedTheConnectionIsClosedAgain)
{
    Connection window;
    OpeningAhead ahead;
    ahead.start(window, m_file, databaseKey());
    ahead.abandon();
    EXPECT_FALSE(window.isOpen());
    EXPECT_FALSE(ahead.finish()) << "nothing left to finish";
}

} // namespace
