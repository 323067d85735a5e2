#include "app/SiteItem.h"

#include "app/ChangeMarks.h"
#include "db/OptionalFigures.h"

#include <QStringDecoder>

#include <algorithm>
#include <cstddef>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#endif

namespace korvalis {

namespace {

// Memory for the site items, handed out from blocks one slot after another. The view
// reads every item each time it lays the list out again, which it does at every event
// processing during a fill; items spread over the heap among the texts and query results
// made with them cost a cache and TLB miss each, which at 100,000 sites took more time than
// everything else in the fill. Slots are reused, never given back (the most items ever
// listed at once stay reserved); the sanitizer build still sees a freed item used.
class SiteItemSlots {
public:
    static void *take(std::size_t size)
    {
        SiteItemSlots &s = instance();
        if (!s.m_free)
            s.grow(size);
        Slot *slot = s.m_free;
        unpoison(slot, size);
        s.m_free = slot->next;
        return slot;
    }
    static void give(void *p, std::size_t size)
    {
        SiteItemSlots &s = instance();
        auto *slot = static_cast<Slot *>(p);
        slot->next = s.m_free;
        s.m_free = slot;
        poison(slot, size);
    }

private:
    struct Slot {
        Slot *next;
    };
    static constexpr std::size_t kSlotsPerBlock = 1024;

    static SiteItemSlots &instance()
    {
        // Never destroyed: an item deleted after the end of main still has its slot.
        static SiteItemSlots *slots = new SiteItemSlots;
        return *slots;
    }
    void grow(std::size_t size)
    {
        auto *block = static_cast<char *>(::operator new(size * kSlotsPerBlock));
        m_blocks.push_back(block);
        // Linked from the end, so the slots go out in address order.
        for (std::size_t i = kSlotsPerBlock; i-- > 0;) {
            auto *slot = reinterpret_cast<Slot *>(block + i * size);
            slot->next = m_free;
            m_free = slot;
        }
        for (std::size_t i = 0; i < kSlotsPerBlock; ++i)
            poison(block + i * size, size);
    }
    static void poison(void *p, std::size_t size)
    {
#ifdef __SANITIZE_ADDRESS__
        // The link stays readable; the rest of a free slot is off limits.
        ASAN_POISON_MEMORY_REGION(static_cast<char *>(p) + sizeof(Slot), size - sizeof(Slot));
#else
        (void)p;
        (void)size;
#endif
    }
    static void unpoison(void *p, std::size_t size)
    {
#ifdef __SANITIZE_ADDRESS__
        ASAN_UNPOISON_MEMORY_REGION(p, size);
#else
        (void)p;
        (void)size;
#endif
    }

