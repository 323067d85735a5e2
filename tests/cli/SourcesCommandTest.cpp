// korvalis-cli sources in-process: the listing, on and off in the shared settings, a key
// read from standard input into the keyring (a stand-in here) or found in
// $CREDENTIALS_DIRECTORY; the key itself never printed.
#include "cli/Cli.h"
#include "collect/sources/SourceKeys.h"
#include "tests/support/FakeKeyring.h"
#include "tests/support/FakeProxy.h"
#include "tests/support/FakeService.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

using namespace korvalis;
using korvalis::testing::FakeKeyring;

namespace {

struct Result {
    int code;
    QString out;
    QString err;
};

QString readAll(FILE *f)
{
    std::rewind(f);
    QByteArray all;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        all.append(buffer, qsizetype(n));
    std::fclose(f);
    return QString::fromUtf8(all);
}

class SourcesCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_CACHE_HOME", (m_home.path() + QStringLiteral("/.cache")).toUtf8());
        qunsetenv("CREDENTIALS_DIRECTORY");
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis")).clear();
    }
    void TearDown() override { qunsetenv("CREDENTIALS_DIRECTORY"); }

    Result run(const QStringList &arguments, const QByteArray &input = {})
    {
        return runCommand(QStringLiteral("sources"), arguments, input);
    }
    Result runCommand(const QString &command, const QStringList &arguments, const QByteArray &input = {})
    {
        cli::Environment env;
        env.out = std::tmpfile();
        env.err = std::tmpfile();
        env.in = std::tmpfile();
        env.keyring = &m_keyring;
        std::fwrite(input.constData(), 1, size_t(input.size()), env.in);
        std::rewind(env.in);
        Result r;
        r.code = cli::run(QStringList{QStringLiteral("korvalis-cli"), command} + arguments, env);
        std::fclose(env.in);
        r.out = readAll(env.out);
        r.err = readAll(env.err);
        return r;
    }

    QString lineOf(const QString &out, const QString &name)
    {
        for (const QString &line : out.split(QLatin1Char('\n')))
            if (line.startsWith(name + QLatin1Char('\t')))
                return line;
        return QString();
    }

    QTemporaryDir m_home;
    FakeKeyring m_keyring;
};

TEST_F(SourcesCommandTest, ListingNamesTheSixOnAndEveryOptionalSourceOffWithoutKeysAtFirst)
{
    const Result r = run({});
    EXPECT_EQ(r.code, cli::kExitOk) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 11);
    // The six first, in the order of their columns.
    const QStringList six{"tic", "pagerank", "yandexpages", "googlepages", "alexa", "xtool"};
    for (int k = 0; k < 6; ++k) {
        const QStringList fields = lines[k].split(QLatin1Char('\t'));
        ASSERT_EQ(fields.size(), 6) << k;
        EXPECT_EQ(fields[0], six[k]);
        EXPECT_EQ(fields[1], "вкл") << six[k].toStdString();
        EXPECT_FALSE(fields[3].isEmpty()) << "what it gives";
    }
    EXPECT_EQ(lineOf(r.out, "tic").split('\t')[2], "тИЦ");
    EXPECT_EQ(lineOf(r.out, "tic").split('\t')[4], "ключ не нужен");
    EXPECT_EQ(lineOf(r.out, "yandexpages").split('\t')[4], "ключ — у дороги (sources road)");
    for (const char *name : {"tranco", "majestic", "openpagerank", "webmaster", "searchapi"}) {
        const QStringList fields = lineOf(r.out, QString::fromLatin1(name)).split(QLatin1Char('\t'));
        ASSERT_EQ(fields.size(), 6) << name;
        EXPECT_EQ(fields[1], "выкл") << name;
    }
    EXPECT_EQ(lineOf(r.out, "tranco").split('\t')[4], "ключ не нужен");
    EXPECT_EQ(lineOf(r.out, "tranco").split('\t')[5], "списка ещё нет");
    EXPECT_EQ(lineOf(r.out, "openpagerank").split('\t')[4], "ключа нет");
}

