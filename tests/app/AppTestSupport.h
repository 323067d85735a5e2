#pragma once
// Shared set-up of the window tests: a private home folder for every test (settings and
// Documents), a fixed day, recorded message boxes and browser calls, and the three
// windows built as the program builds them.
#include "shell/ClickableLabel.h"
#include "base/Clock.h"
#include "shell/ErrorHandling.h"
#include "shell/EventPump.h"
#include "base/SettingsStore.h"
#include "app/Unit1.h"
#include "shell/UrlOpener.h"
#include "db/DataFile.h"
#include "db/Database.h"
#include "dialogs/Unit2.h"
#include "dialogs/Unit4.h"
#include "tests/support/PrivateHome.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvalis::testing {

// Events processed at every call of the shared pump while it lives, so that a short fill
// or run processes events in its middle as a long one does.
class PumpAtEverySite {
public:
    PumpAtEverySite() : m_old(EventPump::minInterval()) { EventPump::setMinInterval(std::chrono::milliseconds(0)); }
    ~PumpAtEverySite() { EventPump::setMinInterval(m_old); }
    PumpAtEverySite(const PumpAtEverySite &) = delete;
    PumpAtEverySite &operator=(const PumpAtEverySite &) = delete;

private:
    std::chrono::milliseconds m_old;
};

struct ShownMessage {
    QString kind; // "information", "question", "error"
    QString title;
    QString text;
};

class RecordingMessages : public MessageService {
public:
    std::vector<ShownMessage> shown;
    bool answerYes = true;
    std::function<void()> onShow; // runs inside the "modal" box

    void information(QWidget *, const QString &title, const QString &text) override
    {
        shown.push_back({QStringLiteral("information"), title, text});
        if (onShow)
            onShow();
    }
    void warning(QWidget *, const QString &title, const QString &text) override
    {
        shown.push_back({QStringLiteral("warning"), title, text});
        if (onShow)
            onShow();
    }
    // The suggestion's answer: take it, and tick "Больше не показывать".
    bool takeSuggestion = false;
    bool notAgain = false;
    bool suggest(QWidget *, const QString &title, const QString &text, const QString &, bool &notAgainOut) override
    {
        shown.push_back({QStringLiteral("suggestion"), title, text});
        notAgainOut = notAgain;
        return takeSuggestion;
    }
    bool question(QWidget *, const QString &title, const QString &text) override
    {
        shown.push_back({QStringLiteral("question"), title, text});
        return answerYes;
    }
    void error(QWidget *, const QString &title, const QString &text) override
    {
        shown.push_back({QStringLiteral("error"), title, text});
    }
    std::vector<QString> texts(const QString &kind) const
    {
        std::vector<QString> out;
        for (const auto &m : shown)
            if (m.kind == kind)
                out.push_back(m.text);
        return out;
    }
};

class RecordingOpener : public UrlOpener {
public:
    std::vector<QString> requested; // every address the window asked to open
    std::vector<QString> handedOver; // those that passed the check
    // Set: the system cannot open any address, for this reason; said once the events run,
    // as the real opener says it when its program has ended.
    QString failWith;
    bool open(const QString &url, QWidget *, Failed failed) override
    {
        requested.push_back(url);
        if (!isWebAddress(url))
            return false;
        handedOver.push_back(url);
        if (!failWith.isEmpty() && failed)
            QTimer::singleShot(0, [failed, reason = failWith] { failed(reason); });
        return true;
    }
};

// The list's captions (the sites' URLs), top to bottom.
inline QStringList listed(const TForm1 &w)
{
    QStringList captions;
    for (int i = 0; i < w.ListView1->topLevelItemCount(); ++i)
        captions << w.itemText(i, 0);
    return captions;
}

