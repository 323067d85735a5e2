// Compiled only into korvalis_scripted: the program as shipped plus this hook, which the
// shared-file test starts. It takes one command a line on stdin and answers "done <command>"
// on stdout (flushed) once the window has carried it out:
//
//   import-dialog   "Импорт списка сайтов…", its file dialog cancelled once it has listed
//                   its folder
//   export-dialog   "Экспорт истории…", its range accepted, its file dialog cancelled the same way
//   reading-dialogs from now on the file dialogs are ones that open and close the data file
//                   and its -wal and -shm, then answer "cancelled"
//   add URL         a site added through the window's command object, then the list refilled
//   list            the list refilled; answers "sites" and the captions, tab-separated
//   holds           answers "holds yes" or "holds no": whether the process holds locks on
//                   the data file and its -shm
//   quit            closes the window, which ends the program
//   collect HOST    a collection run against the six services all at HOST (no pause),
//                   started from the event loop; "done collect" comes as it starts
//
// Message boxes are printed ("message: ", "error: ") instead of waiting for a click.
#include "shell/ErrorHandling.h"
#include "shell/FileDialogs.h"
#include "app/Unit1.h"
#include "collect/Sources.h"
#include "db/FileLocks.h"
#include "db/SiteStatements.h"
#include "dialogs/HistoryRangeDialog.h"

#include <QAction>
#include <QPushButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <unistd.h>

namespace {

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

QString documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

class PrintedMessages : public korvalis::MessageService {
public:
    void information(QWidget *, const QString &, const QString &text) override { say(QStringLiteral("message: ") + text); }
    void warning(QWidget *, const QString &, const QString &text) override { say(QStringLiteral("warning: ") + text); }
    bool question(QWidget *, const QString &, const QString &text) override
    {
        say(QStringLiteral("question: ") + text);
        return false;
    }
    void error(QWidget *, const QString &, const QString &text) override { say(QStringLiteral("error: ") + text); }
};

// File dialogs that read the files they list, as a careless one would, and are cancelled.
class ReadingFileDialogs : public korvalis::FileDialogs {
public:
    QString openFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        readDataFiles();
        return QString();
    }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        readDataFiles();
        return QString();
    }

private:
    static void readDataFiles()
    {
        for (const char *name : {"korvalis.dat", "korvalis.dat-wal", "korvalis.dat-shm"}) {
            QFile f(documents() + u'/' + QLatin1String(name));
            if (f.open(QIODevice::ReadOnly))
                f.read(16);
        }
    }
};

// Answers the dialogs the command brings up while it runs: accepts the range of the history
// export and cancels a file dialog once it has listed Documents and a moment has passed.
class DialogAnswers {
public:
    DialogAnswers()
    {
        m_timer.setInterval(20);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { look(); });
        m_timer.start();
    }
    QString listed; // what the file dialog showed, for the test's output

private:
    void look()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *range = qobject_cast<HistoryRangeDialog *>(modal)) {
            range->accept();
            return;
        }
        auto *dialog = qobject_cast<QFileDialog *>(modal);
        if (!dialog)
            return;
        auto *model = dialog->findChild<QFileSystemModel *>();
        if (!model || QDir(model->rootPath()) != QDir(documents()))
            return;
        // A file the dialog shows, with its type: the folder's listing has been gathered.
        const QModelIndex root = model->index(model->rootPath());
        bool typed = false;
        QStringList names;
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex file = model->index(row, 0, root);
            names << model->fileName(file);
            typed = typed || (!model->isDir(file) && !model->type(file).isEmpty());
        }
        if (!typed)
            return;
        if (!m_settling.isValid())
            m_settling.start();
        if (m_settling.elapsed() < 300)
            return;
        listed = names.join(u' ');
        dialog->reject();
    }

    QTimer m_timer;
    QElapsedTimer m_settling;
};

ReadingFileDialogs g_readingDialogs;

void run(const QString &line)
{
    TForm1 *form = mainWindow();
    const QString command = line.section(u' ', 0, 0);
    const QString argument = line.section(u' ', 1);
    if (!form) {
        say(QStringLiteral("error: no main window"));
        return;
    }
    if (command == QLatin1String("import-dialog") || command == QLatin1String("export-dialog")) {
        DialogAnswers answers;
        (command == QLatin1String("import-dialog") ? form->ImportSites : form->ExportHistory)->trigger();
        say(QStringLiteral("listed ") + answers.listed);
    } else if (command == QLatin1String("reading-dialogs")) {
        korvalis::setFileDialogs(&g_readingDialogs);
    } else if (command == QLatin1String("add")) {
        korvalis::runHandler(form, [&] {
            korvalis::db::addSite(form->ADOCommand1, argument);
            form->LoadDB();
        });
    } else if (command == QLatin1String("list")) {
        korvalis::runHandler(form, [&] { form->LoadDB(); });
        QStringList sites;
        for (int row = 0; row < form->ListView1->topLevelItemCount(); ++row)
            sites << form->ListView1->topLevelItem(row)->text(0);
        say(QStringLiteral("sites\t") + sites.join(u'\t'));
    } else if (command == QLatin1String("holds")) {
        const QString file = form->dataFilePath();
        const bool holds = korvalis::db::processHoldsLock(file) && korvalis::db::processHoldsLock(file + QStringLiteral("-shm"));
        say(holds ? QStringLiteral("holds yes") : QStringLiteral("holds no"));
    } else if (command == QLatin1String("collect")) {
        form->setServiceHosts(korvalis::collect::ServiceHosts{argument, argument, argument, argument, argument, argument});
        form->setSleeper([](int) {});
        QTimer::singleShot(0, form, [form] { form->GetInfo->click(); });
    } else if (command == QLatin1String("quit")) {
        say(QStringLiteral("done quit"));
        form->close();
        return;
    } else {
        say(QStringLiteral("error: unknown command ") + command);
    }
    say(QStringLiteral("done ") + command);
}

void installHook()
{
    static PrintedMessages messages;
    korvalis::setMessageService(&messages);
    static QByteArray pending;
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(input, &QSocketNotifier::activated, qApp, [input] {
        char chunk[4096];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input->setEnabled(false);
            return;
        }
        pending.append(chunk, n);
        // A command's dialogs run event loops of their own: no second command meanwhile.
        input->setEnabled(false);
        for (qsizetype nl; (nl = pending.indexOf('\n')) >= 0;) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            run(line);
        }
        input->setEnabled(true);
    });
    // The window is built after the application object; the first event loop turn finds it.
    QTimer::singleShot(0, qApp, [] { say(mainWindow() ? QStringLiteral("ready") : QStringLiteral("error: no main window")); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installHook)
