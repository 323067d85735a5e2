/*
 * Finds a source's key and wipes it when done. findSourceKey asks the Keyring first and falls back
 * to the file $CREDENTIALS_DIRECTORY/NAME, which keyFromText cuts to its first trimmed line before
 * the raw bytes are wiped. A key found by either route first turns off core dumps for the process.
 * keyOriginText says where a key came from without showing it, and keyedUrlRefusal decides whether
 * a URL may carry a key at all.
 */
#include "collect/sources/SourceKeys.h"

#include <QRegularExpression>
#include <QUrl>

#include <QDir>
#include <QFile>

#include <cstring>
#include <sys/resource.h>

namespace korvalis::collect {

QString keyFromText(const QByteArray &text)
{
    const qsizetype end = text.indexOf('\n');
    // Only the first line counts: "abc \nxyz" gives "abc"; text with no line break is trimmed
    // whole, and empty text gives an empty key.
    return QString::fromUtf8(end < 0 ? text : text.left(end)).trimmed();
}

void wipeKey(QString &key)
{
    // Static data (a literal) is read-only and no secret; anything else is written over in
    // place, so that the copies sharing it go too.
    if (!key.isEmpty() && key.data_ptr()->isMutable())
        explicit_bzero(const_cast<QChar *>(key.constData()), size_t(key.size()) * sizeof(QChar));
    key = QString();
}

void wipeKey(QByteArray &bytes)
{
    if (!bytes.isEmpty() && bytes.data_ptr()->isMutable())
        explicit_bzero(const_cast<char *>(bytes.constData()), size_t(bytes.size()));
    bytes = QByteArray();
}

void keepKeysOutOfCoreDumps()
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

SourceKey findSourceKey(const QString &name, Keyring &keyring)
{
    SourceKey found;
    // A key stored empty counts as no key, so the credentials file is tried next.
    if (std::optional<QString> stored = keyring.read(name); stored && !stored->isEmpty()) {
        keepKeysOutOfCoreDumps();
        // A copy of the run's own, which it may wipe without touching the keyring's.
        found.key = QString(stored->constData(), stored->size());
        found.origin = KeyOrigin::Keyring;
        return found;
    }
    const QString dir = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (dir.isEmpty())
        return found;
    QFile file(QDir(dir).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return found;
    // At most 64 KB is read; only the first line is kept anyway.
    QByteArray text = file.read(64 * 1024);
    found.key = keyFromText(text);
    // The raw bytes may hold more than the key's line, so they are wiped as soon as the key is
    // taken out.
    wipeKey(text);
    // An empty file or a blank first line leaves the key empty and the origin Nowhere.
    if (!found.key.isEmpty()) {
        keepKeysOutOfCoreDumps();
        found.origin = KeyOrigin::Credentials;
    }
    return found;
}

QString keyOriginText(KeyOrigin origin, const QString &name)
{
    switch (origin) {
    case KeyOrigin::Keyring:
        return QStringLiteral("ключ в связке ключей");
    case KeyOrigin::Credentials:
        return QStringLiteral("ключ из $CREDENTIALS_DIRECTORY/%1").arg(name);
    case KeyOrigin::Nowhere:
        break;
    }
    return QStringLiteral("ключа нет");
}

QString keyedUrlRefusal(const QString &url)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return QString();
    const QString host = parsed.host().toLower();
    if (scheme == QLatin1String("http")) {
        if (host == QLatin1String("localhost") || host == QLatin1String("::1"))
            return QString();
        static const QRegularExpression loopback(QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
        if (loopback.match(host).hasMatch())
            return QString();
    }
    // Only the scheme and host are shown, never the path or query; without a parsed host, the
    // first 80 characters of the raw text stand in.
    return QStringLiteral("ключ не отправлен: адрес %1 не https, и ключ ушёл бы по сети открытым текстом")
        .arg(host.isEmpty() ? url.left(80) : scheme + QStringLiteral("://") + host);
}

} // namespace korvalis::collect
