// The charts' module, loaded with the first chart made.
#include "collect/Modules.h"
#include "history/FigureChart.h"

namespace korvalis {

namespace {
constexpr const char *kModule = "libkorvalis_charts.so";
}

FigureChart *makeFigureChart(const QString &title, bool reverse, FigureChart::TipText tip, QWidget *parent)
{
    using Make = FigureChart *(*)(const QString &, bool, FigureChart::TipText, QWidget *);
    // A failed load is tried again by the next window.
    static Make make = nullptr;
    if (!make)
        make = reinterpret_cast<Make>(moduleFunction(openModule(kModule), kModule, "korvalis_figure_chart"));
    return make(title, reverse, tip, parent);
}

} // namespace korvalis
