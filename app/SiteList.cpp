#include "app/SiteList.h"

#include "app/ChangeMarks.h"
#include "app/FailureLook.h"
#include "app/SiteItem.h"
#include "collect/Sources.h"
#include "collect/sources/OptionalSources.h"
#include "db/DayChanges.h"
#include "db/SiteStatements.h"
#include "shell/EventPump.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <future>
#include <optional>
#include <stdexcept>
#include <unordered_map>

namespace korvalis {

namespace {
// The site column, then the six figures in their fixed order (captions from the metric set).
const QString kUrlCaption = QStringLiteral(" URL, адрес web сайта");
constexpr std::array<int, 7> kColumnWidths{140, 50, 30, 81, 100, 90, 62};
} // namespace

SiteListColumns setUpSiteList(QTreeWidget *list)
{
    SiteListColumns columns;
    list->setObjectName(QStringLiteral("ListView1"));
    list->setColumnCount(int(kColumnWidths.size()));
    QStringList captions{kUrlCaption};
    for (const QString &caption : collect::figureCaptions())
        captions << caption;
    list->setHeaderLabels(captions);
    // The figure columns as designed, or wider where their caption needs it; the site
    // column gives up as much (see the window's resize).
    for (int i = 0; i < int(kColumnWidths.size()); ++i) {
        if (i > 0)
            list->headerItem()->setTextAlignment(i, Qt::AlignCenter);
        const int width = i == 0 ? kColumnWidths[i] : std::max(kColumnWidths[i], list->header()->sectionSizeHint(i));
        list->setColumnWidth(i, width);
        columns.figuresGrowth += width - kColumnWidths[i];
    }
    columns.siteColumnMinimum = std::max(150, list->header()->sectionSizeHint(0));
    list->header()->setStretchLastSection(false);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setIconSize(QSize(16, 16));
    // Draws the change marks when they are on; without them every cell looks as before.
    list->setItemDelegate(new ChangeMarkDelegate(list));
    return columns;
}

QDate earliestPickableDay(db::Query &dayQuery, const QDate &today)
{
    const QDate earliest = db::earliestDay(dayQuery);
    const QDate lower = earliest.isValid() ? earliest : today;
    if (lower > today)
        throw std::runtime_error(
            QStringLiteral("Сохранённые данные относятся к дню %1, который позже сегодняшнего (%2): проверьте системные дату и время")
                .arg(lower.toString(QStringLiteral("dd.MM.yyyy")), today.toString(QStringLiteral("dd.MM.yyyy")))
                .toStdString());
    return lower;
}

namespace {

// The day's optional figures, read on a connection of their own on a thread while the fill
// reads the sites and the six figures: the day's long-form rows, four and more per site, take
// about as long as everything the fill does before its first item. Both read one state of
// the file: the thread takes its snapshot before the fill takes its own, and the fill's
// connection then tells whether anything was committed since just before the thread began;
// if so, the fill reads the figures itself.
class OptionalTextsAhead {
public:
    OptionalTextsAhead(const ListFill &fill, const QStringList &keys)
    {
        if (!fill.optionalConnection || keys.isEmpty())
            return;
        db::Connection *reader = fill.optionalConnection;
        m_versionBefore = fill.connection->dataVersion();
        std::promise<void> snapshotTaken;
        std::future<void> taken = snapshotTaken.get_future();
        try {
            m_texts = std::async(std::launch::async, [reader, day = fill.day, keys,
                                                      taken = std::move(snapshotTaken)]() mutable {
                std::optional<db::ReadTransaction> snapshot;
                try {
                    snapshot.emplace(*reader);
                    reader->takeSnapshot();
                } catch (...) {
                    taken.set_value();
                    throw;
                }
                taken.set_value();
                return db::DayOptionalTexts(*reader, day, keys);
            });
        } catch (const std::system_error &) {
            return; // no thread to be had: read in turn
        }
        taken.wait();
    }
    ~OptionalTextsAhead()
    {
        if (m_texts.valid())
            m_texts.wait();
    }
    OptionalTextsAhead(const OptionalTextsAhead &) = delete;
    OptionalTextsAhead &operator=(const OptionalTextsAhead &) = delete;

