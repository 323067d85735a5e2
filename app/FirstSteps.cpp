/*
 * Shows a centred, word-wrapped guidance label over the list's viewport whenever the list has no
 * top-level items, and offers a sources prompt once per session after a completed run that read
 * nothing. placeGuidance shows or hides the label and centres it. It runs at construction, on row
 * inserts, removals and model resets, and on viewport resize or show. runEnded only marks the
 * session and queues suggestSources on a zero timer. suggestSources then checks and writes the
 * stored "not again" setting before calling openSources.
 */
#include "app/FirstSteps.h"

#include "base/SettingsStore.h"
#include "collect/CollectionRun.h"
#include "shell/ErrorHandling.h"
#include "shell/ExplanationText.h"

#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>

namespace korvalis {

namespace {
const QString kSection = QStringLiteral("Korvalis");
// A nonzero integer under this key in kSection means the user asked not to see the sources prompt
// again; missing reads as 0.
const QString kNotAgain = QStringLiteral("SourcesSuggestionOff");
} // namespace

FirstSteps::FirstSteps(QTreeWidget *list, QWidget *window, std::function<SettingsStore &()> store,
                       std::function<void()> openSources)
    : QObject(window)
    , m_list(list)
    , m_viewport(list->viewport())
    , m_window(window)
    , m_store(std::move(store))
    , m_openSources(std::move(openSources))
{
    // A child of the viewport, so its geometry is in viewport coordinates and it is destroyed with
    // the viewport, which is why m_guidance is a QPointer.
    m_guidance = new QLabel(kEmptyListGuidance, list->viewport());
    m_guidance->setObjectName(QStringLiteral("EmptyListGuidance"));
    m_guidance->setAlignment(Qt::AlignCenter);
    m_guidance->setWordWrap(true);
    m_guidance->setAttribute(Qt::WA_TransparentForMouseEvents); // the list's menu stays under it
    m_guidance->setPalette(explanationPalette(list->viewport()->palette(), QPalette::Base));
    m_guidance->setForegroundRole(QPalette::WindowText);
    // Resize and Show of the viewport reach eventFilter, which re-centres the label.
    list->viewport()->installEventFilter(this);
    QAbstractItemModel *model = list->model();
    // Through the label: the list's own end resets its model after the label has gone.
    for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(model, signal, m_guidance, [this] { placeGuidance(); });
    connect(model, &QAbstractItemModel::modelReset, m_guidance, [this] { placeGuidance(); });
    // The list may already hold items when this object is made, so the label's visibility is set
    // once now.
    placeGuidance();
}

void FirstSteps::placeGuidance()
{
    // Either QPointer is null once the label or viewport is destroyed while the list is torn down;
    // nothing is placed then.
    if (!m_guidance || !m_viewport)
        return;
    const bool empty = m_list->topLevelItemCount() == 0;
    m_guidance->setVisible(empty);
    if (!empty)
        return;
    // The label keeps 16 px from each side. Example: a 400×300 viewport gives room x 16, width
    // 368, centre y 149; if heightForWidth(368) is 40, the label goes to y 129.
    const QRect room = m_viewport->rect().adjusted(16, 0, -16, 0);
    const int height = m_guidance->heightForWidth(room.width());
    m_guidance->setGeometry(room.x(), room.center().y() - height / 2, room.width(), height);
}

bool FirstSteps::eventFilter(QObject *watched, QEvent *event)
{
    // Only the viewport's resize and show matter; other objects and events pass through untouched.
    if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && watched == m_viewport)
        placeGuidance();
    // Returns the base result, so no event is ever consumed here.
    return QObject::eventFilter(watched, event);
}

void FirstSteps::runEnded(const collect::RunTally &tally, bool completed)
{
    // Nothing happens for a run stopped by the user, a run that read any figure, or a second such
    // run in the same session.
    if (!completed || !tally.nothingRead() || m_suggested)
        return;
    // Set before queuing, so another run ending before the timer fires cannot queue a second
    // prompt.
    m_suggested = true;
    // After the run has let go of the window: the dialog it may open refills the list.
    QTimer::singleShot(0, m_window, guarded(m_window, [this] { suggestSources(); }));
}

void FirstSteps::suggestSources()
{
    // Checked when the prompt is due rather than at runEnded, so a choice saved meanwhile still
    // counts.
    if (m_store().readInteger(kSection, kNotAgain, 0) != 0)
        return;
    bool notAgain = false;
    const bool take = messages().suggest(m_window, m_window->windowTitle(), kSourcesSuggestion,
                                         QStringLiteral("Источники…"), notAgain);
    // Stored even when the user declines, so the choice outlives the session independently of
    // opening the sources.
    if (notAgain)
        m_store().writeInteger(kSection, kNotAgain, 1);
    if (take)
        m_openSources();
}

} // namespace korvalis
