#include "shell/UrlOpener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include <memory>

#include <unistd.h>

namespace korvalis {

namespace {

const QString kDesktopOpener = QStringLiteral("xdg-open");
// A program still running this long after it was started has opened the address (a
// browser run in its place); how it ends is no longer its answer.
constexpr int kAnswerMs = 10'000;

QString &program()
{
    static QString p;
    return p;
}

void later(const UrlOpener::Failed &failed, const QString &reason)
{
    if (failed)
        QTimer::singleShot(0, [failed, reason] { failed(reason); });
}

// The opener's exit code as the message says it: xdg-open ends with 3 when it finds no
// program for the address.
QString reasonFor(int exitCode)
{
    if (exitCode == 3)
        return kNoWebProgram;
    return QStringLiteral("программа открытия адресов завершилась с кодом %1").arg(exitCode);
}

} // namespace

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

void UrlOpener::setProgram(const QString &p)
{
    program() = p;
}

bool UrlOpener::open(const QString &url, QWidget *, Failed failed)
{
    if (!isWebAddress(url))
        return false;
    const QUrl address(url, QUrl::TolerantMode);
    // The desktop's opener, started as Qt starts it, but watched: Qt reports only whether
    // the opener started, never that it found no browser.
    const QString wanted = program().isEmpty() ? kDesktopOpener : program();
    const QString path = QStandardPaths::findExecutable(wanted);
    if (path.isEmpty()) {
        // No desktop opener: Qt's other ways (a BROWSER variable, a browser it knows).
        if (program().isEmpty() && QDesktopServices::openUrl(address))
            return true;
        later(failed, kNoWebProgram);
        return false;
    }
    // Not destroyed while it runs (that would kill it, and with it a browser it started
    // in its place); it deletes itself when it ends.
    auto *process = new QProcess;
    process->setProgram(path);
    process->setArguments({QString::fromLatin1(address.toEncoded())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Its own session, as a detached start gives it: a Ctrl+C meant for this program
    // does not reach the browser.
    process->setChildProcessModifier([] { ::setsid(); });
    auto answer = std::make_shared<Failed>(std::move(failed));
    QTimer::singleShot(kAnswerMs, process, [answer] { *answer = nullptr; });
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer](int exitCode, QProcess::ExitStatus status) {
                         if (*answer && (status != QProcess::NormalExit || exitCode != 0))
                             (*answer)(status == QProcess::NormalExit
                                           ? reasonFor(exitCode)
                                           : QStringLiteral("программа открытия адресов завершилась аварийно"));
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        if (*answer)
            (*answer)(kNoWebProgram);
        process->deleteLater();
    });
    process->start();
    return true;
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
