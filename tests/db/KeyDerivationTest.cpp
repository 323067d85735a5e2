// The data file's key derived by the program: the published PBKDF2-HMAC-SHA1 values, the
// library's own derivation, and the engine opening a file with the key derived here.
#include "DbTestSupport.h"

#include "db/KeyDerivation.h"

#define SQLITE_HAS_CODEC 1
#include <sqlite3.h>

#include <openssl/evp.h>

#include <sys/stat.h>

#include <QDir>

#include <thread>
#include <vector>

using namespace korvalis::db;
using namespace korvalis::db::testing;

namespace {

TEST(Pbkdf2HmacSha1, GivesThePublishedValuesAndTheLibrarysOwn)
{
    struct Case {
        QByteArray password;
        QByteArray salt;
        int iterations;
        int length;
        QByteArray hex; // empty: compared with the library's own derivation
    };
    const std::vector<Case> cases = {
        // RFC 6070
        {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
        {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
        {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
        // A password longer than a hash block, an empty one, keys of one and of several blocks.
        {QByteArray(100, 'p'), "0123456789abcdef", 1000, 32, {}},
        {QByteArray(64, 'q'), "0123456789abcdef", 3, 41, {}},
        {QByteArray(), "salt", 5, 1, {}},
        {"Ракета QZN", QByteArray(16, '\xfe'), kKdfIterations, kDerivedKeySize, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.password.toStdString() + " / " + std::to_string(c.iterations));
        const QByteArray key = pbkdf2HmacSha1(c.password, c.salt, c.iterations, c.length);
        ASSERT_EQ(key.size(), c.length);
        if (!c.hex.isEmpty()) {
            EXPECT_EQ(key.toHex(), c.hex);
            continue;
        }
        QByteArray library(c.length, '\0');
        ASSERT_EQ(PKCS5_PBKDF2_HMAC_SHA1(c.password.constData(), int(c.password.size()),
                                         reinterpret_cast<const unsigned char *>(c.salt.constData()),
                                         int(c.salt.size()), c.iterations, c.length,
                                         reinterpret_cast<unsigned char *>(library.data())),
                  1);
        EXPECT_EQ(key.toHex(), library.toHex());
    }
    EXPECT_TRUE(pbkdf2HmacSha1("p", "s", 0, 20).isEmpty());
}

// Opens the file directly through the engine with a key as the engine takes it, as the connection does.
int openWith(const QString &file, const QByteArray &key)
{
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_key(db, key.constData(), int(key.size()));
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA cipher_page_size=1024; SELECT count(*) FROM sqlite_master;", nullptr, nullptr,
                          nullptr);
    sqlite3_close(db);
    return rc;
}

class KeyedFileTest : public TempFolderTest {};

TEST_F(KeyedFileTest, TheEngineOpensTheFileWithTheKeyDerivedHere)
{
    const QString file = path(QStringLiteral("korvalis.dat"));
    ASSERT_TRUE(placeDataFile(file));
    const QByteArray salt = fileSalt(file);
    ASSERT_EQ(salt, templateBytes().left(kKdfSaltSize)) << "the salt is where the file keeps it";

    const QByteArray key = pbkdf2HmacSha1(databaseKey(), salt, kKdfIterations, kDerivedKeySize);
    EXPECT_EQ(derivedKeyText(key), "x'" + key.toHex() + "'");
    EXPECT_EQ(openWith(file, derivedKeyText(key)), SQLITE_OK);
    EXPECT_EQ(openWith(file, databaseKey()), SQLITE_OK) << "the engine's own derivation, for comparison";
    const QByteArray oneShort = pbkdf2HmacSha1(databaseKey(), salt, kKdfIterations - 1, kDerivedKeySize);
    EXPECT_EQ(openWith(file, derivedKeyText(oneShort)), SQLITE_NOTADB);
    EXPECT_EQ(readAll(file), templateBytes()) << "trying keys leaves the file as it was";

    EXPECT_TRUE(fileSalt(path(QStringLiteral("missing.dat"))).isEmpty());
    writeFile(path(QStringLiteral("short.dat")), QByteArray(kKdfSaltSize - 1, 'x'));
    EXPECT_TRUE(fileSalt(path(QStringLiteral("short.dat"))).isEmpty());
}

// The program carries the template's key, derived when it was built: it must be the key the
// password gives for the template's salt, and one that is wrong must not keep a file shut.
TEST_F(KeyedFileTest, TheTemplatesKeyIsDerivedAheadAndAWrongOneIsNotTrusted)
{
    const QByteArray salt = templateBytes().left(kKdfSaltSize);
    EXPECT_EQ(templateKey().toHex(), pbkdf2HmacSha1(databaseKey(), salt, kKdfIterations, kDerivedKeySize).toHex());

    // A wrong key handed in ahead, for a salt of its own: the engine's derivation opens it.
    const QString file = path(QStringLiteral("korvalis.dat"));
    {
        Connection c;
        c.createNew(file, databaseKey());
        c.exec(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (42);"));
    }
    DerivedKeys::prepare(databaseKey(), fileSalt(file), QByteArray(kDerivedKeySize, '\x5a'));
    Connection c;
    c.open(file, databaseKey());
    Query q(c);
    q.setSql(QStringLiteral("SELECT x FROM t;"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toInt(), 42);
}

TEST(DerivedKeys, AKeyPreparedAheadIsTheSameKeyForEveryOpener)
{
    const QByteArray password = "пароль";
    const QByteArray salt(kKdfSaltSize, '\x11');
    const QByteArray expected = pbkdf2HmacSha1(password, salt, kKdfIterations, kDerivedKeySize);
    DerivedKeys::prepare(password, salt);
    DerivedKeys::prepare(password, salt);
    // Several openers at once all get the one key.
    std::vector<QByteArray> got(4);
    std::vector<std::thread> openers;
    for (QByteArray &g : got)
        openers.emplace_back([&g, &password, &salt] { g = DerivedKeys::get(password, salt); });
    for (std::thread &t : openers)
        t.join();
    for (const QByteArray &g : got)
        EXPECT_EQ(g, expected);
    // Not prepared: derived when asked for; another password, another key.
    const QByteArray other(kKdfSaltSize, '\x22');
    EXPECT_EQ(DerivedKeys::get(password, other), pbkdf2HmacSha1(password, other, kKdfIterations, kDerivedKeySize));
    EXPECT_NE(DerivedKeys::get("другой", salt), expected);
}

} // namespace

namespace {
int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}
} // namespace

// A file of another salt than the template's (placed by an older version): its key, derived
// on the first open, is remembered in the user's private cache, where the next start finds
// it instead of deriving it again; a remembered key the engine refuses is forgotten and
// keeps no file shut.
TEST_F(KeyedFileTest, AnOlderFilesKeyIsRememberedPrivatelyAndAWrongOneForgotten)
{
    const QString file = path(QStringLiteral("older.dat"));
    {
        Connection c;
        c.createNew(file, databaseKey());
        c.exec(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (7);"));
    }
    const QByteArray salt = fileSalt(file);
    ASSERT_NE(salt, templateBytes().left(kKdfSaltSize));
    EXPECT_TRUE(rememberedKey(databaseKey(), salt).isEmpty());
    {
        Connection c;
        c.open(file, databaseKey());
    }
    const QByteArray expected = pbkdf2HmacSha1(databaseKey(), salt, kKdfIterations, kDerivedKeySize);
    EXPECT_EQ(rememberedKey(databaseKey(), salt).toHex(), expected.toHex());
    EXPECT_TRUE(rememberedKey(QByteArray("another password"), salt).isEmpty());
    const QString folder = rememberedKeysFolder();
    EXPECT_TRUE(folder.startsWith(m_dir.path())) << folder.toStdString();
    EXPECT_EQ(modeOf(folder), 0700);
    const QStringList keys = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(keys.size(), 1) << keys.join(u' ').toStdString();
    EXPECT_EQ(modeOf(folder + u'/' + keys.first()), 0600);

    // Another older file, a wrong key remembered for it.
    const QString other = path(QStringLiteral("other.dat"));
    {
        Connection c;
        c.createNew(other, databaseKey());
        c.exec(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (8);"));
    }
    const QByteArray otherSalt = fileSalt(other);
    rememberKey(databaseKey(), otherSalt, QByteArray(kDerivedKeySize, '\x33'));
    Connection c;
    c.open(other, databaseKey());
    Query q(c);
    q.setSql(QStringLiteral("SELECT x FROM t;"));
    q.open();
    EXPECT_EQ(q.valueAt(0, 0).toInt(), 8);
    EXPECT_TRUE(rememberedKey(databaseKey(), otherSalt).isEmpty());
}