// No text a window shows is cut: every label and push button is at least as large as its
// text needs (a word-wrapped label as tall as its lines), and every control lies wholly
// inside the window. What `where` says is added to each failure.
inline void expectNothingCut(QWidget *window, const std::string &where)
{
    SCOPED_TRACE(where + " " + window->objectName().toStdString());
    for (QWidget *w : window->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(window) || w->isWindow())
            continue;
        const std::string name = w->objectName().toStdString() + " (" + w->metaObject()->className() + ")";
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty()) {
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
            } else {
                EXPECT_GE(label->width(), label->sizeHint().width()) << name << " " << label->text().toStdString();
                EXPECT_GE(label->height(), label->fontMetrics().height()) << name;
            }
        } else if (auto *button = qobject_cast<QPushButton *>(w)) {
            EXPECT_GE(button->width(), button->sizeHint().width()) << name;
            EXPECT_GE(button->height(), button->sizeHint().height()) << name;
        }
        const QRect inWindow(w->mapTo(window, QPoint(0, 0)), w->size());
        EXPECT_TRUE(window->rect().contains(inWindow))
            << name << " at " << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x"
            << inWindow.height() << " in " << window->width() << "x" << window->height();
    }
}

// The designed rectangle is the least a control gets: it may only have moved right or
// down and grown.
inline void expectAtLeastDesigned(const QWidget *w, const QRect &designed)
{
    const QRect r = w->geometry();
    EXPECT_GE(r.x(), designed.x()) << w->objectName().toStdString();
    EXPECT_GE(r.y(), designed.y()) << w->objectName().toStdString();
    EXPECT_GE(r.width(), designed.width()) << w->objectName().toStdString();
    EXPECT_GE(r.height(), designed.height()) << w->objectName().toStdString();
}

// A fresh home: settings file and Documents folder of this test only.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        usePrivateHome(m_home.path());
        Clock::setToday(today);
        setMessageService(&messages);
        setUrlOpener(&opener);
    }
    void TearDown() override
    {
        windows.reset();
        setMessageService(nullptr);
        setUrlOpener(nullptr);
        Clock::setToday(std::nullopt);
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    QString documents() const { return m_home.path() + QStringLiteral("/Documents/"); }
    QString dataFile() const { return documents() + QStringLiteral("korvalis.dat"); }
    QString settingsFile() const { return m_home.path() + QStringLiteral("/.config/Dorstan/Korvalis.conf"); }

    // Writes raw lines into the settings file, as a user or another version would.
    void writeSettings(const QString &iniBody)
    {
        QDir().mkpath(m_home.path() + QStringLiteral("/.config/Dorstan"));
        QFile f(settingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(iniBody.toUtf8());
        // Settings are read again only when the file's size or time changed, and a test
        // writes several times within one second: a growing section of its own gives
        // every write a size of its own.
        f.write("\n[Written]\nPad=" + QByteArray(1000 * ++m_settingsWrites, 'x') + "\n");
    }
    QString storedText(const QString &name) const
    {
        QSettings s(settingsFile(), QSettings::IniFormat);
        return s.value(QStringLiteral("Korvalis/") + name).toString();
    }

    // Creates the data file from the template and runs fn on an open connection to it.
    template <class Fn> void withDatabase(Fn fn)
    {
        QDir().mkpath(documents());
        if (!QFile::exists(dataFile()))
            db::placeDataFile(dataFile());
        db::Connection c;
        c.open(dataFile(), db::databaseKey());
        fn(c);
    }

    struct Windows {
        std::unique_ptr<TForm1> form1;
        std::unique_ptr<TForm2> form2;
        std::unique_ptr<TNastr> nastr;
    };
    TForm1 &start()
    {
        windows = std::make_unique<Windows>();
        windows->form1 = std::make_unique<TForm1>();
        TForm1 *f1 = windows->form1.get();
        windows->form2 = std::make_unique<TForm2>(&f1->ADOCommand1, f1);
        windows->nastr = std::make_unique<TNastr>([f1]() -> SettingsStore & { return f1->store(); }, f1);
        f1->setDialogs(windows->form2.get(), windows->nastr.get());
        return *f1;
    }

    QDate today{2026, 12, 15};
    RecordingMessages messages;
    RecordingOpener opener;
    std::unique_ptr<Windows> windows;

private:
    QTemporaryDir m_home;
    int m_settingsWrites = 0;
};

} // namespace korvalis::testing
