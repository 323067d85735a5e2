/*
 * Shows the program's modal message boxes through MessageService, whose virtual methods a test can
 * replace through setMessageService. messages() returns the replacement when one is installed, and
 * otherwise a static real service. runHandler and reportCurrentException catch whatever a handler
 * throws and report it through messages().error, so errors reach a replaced service too.
 */
#include "shell/ErrorHandling.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>
#include <stdexcept>

namespace korvalis {

namespace {

// Plain text always: a message may quote a failure's detail, which came from an answer.
int showBox(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(defaultButton);
    return box.exec();
}

} // namespace

void MessageService::information(QWidget *parent, const QString &title, const QString &text)
{
    showBox(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void MessageService::warning(QWidget *parent, const QString &title, const QString &text)
{
    showBox(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool MessageService::suggest(QWidget *parent, const QString &title, const QString &text, const QString &take,
                             bool &notAgain)
{
    // No standard buttons are used. The take button has the accept role and "Закрыть" the reject
    // role, so Esc or closing the box counts as leaving the suggestion.
    QMessageBox box(QMessageBox::Information, title, text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("Suggestion"));
    QPushButton *yes = box.addButton(take, QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Закрыть"), QMessageBox::RejectRole);
    box.setDefaultButton(yes);
    auto *check = new QCheckBox(QStringLiteral("Больше не показывать"), &box);
    box.setCheckBox(check);
    box.exec();
    // Read whichever button ended the box, so ticking the check box and then closing still sets
    // notAgain.
    notAgain = check->isChecked();
    return box.clickedButton() == yes;
}

bool MessageService::question(QWidget *parent, const QString &title, const QString &text)
{
    // No is the default button, so Enter alone never answers Yes.
    return showBox(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void MessageService::error(QWidget *parent, const QString &title, const QString &text)
{
    showBox(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

namespace {
MessageService *&installed()
{
    static MessageService *service = nullptr;
    return service;
}
} // namespace

MessageService &messages()
{
    // The real service lives for the whole run. A replacement is not owned, so its caller must
    // keep it alive while it is installed.
    static MessageService real;
    return installed() ? *installed() : real;
}

void setMessageService(MessageService *service)
{
    installed() = service;
}

void reportCurrentException(QWidget *parent)
{
    QString text;
    try {
        // Rethrows the exception being handled, so this works only inside a catch block. The text
        // of e.what() is read as UTF-8.
        throw;
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
    } catch (...) {
        text = QStringLiteral("Неизвестная ошибка");
    }
    messages().error(parent, QString::fromUtf8(kApplicationTitle), errorBoxText(text));
}

void runHandler(QWidget *parent, const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        reportCurrentException(parent);
    }
}

} // namespace korvalis