TEST_F(SourcesCommandTest, OnAndOffAreTheSharedSetting)
{
    EXPECT_EQ(run({"on", "openpagerank"}).code, cli::kExitOk);
    EXPECT_EQ(run({"on", "tranco"}).code, cli::kExitOk);
    EXPECT_EQ(run({"off", "tranco"}).code, cli::kExitOk);
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis"));
    EXPECT_EQ(settings.value("Sources/openpagerank/enabled").toString(), "true");
    EXPECT_EQ(settings.value("Sources/tranco/enabled").toString(), "false");
    const Result r = run({});
    EXPECT_EQ(lineOf(r.out, "openpagerank").split('\t')[1], "вкл");
    EXPECT_EQ(lineOf(r.out, "tranco").split('\t')[1], "выкл");
    EXPECT_EQ(lineOf(r.out, "majestic").split('\t')[1], "выкл");
}

// The six by the source table's names: on unless turned off, in the setting the window
// reads; a name of neither kind, or a key for one of the six, is a bad call.
TEST_F(SourcesCommandTest, OnAndOffTakeTheSixsNames)
{
    struct Case {
        QStringList calls; // run one after another
        const char *listed; // tic's state afterwards
        const char *stored; // Sources/tic/enabled afterwards; "" for none
    };
    const Case cases[] = {
        {{}, "вкл", ""},
        {{"off"}, "выкл", "false"},
        {{"off", "on"}, "вкл", "true"},
        {{"off", "off"}, "выкл", "false"},
        {{"on"}, "вкл", "true"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.calls.join(' ').toStdString());
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis")).clear();
        for (const QString &verb : c.calls)
            EXPECT_EQ(run({verb, "tic"}).code, cli::kExitOk);
        const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"),
                                 QStringLiteral("Korvalis"));
        EXPECT_EQ(settings.value("Sources/tic/enabled").toString(), QLatin1String(c.stored));
        const Result r = run({});
        EXPECT_EQ(lineOf(r.out, "tic").split('\t')[1], QString::fromUtf8(c.listed));
        EXPECT_EQ(lineOf(r.out, "pagerank").split('\t')[1], "вкл") << "the others untouched";
    }
    for (const char *name : {"pagerank", "yandexpages", "googlepages", "alexa", "xtool"}) {
        EXPECT_EQ(run({"off", name}).code, cli::kExitOk) << name;
        EXPECT_EQ(lineOf(run({}).out, QLatin1String(name)).split('\t')[1], "выкл") << name;
    }

    const Result unknown = run({"off", "pr"});
    EXPECT_EQ(unknown.code, cli::kExitUsage);
    EXPECT_TRUE(unknown.err.contains("неизвестный источник «pr»")) << unknown.err.toStdString();
    const Result key = run({"key", "tic"}, "secret\n");
    EXPECT_EQ(key.code, cli::kExitUsage);
    EXPECT_TRUE(key.err.contains("ключ не нужен")) << key.err.toStdString();
    EXPECT_TRUE(m_keyring.keys.isEmpty());
}

TEST_F(SourcesCommandTest, KeyFromStandardInputGoesToTheKeyringAndIsNeverPrinted)
{
    const QString secret = QStringLiteral("opr-Secret-7f3a9c");
    const Result stored = run({"key", "openpagerank"}, (QStringLiteral("  ") + secret + QStringLiteral("\n")).toUtf8());
    EXPECT_EQ(stored.code, cli::kExitOk) << stored.err.toStdString();
    EXPECT_EQ(m_keyring.keys.value("openpagerank"), secret);
    const Result listed = run({});
    EXPECT_EQ(lineOf(listed.out, "openpagerank").split('\t')[4], "ключ в связке ключей");
    for (const Result &r : {stored, listed})
        EXPECT_FALSE((r.out + r.err).contains(secret));

    m_keyring.refuse = true;
    const Result refused = run({"key", "searchapi"}, secret.toUtf8());
    EXPECT_EQ(refused.code, cli::kExitError);
    EXPECT_TRUE(refused.err.contains("ключ не сохранён"));
    EXPECT_FALSE((refused.out + refused.err).contains(secret));
}