    Slot *m_free = nullptr;
    std::vector<char *> m_blocks;
};

} // namespace

SiteItem::SiteItem(const QStringList &texts, const QIcon &icon, qint64 siteId)
    : QTreeWidgetItem(QTreeWidgetItem::UserType)
    , m_icon(icon)
    , m_siteId(siteId)
{
    // A site never has sub-items. Said so, the view skips asking whether the item is
    // expanded (a hash look-up per item) each time it lays out the whole list again.
    setFlags(flags() | Qt::ItemNeverHasChildren);
    qsizetype size = 0;
    for (int k = 0; k < kTexts && k < texts.size(); ++k)
        size += texts.at(k).size();
    m_texts.reserve(size);
    for (int k = 0; k < kTexts; ++k) {
        if (k < texts.size())
            m_texts.append(texts.at(k));
        m_ends[size_t(k)] = quint32(m_texts.size());
    }
}

SiteItem::SiteItem(const QString &caption, const std::array<QByteArrayView, 6> *figures, const QIcon &icon,
                   qint64 siteId, const std::vector<QByteArrayView> *more)
    : QTreeWidgetItem(QTreeWidgetItem::UserType)
    , m_icon(icon)
    , m_siteId(siteId)
{
    setFlags(flags() | Qt::ItemNeverHasChildren);
    qsizetype bytes = 0;
    if (figures)
        for (const QByteArrayView &f : *figures)
            bytes += f.size();
    if (more)
        for (const QByteArrayView &f : *more)
            bytes += f.size();
    // UTF-8 never has fewer bytes than UTF-16 has code units: decoded straight into place.
    m_texts = QString(caption.size() + bytes, Qt::Uninitialized);
    QChar *out = m_texts.data();
    std::copy(caption.constData(), caption.constData() + caption.size(), out);
    out += caption.size();
    m_ends[0] = quint32(caption.size());
    // Each figure on its own, as QString::fromUtf8 decodes it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    for (int k = 0; k < 6; ++k) {
        if (figures)
            out = decoder.appendToBuffer(out, (*figures)[size_t(k)]);
        m_ends[size_t(k) + 1] = quint32(out - m_texts.constData());
    }
    if (more && !more->empty()) {
        m_more = int(more->size());
        m_moreEnds = std::make_unique<quint32[]>(size_t(m_more));
        for (int k = 0; k < m_more; ++k) {
            out = decoder.appendToBuffer(out, (*more)[size_t(k)]);
            m_moreEnds[size_t(k)] = quint32(out - m_texts.constData());
        }
    }
    m_texts.truncate(m_more > 0 ? m_moreEnds[size_t(m_more) - 1] : m_ends[kTexts - 1]);
}

SiteItem::SiteItem(const SiteItem &other)
    : QTreeWidgetItem(other)
    , m_texts(other.m_texts)
    , m_ends(other.m_ends)
    , m_moreEnds(other.m_more > 0 ? std::make_unique<quint32[]>(size_t(other.m_more)) : nullptr)
    , m_more(other.m_more)
    , m_shared(other.m_shared)
    , m_sharedSlot(other.m_sharedSlot)
    , m_icon(other.m_icon)
    , m_siteId(other.m_siteId)
    , m_marks(other.m_marks ? std::make_unique<ChangeMarks>(*other.m_marks) : nullptr)
{
    std::copy(other.m_moreEnds.get(), other.m_moreEnds.get() + m_more, m_moreEnds.get());
}

SiteItem::~SiteItem() = default;

void SiteItem::shareMore(std::shared_ptr<const db::DayOptionalTexts> texts, quint32 slot)
{
    if (m_more > 0) {
        std::vector<QByteArrayView> more;
        for (int k = 0; texts && k < texts->keyCount(); ++k)
            more.push_back(texts->text(slot, k));
        appendMore(more);
        return;
    }
    m_shared = std::move(texts);
    m_sharedSlot = slot;
    if (treeWidget())
        emitDataChanged();
}

void SiteItem::keepShared()
{
    if (!m_shared)
        return;
    const std::shared_ptr<const db::DayOptionalTexts> shared = std::move(m_shared);
    std::vector<QByteArrayView> more;
    for (int k = 0; k < shared->keyCount(); ++k)
        more.push_back(shared->text(m_sharedSlot, k));
    appendMore(more);
}

void SiteItem::appendMore(const std::vector<QByteArrayView> &more)
{
    m_shared.reset();
    if (m_more > 0) {
        for (int k = 0; k < int(more.size()); ++k)
            setText(kTexts + k, QString::fromUtf8(more[size_t(k)]));
        return;
    }
    if (more.empty())
        return;
    qsizetype bytes = 0;
    for (const QByteArrayView &f : more)
        bytes += f.size();
    const qsizetype at = m_ends[kTexts - 1];
    m_texts.resize(at + bytes);
    QChar *out = m_texts.data() + at;
    m_more = int(more.size());
    m_moreEnds = std::make_unique<quint32[]>(size_t(m_more));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    for (int k = 0; k < m_more; ++k) {
        out = decoder.appendToBuffer(out, more[size_t(k)]);
        m_moreEnds[size_t(k)] = quint32(out - m_texts.constData());
    }
    m_texts.truncate(m_moreEnds[size_t(m_more) - 1]);
    if (treeWidget())
        emitDataChanged();
}

