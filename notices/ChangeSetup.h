#pragma once
// The question the notices and `korvalis-cli changes` ask of a day: the six and the figures
// of the optional sources turned on, each with its threshold as the settings hold it.
#include "db/DayChanges.h"

#include <QStringList>

class QSettings;

namespace korvalis::notices {

struct ChangeSetup {
    db::ChangeQuestion question;
    QStringList captions; // the six's, then the optional figures', in column order
    QStringList keys;     // the figures' keys in the same order
    std::vector<bool> smallerIsBetter;
};

ChangeSetup changeSetup(const QSettings &settings, const QDate &day, const QDate &against = QDate());

// "1 230 000", or the figure's text as stored where it is no plain number.
QString shownFigure(const QString &text);

} // namespace korvalis::notices