TEST_F(SourcesCommandTest, CredentialsFileServesWhereTheKeyringHasNone)
{
    QTemporaryDir credentials;
    const QString token = QStringLiteral("y0_AgAAAA-token-51d2");
    QFile file(QDir(credentials.path()).filePath("webmaster"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(token.toUtf8() + "\n");
    file.close();
    qputenv("CREDENTIALS_DIRECTORY", credentials.path().toUtf8());
    m_keyring.keys.insert("searchapi", "from-keyring");
    const Result r = run({});
    EXPECT_EQ(lineOf(r.out, "webmaster").split('\t')[4], "ключ из $CREDENTIALS_DIRECTORY/webmaster");
    EXPECT_EQ(lineOf(r.out, "searchapi").split('\t')[4], "ключ в связке ключей");
    EXPECT_EQ(lineOf(r.out, "openpagerank").split('\t')[4], "ключа нет");
    EXPECT_FALSE(r.out.contains(token));
    EXPECT_FALSE(r.out.contains("from-keyring"));

    collect::SourceKey found = collect::findSourceKey("webmaster", m_keyring);
    EXPECT_EQ(found.key, token);
    EXPECT_EQ(found.origin, collect::KeyOrigin::Credentials);
    found = collect::findSourceKey("searchapi", m_keyring);
    EXPECT_EQ(found.key, "from-keyring");
    EXPECT_EQ(found.origin, collect::KeyOrigin::Keyring);
}

TEST_F(SourcesCommandTest, BadCallsAreRefusedAndChangeNothing)
{
    const struct {
        QStringList args;
        const char *reason;
    } cases[] = {
        {{"on"}, "не указано имя источника"},
        {{"on", "Alexa"}, "неизвестный источник «Alexa»"}, // the six go by the table's names
        {{"off", "tic", "pagerank"}, "лишний аргумент «pagerank»"},
        {{"key", "alexa"}, "источнику «alexa» ключ не нужен"},
        {{"off", "tranco", "majestic"}, "лишний аргумент «majestic»"},
        {{"key", "tranco"}, "источнику «tranco» ключ не нужен"},
        {{"enable", "tranco"}, "неизвестное действие «enable»"},
    };
    for (const auto &c : cases) {
        const Result r = run(c.args, "k\n");
        EXPECT_EQ(r.code, cli::kExitUsage) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.reason))) << r.err.toStdString();
    }
    EXPECT_TRUE(m_keyring.keys.isEmpty());
    EXPECT_EQ(run({"key", "webmaster"}, "\n").code, cli::kExitError);
    EXPECT_TRUE(m_keyring.keys.isEmpty());
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis"));
    EXPECT_TRUE(settings.childGroups().isEmpty());
}

TEST_F(SourcesCommandTest, RoadsOfThePageCountsTheirSettingAndKeys)
{
    const Result first = run({"road"});
    EXPECT_EQ(first.code, cli::kExitOk) << first.err.toStdString();
    EXPECT_EQ(lineOf(first.out, QStringLiteral("yandexpages")),
              "yandexpages\tpage\tстраница поиска\tключ не нужен\tpage,searchapi,xml,dataforseo");
    EXPECT_EQ(lineOf(first.out, QStringLiteral("googlepages")),
              "googlepages\tpage\tстраница поиска\tключ не нужен\tpage,xml,dataforseo");

    EXPECT_EQ(run({"road", "yandexpages", "xml"}).code, cli::kExitOk);
    EXPECT_EQ(run({"road", "googlepages", "dataforseo"}).code, cli::kExitOk);
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis"));
    EXPECT_EQ(settings.value(QStringLiteral("Sources/yandexpages/road")).toString(), "xml");
    EXPECT_EQ(settings.value(QStringLiteral("Sources/googlepages/road")).toString(), "dataforseo");
    const Result keyless = run({"road"});
    EXPECT_TRUE(lineOf(keyless.out, QStringLiteral("yandexpages")).contains(QStringLiteral("ключа нет (sources key xml)")));
    EXPECT_TRUE(lineOf(keyless.out, QStringLiteral("googlepages")).contains(QStringLiteral("ключа нет (sources key dataforseo)")));

    EXPECT_EQ(run({"key", "xml"}, "xml-secret-1\n").code, cli::kExitOk);
    EXPECT_EQ(run({"key", "dataforseo"}, "dfs-password-2\n").code, cli::kExitOk);
    EXPECT_EQ(m_keyring.keys.value(QStringLiteral("xml")), "xml-secret-1");
    EXPECT_EQ(m_keyring.keys.value(QStringLiteral("dataforseo")), "dfs-password-2");
    const Result keyed = run({"road"});
    EXPECT_TRUE(lineOf(keyed.out, QStringLiteral("yandexpages")).contains(QStringLiteral("\tключ есть\t")));
    EXPECT_FALSE(keyed.out.contains(QStringLiteral("secret")) || keyed.out.contains(QStringLiteral("password")));

    // Back to the page: the setting goes.
    EXPECT_EQ(run({"road", "yandexpages", "page"}).code, cli::kExitOk);
    settings.sync();
    EXPECT_FALSE(settings.contains(QStringLiteral("Sources/yandexpages/road")));

    const struct {
        QStringList args;
        const char *reason;
    } bad[] = {
        {{"road", "googlepages", "searchapi"}, "у googlepages нет дороги «searchapi»"},
        {{"road", "tic", "xml"}, "дорогу выбирают только yandexpages и googlepages"},
        {{"road", "yandexpages"}, "нужны имя показателя и дорога"},
        {{"road", "yandexpages", "xml", "more"}, "лишний аргумент «more»"},
    };
    for (const auto &c : bad) {
        const Result r = run(c.args);
        EXPECT_EQ(r.code, cli::kExitUsage) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.reason))) << r.err.toStdString();
    }
    settings.sync();
    EXPECT_EQ(settings.value(QStringLiteral("Sources/googlepages/road")).toString(), "dataforseo");
}

