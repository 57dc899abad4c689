#pragma once
// Dialog units: a quarter of the dialog font's average character width across, an eighth of
// its character height down. The dialog tables were laid out for "MS Sans Serif" 8 pt, which
// does not exist on Linux; DialogFont() is Liberation Sans 8 pt there (Arial's metrics, the
// closest we ship), the back end falling back to the system's sans serif when that is missing.
#include "platform/ui/ui_types.h"

namespace qx::platform {

FontDesc DialogFont();

// Average character width (of the 52 Latin letters, rounded) and character height, in pixels,
// as the back end measures the font (user-interface thread).
Size DialogBaseUnits(const FontDesc& font);

// Dialog units to pixels with the given base units, rounded to the nearest pixel.
Rect MapDialogRect(const Rect& units, const Size& base);
Size MapDialogSize(int cx, int cy, const Size& base);

}  // namespace qx::platform
