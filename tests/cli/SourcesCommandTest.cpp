// korvalis-cli sources in-process: the listing, on and off in the shared settings, a key
// read from standard input into the keyring (a stand-in here) or found in
// $CREDENTIALS_DIRECTORY; the key itself never printed.
#include "cli/Cli.h"
#include "collect/sources/SourceKeys.h"
#include "tests/support/FakeKeyring.h"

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
        cli::Environment env;
        env.out = std::tmpfile();
        env.err = std::tmpfile();
        env.in = std::tmpfile();
        env.keyring = &m_keyring;
        std::fwrite(input.constData(), 1, size_t(input.size()), env.in);
        std::rewind(env.in);
        Result r;
        r.code = cli::run(QStringList{QStringLiteral("korvalis-cli"), QStringLiteral("sources")} + arguments, env);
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

TEST_F(SourcesCommandTest, ListingNamesEverySourceOffWithoutKeysAtFirst)
{
    const Result r = run({});
    EXPECT_EQ(r.code, cli::kExitOk) << r.err.toStdString();
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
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
        {{"on", "alexa"}, "неизвестный источник «alexa»"},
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