    // Inside the fill's read transaction, after its first read.
    db::DayOptionalTexts take(db::Connection &c, const QDate &day, const QStringList &keys)
    {
        if (keys.isEmpty())
            return db::DayOptionalTexts();
        if (!m_texts.valid())
            return db::DayOptionalTexts(c, day, keys);
        db::DayOptionalTexts texts = m_texts.get();
        if (c.dataVersion() == m_versionBefore)
            return texts;
        return db::DayOptionalTexts(c, day, keys);
    }

private:
    qint64 m_versionBefore = 0;
    std::future<db::DayOptionalTexts> m_texts;
};

// The marks of every site against one chosen day, read together before the fill: the six
// and the optional columns, each failed figure against the last day it was read.
std::unordered_map<qint64, std::unique_ptr<ChangeMarks>> marksAgainstDay(const ListFill &fill)
{
    db::ChangeQuestion question;
    question.day = fill.day;
    question.against = fill.against;
    for (const OptionalColumn &c : fill.optional)
        question.optional.push_back({c.key, c.figure->smallerIsBetter, {}});
    std::unordered_map<qint64, std::unique_ptr<ChangeMarks>> marks;
    for (const db::FigureMove &m : db::dayChanges(*fill.connection, question)) {
        std::unique_ptr<ChangeMarks> &site = marks[m.siteId];
        if (!site) {
            site = std::make_unique<ChangeMarks>();
            site->previousDay = fill.against;
        }
        if (m.figure < db::kFigureCount) {
            site->previousDays[size_t(m.figure)] = m.beforeDay;
            site->previous[size_t(m.figure)] = m.beforeValue;
            site->changes[size_t(m.figure)] = m.change;
        } else {
            site->optionalChanges.resize(fill.optional.size());
            site->optionalPrevious.resize(fill.optional.size());
            site->optionalPreviousDays.resize(fill.optional.size());
            site->optionalChanges[size_t(m.figure - db::kFigureCount)] = m.change;
            site->optionalPrevious[size_t(m.figure - db::kFigureCount)] = m.beforeValue;
            site->optionalPreviousDays[size_t(m.figure - db::kFigureCount)] = m.beforeDay;
        }
    }
    return marks;
}

} // namespace

bool fillSiteList(const ListFill &fill)
{
    QTreeWidget *list = fill.list;
    // Items made since the last event processing enter the view together, each batch at
    // least as big as the list already shown: the view lays the whole list out again after
    // every insertion, so a fill costs it a few passes over the list rather than one at every
    // event processing. Whatever ends the fill, the items made so far go into the view.
    QList<QTreeWidgetItem *> made;
    struct Deliver {
        QTreeWidget *view;
        QList<QTreeWidgetItem *> &items;
        void now()
        {
            view->addTopLevelItems(items);
            items.clear();
        }
        ~Deliver() { now(); }
    } deliver{list, made};
    QStringList optionalKeys;
    for (const OptionalColumn &c : fill.optional)
        optionalKeys << c.key;
    OptionalTextsAhead optionalAhead(fill, optionalKeys);
    // Against a chosen day the marks are read for all sites at once, and the figures as
    // without marks.
    const bool againstDay = fill.withMarks && fill.against.isValid();
    std::unordered_map<qint64, std::unique_ptr<ChangeMarks>> dayMarks;
    if (againstDay)
        dayMarks = marksAgainstDay(fill);
    const bool walkMarks = fill.withMarks && !againstDay;
    // All the fill's statements inside one read transaction: the engine checks the shared
    // file once, not once per site. It is ended while events are processed, since a
    // handler run then (a delete) would write inside it, and while items enter the view.
    db::ReadTransaction snapshot(*fill.connection);
    fill.sitesQuery->close();
    fill.connection->takeSnapshot();
    SitesRead readNow;
    SitesRead &read = fill.sitesRead ? *fill.sitesRead : readNow;
    const qint64 version = fill.connection->dataVersion();
    const qint64 changes = fill.connection->changesMade();
    if (!read.valid || read.generation != fill.connection->generation() || read.changes != changes
        || read.version != version) {
        read.valid = false;
        read.sites = db::allSites(*fill.sitesQuery);
        // A URL listed twice shows the figures the run stores for it, under its first site.
        read.figureIds = db::runSiteIds(read.sites);
        read.generation = fill.connection->generation();
        read.changes = changes;
        read.version = version;
        read.valid = true;
    }
    const std::vector<db::Site> &sites = read.sites;
    const std::vector<qint64> &figureIds = read.figureIds;
    list->clear();
    const QDate day = fill.day;
    std::unique_ptr<db::DayFigures> figures;
    std::optional<db::DayFiguresWithPrevious> marked;
    const QIcon &icon = fill.icon;
    // The day's failures, where the file keeps them: greyed when asked for, and left out
    // of the marks' comparisons.
    QHash<qint64, db::DayFailures> failures;
    if (fill.withFailures) {
        failures = db::failuresOfDay(*fill.connection, day);
    } else if (walkMarks) {
        // The marks need only which figures failed, not why.
        const QHash<qint64, int> failed = db::failedFiguresOfDay(*fill.connection, day);
        failures.reserve(failed.size());
        for (auto it = failed.cbegin(); it != failed.cend(); ++it) {
            db::DayFailures f;
            f.recorded = true;
            f.failed = it.value();
            failures.insert(it.key(), f);
        }
    }
    // Without the failures shown, the figures not asked still say so in their tooltips.
    const QHash<qint64, int> notAsked = fill.withFailures
        ? QHash<qint64, int>()
        : db::figuresOfDayWithCode(*fill.connection, day, collect::kNotAskedCode);
    // The earlier days the marks compare with, each with its failed figures read at once:
    // nearly every site's is the same day.
    struct EarlierDay {
        QDate day;
        QHash<qint64, int> failed;
    };
    QHash<QByteArray, EarlierDay> earlierDays;
    const EarlierDay *lastEarlier = nullptr;
    QByteArray lastEarlierText;
    auto earlierDay = [&](QByteArrayView stored) -> const EarlierDay & {
        if (!lastEarlier || stored != lastEarlierText) {
            lastEarlierText = stored.toByteArray();
            auto it = earlierDays.find(lastEarlierText);
            if (it == earlierDays.end()) {
                const QDate d = db::dayFromValue(db::Value(QString::fromUtf8(lastEarlierText)));
                it = earlierDays.insert(lastEarlierText, EarlierDay{d, db::failedFiguresOfDay(*fill.connection, d)});
            }
            lastEarlier = &*it;
        }
        return *lastEarlier;
    };
    // The optional figures of the day, read only when a source is on. Every item then keeps
    // one text per optional column (empty where the site has none), after the six. They are
    // read on a thread meanwhile: the items made get them (shared, not copied), their
    // greying and their marks together, before they enter the view.
    std::shared_ptr<const db::DayOptionalTexts> optional;
    std::optional<OptionalMarks> optionalMarks;
    if (!fill.optional.empty() && walkMarks)
        optionalMarks.emplace(*fill.connection, fill.optional);
    struct WithoutOptional {
        SiteItem *item;
        qint64 id;
        QDate previousDay; // the site's stored day before, for the marks
    };
    std::vector<WithoutOptional> pending;
    auto completeOptional = [&] {
        if (pending.empty())
            return;
        if (!optional)
            optional = std::make_shared<const db::DayOptionalTexts>(optionalAhead.take(*fill.connection, day, optionalKeys));
        for (const WithoutOptional &p : pending) {
            const qint64 slot = optional->slotOf(p.id);
            if (slot < 0)
                continue;
            p.item->shareMore(optional, quint32(slot));
            if (fill.withFailures)
                for (const db::DayOptionalTexts::Failed &f : optional->failures(p.id))
                    showOptionalFailure(p.item, f.key, f.code, f.detail);
            if (optionalMarks) {
                const db::OptionalDay today = optional->day(p.id, optionalKeys);
                optionalMarks->mark(p.item, p.id, p.previousDay, &today);
            }
        }
        pending.clear();
    };
    for (std::size_t k = 0; k < sites.size(); ++k) {
        const db::Site &site = sites[k];
        // The item's site, for its history too, is the one its figures are stored under.
        const qint64 id = figureIds[k];
        SiteItem *item = nullptr;
        // The marks of a day kept with its failures are made by the read itself, unless a
        // figure failed on either day: then the site's earlier days are walked (below).
        bool marksKnowFailures = false;
        QDate previousDayOfSite; // the site's stored day before, for the optional figures' marks
        try {
            // The item is made complete before it enters the view: a text set on an item
            // in the view is a change the view hears of and handles.
            if (walkMarks) {
                // The day's figures with the site's previous stored day, for the marks.
                if (!marked)
                    marked.emplace(*fill.connection, day);
                const bool read = marked->read(id, [&](const db::DayFigures::Texts *f, QByteArrayView previousDay,
                                                       const db::DayFigures::Texts *previous) {
                    item = new SiteItem(site.url, f, icon, id);
                    const auto kept = failures.constFind(id);
                    if (kept == failures.constEnd()) {
                        if (f && previous)
                            item->setMarks(changeMarks(*f, previousDay, *previous));
                    } else if (f && previous) {
                        const EarlierDay &earlier = earlierDay(previousDay);
                        db::DayFailures earlierFailures;
                        if (const auto failed = earlier.failed.constFind(id); failed != earlier.failed.constEnd()) {
                            earlierFailures.recorded = true;
                            earlierFailures.failed = *failed;
                        }
                        std::unique_ptr<ChangeMarks> marks;
                        marksKnowFailures = changeMarksKeepingFailures(*f, *kept, earlier.day, *previous,
                                                                       earlierFailures, marks);
                        item->setMarks(std::move(marks));
                    } else {
                        marksKnowFailures = true; // no earlier day to compare with
                    }
                    if (previous && !fill.optional.empty())
                        previousDayOfSite = db::dayFromValue(db::Value(QString::fromUtf8(previousDay)));
                });
                if (!read) {
                    // The day stored twice for the site: read as the per-site statements read it.
                    SiteDay both = readSiteDay(*fill.dayQuery, id, day, true);
                    QStringList texts;
                    texts.reserve(7);
                    texts.append(site.url);
                    for (int i = 0; i < 6; ++i)
                        texts.append(both.figures ? both.figures->value(i) : QString());
                    item = new SiteItem(texts, icon, id);
                    item->setMarks(std::move(both.marks));
                }
            } else {
                if (!figures) {
                    // The start's figures, read while the window was built, where they are the day's.
                    if (fill.figuresAhead && *fill.figuresAhead && (*fill.figuresAhead)->isOf(day))
                        figures = std::move(*fill.figuresAhead);
                    else
                        figures = std::make_unique<db::DayFigures>(*fill.connection, day);
                }
                if (!figures->read(id, [&](const db::DayFigures::Texts &f) { item = new SiteItem(site.url, &f, icon, id); }))
                    item = new SiteItem(site.url, nullptr, icon, id);
                if (againstDay)
                    if (const auto marks = dayMarks.find(id); marks != dayMarks.end() && marks->second)
                        item->setMarks(std::make_unique<ChangeMarks>(*marks->second));
            }
        } catch (...) {
            // The fill stops here; the site's item stays with its caption only.
            made.append(new SiteItem(QStringList{site.url}, icon, id));
            throw;
        }
        if (!failures.isEmpty()) {
            const auto found = failures.constFind(id);
            if (found != failures.constEnd()) {
                if (walkMarks && !marksKnowFailures) {
                    QStringList texts;
                    for (int k = 1; k <= 6; ++k)
                        texts << item->text(k);
                    item->setMarks(changeMarksKeepingFailures(*fill.connection, id, day, texts, *found));
                }
                if (fill.withFailures)
                    showFailures(item, *found);
            }
        }
        if (!notAsked.isEmpty())
            if (const auto found = notAsked.constFind(id); found != notAsked.constEnd())
                showNotAsked(item, *found);
        if (!fill.optional.empty())
            pending.push_back({item, id, previousDayOfSite});
        made.append(item);
        if (EventPump::due()) {
            completeOptional();
            snapshot.end();
            if (made.size() >= list->topLevelItemCount())
                deliver.now();
            EventPump::pumpNow();
            if (fill.restartRequested())
                return false;
            snapshot.begin();
        }
    }
    completeOptional();
    snapshot.end();
    deliver.now();
    return true;
}

} // namespace korvalis
