#include "db/KeyDerivation.h"

// SHA-1's block function is what makes this faster than the engine's derivation, which goes
// through the library's generic HMAC for each of its 128,000 hashings; it is deprecated for
// new protocols, not removed.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

namespace korvalis::db {

namespace {

constexpr int kDigest = SHA_DIGEST_LENGTH; // 20
constexpr int kBlock = SHA_CBLOCK;         // 64

void digestOf(const SHA_CTX &c, unsigned char *out)
{
    const SHA_LONG h[5] = {c.h0, c.h1, c.h2, c.h3, c.h4};
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = static_cast<unsigned char>(h[i] >> 24);
        out[4 * i + 1] = static_cast<unsigned char>(h[i] >> 16);
        out[4 * i + 2] = static_cast<unsigned char>(h[i] >> 8);
        out[4 * i + 3] = static_cast<unsigned char>(h[i]);
    }
}

// HMAC's inner and outer hash states after the key block, computed once.
struct Pads {
    SHA_CTX inner;
    SHA_CTX outer;
};

Pads padsFor(const QByteArray &password)
{
    unsigned char key[kBlock] = {};
    if (password.size() > kBlock)
        SHA1(reinterpret_cast<const unsigned char *>(password.constData()), size_t(password.size()), key);
    else
        std::memcpy(key, password.constData(), size_t(password.size()));
    unsigned char pad[kBlock];
    Pads p;
    for (int i = 0; i < kBlock; ++i)
        pad[i] = key[i] ^ 0x36;
    SHA1_Init(&p.inner);
    SHA1_Update(&p.inner, pad, kBlock);
    for (int i = 0; i < kBlock; ++i)
        pad[i] = key[i] ^ 0x5c;
    SHA1_Init(&p.outer);
    SHA1_Update(&p.outer, pad, kBlock);
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(pad, sizeof pad);
    return p;
}

struct Entry {
    QByteArray password;
    QByteArray salt;
    std::shared_future<QByteArray> key;
    std::shared_future<void> done; // the thread that derived it, waited for when dropped
};

// The engine's first use of the library's ciphers and digests sets the library up (its
// configuration, its providers, the algorithms looked up by name), which takes about as long
// as the derivation itself; done here, on the deriving thread, the opening finds it done.
void warmUpEngineCrypto()
{
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                        nullptr);
    unsigned char key[32] = {};
    unsigned char iv[16] = {};
    unsigned char page[1024] = {};
    unsigned char out[sizeof page + 64];
    unsigned int macLength = 0;
    PKCS5_PBKDF2_HMAC_SHA1("", 0, key, 16, 2, int(sizeof key), key);
    HMAC(EVP_sha1(), key, int(sizeof key), page, sizeof page, out, &macLength);
    if (EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new()) {
        int length = 0;
        if (EVP_CipherInit_ex(c, EVP_get_cipherbyname("aes-256-cbc"), nullptr, key, iv, 0) == 1) {
            EVP_CIPHER_CTX_set_padding(c, 0);
            EVP_CipherUpdate(c, out, &length, page, int(sizeof page));
        }
        EVP_CIPHER_CTX_free(c);
    }
}

std::mutex &entriesMutex()
{
    static std::mutex m;
    return m;
}

std::vector<Entry> &entries()
{
    static std::vector<Entry> e;
    return e;
}

// With the mutex held.
const Entry *find(const QByteArray &password, const QByteArray &salt)
{
    for (const Entry &e : entries())
        if (e.salt == salt && e.password == password)
            return &e;
    return nullptr;
}

// With the mutex held. Only a few files are ever opened; the oldest finished keys go first.
void add(Entry entry)
{
    std::vector<Entry> &all = entries();
    constexpr size_t kKept = 8;
    // Dropping an entry waits for its thread; the key being ready, that is a moment at most.
    for (auto it = all.begin(); all.size() >= kKept && it != all.end();) {
        if (it->key.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            it = all.erase(it);
        else
            ++it;
    }
    all.push_back(std::move(entry));
}

} // namespace

