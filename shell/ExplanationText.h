#pragma once
// The grey of the explanation lines under options and fields: the palette's placeholder
// grey where it reads well enough, otherwise darkened toward the text colour until it has
// the contrast WCAG AA asks of body text (4.5:1) against the window's background.
#include <QColor>
#include <QPalette>

namespace korvalis {

inline constexpr double kExplanationContrast = 4.5;

// WCAG 2 relative luminance of an opaque colour.
double relativeLuminance(const QColor &c);
// (L1 + 0.05) / (L2 + 0.05), the lighter over the darker: 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);
// The explanation's colour in this palette over `background` (a dialog's window, a list's
// base): as grey as the contrast allows.
QColor explanationColor(const QPalette &palette, QPalette::ColorRole background = QPalette::Window);
// The palette with that colour as its window text (for a label).
QPalette explanationPalette(QPalette palette, QPalette::ColorRole background = QPalette::Window);

} // namespace korvalis
