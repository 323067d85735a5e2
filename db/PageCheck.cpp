#include "db/PageCheck.h"

#include "db/KeyDerivation.h"

// SHA-1's context copied per page: the key's two blocks are hashed once, not for each of a
// file's hundreds of thousands of pages (as KeyDerivation.cpp does for the same reason).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

namespace korvalis::db {

namespace {

// Per page: 16 bytes of IV and the 20 of the HMAC, rounded up to the cipher's block.
constexpr int kReserve = 48;
constexpr int kIv = 16;
constexpr int kMac = SHA_DIGEST_LENGTH;
constexpr int kSalt = kKdfSaltSize;
// The HMAC key's salt is the file's salt with every byte XORed with this; two iterations.
constexpr unsigned char kHmacSaltMask = 0x3a;
constexpr int kHmacKeyIterations = 2;

static_assert(sizeof(SHA_CTX) <= 128, "PageCheck keeps SHA_CTX in 128 bytes");

} // namespace

PageCheck::PageCheck(const QByteArray &derivedKey, const QByteArray &salt)
{
    QByteArray macSalt = salt;
    for (char &c : macSalt)
        c = char(static_cast<unsigned char>(c) ^ kHmacSaltMask);
    QByteArray macKey = pbkdf2HmacSha1(derivedKey, macSalt, kHmacKeyIterations, kDerivedKeySize);
    unsigned char block[SHA_CBLOCK] = {};
    std::memcpy(block, macKey.constData(), size_t(macKey.size()));
    unsigned char pad[SHA_CBLOCK];
    SHA_CTX c;
    for (int i = 0; i < SHA_CBLOCK; ++i)
        pad[i] = block[i] ^ 0x36;
    SHA1_Init(&c);
    SHA1_Update(&c, pad, SHA_CBLOCK);
    std::memcpy(m_inner, &c, sizeof c);
    for (int i = 0; i < SHA_CBLOCK; ++i)
        pad[i] = block[i] ^ 0x5c;
    SHA1_Init(&c);
    SHA1_Update(&c, pad, SHA_CBLOCK);
    std::memcpy(m_outer, &c, sizeof c);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(pad, sizeof pad);
    OPENSSL_cleanse(macKey.data(), size_t(macKey.size()));
}

bool PageCheck::authentic(const unsigned char *page, std::uint32_t number) const
{
    // The first page keeps the salt in the clear before what is enciphered.
    const int offset = number == 1 ? kSalt : 0;
    const unsigned char *in = page + offset;
    const int covered = kPageSize - offset - kReserve + kIv; // the enciphered bytes and the IV
    const unsigned char pageNumber[4] = {static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                                         static_cast<unsigned char>(number >> 16),
                                         static_cast<unsigned char>(number >> 24)};
    unsigned char mac[kMac];
    SHA_CTX c;
    std::memcpy(&c, m_inner, sizeof c);
    SHA1_Update(&c, in, size_t(covered));
    SHA1_Update(&c, pageNumber, sizeof pageNumber);
    SHA1_Final(mac, &c);
    std::memcpy(&c, m_outer, sizeof c);
    SHA1_Update(&c, mac, kMac);
    SHA1_Final(mac, &c);
    if (CRYPTO_memcmp(mac, in + covered, kMac) == 0)
        return true;
    for (int i = 0; i < kPageSize; ++i)
        if (page[i] != 0)
            return false;
    return true;
}

std::uint32_t PageCheck::firstBad(const char *pages, std::int64_t count, std::uint32_t firstPage) const
{
    const auto *p = reinterpret_cast<const unsigned char *>(pages);
    for (std::int64_t i = 0; i < count; ++i)
        if (!authentic(p + i * kPageSize, firstPage + std::uint32_t(i)))
            return firstPage + std::uint32_t(i);
    return 0;
}

namespace {

constexpr int kUsable = kPageSize - kReserve; // what a page holds, deciphered
constexpr unsigned char kInteriorIndex = 0x02;
constexpr unsigned char kLeafIndex = 0x0a;

std::uint32_t bigEndian32(const unsigned char *p)
{
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

int bigEndian16(const unsigned char *p)
{
    return p[0] << 8 | p[1];
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
struct CipherFree {
    void operator()(EVP_CIPHER *c) const { EVP_CIPHER_free(c); }
};

} // namespace

std::int64_t readAt(int fd, char *into, std::int64_t size, std::int64_t offset)
{
    std::int64_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, std::size_t(size - got), off_t(offset + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

std::optional<std::int64_t> indexEntries(int fd, const QByteArray &derivedKey, std::uint32_t root, std::uint32_t pages)
{
    if (derivedKey.size() != 32 || root < 2 || root > pages)
        return std::nullopt;
    // Fetched once and the key set once: each page then only brings its own IV.
    const std::unique_ptr<EVP_CIPHER, CipherFree> aes(EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
    const std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!aes || !ctx
        || EVP_DecryptInit_ex2(ctx.get(), aes.get(), reinterpret_cast<const unsigned char *>(derivedKey.constData()),
                               nullptr, nullptr) != 1)
        return std::nullopt;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    unsigned char raw[kPageSize];
    unsigned char page[kUsable];
    const auto decipher = [&](std::uint32_t number) {
        if (readAt(fd, reinterpret_cast<char *>(raw), kPageSize, std::int64_t(number - 1) * kPageSize) != kPageSize)
            return false;
        int out = 0;
        int tail = 0;
        return EVP_DecryptInit_ex2(ctx.get(), nullptr, nullptr, raw + kUsable, nullptr) == 1
            && EVP_DecryptUpdate(ctx.get(), page, &out, raw, kUsable) == 1 && out == kUsable
            && EVP_DecryptFinal_ex(ctx.get(), page + out, &tail) == 1;
    };
    // Every page of the tree once, level by level; a page seen twice is no tree.
    std::vector<bool> seen(std::size_t(pages) + 1);
    std::vector<std::uint32_t> level{root};
    std::vector<std::uint32_t> next;
    std::int64_t entries = 0;
    while (!level.empty()) {
        next.clear();
        for (const std::uint32_t number : level) {
            if (number < 2 || number > pages || seen[number] || !decipher(number))
                return std::nullopt;
            seen[number] = true;
            const unsigned char type = page[0];
            const int cells = bigEndian16(page + 3);
            if (type == kLeafIndex) {
                entries += cells;
                continue;
            }
            if (type != kInteriorIndex || 12 + 2 * cells > kUsable)
                return std::nullopt;
            // An interior page's cells are entries too, each after the page of smaller ones.
            entries += cells;
            for (int i = 0; i < cells; ++i) {
                const int cell = bigEndian16(page + 12 + 2 * i);
                if (cell < 12 + 2 * cells || cell + 4 > kUsable)
                    return std::nullopt;
                next.push_back(bigEndian32(page + cell));
            }
            next.push_back(bigEndian32(page + 8));
        }
        level.swap(next);
    }
    OPENSSL_cleanse(page, sizeof page);
    return entries;
}

} // namespace korvalis::db
