// Compiled only into korvalis_faultable, the program as shipped plus this hook, which the
// crash-safety test starts and kills. The shipped program reads none of these variables.
//
//   KORVALIS_FAULT_HOST   host:port that answers for all six services (required; without
//                         it the hook does nothing)
//   KORVALIS_FAULT_TODAY  the program's day, yyyy-MM-dd
//
// With the host set, the program starts a collection run as soon as its window is up and
// another one whenever a run ends, never pauses between sites, and answers message boxes
// by printing them instead of waiting for a click. It prints "run N" on stdout (flushed)
// as each run starts, so the test knows when to strike.
#include "base/Clock.h"
#include "shell/ErrorHandling.h"
#include "app/Unit1.h"
#include "collect/CollectionRun.h"
#include "collect/Sources.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace {

int g_runs = 0;

TForm1 *mainWindow()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *form = qobject_cast<TForm1 *>(w))
            return form;
    return nullptr;
}

void say(const QString &line)
{
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

void startRun()
{
    TForm1 *form = mainWindow();
    if (!form)
        return;
    say(QStringLiteral("run %1").arg(++g_runs));
    form->GetInfo->click();
}

class PrintedMessages : public korvalis::MessageService {
public:
    void information(QWidget *, const QString &, const QString &text) override
    {
        say(QStringLiteral("message: ") + text);
        if (text == korvalis::collect::kMsgDone || text == korvalis::collect::kMsgStopped)
            QTimer::singleShot(0, qApp, &startRun);
    }
    // A run that did not read everything ends with a warning: the runs go on all the same.
    void warning(QWidget *, const QString &, const QString &text) override
    {
        say(QStringLiteral("message: ") + text);
        QTimer::singleShot(0, qApp, &startRun);
    }
    bool question(QWidget *, const QString &, const QString &text) override
    {
        say(QStringLiteral("question: ") + text);
        return false;
    }
    void error(QWidget *, const QString &, const QString &text) override { say(QStringLiteral("error: ") + text); }
};

void installHook()
{
    const QString host = qEnvironmentVariable("KORVALIS_FAULT_HOST");
    if (host.isEmpty())
        return;
    const QDate today = QDate::fromString(qEnvironmentVariable("KORVALIS_FAULT_TODAY"), Qt::ISODate);
    if (today.isValid())
        korvalis::Clock::setToday(today);
    static PrintedMessages messages;
    korvalis::setMessageService(&messages);
    // The window is built after the application object; the first event loop turn
    // finds it.
    QTimer::singleShot(0, qApp, [host] {
        TForm1 *form = mainWindow();
        if (!form) {
            say(QStringLiteral("error: no main window"));
            return;
        }
        form->setServiceHosts(korvalis::collect::ServiceHosts{host, host, host, host, host, host});
        form->setSleeper([](int) {});
        startRun();
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installHook)
