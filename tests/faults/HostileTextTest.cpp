// Site texts that try to break things, through the add-site dialog of the real window
// (or the add-site statement where the dialog's rule keeps a text out), then a
// collection run over them. Each text is stored exactly as typed or refused with the
// engine's error; nothing else in the file changes; the run ends with a row per site.
#include "FaultSupport.h"

#include "base/Clock.h"
#include "shell/ErrorHandling.h"
#include "app/Unit1.h"
#include "collect/CollectionRun.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit4.h"
#include "tests/support/PrivateHome.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>

using namespace korvalis;
using namespace korvalis::faults;

namespace {

const QDate kToday(2026, 7, 1);

class RecordedMessages : public MessageService {
public:
    std::vector<std::pair<QString, QString>> shown; // kind, text
    void information(QWidget *, const QString &, const QString &text) override { shown.emplace_back("information", text); }
    void warning(QWidget *, const QString &, const QString &text) override { shown.emplace_back("warning", text); }
    bool question(QWidget *, const QString &, const QString &text) override
    {
        shown.emplace_back("question", text);
        return false;
    }
    void error(QWidget *, const QString &, const QString &text) override { shown.emplace_back("error", text); }
};

struct HostileText {
    const char *name;
    QString text;
    bool stored; // false: the engine refuses it
};

std::vector<HostileText> hostileTexts()
{
    const QString pad255 = QStringLiteral("http://long.ru/") + QString(255 - 15, u'a');
    const QString cyr255 = QStringLiteral("http://длинный.рф/") + QString(255 - 18, u'ж');
    return {
        {"double quotes", QStringLiteral("http://quote.ru/\"a\"\"b\""), true},
        {"single quotes", QStringLiteral("http://o'reilly.ru/it's"), true},
        {"statement to drop the site table", QStringLiteral("http://x.ru/'; DROP TABLE web; --"), true},
        {"statement to empty the rows", QStringLiteral("http://y.ru/\"); DELETE FROM list; --"), true},
        {"255 characters", pad255, true},
        {"256 characters", pad255 + u'b', false},
        {"255 Cyrillic characters", cyr255, true},
        {"256 Cyrillic characters", cyr255 + u'ж', false},
        {"Cyrillic host and path", QStringLiteral("http://пример.рф/страница?q=поиск"), true},
        {"mixed case", QStringLiteral("http://MixedCase.RU/Path/To"), true},
        {"mixed case Cyrillic", QStringLiteral("http://ДругойСайт.РФ/Путь"), true},
        {"upper-case scheme only", QStringLiteral("HTTP://UPPER.RU/"), true},
        {"tab and control characters in the path", QStringLiteral("http://ctl.ru/a\tb\x01" "c\x1f\x7f"), true},
        {"line break with a header after it", QStringLiteral("http://crlf.ru/\r\nX-Injected: 1"), true},
        {"control character in the host", QStringLiteral("http://bad\x02host.ru/"), true},
        {"format and percent signs", QStringLiteral("http://fmt.ru/%s%n%d%1%2%00"), true},
        {"right-to-left override and zero-width space",
         QStringLiteral("http://rtl.ru/\u202Eabc\u200B"), true},
        {"text before the scheme and blanks", QStringLiteral("  open me http://before.ru  "), true},
    };
}

// Everything the file holds, as text: the schema, every site and every row.
QStringList dump(db::Connection &c)
{
    QStringList out;
    db::Query q(c);
    for (const char *sql : {"SELECT type, name, sql FROM sqlite_master ORDER BY name;",
                            "SELECT id, url FROM web ORDER BY id;",
                            "SELECT id, web, dates, tic, pr, yandex, google, val1, val2, val3 FROM list ORDER BY id;"}) {
        q.setSql(QString::fromLatin1(sql));
        q.open();
        for (int r = 0; r < q.recordCount(); ++r) {
            QStringList row;
            for (int col = 0; col < int(q.columnNames().size()); ++col)
                row << q.valueAt(r, col).toString();
            out << QString::fromLatin1(sql).left(20) + row.join(QChar(0x1F));
        }
    }
    return out;
}

class HostileTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        korvalis::testing::usePrivateHome(m_home.path());
        QDir().mkpath(m_home.path() + QStringLiteral("/Documents"));
        Clock::setToday(kToday);
        setMessageService(&messages);

        // Two ordinary sites with rows of earlier days, which nothing below may touch.
        const QString file = m_home.path() + QStringLiteral("/Documents/korvalis.dat");
        db::placeDataFile(file);
        db::Connection c;
        c.open(file, db::databaseKey());
        db::Command cmd(c);
        for (int n = 1; n <= 2; ++n) {
            const qint64 id = db::addSite(cmd, QStringLiteral("http://plain%1.ru/").arg(n));
            db::replaceDayRow(cmd, id, kToday.addDays(-n), {"1", "2", "3", "4", "5", "6"});
        }
        c.close();

