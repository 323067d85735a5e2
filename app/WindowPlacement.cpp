/*
 * Restores and stores the main window's placement in the settings store. A nonzero stored state
 * maximises the window and ends there. Otherwise the width and the height are applied one after
 * the other, each raised to its minimum, and the window is centred. Storing writes the maximised
 * flag alone, or zero together with the normal size.
 */
#include "app/WindowPlacement.h"

#include "base/SettingsStore.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace korvalis {

namespace {
const QString kSection = QStringLiteral("Korvalis");
}

void restorePlacement(QWidget *window, const SettingsStore &store, bool &sized)
{
    // Any nonzero state maximises, not only 1; the stored size is then never read and `sized` is
    // left as it was.
    if (store.readInteger(kSection, QStringLiteral("windowState"), 0) != 0) {
        window->setWindowState(Qt::WindowMaximized);
        return;
    }
    const int w = store.readInteger(kSection, QStringLiteral("Width"), kDefaultWidth);
    // The width goes first, keeping the current height: a stored 500 becomes 600.
    window->resize(std::max(w, kMinWidth), window->height());
    sized = true;
    const int h = store.readInteger(kSection, QStringLiteral("Height"), kDefaultHeight);
    window->resize(window->width(), std::max(h, kMinHeight));
    centre(window);
}

void storePlacement(const QWidget *window, SettingsStore &s)
{
    if (window->windowState() & Qt::WindowMaximized) {
        s.writeInteger(kSection, QStringLiteral("windowState"), 1);
        return;
    }
    // Minimised from the normal state still counts as normal, with the size it had.
    const QRect normal = (window->windowState() & Qt::WindowMinimized) ? window->normalGeometry() : window->geometry();
    s.writeInteger(kSection, QStringLiteral("windowState"), 0);
    s.writeInteger(kSection, QStringLiteral("Width"), normal.width());
    s.writeInteger(kSection, QStringLiteral("Height"), normal.height());
}

void centre(QWidget *window)
{
    // Moving a window drops its maximised state, so only the normal one is centred.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        window->move(screen->availableGeometry().center() - window->rect().center());
}

} // namespace korvalis
