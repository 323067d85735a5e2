#pragma once
// The data file's key, derived from the password and the salt at the start of the file the
// way the engine derives it (PBKDF2-HMAC-SHA1, the file format's iteration count), but here:
// several times faster than the engine's own derivation, and ahead of time on a thread of
// its own while the window is built. The engine then takes the derived key as it is. The
// work an attacker has to do per password guess stays the same: it is set by the file.
#include "db/FileLocks.h"

#include <QByteArray>
#include <QString>

namespace korvalis::db {

inline constexpr int kKdfIterations = 64000; // the file format's
inline constexpr int kKdfSaltSize = 16;      // the first bytes of the file
inline constexpr int kDerivedKeySize = 32;

// PBKDF2 with HMAC-SHA1 (RFC 8018); length at most 20 * 255 bytes.
QByteArray pbkdf2HmacSha1(const QByteArray &password, const QByteArray &salt, int iterations, int length);

// The salt of an existing data file; empty when the file cannot be read or is too short.
// A file a connection of this process has open is not opened again (see FileLocks.h):
// its salt is the one remembered when the connection opened it.
QByteArray fileSalt(const QString &path);

// A connection of this process opened the file, with that salt (empty: not known), or
// closed it again. Every opening is matched by one closing.
void engineOpenedFile(const FileId &file, const QByteArray &salt);
void engineClosedFile(const FileId &file);

// Derived keys of this process, one per password and salt.
class DerivedKeys {
public:
    // Starts deriving the key for that salt on a thread of its own, unless it is known. A
    // key derived ahead (the template's, derived when the program was built: every data
    // file placed from the template keeps its salt) is taken as it is; should it be wrong,
    // the engine's own derivation decides when the file is opened, as for any other key.
    static void prepare(const QByteArray &password, const QByteArray &salt,
                        const QByteArray &derivedAhead = QByteArray());
    // A key known ahead (the template's), taken as it is like one handed to prepare(), but
    // without a thread: nothing is derived.
    static void know(const QByteArray &password, const QByteArray &salt, const QByteArray &derivedKey);
    // The key for that salt: known, being derived (then this waits for it), or derived now.
    static QByteArray get(const QByteArray &password, const QByteArray &salt);
};

// Keys derived here are remembered per password and salt in the user's private cache
// (folder 0700, file 0600), so a data file of another salt than the template's (placed by an
// older version) does not have its key derived again at every start. A remembered key
// opens no more than the password the program carries anyway.
QString rememberedKeysFolder();
QByteArray rememberedKey(const QByteArray &password, const QByteArray &salt); // empty: none
void rememberKey(const QByteArray &password, const QByteArray &salt, const QByteArray &derivedKey);
// The engine refused the key remembered for that salt.
void forgetKey(const QByteArray &password, const QByteArray &salt);

// The key as the engine takes a derived one: x'<hex>'.
QByteArray derivedKeyText(const QByteArray &derivedKey);

} // namespace korvalis::db