TEST_F(SourcesCommandTest, ProxiesSetFromStandardInputListedWithoutPasswords)
{
    const Result none = runCommand(QStringLiteral("proxies"), {});
    EXPECT_EQ(none.code, cli::kExitOk);
    EXPECT_TRUE(none.out.isEmpty());
    EXPECT_TRUE(none.err.contains(QStringLiteral("прокси не заданы")));

    const QByteArray list = "socks5://ann:pa55word@127.0.0.1:1080\n10.0.0.2:3128:bob:hunter22\nnot a proxy line\n";
    const Result set = runCommand(QStringLiteral("proxies"), {"set"}, list);
    EXPECT_EQ(set.code, cli::kExitOk) << set.err.toStdString();
    EXPECT_EQ(set.out, "прокси сохранено: 2\n");
    EXPECT_TRUE(set.err.contains(QStringLiteral("строка 3")));
    EXPECT_EQ(m_keyring.keys.value(QStringLiteral("proxies")), QString::fromUtf8(list));

    const Result listed = runCommand(QStringLiteral("proxies"), {});
    EXPECT_EQ(listed.code, cli::kExitOk);
    EXPECT_EQ(listed.out, "socks5://ann:***@127.0.0.1:1080\nhttp://bob:***@10.0.0.2:3128\n");
    EXPECT_TRUE(listed.err.contains(QStringLiteral("через прокси: yandexpages, googlepages")));
    for (const Result *r : {&set, &listed})
        EXPECT_FALSE((r->out + r->err).contains(QStringLiteral("pa55word")) || (r->out + r->err).contains(QStringLiteral("hunter22")));

    // A list with no proxy in it replaces nothing.
    EXPECT_EQ(runCommand(QStringLiteral("proxies"), {"set"}, "nonsense\n").code, cli::kExitError);
    EXPECT_EQ(m_keyring.keys.value(QStringLiteral("proxies")), QString::fromUtf8(list));
    EXPECT_EQ(runCommand(QStringLiteral("proxies"), {"rotate"}).code, cli::kExitUsage);
}

