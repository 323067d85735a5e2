#include "collect/sources/SourceKeys.h"

#include <QDir>
#include <QFile>

namespace korvalis::collect {

QString keyFromText(const QByteArray &text)
{
    const qsizetype end = text.indexOf('\n');
    return QString::fromUtf8(end < 0 ? text : text.left(end)).trimmed();
}

SourceKey findSourceKey(const QString &name, Keyring &keyring)
{
    SourceKey found;
    if (const std::optional<QString> stored = keyring.read(name); stored && !stored->isEmpty()) {
        found.key = *stored;
        found.origin = KeyOrigin::Keyring;
        return found;
    }
    const QString dir = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (dir.isEmpty())
        return found;
    QFile file(QDir(dir).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return found;
    found.key = keyFromText(file.read(64 * 1024));
    if (!found.key.isEmpty())
        found.origin = KeyOrigin::Credentials;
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

} // namespace korvalis::collect
