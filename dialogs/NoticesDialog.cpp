/*
 * Edits the desktop-notice switch and one change threshold per figure: the built-in figures first,
 * then each optional source's figures. A row has a kind box, an amount and a "worse only" box, and
 * kindChanged() keeps the amount and that box enabled only where the kind uses them. exec() loads
 * every row from the QSettings that m_settings() returns before showing. Only OK calls save(),
 * which writes every row and syncs; Cancel leaves the settings as they were.
 */
#include "dialogs/NoticesDialog.h"

#include "collect/Sources.h"
#include "collect/sources/OptionalSources.h"
#include "db/ChangeRule.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using Kind = korvalis::db::Threshold::Kind;

// The choices of the threshold box, in this order (the box's index).
const Kind kKinds[] = {Kind::Off, Kind::Any, Kind::Percent, Kind::Step};

// The table's columns, used with cellWidget() to find a row's boxes.
enum Column { kFigure = 0, kKind, kAmount, kWorse };

} // namespace

NoticesDialog::NoticesDialog(std::function<QSettings &()> settings, QWidget *parent)
    : QDialog(parent)
    , m_settings(std::move(settings))
{
    setObjectName(QStringLiteral("NoticesDialog"));
    setWindowTitle(QStringLiteral("Уведомления"));
    auto *layout = new QVBoxLayout(this);
    m_enabled = new QCheckBox(QStringLiteral("Уведомлять на рабочем столе после сбора данных"), this);
    m_enabled->setObjectName(QStringLiteral("NoticesEnabled"));
    layout->addWidget(m_enabled);
    auto *explain = new QLabel(QStringLiteral("Изменение показателя попадает в уведомление и в «korvalis-cli changes», "
                                              "когда оно не меньше порога: доли прежнего значения или шага. "
                                              "Несобранный показатель изменением не считается."),
                               this);
    explain->setWordWrap(true);
    layout->addWidget(explain);

    for (int k = 0; k < korvalis::db::kFigureCount; ++k)
        m_rows.push_back({korvalis::db::figureKey(korvalis::db::Figure(k)), korvalis::db::smallerIsBetter(korvalis::db::Figure(k))});
    // The captions follow the same order as m_rows, so caption r names key r. captions.value(r)
    // gives an empty caption if there are fewer captions than rows.
    QStringList captions(korvalis::collect::figureCaptions().begin(), korvalis::collect::figureCaptions().end());
    for (const korvalis::collect::OptionalSource *s : korvalis::collect::optionalSources())
        for (const korvalis::collect::OptionalFigure &f : s->figures) {
            m_rows.push_back({QString::fromLatin1(f.key), f.smallerIsBetter});
            captions << f.caption;
        }

    m_table = new QTableWidget(int(m_rows.size()), 4, this);
    m_table->setObjectName(QStringLiteral("NoticesTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("Показатель"), QStringLiteral("Порог"), QStringLiteral("Величина"),
                                        QStringLiteral("Только хуже")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    for (int r = 0; r < int(m_rows.size()); ++r) {
        auto *caption = new QTableWidgetItem(captions.value(r));
        // Enabled only: the figure's name can be neither edited nor selected.
        caption->setFlags(Qt::ItemIsEnabled);
        m_table->setItem(r, kFigure, caption);
        auto *kind = new QComboBox(m_table);
        kind->addItems({QStringLiteral("нет"), QStringLiteral("любое изменение"), QStringLiteral("процент"),
                        QStringLiteral("шаг")});
        m_table->setCellWidget(r, kKind, kind);
        auto *amount = new QDoubleSpinBox(m_table);
        amount->setDecimals(1);
        // At least 0.1 with one decimal, so a Percent or Step threshold is never zero.
        amount->setRange(0.1, 1e9);
        m_table->setCellWidget(r, kAmount, amount);
        auto *worse = new QCheckBox(m_table);
        m_table->setCellWidget(r, kWorse, worse);
        // r is captured by value, so each box's handler updates its own row.
        connect(kind, &QComboBox::currentIndexChanged, this, [this, r] { kindChanged(r); });
    }
    m_table->resizeColumnsToContents();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        save();
        accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Wide enough for every column beside the scroll bar: the last one ("Только хуже") was cut.
    int width = m_table->verticalHeader()->isVisible() ? m_table->verticalHeader()->sizeHint().width() : 0;
    for (int c = 0; c < m_table->columnCount(); ++c)
        width += m_table->columnWidth(c);
    width += m_table->verticalScrollBar()->sizeHint().width() + 2 * m_table->frameWidth();
    const QMargins margins = layout->contentsMargins();
    resize(std::max(520, width + margins.left() + margins.right()), 440);
}

int NoticesDialog::exec()
{
    // Loaded at each exec(), so the rows show the stored thresholds rather than edits left over
    // from a cancelled visit.
    load();
    return QDialog::exec();
}

int NoticesDialog::rowOf(const QString &key) const
{
    for (int r = 0; r < int(m_rows.size()); ++r)
        if (m_rows[size_t(r)].key == key)
            return r;
    return -1;
}

QComboBox *NoticesDialog::kindBox(int row) const
{
    return qobject_cast<QComboBox *>(m_table->cellWidget(row, kKind));
}

QDoubleSpinBox *NoticesDialog::amountBox(int row) const
{
    return qobject_cast<QDoubleSpinBox *>(m_table->cellWidget(row, kAmount));
}

QCheckBox *NoticesDialog::worseOnlyBox(int row) const
{
    return qobject_cast<QCheckBox *>(m_table->cellWidget(row, kWorse));
}

void NoticesDialog::kindChanged(int row)
{
    // max(0, …) turns the index -1 of a box with nothing chosen into Off.
    const Kind kind = kKinds[std::max(0, kindBox(row)->currentIndex())];
    QDoubleSpinBox *amount = amountBox(row);
    amount->setEnabled(kind == Kind::Percent || kind == Kind::Step);
    amount->setSuffix(kind == Kind::Percent ? QStringLiteral(" %") : QString());
    worseOnlyBox(row)->setEnabled(kind != Kind::Off);
}

void NoticesDialog::load()
{
    QSettings &s = m_settings();
    s.sync();
    m_enabled->setChecked(korvalis::db::noticesEnabled(s));
    for (int r = 0; r < int(m_rows.size()); ++r) {
        const korvalis::db::Threshold t = korvalis::db::readThreshold(s, m_rows[size_t(r)].key, m_rows[size_t(r)].smallerIsBetter);
        int index = 0;
        // A stored kind missing from kKinds leaves index 0, that is Off.
        for (int i = 0; i < 4; ++i)
            if (kKinds[i] == t.kind)
                index = i;
        kindBox(r)->setCurrentIndex(index);
        // A stored amount of 0 or less shows a default instead: 1 for Step and 20 for the others,
        // so Percent shows 20 %.
        amountBox(r)->setValue(t.amount > 0 ? t.amount : (t.kind == Kind::Step ? 1 : 20));
        worseOnlyBox(r)->setChecked(t.worseOnly);
        // Called directly, because setCurrentIndex() emits nothing when the index is unchanged, as
        // for a row that stays at Off.
        kindChanged(r);
    }
}

void NoticesDialog::save()
{
    QSettings &s = m_settings();
    korvalis::db::setNoticesEnabled(s, m_enabled->isChecked());
    for (int r = 0; r < int(m_rows.size()); ++r) {
        korvalis::db::Threshold t;
        t.kind = kKinds[std::max(0, kindBox(r)->currentIndex())];
        // Only Percent and Step write an amount. The other kinds keep the Threshold's own value,
        // whatever the disabled spin box shows.
        if (t.kind == Kind::Percent || t.kind == Kind::Step)
            t.amount = amountBox(r)->value();
        t.worseOnly = worseOnlyBox(r)->isChecked();
        korvalis::db::writeThreshold(s, m_rows[size_t(r)].key, t);
    }
    // Written to storage at once, so other readers of these settings see the new thresholds.
    s.sync();
}
