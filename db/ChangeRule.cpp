/*
 * Decides which changes of a figure matter and moves thresholds between the settings file, setting
 * text and captions. readThreshold starts from defaultThreshold, then lets a readable stored text
 * and the stored worseOnly flag override it, each on its own. writeThreshold stores thresholdText,
 * which thresholdFromText reads back. changeMatters makes the decision: it checks the direction
 * first, then the kind's measure against the earlier value.
 */
#include "db/ChangeRule.h"

#include <QSettings>

#include <cmath>

namespace korvalis::db {

namespace {

const QString kGroup = QStringLiteral("Notices/");

QString number(double value)
{
    // Twelve significant digits with 'g' print 20 as "20" and 2.5 as "2.5", so the text reads back
    // through thresholdFromText unchanged.
    return QString::number(value, 'g', 12);
}

} // namespace

QString figureKey(Figure figure)
{
    static const char *const keys[kFigureCount] = {"tic", "pagerank", "yandexpages", "googlepages", "alexa", "xtool"};
    const int k = int(figure);
    // A Figure outside the six gives an empty key.
    return k >= 0 && k < kFigureCount ? QString::fromLatin1(keys[k]) : QString();
}

Threshold defaultThreshold(QStringView key, bool smallerIsBetter)
{
    using K = Threshold::Kind;
    // Counts of pages move by themselves from day to day; a fifth is a real move.
    if (key == u"yandexpages" || key == u"googlepages" || key == u"searchapi_pages")
        return {K::Percent, 20, false};
    // Indexes of a few steps in all: every step is news.
    if (key == u"tic" || key == u"pagerank" || key == u"sqi" || key == u"opr")
        return {K::Any, 0, false};
    // Any other key falls back on direction alone: 10 % when smaller is better, else Off.
    if (key == u"alexa" || smallerIsBetter)
        return {K::Percent, 10, false};
    return {};
}

bool changeMatters(const Threshold &threshold, double before, double now, bool smallerIsBetter)
{
    if (now == before || threshold.kind == Threshold::Kind::Off)
        return false;
    // With smallerIsBetter a rank going from 50 to 40 counts as better.
    const bool better = (now > before) != smallerIsBetter;
    if (threshold.worseOnly && better)
        return false;
    const double step = std::abs(now - before);
    switch (threshold.kind) {
    case Threshold::Kind::Off:
        return false;
    case Threshold::Kind::Any:
        return true;
    case Threshold::Kind::Step:
        return step >= threshold.amount;
    case Threshold::Kind::Percent:
        // Compares step·100 with amount·|before| rather than dividing, so before 0 passes for any
        // change. Before 200, amount 20: now 170 gives 3000 < 4000, no notice; now 150 gives 5000
        // ≥ 4000, a notice.
        return before == 0 || step * 100 >= threshold.amount * std::abs(before);
    }
    return false;
}

QString thresholdText(const Threshold &threshold)
{
    switch (threshold.kind) {
    case Threshold::Kind::Off:
        return QStringLiteral("off");
    case Threshold::Kind::Any:
        return QStringLiteral("any");
    case Threshold::Kind::Percent:
        return number(threshold.amount) + QLatin1Char('%');
    case Threshold::Kind::Step:
        return number(threshold.amount);
    }
    return QString();
}

std::optional<Threshold> thresholdFromText(QStringView text)
{
    const QStringView t = text.trimmed();
    if (t == u"off")
        return Threshold{};
    if (t == u"any")
        return Threshold{Threshold::Kind::Any, 0, false};
    const bool percent = t.endsWith(u'%');
    bool ok = false;
    // The number before '%' is trimmed too, so "20 %" reads like "20%".
    const double amount = (percent ? t.chopped(1).trimmed() : t).toDouble(&ok);
    // Zero, negative, NaN and infinite amounts give nothing, so a zero step cannot be stored; no
    // change is written "off".
    if (!ok || !std::isfinite(amount) || amount <= 0)
        return std::nullopt;
    // worseOnly is never in this text; readThreshold takes it from its own key afterwards.
    return Threshold{percent ? Threshold::Kind::Percent : Threshold::Kind::Step, amount, false};
}

QString thresholdCaption(const Threshold &threshold)
{
    const QString sign = threshold.worseOnly ? QStringLiteral("хуже на ") : QStringLiteral("±");
    switch (threshold.kind) {
    case Threshold::Kind::Off:
        return QStringLiteral("нет");
    case Threshold::Kind::Any:
        return threshold.worseOnly ? QStringLiteral("любое ухудшение") : QStringLiteral("любое");
    case Threshold::Kind::Percent:
        return sign + number(threshold.amount) + QStringLiteral(" %");
    case Threshold::Kind::Step:
        return sign + number(threshold.amount);
    }
    return QString();
}

Threshold readThreshold(const QSettings &settings, const QString &key, bool smallerIsBetter)
{
    Threshold t = defaultThreshold(key, smallerIsBetter);
    const QVariant text = settings.value(kGroup + key + QStringLiteral("/threshold"));
    // Unreadable stored text keeps the default rather than turning the threshold off.
    if (text.isValid())
        if (const std::optional<Threshold> stored = thresholdFromText(text.toString()))
            t = *stored;
    const QVariant worse = settings.value(kGroup + key + QStringLiteral("/worseOnly"));
    if (worse.isValid())
        t.worseOnly = worse.toBool();
    return t;
}

void writeThreshold(QSettings &settings, const QString &key, const Threshold &threshold)
{
    settings.setValue(kGroup + key + QStringLiteral("/threshold"), thresholdText(threshold));
    settings.setValue(kGroup + key + QStringLiteral("/worseOnly"), threshold.worseOnly);
}

bool noticesEnabled(const QSettings &settings)
{
    // An unset key reads as on.
    return settings.value(kGroup + QStringLiteral("enabled"), true).toBool();
}

void setNoticesEnabled(QSettings &settings, bool on)
{
    settings.setValue(kGroup + QStringLiteral("enabled"), on);
}

} // namespace korvalis::db