        form1 = std::make_unique<TForm1>();
        form2 = std::make_unique<TForm2>(&form1->ADOCommand1, form1.get());
        nastr = std::make_unique<TNastr>([this]() -> SettingsStore & { return form1->store(); }, form1.get());
        form1->setDialogs(form2.get(), nastr.get());
        form1->setSleeper([](int) {});
    }
    void TearDown() override
    {
        nastr.reset();
        form2.reset();
        form1.reset();
        setMessageService(nullptr);
        Clock::setToday(std::nullopt);
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    // Types the text into the add-site dialog and presses OK; where the dialog's rule
    // keeps OK disabled, the text goes through the add-site statement itself. Returns the
    // engine's error, or nothing when the text was stored.
    std::optional<QString> addThroughTheDialog(const QString &text, QString *asTyped)
    {
        form2->show();
        form2->Edit1->setText(text);
        *asTyped = form2->Edit1->text();
        const std::size_t shownBefore = messages.shown.size();
        if (form2->Button1->isEnabled()) {
            form2->Button1->click();
            const bool closed = !form2->isVisible();
            form2->hide();
            if (messages.shown.size() == shownBefore) {
                EXPECT_TRUE(closed) << "stored, yet the dialog stayed open";
                return std::nullopt;
            }
            EXPECT_FALSE(closed) << "refused, yet the dialog closed";
            EXPECT_EQ(messages.shown.back().first, "error");
            return messages.shown.back().second;
        }
        form2->hide();
        EXPECT_FALSE(TForm2::urlAcceptable(*asTyped));
        try {
            db::addSite(form1->ADOCommand1, *asTyped);
            return std::nullopt;
        } catch (const db::DbError &e) {
            return e.message();
        }
    }

    RecordedMessages messages;
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm2> form2;
    std::unique_ptr<TNastr> nastr;

private:
    QTemporaryDir m_home;
};

} // namespace

TEST_F(HostileTextTest, EachTextIsStoredAsTypedOrRefusedAndNothingElseChanges)
{
    for (const HostileText &h : hostileTexts()) {
        SCOPED_TRACE(h.name);
        const QStringList before = dump(form1->ADOConnection1);
        QString typed;
        const std::optional<QString> refusal = addThroughTheDialog(h.text, &typed);
        EXPECT_EQ(typed, h.text) << "the line edit changed the text";
        const QStringList after = dump(form1->ADOConnection1);
        if (h.stored) {
            ASSERT_FALSE(refusal.has_value()) << refusal->toStdString();
            const std::vector<db::Site> sites = db::allSites(form1->ADOQuery1);
            ASSERT_FALSE(sites.empty());
            EXPECT_EQ(sites.back().url, h.text);
            EXPECT_EQ(sites.back().url.size(), h.text.size());
            // Exactly one line more (the site's), the rest as it was.
            QStringList rest = after;
            ASSERT_EQ(after.size(), before.size() + 1);
            rest.removeOne(after.at(after.indexOf(after.filter(QStringLiteral("SELECT id, url FRO")).last())));
            EXPECT_EQ(rest, before);
        } else {
            ASSERT_TRUE(refusal.has_value()) << "stored although too long";
            EXPECT_TRUE(refusal->contains(QStringLiteral("url_max_255"))) << refusal->toStdString();
            EXPECT_EQ(after, before);
        }
    }
    db::Query q(form1->ADOConnection1);
    q.setSql(QStringLiteral("PRAGMA integrity_check;"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toString(), QStringLiteral("ok"));
}

// A run over the stored texts: every request is sent and answered, a blank or a control
// character of the site's text percent-encoded in the request line, so nothing is injected.
TEST_F(HostileTextTest, ACollectionRunOverThemEndsWithARowPerSite)
{
    FakeService fake;
    serveAll(fake, [](int k, int) { return respond(normalAnswer(k, 0)); });
    form1->setServiceHosts(hostsAt(fake.host()));
    int stored = 0;
    for (const HostileText &h : hostileTexts()) {
        if (h.stored) {
            db::addSite(form1->ADOCommand1, h.text);
            ++stored;
        }
    }
    form1->LoadDB();
    const int count = form1->ListView1->topLevelItemCount();
    ASSERT_EQ(count, 2 + stored);

    form1->GetInfo->click();
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_EQ(messages.shown.back(), std::make_pair(QStringLiteral("information"), collect::kMsgDone));

    const QStringList answered = normalFigures(0);
    for (int i = 0; i < count; ++i) {
        const QString url = form1->itemText(i, 0);
        SCOPED_TRACE(url.toStdString());
        const QStringList &expected = answered;
        QStringList inList;
        for (int k = 1; k <= 6; ++k)
            inList << form1->itemText(i, k);
        EXPECT_EQ(inList, expected);
        const qint64 id = db::siteIdForUrl(form1->ADOQuery1, url);
        EXPECT_EQ(db::figuresFor(form1->ADOQuery2, id, kToday), expected);
    }
    // Every request line is one valid line: no blank or control character in its target,
    // and no header smuggled in after a line break.
    const auto requests = fake.requests();
    EXPECT_EQ(requests.size(), std::size_t(6 * count));
    for (const FakeRequest &r : requests) {
        EXPECT_EQ(r.requestLine, "GET " + r.target + " HTTP/1.1");
        EXPECT_TRUE(std::none_of(r.target.begin(), r.target.end(),
                                 [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
            << r.requestLine;
        EXPECT_FALSE(r.header("X-Injected")) << r.requestLine;
    }
    db::Query q(form1->ADOConnection1);
    q.setSql(QStringLiteral("SELECT count(*) FROM list;"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toLongLong(), 2 + count); // the two earlier rows + one per site
    q.setSql(QStringLiteral("SELECT count(*) FROM web;"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toLongLong(), count);
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
