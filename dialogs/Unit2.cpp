#include "dialogs/Unit2.h"

#include "shell/DialogButtons.h"
#include "shell/ExplanationText.h"
#include "shell/ErrorHandling.h"
#include "shell/GrowToText.h"
#include "db/Database.h"
#include "db/SiteStatements.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QShowEvent>

#include <limits>

using korvalis::guarded;

namespace {

const QString kStartText = QStringLiteral("http://");

// The edit of the address. It does not select its text when it takes the focus: QDialog
// hands the focus to the edit on every showing as if by Tab, and QLineEdit then selects
// all of "http://", so that the user's first key would replace it. And a whole address
// pasted while it holds only the "http://" it started with replaces that, rather than
// making "http://http://...": by keys, the edit's menu, the middle button or a drop.
class AddressEdit : public QLineEdit {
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

    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->matches(QKeySequence::Paste) && pasteReplacing(QClipboard::Clipboard)) {
            e->accept();
            return;
        }
        QLineEdit::keyPressEvent(e);
    }

    void contextMenuEvent(QContextMenuEvent *e) override
    {
        QMenu *menu = createStandardContextMenu();
        const QString pasteText = QLineEdit::tr("&Paste");
        for (QAction *a : menu->actions()) {
            if (!a->text().startsWith(pasteText))
                continue;
            QObject::disconnect(a, nullptr, this, nullptr);
            connect(a, &QAction::triggered, this, [this] {
                if (!pasteReplacing(QClipboard::Clipboard))
                    paste();
            });
        }
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(e->globalPos());
    }

    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()
            && pasteReplacing(QClipboard::Selection)) {
            e->accept();
            return;
        }
        QLineEdit::mouseReleaseEvent(e);
    }

    void dropEvent(QDropEvent *e) override
    {
        if (e->mimeData()->hasText() && replaceStartText(e->mimeData()->text())) {
            e->acceptProposedAction();
            return;
        }
        QLineEdit::dropEvent(e);
    }

private:
    bool pasteReplacing(QClipboard::Mode mode) { return replaceStartText(QGuiApplication::clipboard()->text(mode)); }

    // The pasted text takes the place of the untouched start text when it is a whole
    // address itself; otherwise the paste goes in as usual.
    bool replaceStartText(const QString &pasted)
    {
        if (isReadOnly() || text() != kStartText)
            return false;
        if (!pasted.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            && !pasted.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            return false;
        selectAll();
        insert(pasted); // an edit of the user's, with its undo step
        return true;
    }
};

} // namespace

