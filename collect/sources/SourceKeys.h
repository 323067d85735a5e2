#pragma once
// The keys of the sources that take one: kept in the desktop's keyring, never in the
// settings, the data file, a log or an error text. Where no keyring answers (a timer on a
// machine without a desktop session) the file $CREDENTIALS_DIRECTORY/NAME serves instead,
// as systemd's LoadCredential= provides it.
#include <QString>
#include <memory>
#include <optional>

namespace korvalis::collect {

class Keyring {
public:
    virtual ~Keyring() = default;
    // The key stored under the source's name; nothing when there is none or no keyring
    // answers.
    virtual std::optional<QString> read(const QString &name) = 0;
    // False with a reason that never holds the key.
    virtual bool write(const QString &name, const QString &key, QString *error) = 0;
};

// The desktop's keyring through QtKeychain (service "Korvalis").
std::unique_ptr<Keyring> systemKeyring();

enum class KeyOrigin { Nowhere, Keyring, Credentials };

struct SourceKey {
    QString key;
    KeyOrigin origin = KeyOrigin::Nowhere;
};

// The keyring first, then $CREDENTIALS_DIRECTORY/NAME (a trailing line break aside).
SourceKey findSourceKey(const QString &name, Keyring &keyring);
// How `sources` says where the key came from; never the key itself.
QString keyOriginText(KeyOrigin origin, const QString &name);
// Why a key may not go to this address, or the empty text when it may: over plain http a
// key crosses the network in clear, so only https, or http to this machine (a loopback
// address or "localhost"), carries one.
QString keyedUrlRefusal(const QString &url);

// A key's text overwritten with zeros where it lies, in every copy that shares it, then
// emptied: a key is kept only while a request needs it. Best effort: a copy the text was
// once made into elsewhere is beyond reach.
void wipeKey(QString &key);
void wipeKey(QByteArray &bytes);
// No core dump from here on (RLIMIT_CORE 0, soft and hard): a dump would hold the keys.
// Done at the first key read, in the window and in korvalis-cli alike.
void keepKeysOutOfCoreDumps();

// A key as read from a file or standard input: one line, its blanks at the ends aside.
QString keyFromText(const QByteArray &text);

} // namespace korvalis::collect
