#include "db/PageCheck.h"

#include "db/KeyDerivation.h"

// SHA-1's context copied per page: the key's two blocks are hashed once, not for each of a
// file's hundreds of thousands of pages (as KeyDerivation.cpp does for the same reason).
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cstring>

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

} // namespace korvalis::db
