#pragma once
// A site's row in the main list, as the table's refill makes it.
#include <QIcon>
#include <QStringList>
#include <QTreeWidgetItem>

namespace korvalis {

// Every item shows the same picture and centres its figures, so it answers those two
// roles itself instead of storing them: stored, they are seven small role lists per item,
// which made allocation the bulk of a 10,000-site fill. A value set on the item afterwards
// still comes first. Items come from blocks of their own, one after another (see the
// source file for why).
class SiteItem : public QTreeWidgetItem {
public:
    SiteItem(const QStringList &texts, const QIcon &icon);
    QVariant data(int column, int role) const override;

    static void *operator new(std::size_t size);
    static void operator delete(void *p, std::size_t size);

private:
    QIcon m_icon;
};

} // namespace korvalis
