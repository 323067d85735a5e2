#pragma once
// Modal messages of the program, and the one place where an error that escapes a
// handler is shown to the user. Tests replace the message service with a recorder.
#include "base/ErrorText.h"

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace korvalis {

inline constexpr const char *kApplicationTitle = "Korvalis";

class MessageService {
public:
    virtual ~MessageService() = default;
    virtual void information(QWidget *parent, const QString &title, const QString &text);
    // Something that did not work and the user may mend (no browser to open a page):
    // the warning icon, never the information one.
    virtual void warning(QWidget *parent, const QString &title, const QString &text);
    // A suggestion the user may take (true: the button `take` was pressed) or leave, with
    // "Больше не показывать" under it, whose state comes back in notAgain.
    virtual bool suggest(QWidget *parent, const QString &title, const QString &text, const QString &take,
                         bool &notAgain);
    // Yes/No question; true for Yes.
    virtual bool question(QWidget *parent, const QString &title, const QString &text);
    virtual void error(QWidget *parent, const QString &title, const QString &text);
};

MessageService &messages();
// Installs a replacement (not owned); nullptr puts the real message boxes back.
void setMessageService(MessageService *service);

// Shows the error of the exception in flight (call from a catch block).
void reportCurrentException(QWidget *parent = nullptr);

// Runs a handler; whatever it throws is shown in an error box and goes no further.
void runHandler(QWidget *parent, const std::function<void()> &handler);

// For connect(): wraps a handler so that its errors are shown, whatever the signal's
// arguments. It takes none: connect() drops them, and a signal's private tag (QThread's
// finished, QTimer's timeout) reaches a catch-all parameter as a null reference.
template <class Fn> auto guarded(QWidget *parent, Fn fn)
{
    return [parent, fn] { runHandler(parent, fn); };
}

} // namespace korvalis