TForm2::TForm2(korvalis::db::Command *command, QWidget *parent)
    : QDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
    , m_command(command)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Добавить WEB сайт"));
    setModal(true);
    QFont f = font();
    f.setFamilies(korvalis::designFamilies(QStringLiteral("MS Sans Serif"), f.family()));
    f.setPixelSize(11);
    setFont(f);

    Label1 = new QLabel(labelText(false), this);
    Label1->setObjectName(QStringLiteral("Label1"));

    Edit1 = new AddressEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setText(kStartText);
    // No limit of its own (QLineEdit cuts at 32767): the engine decides what it takes.
    Edit1->setMaxLength(std::numeric_limits<int>::max());

    Button1 = new QPushButton(QStringLiteral("ОК"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setEnabled(false);

    Button2 = new QPushButton(QStringLiteral("Отмена"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    korvalis::setOkCancelKeys(Button1, Button2);

    // Why OK is greyed, under the field; empty while OK may be pressed.
    ReasonLabel = new QLabel(this);
    ReasonLabel->setObjectName(QStringLiteral("ReasonLabel"));
    ReasonLabel->setPalette(korvalis::explanationPalette(ReasonLabel->palette()));
    layOut();

    setTabOrder(Edit1, Button1);
    setTabOrder(Button1, Button2);

    connect(Edit1, &QLineEdit::textChanged, this, guarded(this, [this] { Edit1Change(); }));
    connect(Button1, &QPushButton::clicked, this, guarded(this, [this] { Button1Click(); }));
    connect(Button2, &QPushButton::clicked, this, guarded(this, [this] { Button2Click(); }));
}

QString TForm2::labelText(bool acceptHttps)
{
    return acceptHttps ? QStringLiteral("Введите URL сайта (ввод http:// или https:// обязателен):")
                       : QStringLiteral("Введите URL сайта (ввод http:// обязателен):");
}

// The designed places and sizes, grown to the texts: the label decides the width of itself,
// of the edit under it and of the dialog; what lies below moves down as much as what lies
// above it grew. The line of the reason adds its height between the edit and the buttons.
void TForm2::layOut()
{
    const int width = std::max(231, Label1->sizeHint().width());
    korvalis::placeGrown(Label1, QRect(16, 14, width, 13));
    int down = Label1->height() - 13;
    korvalis::placeGrown(Edit1, QRect(16, 32 + down, width, 21));
    down += Edit1->height() - 21;
    const int reasonHeight = ReasonLabel->fontMetrics().height();
    ReasonLabel->setGeometry(16, 56 + down, width, reasonHeight);
    down += reasonHeight + 2;
    const int shift = korvalis::placeGrown(Button1, QRect(16, 64 + down, 75, 25));
    korvalis::placeGrown(Button2, QRect(104, 64 + down, 75, 25), shift);
    down += std::max(Button1->height(), Button2->height()) - 25;
    setFixedSize(std::max(262, 16 + width + 15), 100 + down);
}

QString TForm2::refusalReason(const QString &text) const
{
    const korvalis::ExtraOptions o = options();
    if (!urlAcceptable(text, o.acceptHttps)) {
        const bool scheme = text.contains(QLatin1String("http://"))
            || (o.acceptHttps && text.contains(QLatin1String("https://")));
        if (!scheme)
            return o.acceptHttps ? QStringLiteral("В адресе нет «http://» или «https://»")
                                 : QStringLiteral("В адресе нет «http://»");
        return QStringLiteral("Адрес короче 12 символов");
    }
    if (o.refuseDuplicates && m_command && m_command->connection().isOpen()) {
        try {
            korvalis::db::Query q(m_command->connection());
            if (!korvalis::db::listedUrlLike(q, text).isEmpty())
                return QStringLiteral("Сайт уже в списке");
        } catch (const korvalis::db::DbError &) {
            // Not known now: OK asks again and says what the file answered.
        }
    }
    return QString();
}

bool TForm2::urlAcceptable(const QString &text, bool acceptHttps)
{
    return korvalis::db::siteUrlAcceptable(text, acceptHttps);
}

void TForm2::setOptions(std::function<korvalis::ExtraOptions()> options)
{
    m_options = std::move(options);
}

korvalis::ExtraOptions TForm2::options() const
{
    return m_options ? m_options() : korvalis::ExtraOptions();
}

void TForm2::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (!e->spontaneous())
        korvalis::runHandler(this, [this] { FormShow(); });
}

void TForm2::FormShow()
{
    const QString label = labelText(options().acceptHttps);
    if (Label1->text() != label) {
        Label1->setText(label);
        layOut();
    }
    Edit1->setText(kStartText);
    Edit1->deselect();
    Edit1->setCursorPosition(7);
    Edit1->setFocus();
    Edit1Change(); // setText does not signal when the text is already "http://"
}

void TForm2::Edit1Change()
{
    const QString reason = refusalReason(Edit1->text());
    ReasonLabel->setText(reason);
    Button1->setEnabled(reason.isEmpty());
}

void TForm2::Button1Click()
{
    // Closing comes after the insert: when the engine refuses the text, the dialog stays
    // open with it.
    const QString url = Edit1->text();
    if (options().refuseDuplicates) {
        korvalis::db::Query q(m_command->connection());
        const QString listed = korvalis::db::listedUrlLike(q, url);
        if (!listed.isEmpty()) {
            // The dialog stays open with the text, for the user to change or cancel.
            korvalis::messages().information(this, windowTitle(),
                                             QStringLiteral("Сайт %1 уже есть в списке").arg(listed));
            return;
        }
    }
    korvalis::db::addSite(*m_command, url);
    accept();
}

void TForm2::Button2Click()
{
    reject();
}
