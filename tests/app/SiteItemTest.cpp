// The list's site item: its texts as the fill gives them (UTF-8 from the data file, decoded
// as QString::fromUtf8 decodes it), texts set later, and the other values an item keeps.
#include "app/SiteItem.h"

#include <QSignalSpy>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <array>

using korvalis::SiteItem;

namespace {

QStringList textsOf(const QTreeWidgetItem &item)
{
    QStringList texts;
    for (int k = 0; k < SiteItem::kTexts; ++k)
        texts << item.text(k);
    return texts;
}

TEST(SiteItem, FiguresFromTheDataFileReadAsDecodedText)
{
    // Each entry hits one decoding edge. The NUL entry passes its length of 3 explicitly, so the
    // bytes after the NUL are kept. The expected texts come from QString::fromUtf8 itself, so the
    // item must match whatever it makes of a BOM, bad bytes or a cut sequence.
    const std::array<QByteArray, 6> bytes = {
        QByteArray(""),
        QByteArray("\xEF\xBB\xBF" "5"),        // a byte-order mark in front
        QByteArray("\xff\xfe" "x\xd0"),        // not UTF-8, and a sequence cut short
        QByteArray("т\xd0\x98\xd0\xa6 \xf0\x9f\x98\x80"), // Cyrillic and a character beyond 16 bits
        QByteArray("a\0b", 3),                 // a NUL inside
        QByteArray("4.5"),
    };
    // The views point into bytes, which stays alive for the whole test, and the item is given a
    // pointer to this array.
    std::array<QByteArrayView, 6> views;
    for (size_t k = 0; k < 6; ++k)
        views[k] = bytes[k];
    const QString caption = QStringLiteral("http://сайт.рф/путь");
    SiteItem item(caption, &views, QIcon());
    QStringList expected{caption};
    for (const QByteArray &b : bytes)
        expected << QString::fromUtf8(b);
    EXPECT_EQ(textsOf(item), expected);
    // Column kTexts is one past the last text, so the item has no display data there at all, not
    // even an empty string.
    EXPECT_FALSE(item.data(SiteItem::kTexts, Qt::DisplayRole).isValid()) << "no eighth text";

    // With a null views pointer, all six figure columns read as empty strings beside the caption.
    SiteItem empty(caption, nullptr, QIcon());
    EXPECT_EQ(textsOf(empty), (QStringList{caption, "", "", "", "", "", ""}));
    // A list shorter than seven fills only its own columns, and the rest up to kTexts read empty.
    SiteItem fromList(QStringList{caption, "1", "2"}, QIcon());
    EXPECT_EQ(textsOf(fromList), (QStringList{caption, "1", "2", "", "", "", ""}));
    // clone hands back a new item that the caller owns, which the unique_ptr deletes; the copy
    // reads the same seven decoded texts.
    EXPECT_EQ(textsOf(*std::unique_ptr<QTreeWidgetItem>(item.clone())), expected);
}

TEST(SiteItem, ATextSetLaterReplacesItsPartAndTheViewHearsOfIt)
{
    QTreeWidget view;
    view.setColumnCount(SiteItem::kTexts);
    auto *item = new SiteItem(QStringList{"http://a.ru", "10", "2", "300", "4000", "5", "6.5"}, QIcon());
    view.addTopLevelItem(item);
    // Counts itemChanged emissions: one is expected for each setText that actually changes a text.
    QSignalSpy changed(&view, &QTreeWidget::itemChanged);

    struct Step {
        int column;
        QString text;
        QStringList after;
    };
    // Each step lists the whole row afterwards, so a length change in one column ("10" to
    // "123456789") is checked not to disturb its neighbours. Column 6 is emptied and then
    // refilled, and the caption in column 0 is replaced too.
    const std::vector<Step> steps = {
        {3, "?", {"http://a.ru", "10", "2", "?", "4000", "5", "6.5"}},
        {1, "123456789", {"http://a.ru", "123456789", "2", "?", "4000", "5", "6.5"}},
        {6, "", {"http://a.ru", "123456789", "2", "?", "4000", "5", ""}},
        {0, "http://b.ru/", {"http://b.ru/", "123456789", "2", "?", "4000", "5", ""}},
        {6, "7", {"http://b.ru/", "123456789", "2", "?", "4000", "5", "7"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.column);
        item->setText(s.column, s.text);
        EXPECT_EQ(textsOf(*item), s.after);
    }
    // Five steps and five signals, because each new text differs from the one it replaced.
    EXPECT_EQ(changed.count(), int(steps.size()));
    // Column 2 already holds "2", so this call must emit nothing.
    item->setText(2, QStringLiteral("2"));
    EXPECT_EQ(changed.count(), int(steps.size())) << "the same text again is no change";
    // The model reads through the item's data, so it sees the longer text set in step two.
    EXPECT_EQ(view.model()->data(view.model()->index(0, 1)).toString(), QStringLiteral("123456789"));
}

TEST(SiteItem, OtherValuesAreKeptAsAnItemKeepsThem)
{
    // A 16 by 16 pixmap makes a non-null icon, whose cacheKey identifies it when read back from
    // column 0.
    QIcon globe(QPixmap(16, 16));
    SiteItem item(QStringList{"http://a.ru", "1"}, globe);
    EXPECT_EQ(item.data(0, Qt::DecorationRole).value<QIcon>().cacheKey(), globe.cacheKey());
    EXPECT_FALSE(item.data(1, Qt::DecorationRole).isValid());
    // Figure columns are centred by default, while the caption column has no alignment at all.
    EXPECT_EQ(item.data(1, Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    EXPECT_FALSE(item.data(0, Qt::TextAlignmentRole).isValid());

    item.setTextAlignment(1, Qt::AlignRight);
    item.setForeground(2, QBrush(Qt::red));
    item.setToolTip(0, QStringLiteral("подсказка"));
    // An alignment set explicitly takes precedence over the default centring.
    EXPECT_EQ(item.data(1, Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight)) << "a value set comes first";
    EXPECT_EQ(item.foreground(2).color(), QColor(Qt::red));
    EXPECT_EQ(item.toolTip(0), QStringLiteral("подсказка"));
    EXPECT_EQ(item.text(1), QStringLiteral("1"));
    EXPECT_TRUE(item.flags() & Qt::ItemNeverHasChildren);
}

} // namespace

// The optional sources' figures after the six live in the item's one string too: each set
// later replaces its own part only, whichever part before or after it changes length.
TEST(SiteItem, OptionalFiguresAfterTheSixKeepTheirPlaces)
{
    // The empty third figure puts a zero-length part between two others.
    const std::array<QByteArray, 6> six = {"1", "22", "", "4444", "5", "6"};
    std::array<QByteArrayView, 6> views;
    for (size_t k = 0; k < 6; ++k)
        views[k] = six[k];
    // Three optional figures: the middle one is empty and the last is a two-byte Cyrillic pair.
    const std::vector<QByteArray> optional = {"17", "", "\xd0\x98\xd0\xa6"};
    std::vector<QByteArrayView> more(optional.begin(), optional.end());
    // Made with them, or made without and given them afterwards (as the fill does while it
    // reads them on a thread): the same item.
    for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "given afterwards" : "made with them");
    SiteItem item(QStringLiteral("http://a.ru"), &views, QIcon(), 5, later ? nullptr : &more);
    // Given afterwards through appendMore, the result must equal passing them to the constructor.
    if (later)
        item.appendMore(more);
    // Reads eleven columns: the caption, six figures, three optional figures and one column past
    // them all.
    auto all = [&] {
        QStringList texts;
        for (int c = 0; c < 11; ++c)
            texts << item.text(c);
        return texts;
    };
    // Column 10 lies past every text the item was given, so it reads empty.
    QStringList expected{"http://a.ru", "1", "22", "", "4444", "5", "6", "17", "", QStringLiteral("ИЦ"), ""};
    EXPECT_EQ(all(), expected) << "a column past the item's texts is empty";

    struct Change {
        int column;
        QString text;
    };
    // The changes lengthen an empty part (8), empty a part (2) and shorten one (7). They also set
    // column 10, past the texts, which must then read back. expected is updated in place, so each
    // check covers the whole row.
    for (const Change &c : {Change{8, "a longer text"}, Change{2, ""}, Change{7, "1"}, Change{9, "x"},
                            Change{6, "six six"}, Change{10, "beyond"}, Change{8, ""}}) {
        item.setText(c.column, c.text);
        expected[c.column] = c.text;
        EXPECT_EQ(all(), expected) << "after column " << c.column;
    }
    // The clone carries the optional figures and every later change.
    std::unique_ptr<QTreeWidgetItem> copy(item.clone());
    for (int col = 0; col < 11; ++col)
        EXPECT_EQ(copy->text(col), expected[col]) << col;
    }
}

TEST(SiteItem, OptionalFiguresGivenToAnItemInAViewAreHeardOf)
{
    QTreeWidget view;
    // Nine columns: the caption, the six figures and the two optional ones appended below.
    view.setColumnCount(9);
    auto *item = new SiteItem(QStringList{QStringLiteral("http://b.ru"), QStringLiteral("3")}, QIcon(), 2);
    view.addTopLevelItem(item);
    // Spies on the model, because appendMore is checked to tell the view through dataChanged.
    QSignalSpy changed(view.model(), &QAbstractItemModel::dataChanged);
    const std::vector<QByteArray> optional = {"5", "\xd0\xaf"};
    item->appendMore(std::vector<QByteArrayView>(optional.begin(), optional.end()));
    // One dataChanged for the whole batch, not one per appended figure.
    EXPECT_EQ(changed.size(), 1);
    // The figures before the optional ones are left as they were.
    EXPECT_EQ(item->text(1), QStringLiteral("3"));
    EXPECT_EQ(item->text(7), QStringLiteral("5"));
    EXPECT_EQ(item->text(8), QStringLiteral("Я"));
    // Given again: they replace the ones it has.
    const std::vector<QByteArray> again = {"6", ""};
    // A second call replaces the earlier optional figures; its empty byte string turns column 8
    // into an empty QString.
    item->appendMore(std::vector<QByteArrayView>(again.begin(), again.end()));
    EXPECT_EQ(item->text(7), QStringLiteral("6"));
    EXPECT_EQ(item->text(8), QString());
}
