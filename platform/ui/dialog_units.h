#pragma once
// Dialog units: a quarter of the dialog font's average character width across, an eighth of
// its character height down. The original dialog font ("MS Sans Serif" 8 pt) does not exist on
// Linux; DialogFont() is Liberation Sans 8 pt (Arial's metrics, the closest we ship), falling
// back to the system's sans serif when that is missing.
#include <QFont>
#include <QRect>
#include <QSize>

namespace qx::platform {

QFont DialogFont();

// Average character width (of the 52 Latin letters, rounded) and character height, in pixels.
QSize DialogBaseUnits(const QFont& font);

// Dialog units to pixels with the given base units, rounded to the nearest pixel.
QRect MapDialogRect(const QRect& units, const QSize& base);
QSize MapDialogSize(int cx, int cy, const QSize& base);

}  // namespace qx::platform
