/*
 * Lets the user choose between the data file and a PostgreSQL server by URI, and tries a server's
 * connection without keeping it open. The radio buttons, URI edit and check button stay in step
 * through choiceChanged(), which also keeps the button off while a check runs. startCheck() first
 * tests the URI's form on this thread, then runs checkServerConnection() on a QThread that writes
 * into a shared result. The dialog shows that result when the thread's finished signal arrives.
 * accept() tests the URI's form again, so "Открыть" never closes on a URI that checkServerUri()
 * rejects.
 */
#include "dialogs/DatabaseDialog.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>

namespace db = korvalis::db;

DatabaseDialog::DatabaseDialog(const QString &openNow, const QString &dataFile, const QString &uri, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("DatabaseDialog"));
    setWindowTitle(QStringLiteral("База данных"));
    auto *layout = new QVBoxLayout(this);

    auto *now = new QLabel(QStringLiteral("Открыта: ") + openNow, this);
    now->setObjectName(QStringLiteral("OpenNow"));
    now->setWordWrap(true);
    now->setTextInteractionFlags(Qt::TextSelectableByMouse);
    now->setTextFormat(Qt::PlainText);
    layout->addWidget(now);

    m_file = new QRadioButton(QStringLiteral("Файл данных: ") + QDir::toNativeSeparators(dataFile), this);
    m_file->setObjectName(QStringLiteral("FileChoice"));
    layout->addWidget(m_file);
    m_server = new QRadioButton(QStringLiteral("Сервер PostgreSQL (для нескольких сборщиков и пользователей):"), this);
    m_server->setObjectName(QStringLiteral("ServerChoice"));
    layout->addWidget(m_server);

    auto *row = new QHBoxLayout;
    m_uri = new QLineEdit(uri, this);
    m_uri->setObjectName(QStringLiteral("UriEdit"));
    m_uri->setPlaceholderText(QStringLiteral("postgresql://сервер/база?sslmode=verify-full"));
    // Wide enough for the whole example URI in the placeholder, plus 40 pixels for the frame and
    // margins.
    m_uri->setMinimumWidth(m_uri->fontMetrics().horizontalAdvance(m_uri->placeholderText()) + 40);
    row->addWidget(m_uri, 1);
    m_check = new QPushButton(QStringLiteral("Проверить"), this);
    m_check->setObjectName(QStringLiteral("CheckButton"));
    m_check->setAutoDefault(false);
    row->addWidget(m_check);
    layout->addLayout(row);

    auto *passwords = new QLabel(QStringLiteral("Пароль в адрес не пишется: он хранится в ~/.pgpass (или в файле из "
                                                "PGPASSFILE) или в файле служб PostgreSQL (~/.pg_service.conf)."),
                                 this);
    passwords->setObjectName(QStringLiteral("PasswordsNote"));
    passwords->setWordWrap(true);
    layout->addWidget(passwords);

    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("CheckResult"));
    m_result->setWordWrap(true);
    m_result->setTextFormat(Qt::PlainText); // the server's words are no markup
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_result);
    layout->addStretch(1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Открыть"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OkButton"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &DatabaseDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &DatabaseDialog::reject);
    connect(m_check, &QPushButton::clicked, this, &DatabaseDialog::startCheck);
    connect(m_file, &QRadioButton::toggled, this, &DatabaseDialog::choiceChanged);
    // textEdited reacts only to typing, not to setText(). Typing a URI selects the server, and any
    // earlier result is cleared because it described other text.
    connect(m_uri, &QLineEdit::textEdited, this, [this] {
        m_server->setChecked(true);
        m_result->clear();
    });
    (uri.isEmpty() ? m_file : m_server)->setChecked(true);
    // Called directly: with an empty URI, m_file is checked and emits toggled. With a URI,
    // m_server is checked and m_file stays unchecked, so m_file's toggled never fires and nothing
    // else would set the widgets' state.
    choiceChanged();
    resize(sizeHint().expandedTo(QSize(560, 0)));
}

DatabaseDialog::~DatabaseDialog()
{
    // The check's thread tells this dialog its result: it ends first.
    if (m_thread) {
        // Disconnecting first keeps the finished handler, which uses this dialog, from running
        // while it is destroyed. The thread is then waited for and deleted here, because the
        // handler's deleteLater() will not run.
        disconnect(m_thread, nullptr, this, nullptr);
        m_thread->wait();
        delete m_thread;
    }
}

QString DatabaseDialog::chosenUri() const
{
    // Trimmed like the text checked in accept(), so stray spaces never reach the caller.
    return m_server->isChecked() ? m_uri->text().trimmed() : QString();
}

void DatabaseDialog::choiceChanged()
{
    const bool server = m_server->isChecked();
    m_uri->setEnabled(server);
    // One check at a time: the button stays off while m_thread is set, and startCheck() also
    // returns early then.
    m_check->setEnabled(server && !m_thread);
}

void DatabaseDialog::showResult(bool ok, const QString &text)
{
    m_result->setText((ok ? QStringLiteral("✔ ") : QStringLiteral("✘ ")) + text);
    QPalette p = m_result->palette();
    p.setColor(QPalette::WindowText, ok ? QColor(0, 110, 0) : QColor(170, 0, 0));
    m_result->setPalette(p);
    // The words may take more lines than the dialog has room for: it grows to show them.
    layout()->activate();
    // The height the layout needs at the current width, with the wrapped labels. The dialog only
    // grows; it never shrinks back.
    const int needed = layout()->totalHeightForWidth(width());
    if (needed > height())
        resize(width(), needed);
}

void DatabaseDialog::startCheck()
{
    if (m_thread)
        return;
    const QString uri = m_uri->text().trimmed();
    try {
        // A URI that checkServerUri() rejects throws DbError and no connection is tried.
        // checked(false) is still emitted, so whoever waits for the end of a check sees one.
        db::checkServerUri(uri);
    } catch (const db::DbError &e) {
        showResult(false, e.message());
        Q_EMIT checked(false);
        return;
    }
    m_result->setText(QStringLiteral("Проверка соединения…"));
    // The default palette replaces the green or red left by the last result while the check runs.
    m_result->setPalette(QPalette());
    // Shared between the thread's lambda and the finished handler, so the result lives as long as
    // either of them needs it.
    auto result = std::make_shared<db::ServerCheck>();
    // A server far away may take a while to answer: the dialog stays responsive meanwhile.
    m_thread = QThread::create([uri, result] { *result = db::checkServerConnection(uri); });
    connect(m_thread, &QThread::finished, this, [this, result] {
        // deleteLater() because the handler runs in answer to the thread's own finished signal.
        // m_thread is cleared before choiceChanged(), so the check button turns back on.
        m_thread->deleteLater();
        m_thread = nullptr;
        choiceChanged();
        showResult(result->ok, result->text);
        Q_EMIT checked(result->ok);
    });
    choiceChanged();
    m_thread->start();
}

void DatabaseDialog::accept()
{
    if (m_server->isChecked()) {
        const QString uri = m_uri->text().trimmed();
        try {
            // Only the URI's form is tested here, not the connection. On failure the dialog stays
            // open with the reason shown.
            db::checkServerUri(uri);
        } catch (const db::DbError &e) {
            showResult(false, e.message());
            return;
        }
    }
    QDialog::accept();
}
