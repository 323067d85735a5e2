#pragma once
// A site's row in the main list, as the table's refill makes it.
#include <QByteArrayView>
#include <QIcon>
#include <QStringList>
#include <QTreeWidgetItem>

#include <array>
#include <memory>
#include <vector>

namespace korvalis {

namespace db {
class DayOptionalTexts;
}
struct ChangeMarks;

// A fill makes one item per site, up to a hundred thousand of them, so the item keeps its
// seven texts in one string (one allocation instead of seven, and no list of seven values
// beside it) and answers the picture and the centring of every row itself instead of
// storing them. A text set afterwards replaces its part; any other value set on the item is
// kept as an item keeps it, and comes first. Items come from blocks of their own, one after
// another (see the source file for why).
class SiteItem : public QTreeWidgetItem {
public:
    static constexpr int kTexts = 7; // the caption and the six figures

    // The caption and the figures; missing texts are empty.
    SiteItem(const QStringList &texts, const QIcon &icon, qint64 siteId = 0);
    // The caption and the six figures in UTF-8 as the data file keeps them; none: all empty.
    // `more`: the optional sources' figures shown after the six, kept in the same string.
    SiteItem(const QString &caption, const std::array<QByteArrayView, 6> *figures, const QIcon &icon,
             qint64 siteId = 0, const std::vector<QByteArrayView> *more = nullptr);
    SiteItem(const SiteItem &other);
    // The optional figures after the six (UTF-8), for an item made without them: kept in
    // the same string, as if it had been made with them.
    void appendMore(const std::vector<QByteArrayView> &more);
    // The optional figures after the six, read from the texts the items of one fill share
    // (the site's from `slot` on) until one of them is written into the item, which then
    // keeps them as appendMore() does. A fill gives them to every item without copying a
    // text: the view asks only for the rows it shows.
    void shareMore(std::shared_ptr<const db::DayOptionalTexts> texts, quint32 slot);
    ~SiteItem() override;

    QVariant data(int column, int role) const override;
    void setData(int column, int role, const QVariant &value) override;
    QTreeWidgetItem *clone() const override;

    // The site's id in the data file (0 when not known).
    qint64 siteId() const { return m_siteId; }
    // Change marks of the figures (null: none). A figure written into the item
    // afterwards loses its mark, which belonged to the text it replaced.
    void setMarks(std::unique_ptr<ChangeMarks> marks);
    const ChangeMarks *marks() const { return m_marks.get(); }

    static void *operator new(std::size_t size);
    static void operator delete(void *p, std::size_t size);

private:
    QStringView textAt(int column) const;
    quint32 endOf(int column) const;

    QString m_texts;                      // the seven texts one after another
    std::array<quint32, kTexts> m_ends{}; // where each of them ends in m_texts
    std::unique_ptr<quint32[]> m_moreEnds; // where the optional figures after them end
    int m_more = 0;
    std::shared_ptr<const db::DayOptionalTexts> m_shared;
    quint32 m_sharedSlot = 0;
    void keepShared(); // the shared texts copied into the item's own
    QIcon m_icon;
    qint64 m_siteId;
    std::unique_ptr<ChangeMarks> m_marks;
};

} // namespace korvalis
