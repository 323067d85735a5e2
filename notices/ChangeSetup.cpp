/*
 * Builds the change question for a day and the column data that goes with it: the six fixed
 * figures first, then each figure of every enabled optional source, so captions, keys and
 * smallerIsBetter stay aligned index by index.
 */
#include "notices/ChangeSetup.h"

#include "collect/Sources.h"
#include "collect/sources/OptionalSources.h"
#include "collect/sources/SourceSettings.h"

#include <QSettings>

namespace korvalis::notices {

ChangeSetup changeSetup(const QSettings &settings, const QDate &day, const QDate &against)
{
    ChangeSetup s;
    s.question.day = day;
    s.question.against = against;
    s.question.thresholds = db::storedThresholds(settings);
    for (int k = 0; k < db::kFigureCount; ++k) {
        s.captions << collect::figureCaptions()[size_t(k)];
        s.keys << db::figureKey(db::Figure(k));
        s.smallerIsBetter.push_back(db::smallerIsBetter(db::Figure(k)));
    }
    // Optional figures follow the six in source order, then figure order; each reads its own
    // threshold by key.
    for (const collect::OptionalSource *source : collect::enabledSources(settings))
        for (const collect::OptionalFigure &f : source->figures) {
            const QString key = QString::fromLatin1(f.key);
            s.question.optional.push_back({key, f.smallerIsBetter, db::readThreshold(settings, key, f.smallerIsBetter)});
            s.captions << f.caption;
            s.keys << key;
            s.smallerIsBetter.push_back(f.smallerIsBetter);
        }
    return s;
}

QString shownFigure(const QString &text)
{
    // Surrounding whitespace is trimmed before the digits are grouped.
    return db::groupedDigits(text.trimmed());
}

} // namespace korvalis::notices
