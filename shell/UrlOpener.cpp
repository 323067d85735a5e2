#include "shell/UrlOpener.h"

#include <QDesktopServices>
#include <QUrl>

namespace korvalis {

bool isWebAddress(const QString &url)
{
    // TolerantMode keeps blanks and "&" as typed, like the address bar of a browser.
    const QUrl u(url, QUrl::TolerantMode);
    if (!u.isValid() || u.host().isEmpty())
        return false;
    const QString scheme = u.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return false;
    // The text must start with the scheme itself: nothing may stand before it.
    return url.startsWith(scheme + QLatin1String("://"), Qt::CaseInsensitive);
}

bool UrlOpener::open(const QString &url, QWidget *)
{
    if (!isWebAddress(url))
        return false;
    return QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}

namespace {
UrlOpener *&installed()
{
    static UrlOpener *opener = nullptr;
    return opener;
}
} // namespace

UrlOpener &urlOpener()
{
    static UrlOpener real;
    return installed() ? *installed() : real;
}

void setUrlOpener(UrlOpener *opener)
{
    installed() = opener;
}

} // namespace korvalis
