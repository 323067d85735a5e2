// A day's figures a user can trust, through the real window: a second run of the day that
// fails keeps what the first one read (the six and an optional source's figures alike),
// the end of a run says what it got, and every cell shows what the file holds.
#include "AppTestSupport.h"
#include "FakeServices.h"

#include "collect/CollectionRun.h"
#include "db/OptionalFigures.h"
#include "db/SiteStatements.h"
#include "tests/collect/QtPrinters.h"
#include "tests/support/FakeKeyring.h"

#include <QLabel>
#include <QTreeWidget>

#include <atomic>

using namespace korvalis;
using namespace korvalis::testing;

namespace {

const char *const kOprPath = "/api/v1.0/getPageRank";

// Open PageRank's answer for sites 1 to 3: a rank for each but site 3, which it does not know.
std::string oprAnswer()
{
    return R"({"status_code":200,"response":[)"
           R"({"status_code":200,"error":"","page_rank_integer":4,"page_rank_decimal":4.21,"rank":"1","domain":"site1.ru"},)"
           R"({"status_code":200,"error":"","page_rank_integer":2,"page_rank_decimal":2.5,"rank":"2","domain":"site2.ru"},)"
           R"({"status_code":404,"error":"Domain not found","page_rank_integer":0,"page_rank_decimal":0,"rank":null,"domain":"site3.ru"}]})";
}

} // namespace

class TrustedDayTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        qunsetenv("CREDENTIALS_DIRECTORY");
        answerAllSix(six);
        opr.on(kOprPath, [this](const FakeRequest &) {
            return oprDown ? FakeResponse::withStatus(503) : FakeResponse::ok(oprAnswer(), "application/json");
        });
    }

    // The window over sites 1..count, Open PageRank turned on beside the six.
    TForm1 &startWith(int count, const QString &options = QString())
    {
        writeSettings(QStringLiteral("[Korvalis]\n") + options
                      + QStringLiteral("\n[Sources]\nopenpagerank\\enabled=true\nopenpagerank\\url=http://%1%2\n")
                            .arg(QString::fromStdString(opr.host()), QLatin1String(kOprPath)));
        withDatabase([&](db::Connection &c) {
            db::Command cmd(c);
            for (int n = 1; n <= count; ++n)
                db::addSite(cmd, QStringLiteral("http://site%1.ru/").arg(n));
        });
        TForm1 &w = start();
        auto keyring = std::make_unique<FakeKeyring>();
        keyring->keys.insert(QStringLiteral("openpagerank"), QStringLiteral("opr-key-1"));
        w.setKeyring(std::move(keyring));
        w.setServiceHosts(hostsAt(six));
        w.setSleeper([](int) {});
        return w;
    }

    void takeEveryServiceDown(TForm1 &w)
    {
        const QString h = QString::fromStdString(dead.host());
        w.setServiceHosts(collect::ServiceHosts{h, h, h, h, h, h});
        oprDown = true;
    }

    // Every site's six figures and its Open PageRank figure as the file holds them today.
    std::vector<QStringList> storedToday(TForm1 &w)
    {
        std::vector<QStringList> out;
        db::Query q(w.ADOConnection1);
        const QHash<qint64, db::OptionalDay> optional = db::optionalFiguresOfDay(w.ADOConnection1, today);
        for (const db::Site &s : db::allSites(q)) {
            QStringList row = db::figuresFor(q, s.id, today).value_or(QStringList(6, QStringLiteral("<none>")));
            row << optional.value(s.id).value(QStringLiteral("opr")).text;
            out.push_back(row);
        }
        return out;
    }
    std::vector<QStringList> shown(TForm1 &w)
    {
        std::vector<QStringList> out;
        for (int i = 0; i < w.ListView1->topLevelItemCount(); ++i) {
            QStringList row;
            for (int k = 1; k <= 7; ++k)
                row << w.itemText(i, k);
            out.push_back(row);
        }
        return out;
    }

    FakeService six;
    FakeService opr;
    RefusingPort dead;
    std::atomic<bool> oprDown{false};
};

