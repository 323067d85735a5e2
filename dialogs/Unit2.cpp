#include "dialogs/Unit2.h"

#include "app/ErrorHandling.h"
#include "db/SiteStatements.h"

#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <limits>

using korvalis::guarded;

namespace {

// An edit that does not select its text when it takes the focus. QDialog hands the
// focus to the edit on every showing as if by Tab, and QLineEdit then selects all of
// "http://": the user's first key would replace it.
class NoAutoSelectEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void focusInEvent(QFocusEvent *e) override
    {
        const bool hadSelection = hasSelectedText();
        const int caret = cursorPosition();
        QLineEdit::focusInEvent(e);
        if (!hadSelection && hasSelectedText()) {
            deselect();
            setCursorPosition(caret);
        }
    }
};

} // namespace

TForm2::TForm2(korvalis::db::Command *command, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_command(command)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Добавить WEB сайт"));
    setFixedSize(262, 100);
    setModal(true);
    QFont f = font();
    f.setFamilies({QStringLiteral("MS Sans Serif"), f.family()});
    f.setPixelSize(11);
    setFont(f);

    Label1 = new QLabel(QStringLiteral("Введите URL сайта (ввод http:// обязателен):"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(16, 14, 231, 13);

    Edit1 = new NoAutoSelectEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(16, 32, 231, 21);
    Edit1->setText(QStringLiteral("http://"));
    // No limit of its own (QLineEdit cuts at 32767): the engine decides what it takes.
    Edit1->setMaxLength(std::numeric_limits<int>::max());

    Button1 = new QPushButton(QStringLiteral("ОК"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(16, 64, 75, 25);
    Button1->setDefault(true);
    Button1->setEnabled(false);

    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(104, 64, 75, 25);
    Button2->setAutoDefault(false);

    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button2);

    connect(Edit1, &QLineEdit::textChanged, this, guarded(this, [this] { Edit1Change(); }));
    connect(Button1, &QPushButton::clicked, this, guarded(this, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, guarded(this, [this] { Button2Click(); }));
}

bool TForm2::urlAcceptable(const QString &text)
{
    return korvalis::db::siteUrlAcceptable(text);
}

void TForm2::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous())
        korvalis::runHandler(this, [this] { FormShow(); });
}

void TForm2::FormShow()
{
    Edit1->setText(QStringLiteral("http://"));
    Edit1->deselect();
    Edit1->setCursorPosition(7);
    Edit1->setFocus();
    Edit1Change(); // setText does not signal when the text is already "http://"
}

void TForm2::Edit1Change()
{
    Button1->setEnabled(urlAcceptable(Edit1->text()));
}

void TForm2::Button1Click()
{
    // Closing comes after the insert: when the engine refuses the text, the dialog stays
    // open with it.
    korvalis::db::addSite(*m_command, Edit1->text());
    accept();
}

void TForm2::Button2Click()
{
    reject();
}
