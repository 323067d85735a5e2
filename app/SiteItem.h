#pragma once
// A site's row in the main list, as the table's refill makes it.
#include <QIcon>
#include <QStringList>
#include <QTreeWidgetItem>
#include <memory>

namespace korvalis {

struct ChangeMarks;

// Every item shows the same picture and centres its figures, so it answers those two
// roles itself instead of storing them: stored, they are seven small role lists per item,
// which made allocation the bulk of a 10,000-site fill. A value set on the item afterwards
// still comes first. Items come from blocks of their own, one after another (see the
// source file for why).
class SiteItem : public QTreeWidgetItem {
public:
    SiteItem(const QStringList &texts, const QIcon &icon, qint64 siteId = 0);
    ~SiteItem() override;
    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;

    // The site's id in the data file (0 when not known).
    qint64 siteId() const { return m_siteId; }
    // Change marks of the figures (null: none). A figure written into the item
    // afterwards loses its mark, which belonged to the text it replaced.
    void setMarks(std::unique_ptr<ChangeMarks> marks);
    const ChangeMarks *marks() const { return m_marks.get(); }

    static void *operator new(std::size_t size);
    static void operator delete(void *p, std::size_t size);

private:
    QIcon m_icon;
    qint64 m_siteId;
    std::unique_ptr<ChangeMarks> m_marks;
};

} // namespace korvalis
