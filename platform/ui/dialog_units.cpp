/*
 * Scales dialog units by the base units, horizontal values over 4 and vertical ones over 8, in
 * 64-bit arithmetic.
 */
#include "platform/ui/dialog_units.h"

namespace qx::platform {
namespace {
int MulDiv(int value, int numerator, int denominator) {
    const long long product = static_cast<long long>(value) * numerator;
    // Rounds halves away from zero: 7 units at base 6 give 42 / 4, so 11, and -7 gives -11.
    const long long half = denominator / 2;
    return static_cast<int>(product >= 0 ? (product + half) / denominator
                                         : (product - half) / denominator);
}
}  // namespace

Rect MapDialogRect(const Rect& units, const Size& base) {
    return {MulDiv(units.x, base.cx, 4), MulDiv(units.y, base.cy, 8), MulDiv(units.cx, base.cx, 4),
            MulDiv(units.cy, base.cy, 8)};
}

Size MapDialogSize(int cx, int cy, const Size& base) {
    return {MulDiv(cx, base.cx, 4), MulDiv(cy, base.cy, 8)};
}

}  // namespace qx::platform