TEST_F(TrustedDayTest, ASecondRunThatFailsKeepsTheDaysFiguresUnlessTheOptionIsTurnedOff)
{
    struct Case {
        const char *name;
        QString options;
        bool kept;
    };
    for (const Case &c : {Case{"by default", QString(), true}, Case{"turned on", QStringLiteral("KeepReadFigures=1"), true},
                          Case{"turned off", QStringLiteral("KeepReadFigures=0"), false}}) {
        SCOPED_TRACE(c.name);
        oprDown = false;
        TForm1 &w = startWith(1, c.options);
        w.GetInfo->click();
        const QStringList good = expectedFigures(1) + QStringList{QStringLiteral("4.21")};
        ASSERT_EQ(storedToday(w), std::vector<QStringList>{good});
        EXPECT_EQ(messages.texts(QStringLiteral("information")), std::vector<QString>{collect::kMsgDone});

        takeEveryServiceDown(w);
        messages.shown.clear();
        w.GetInfo->click();
        const QStringList failed{"0", "0", "", "", "?", "?", ""};
        const QStringList expected = c.kept ? good : failed;
        EXPECT_EQ(storedToday(w), std::vector<QStringList>{expected});
        EXPECT_EQ(shown(w), std::vector<QStringList>{expected}) << "the cells show what the file holds";
        w.LoadDB();
        EXPECT_EQ(shown(w), std::vector<QStringList>{expected});

        // Nothing was read this time, kept or not: said with the warning icon and the reasons.
        ASSERT_EQ(messages.texts(QStringLiteral("warning")).size(), 1u);
        const QString message = messages.texts(QStringLiteral("warning"))[0];
        EXPECT_TRUE(message.startsWith(collect::kMsgNothingRead + QStringLiteral("нет ответа: 6, ошибка сервиса: 1.")))
            << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("тИЦ: получено 0 из 1 (нет ответа: 1)"))) << message.toStdString();
        EXPECT_TRUE(messages.texts(QStringLiteral("information")).empty());
        EXPECT_EQ(w.StatusPanels[0]->text(), QStringLiteral("Сбор данных выполнен: ничего не получено"));
        // A picture of the window for a person to look at, when asked for.
        if (const QString shots = qEnvironmentVariable("KORVALIS_SHOTS_DIR"); !shots.isEmpty() && c.kept)
            w.grab().save(shots + QStringLiteral("/failed-second-run-") + QString::fromLatin1(c.name).replace(u' ', u'-')
                          + QStringLiteral(".png"));

        windows.reset();
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(dataFile() + QLatin1String(suffix));
    }
}

TEST_F(TrustedDayTest, TheEndOfARunSaysWhatItGot)
{
    // Site 2's Google count fails, and Open PageRank does not know site 3 (its answer, not a failure).
    six.on("/search", [](const FakeRequest &r) {
        if (siteNumber(r.target) == "2")
            return FakeResponse::withStatus(500);
        return FakeResponse::ok("\xEF\xBB\xBF<div>Результатов: примерно 3" + siteNumber(r.target) + "</div>", "text/html");
    });
    TForm1 &w = startWith(3);
    w.GetInfo->click();
    EXPECT_TRUE(messages.texts(QStringLiteral("information")).empty());
    ASSERT_EQ(messages.texts(QStringLiteral("warning")).size(), 1u);
    EXPECT_EQ(messages.texts(QStringLiteral("warning"))[0],
              QStringLiteral("Информация получена не полностью: получено показателей: 19, не получено: 1.\n\n"
                             "G страницы: получено 2 из 3 (ошибка сервиса: 1)"));
    EXPECT_EQ(w.StatusPanels[0]->text(), QStringLiteral("Сбор данных выполнен: получено 19 из 20"));

    // Every cell after the run is the text the file holds, and what a refill shows.
    const std::vector<QStringList> afterRun = shown(w);
    EXPECT_EQ(afterRun, storedToday(w));
    EXPECT_EQ(afterRun[2].at(6), QString()) << "not known to Open PageRank: empty, as stored";
    w.LoadDB();
    EXPECT_EQ(shown(w), afterRun);

    // Everything read: the message of old, with its icon.
    six.on("/search", [](const FakeRequest &r) {
        return FakeResponse::ok("\xEF\xBB\xBF<div>Результатов: примерно 3" + siteNumber(r.target) + "</div>", "text/html");
    });
    messages.shown.clear();
    w.GetInfo->click();
    EXPECT_TRUE(messages.texts(QStringLiteral("warning")).empty());
    EXPECT_EQ(messages.texts(QStringLiteral("information")), std::vector<QString>{collect::kMsgDone});
    EXPECT_EQ(w.StatusPanels[0]->text(), collect::kStatusDone);
}
