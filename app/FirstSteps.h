#pragma once
// What a new user is told without asking: a grey line in the middle of the empty list on how
// to fill it, and, after a run in which not one of the six figures was read, where figures
// that answer today are turned on ("Источники…"), until the user says not to.
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QTreeWidget;
class QWidget;

namespace korvalis {

class SettingsStore;
namespace collect {
struct RunTally;
}

inline const QString kEmptyListGuidance =
    QStringLiteral("Добавьте сайт кнопкой «Добавить сайт» или импортируйте список из меню (правая кнопка мыши)");
inline const QString kSourcesSuggestion =
    QStringLiteral("Ни один из шести показателей сегодня не получен: сервисы не ответили или ограничили "
                   "доступ.\n\nВ окне «Источники…» можно включить источники, которые отвечают сегодня: "
                   "списки Tranco и Majestic, Open PageRank, Вебмастер, Search API.");

class FirstSteps : public QObject {
public:
    // openSources: what "Источники…" does; store: the settings, where "not again" is kept.
    FirstSteps(QTreeWidget *list, QWidget *window, std::function<SettingsStore &()> store,
               std::function<void()> openSources);

    // A run of the window ended; completed: not stopped by the user.
    void runEnded(const collect::RunTally &tally, bool completed);
    QLabel *guidance() const { return m_guidance; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeGuidance();
    void suggestSources();

    QTreeWidget *m_list;
    // Kept apart: while the list is taken down its viewport still gets events, and the list
    // is no longer a scroll area to ask for it.
    QPointer<QWidget> m_viewport;
    QWidget *m_window;
    std::function<SettingsStore &()> m_store;
    std::function<void()> m_openSources;
    QPointer<QLabel> m_guidance; // the viewport's child, gone before this
    bool m_suggested = false; // this session
};

} // namespace korvalis