// proxies check: each proxy in the list's order with its verdict and its time; the password
// never printed; the end code says whether any works.
TEST_F(SourcesCommandTest, ProxiesCheckSaysEachVerdictInTheListsOrder)
{
    using korvalis::testing::FakeProxy;
    korvalis::testing::FakeService page;
    page.on("/check", [](const korvalis::testing::FakeRequest &) {
        return korvalis::testing::FakeResponse::ok("<div>нашлось 5 тыс. ответов</div>", "text/html; charset=utf-8");
    });
    FakeProxy works(FakeProxy::Kind::Socks5, "ann", "pa55word");
    FakeProxy captcha(FakeProxy::Kind::Http);
    captcha.captcha = true;
    FakeProxy locked(FakeProxy::Kind::Http, "bob", "right");
    korvalis::testing::RefusingPort closed;
    {
        QSettings settings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis"));
        settings.setValue(QStringLiteral("Proxies/checkUrl"),
                          QStringLiteral("http://%1/check").arg(QString::fromStdString(page.host())));
    }
    EXPECT_EQ(runCommand(QStringLiteral("proxies"), {"check"}).code, cli::kExitError) << "no proxies: nothing to check";
    const QByteArray list = "socks5://ann:pa55word@" + QByteArray::fromStdString(works.host()) + "\n"
        + QByteArray::fromStdString(captcha.host()) + "\n" + QByteArray::fromStdString(locked.host()) + ":bob:hunter22\n"
        + QByteArray::fromStdString(closed.host()) + "\n";
    ASSERT_EQ(runCommand(QStringLiteral("proxies"), {"set"}, list).code, cli::kExitOk);

    const Result r = runCommand(QStringLiteral("proxies"), {"check"});
    EXPECT_EQ(r.code, cli::kExitOk) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    const QString want[][2] = {
        {QStringLiteral("socks5://ann:***@") + QString::fromStdString(works.host()), QStringLiteral("работает")},
        {QStringLiteral("http://") + QString::fromStdString(captcha.host()), QStringLiteral("капча")},
        {QStringLiteral("http://bob:***@") + QString::fromStdString(locked.host()), QStringLiteral("отказ")},
        {QStringLiteral("http://") + QString::fromStdString(closed.host()), QStringLiteral("нет соединения")},
    };
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QStringList fields = lines[i].split(QLatin1Char('\t'));
        ASSERT_GE(fields.size(), 3);
        EXPECT_EQ(fields[0], want[i][0]);
        EXPECT_EQ(fields[1], want[i][1]);
        EXPECT_TRUE(fields[2].endsWith(QStringLiteral(" мс"))) << fields[2].toStdString();
    }
    EXPECT_FALSE((r.out + r.err).contains(QStringLiteral("pa55word")) || (r.out + r.err).contains(QStringLiteral("hunter22")));
    EXPECT_EQ(works.requests.load(), 1);
    EXPECT_EQ(page.requestCount(), 1u) << "the working proxy's request alone reached the page";

    // None works: the end code says so.
    ASSERT_EQ(runCommand(QStringLiteral("proxies"), {"set"}, QByteArray::fromStdString(captcha.host()) + "\n").code, cli::kExitOk);
    EXPECT_EQ(runCommand(QStringLiteral("proxies"), {"check"}).code, cli::kExitError);
}

} // namespace

namespace {
// Every file under the folder whose bytes hold text.
QStringList filesHolding(const QString &folder, const QByteArray &text)
{
    QStringList found;
    for (QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
        const QString file = it.next();
        QFile f(file);
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(text))
            found << file;
    }
    return found;
}
} // namespace

// The key goes to the keyring only: not into the settings file the window and korvalis-cli
// share, nor any other file of the user's, whether the keyring takes it or not.
TEST_F(SourcesCommandTest, KeyStaysOutOfTheSettingsFile)
{
    const QByteArray secret("wm-Token-5d2e81aa");
    ASSERT_EQ(run({"on", "webmaster"}).code, cli::kExitOk);
    const QString settingsFile =
        QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis")).fileName();
    ASSERT_TRUE(QFile::exists(settingsFile)) << settingsFile.toStdString();

    const Result stored = run({"key", "webmaster"}, secret + "\n");
    ASSERT_EQ(stored.code, cli::kExitOk) << stored.err.toStdString();
    EXPECT_EQ(m_keyring.keys.value("webmaster"), QString::fromLatin1(secret));
    m_keyring.refuse = true;
    EXPECT_EQ(run({"key", "openpagerank"}, secret + "\n").code, cli::kExitError);

    EXPECT_TRUE(QFile::exists(settingsFile));
    EXPECT_EQ(filesHolding(m_home.path(), secret), QStringList());
    EXPECT_EQ(QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Dorstan"), QStringLiteral("Korvalis"))
                  .value("Sources/webmaster/enabled")
                  .toString(),
              "true");
}