quint32 SiteItem::endOf(int column) const
{
    return column < kTexts ? m_ends[size_t(column)] : m_moreEnds[size_t(column - kTexts)];
}

QStringView SiteItem::textAt(int column) const
{
    const quint32 begin = column == 0 ? 0 : endOf(column - 1);
    return QStringView(m_texts).mid(begin, endOf(column) - begin);
}

void SiteItem::setMarks(std::unique_ptr<ChangeMarks> marks)
{
    m_marks = std::move(marks);
    if (QTreeWidget *view = treeWidget())
        view->viewport()->update();
}

QVariant SiteItem::data(int column, int role) const
{
    if (m_marks && column > 0 && (role == kChangeMarkRole || role == Qt::ToolTipRole)) {
        if (role == kChangeMarkRole)
            return int(m_marks->kind(column - 1));
        const QString tip = m_marks->toolTip(column - 1);
        if (!tip.isEmpty())
            return tip;
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (column >= 0 && column < kTexts + m_more)
            return textAt(column).toString();
        if (m_shared && column >= kTexts && column - kTexts < m_shared->keyCount())
            return QString::fromUtf8(m_shared->text(m_sharedSlot, column - kTexts));
        break;
    case Qt::DecorationRole:
    case Qt::TextAlignmentRole: {
        const QVariant stored = QTreeWidgetItem::data(column, role);
        if (stored.isValid())
            return stored;
        if (role == Qt::DecorationRole && column == 0)
            return m_icon;
        if (role == Qt::TextAlignmentRole && column > 0)
            return QVariant(int(Qt::AlignCenter));
        return stored;
    }
    default:
        break;
    }
    return QTreeWidgetItem::data(column, role);
}

void SiteItem::setData(int column, int role, const QVariant &value)
{
    if (m_shared && column >= kTexts && (role == Qt::DisplayRole || role == Qt::EditRole))
        keepShared();
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || column < 0 || column >= kTexts + m_more) {
        QTreeWidgetItem::setData(column, role, value);
        return;
    }
    // A figure written into the item loses its mark: it belonged to the text replaced.
    bool changed = false;
    if (m_marks && column > 0) {
        const size_t figure = size_t(column - 1);
        if (figure < m_marks->changes.size() && !(m_marks->changes[figure] == db::Change{})) {
            m_marks->changes[figure] = db::Change{};
            changed = true;
        }
        const size_t optional = figure - m_marks->changes.size();
        if (figure >= m_marks->changes.size() && optional < m_marks->optionalChanges.size()
            && !(m_marks->optionalChanges[optional] == db::Change{})) {
            m_marks->optionalChanges[optional] = db::Change{};
            changed = true;
        }
    }
    const QString text = value.toString();
    const QStringView old = textAt(column);
    if (old != text) {
        const quint32 begin = column == 0 ? 0 : endOf(column - 1);
        m_texts.replace(qsizetype(begin), old.size(), text);
        const qint64 shift = qint64(text.size()) - old.size();
        for (int k = column; k < kTexts; ++k)
            m_ends[size_t(k)] = quint32(qint64(m_ends[size_t(k)]) + shift);
        for (int k = std::max(column - kTexts, 0); k < m_more; ++k)
            m_moreEnds[size_t(k)] = quint32(qint64(m_moreEnds[size_t(k)]) + shift);
        changed = true;
    }
    if (changed)
        emitDataChanged();
}

QTreeWidgetItem *SiteItem::clone() const
{
    return new SiteItem(*this);
}

void *SiteItem::operator new(std::size_t size)
{
    // A class derived from this one would not fit the slots.
    return size == sizeof(SiteItem) ? SiteItemSlots::take(size) : ::operator new(size);
}

void SiteItem::operator delete(void *p, std::size_t size)
{
    if (size == sizeof(SiteItem))
        SiteItemSlots::give(p, size);
    else
        ::operator delete(p);
}

} // namespace korvalis