QByteArray pbkdf2HmacSha1(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    if (iterations < 1 || length < 0 || length > kDigest * 255)
        return QByteArray();
    Pads pads = padsFor(password);
    // From the second iteration on, each hashing is one block after the key block: the 20
    // bytes of the previous digest, the padding, and the length of 84 bytes in bits.
    unsigned char block[kBlock] = {};
    block[kDigest] = 0x80;
    block[kBlock - 2] = ((kBlock + kDigest) * 8) >> 8;
    block[kBlock - 1] = ((kBlock + kDigest) * 8) & 0xff;
    unsigned char u[kDigest];
    unsigned char t[kDigest];
    QByteArray out;
    out.reserve(length);
    for (quint32 i = 1; out.size() < length; ++i) {
        const unsigned char index[4] = {static_cast<unsigned char>(i >> 24), static_cast<unsigned char>(i >> 16),
                                        static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        SHA_CTX c = pads.inner;
        SHA1_Update(&c, salt.constData(), size_t(salt.size()));
        SHA1_Update(&c, index, sizeof index);
        SHA1_Final(u, &c);
        c = pads.outer;
        SHA1_Update(&c, u, kDigest);
        SHA1_Final(u, &c);
        std::memcpy(t, u, kDigest);
        for (int k = 1; k < iterations; ++k) {
            std::memcpy(block, u, kDigest);
            c = pads.inner;
            SHA1_Transform(&c, block);
            digestOf(c, block);
            c = pads.outer;
            SHA1_Transform(&c, block);
            digestOf(c, u);
            for (int j = 0; j < kDigest; ++j)
                t[j] ^= u[j];
        }
        out.append(reinterpret_cast<const char *>(t), std::min<qsizetype>(kDigest, length - out.size()));
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(u, sizeof u);
    OPENSSL_cleanse(t, sizeof t);
    OPENSSL_cleanse(&pads, sizeof pads);
    return out;
}

namespace {

struct OpenFile {
    FileId file;
    QByteArray salt;
    int connections = 0;
};

std::mutex &openFilesMutex()
{
    static std::mutex m;
    return m;
}

std::vector<OpenFile> &openFiles()
{
    static std::vector<OpenFile> files;
    return files;
}

} // namespace

void engineOpenedFile(const FileId &file, const QByteArray &salt)
{
    if (!file.valid())
        return;
    std::lock_guard<std::mutex> lock(openFilesMutex());
    for (OpenFile &f : openFiles()) {
        if (f.file == file) {
            ++f.connections;
            return;
        }
    }
    openFiles().push_back({file, salt, 1});
}

void engineClosedFile(const FileId &file)
{
    std::lock_guard<std::mutex> lock(openFilesMutex());
    std::vector<OpenFile> &files = openFiles();
    for (auto f = files.begin(); f != files.end(); ++f) {
        if (f->file == file) {
            if (--f->connections == 0)
                files.erase(f);
            return;
        }
    }
}

QByteArray fileSalt(const QString &path)
{
    if (const FileId file = fileIdOf(path); file.valid()) {
        std::lock_guard<std::mutex> lock(openFilesMutex());
        for (const OpenFile &f : openFiles())
            if (f.file == file)
                return f.salt;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray salt = f.read(kKdfSaltSize);
    return salt.size() == kKdfSaltSize ? salt : QByteArray();
}

void DerivedKeys::prepare(const QByteArray &password, const QByteArray &salt, const QByteArray &derivedAhead)
{
    // Set up before the entries exist, the library is cleaned up at exit only after they
    // are gone, and with them any thread still working with it.
    OPENSSL_init_crypto(0, nullptr);
    std::lock_guard<std::mutex> lock(entriesMutex());
    if (find(password, salt))
        return;
    try {
        auto key = std::make_shared<std::promise<QByteArray>>();
        std::shared_future<QByteArray> ready = key->get_future().share();
        // A file of another salt than the template's (placed by an older version) had its
        // key derived on an earlier start, and remembered.
        const QByteArray known = derivedAhead.size() == kDerivedKeySize ? derivedAhead : rememberedKey(password, salt);
        if (known.size() == kDerivedKeySize)
            key->set_value(known);
        const bool derive = known.size() != kDerivedKeySize;
        std::shared_future<void> done = std::async(std::launch::async, [key, password, salt, derive] {
                                            if (derive) {
                                                const QByteArray derived =
                                                    pbkdf2HmacSha1(password, salt, kKdfIterations, kDerivedKeySize);
                                                key->set_value(derived);
                                                rememberKey(password, salt, derived);
                                            }
                                            warmUpEngineCrypto();
                                        }).share();
        add(Entry{password, salt, std::move(ready), std::move(done)});
    } catch (const std::system_error &) {
        // No thread to be had: the key is derived when the file is opened.
    }
}

void DerivedKeys::know(const QByteArray &password, const QByteArray &salt, const QByteArray &derivedKey)
{
    if (derivedKey.size() != kDerivedKeySize)
        return;
    std::lock_guard<std::mutex> lock(entriesMutex());
    if (find(password, salt))
        return;
    std::promise<QByteArray> ready;
    ready.set_value(derivedKey);
    add(Entry{password, salt, ready.get_future().share(), {}});
}

QByteArray DerivedKeys::get(const QByteArray &password, const QByteArray &salt)
{
    std::shared_future<QByteArray> key;
    {
        std::lock_guard<std::mutex> lock(entriesMutex());
        if (const Entry *e = find(password, salt))
            key = e->key;
    }
    if (key.valid()) {
        try {
            return key.get();
        } catch (...) {
            // The thread failed (out of memory): derived here instead.
        }
    }
    QByteArray derived = rememberedKey(password, salt);
    if (derived.isEmpty()) {
        derived = pbkdf2HmacSha1(password, salt, kKdfIterations, kDerivedKeySize);
        rememberKey(password, salt, derived);
    }
    std::promise<QByteArray> ready;
    ready.set_value(derived);
    std::lock_guard<std::mutex> lock(entriesMutex());
    if (!find(password, salt))
        add(Entry{password, salt, ready.get_future().share(), {}});
    return derived;
}

QString rememberedKeysFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/korvalis/keys");
}

namespace {
// Named after the password and the salt together: another build's password finds nothing.
QString rememberedKeyFile(const QByteArray &password, const QByteArray &salt)
{
    const QByteArray name = QCryptographicHash::hash(password + '\0' + salt, QCryptographicHash::Sha256).toHex().left(32);
    return rememberedKeysFolder() + u'/' + QString::fromLatin1(name);
}
} // namespace

QByteArray rememberedKey(const QByteArray &password, const QByteArray &salt)
{
    QFile f(rememberedKeyFile(password, salt));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray key = QByteArray::fromHex(f.read(2 * kDerivedKeySize + 2).trimmed());
    return key.size() == kDerivedKeySize ? key : QByteArray();
}

void rememberKey(const QByteArray &password, const QByteArray &salt, const QByteArray &derivedKey)
{
    if (derivedKey.size() != kDerivedKeySize || salt.size() != kKdfSaltSize)
        return;
    const QString folder = rememberedKeysFolder();
    if (!QDir().mkpath(folder))
        return;
    // Only the user may list the folder or read a key: a key opens the file as the password does.
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString file = rememberedKeyFile(password, salt);
    const QByteArray part = QFile::encodeName(file + QStringLiteral(".part-%1").arg(::getpid()));
    const int fd = ::open(part.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    const QByteArray text = derivedKey.toHex() + '\n';
    const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
    ::close(fd);
    if (!written || ::rename(part.constData(), QFile::encodeName(file).constData()) != 0)
        ::unlink(part.constData());
}

void forgetKey(const QByteArray &password, const QByteArray &salt)
{
    QFile::remove(rememberedKeyFile(password, salt));
}

QByteArray derivedKeyText(const QByteArray &derivedKey)
{
    return "x'" + derivedKey.toHex() + "'";
}

} // namespace korvalis::db
