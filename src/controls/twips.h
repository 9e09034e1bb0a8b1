// Sizes of the layouts are given in twips (1/1440 inch); these turn them into
// pixels of the screen the widget is on (15 twips a pixel at 96 dots per inch).
#pragma once

#include <QWidget>
#include <cmath>

namespace zelvane {

inline double TwipsPerPixelX(const QWidget* w) { return 1440.0 / (w->logicalDpiX() > 0 ? w->logicalDpiX() : 96); }
inline double TwipsPerPixelY(const QWidget* w) { return 1440.0 / (w->logicalDpiY() > 0 ? w->logicalDpiY() : 96); }
inline int TwipsToPixelsX(const QWidget* w, double twips) { return static_cast<int>(std::lround(twips / TwipsPerPixelX(w))); }
inline int TwipsToPixelsY(const QWidget* w, double twips) { return static_cast<int>(std::lround(twips / TwipsPerPixelY(w))); }

}  // namespace zelvane
