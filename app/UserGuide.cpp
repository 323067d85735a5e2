/*
 * Finds the Russian user guide file and shows it as Markdown in a window of its own, opened by F1
 * in the main window or by show(). userGuidePath tries the copy installed relative to the program
 * folder first, then a path fixed at build time. UserGuide keeps the guide window in a QPointer,
 * so a repeated request only raises it. Because the window deletes itself on close, the pointer
 * then goes null and the next request reads the file again.
 */
#include "app/UserGuide.h"

#include "shell/ErrorHandling.h"
#include "shell/UrlOpener.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QTextBrowser>
#include <QVBoxLayout>

#ifndef KORVALIS_GUIDE_BESIDE_PROGRAM
#define KORVALIS_GUIDE_BESIDE_PROGRAM "../share/doc/korvalis/guide.ru.md"
#endif
#ifndef KORVALIS_GUIDE_SOURCE
#define KORVALIS_GUIDE_SOURCE ""
#endif

namespace korvalis {

QString userGuidePath(const QString &programFolder)
{
    for (const QString &path : {programFolder + QStringLiteral("/" KORVALIS_GUIDE_BESIDE_PROGRAM),
                                QStringLiteral(KORVALIS_GUIDE_SOURCE)}) {
        // An empty candidate is skipped rather than tested as a file.
        if (!path.isEmpty() && QFileInfo(path).isFile())
            return QFileInfo(path).canonicalFilePath();
    }
    return QString();
}

UserGuide::UserGuide(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    auto *f1 = new QShortcut(QKeySequence::HelpContents, window);
    // WindowShortcut: F1 works only while the main window is the active one.
    f1->setContext(Qt::WindowShortcut);
    connect(f1, &QShortcut::activated, this, guarded(window, [this] { show(); }));
}

QWidget *UserGuide::show()
{
    if (!m_guide) {
        const QString path = userGuidePath(QCoreApplication::applicationDirPath());
        QFile file(path);
        // The warning always names the installed location, made absolute, even when the source
        // path was also tried.
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
            messages().warning(m_window, m_window->windowTitle(),
                               QStringLiteral("Руководство пользователя не найдено (ожидалось в %1)")
                                   .arg(QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral(
                                                      "/" KORVALIS_GUIDE_BESIDE_PROGRAM))
                                            .absoluteFilePath()));
            return nullptr;
        }
        // Qt::Window makes it a separate top-level window that is still owned by, and destroyed
        // with, the main window.
        auto *guide = new QWidget(m_window, Qt::Window);
        guide->setObjectName(QStringLiteral("UserGuide"));
        guide->setAttribute(Qt::WA_DeleteOnClose);
        guide->setWindowTitle(QStringLiteral("Korvalis — руководство пользователя"));
        auto *text = new QTextBrowser(guide);
        text->setObjectName(QStringLiteral("GuideText"));
        // Links are not followed inside the browser; anchorClicked below handles each one.
        text->setOpenLinks(false);
        text->setMarkdown(QString::fromUtf8(file.readAll()));
        // A web address in it goes to the browser, as every address the program opens.
        connect(text, &QTextBrowser::anchorClicked, guide, [guide](const QUrl &url) {
            urlOpener().open(url.toString(), guide);
        });
        auto *layout = new QVBoxLayout(guide);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(text);
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), guide);
        escape->setContext(Qt::WindowShortcut);
        connect(escape, &QShortcut::activated, guide, &QWidget::close);
        guide->resize(780, 640);
        // With WA_DeleteOnClose, closing the window nulls m_guide, so the file is read again on
        // the next show().
        m_guide = guide;
    }
    m_guide->show();
    m_guide->raise();
    m_guide->activateWindow();
    return m_guide;
}

} // namespace korvalis
