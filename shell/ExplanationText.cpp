/*
 * Computes WCAG contrast and uses it to pick the colour of explanation text. explanationColor
 * first lays the palette's text and placeholder colours over the background. It then walks from
 * the grey toward the text until the contrast reaches kExplanationContrast. explanationPalette
 * puts the result into a label's palette.
 */
#include "shell/ExplanationText.h"

#include <cmath>

namespace korvalis {

namespace {

double channel(double c)
{
    // Turns an sRGB channel into linear light: below 0.04045 it is a straight division, above it a
    // 2.4 power.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A colour with alpha as it shows over the background.
QColor over(const QColor &c, const QColor &background)
{
    // Opaque text with alpha 1 comes back unchanged, while a colour at alpha 0.5 lands halfway to
    // the background.
    const double a = c.alphaF();
    return QColor::fromRgbF(float(c.redF() * a + background.redF() * (1 - a)),
                            float(c.greenF() * a + background.greenF() * (1 - a)),
                            float(c.blueF() * a + background.blueF() * (1 - a)));
}

QColor mixed(const QColor &from, const QColor &to, double t)
{
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * t),
                            float(from.greenF() + (to.greenF() - from.greenF()) * t),
                            float(from.blueF() + (to.blueF() - from.blueF()) * t));
}

} // namespace

double relativeLuminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // White against black gives (1 + 0.05) / (0 + 0.05) = 21; a colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor explanationColor(const QPalette &palette, QPalette::ColorRole backgroundRole)
{
    const QColor background = palette.color(QPalette::Active, backgroundRole);
    const QColor text = over(palette.color(QPalette::Active, QPalette::WindowText), background);
    const QColor grey = over(palette.color(QPalette::Active, QPalette::PlaceholderText), background);
    // From the grey toward the text in small steps: the first that reads well enough.
    for (int step = 0; step <= 20; ++step) {
        // There are twenty-one steps of 5%: step 0 is the grey itself and step 20 is the text.
        const QColor c = mixed(grey, text, step / 20.0);
        if (contrastRatio(c, background) >= kExplanationContrast)
            return c;
    }
    // No step reached the contrast, so the full text colour is used.
    return text;
}

QPalette explanationPalette(QPalette palette, QPalette::ColorRole background)
{
    const QColor c = explanationColor(palette, background);
    // Only the Active and Inactive groups change, so a disabled label keeps the palette's disabled
    // text colour.
    palette.setColor(QPalette::Active, QPalette::WindowText, c);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, c);
    return palette;
}

} // namespace korvalis
