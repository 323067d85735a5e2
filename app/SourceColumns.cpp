#include "app/SourceColumns.h"

#include "app/SiteItem.h"
#include "collect/sources/OptionalSources.h"
#include "collect/sources/SourceKeys.h"
#include "collect/sources/SourceSettings.h"
#include "dialogs/SourcesDialog.h"

#include <QHeaderView>
#include <QSettings>
#include <QTreeWidget>

namespace korvalis {

namespace {
// As narrow as the narrower of the six, or as wide as the caption needs.
constexpr int kOptionalColumnWidth = 62;
} // namespace

std::vector<OptionalColumn> optionalColumns(const QSettings &settings)
{
    std::vector<OptionalColumn> columns;
    for (const collect::OptionalSource *s : collect::enabledSources(settings))
        for (const collect::OptionalFigure &f : s->figures)
            columns.push_back({s, &f});
    return columns;
}

int optionalColumnIndex(int k)
{
    return SiteItem::kTexts + k;
}

SourceColumns::SourceColumns(QTreeWidget *list, QWidget *window)
    : m_list(list)
    , m_window(window)
{
}

SourceColumns::~SourceColumns() = default;

QSettings &SourceColumns::settings()
{
    if (!m_settings)
        m_settings = collect::userSettings();
    return *m_settings;
}

collect::Keyring &SourceColumns::keyring()
{
    if (!m_keyring)
        m_keyring = collect::systemKeyring();
    return *m_keyring;
}

void SourceColumns::setKeyring(std::unique_ptr<collect::Keyring> keyring)
{
    m_keyring = std::move(keyring);
}

bool SourceColumns::apply()
{
    QSettings &s = settings();
    s.sync(); // korvalis-cli may have turned a source on or off since
    std::vector<OptionalColumn> wanted = optionalColumns(s);
    if (wanted == m_columns)
        return false;
    m_columns = std::move(wanted);
    m_list->setColumnCount(optionalColumnIndex(int(m_columns.size())));
    m_width = 0;
    for (int k = 0; k < int(m_columns.size()); ++k) {
        const int column = optionalColumnIndex(k);
        m_list->headerItem()->setText(column, m_columns[size_t(k)].figure->caption);
        m_list->headerItem()->setTextAlignment(column, Qt::AlignCenter);
        const int width = std::max(kOptionalColumnWidth, m_list->header()->sectionSizeHint(column));
        m_list->setColumnWidth(column, width);
        m_width += width;
    }
    return true;
}

bool SourceColumns::openDialog()
{
    if (!m_dialog)
        m_dialog = new SourcesDialog([this]() -> QSettings & { return settings(); },
                                     [this]() -> collect::Keyring & { return keyring(); }, m_window);
    return m_dialog->exec() == QDialog::Accepted;
}

} // namespace korvalis
