#include "collect/sources/RegistrableDomain.h"

#include <QRegularExpression>
#include <QUrl>
#include <libpsl.h>

namespace korvalis::collect {

namespace {

QString asciiHost(const QString &urlAsListed)
{
    QString text = urlAsListed.trimmed();
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("http://"));
    const QUrl url(text);
    QString host = url.host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return QString();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (host.contains(QLatin1Char(':')))
        return host.toLower(); // an IPv6 address
    // An IDN host in its ASCII form; a host that has none is no host.
    const QByteArray ace = QUrl::toAce(host);
    return QString::fromLatin1(ace).toLower();
}

} // namespace

QString listedHost(const QString &urlAsListed)
{
    return asciiHost(urlAsListed);
}

QString siteHost(const QString &urlAsListed)
{
    QString host = asciiHost(urlAsListed);
    if (host.startsWith(QLatin1String("www.")))
        host.remove(0, 4);
    return host;
}

QString registrableDomain(const QString &urlAsListed)
{
    const QString host = asciiHost(urlAsListed);
    // An IP address (IPv6 has colons, IPv4 only digits and dots) has no registrable domain.
    static const QRegularExpression ipv4(QStringLiteral("^[0-9.]+$"));
    if (host.isEmpty() || host.contains(QLatin1Char(':')) || ipv4.match(host).hasMatch())
        return QString();
    static const psl_ctx_t *psl = psl_builtin();
    if (!psl)
        return QString();
    const QByteArray utf8 = host.toUtf8();
    const char *domain = psl_registrable_domain(psl, utf8.constData());
    return domain ? QString::fromLatin1(domain) : QString();
}

} // namespace korvalis::collect
