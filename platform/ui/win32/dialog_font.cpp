#include "platform/ui/dialog_units.h"
#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros
#include "platform/win32/wide.h"

namespace qx::platform {
namespace win32 {

// A pixel size counts pixels at 96 DPI, as Qt's device-independent pixels do: the text grows
// with the dialog at a higher DPI.
HFONT MakeFont(const FontDesc& font, int dpi) {
    const int height = font.pixel_size > 0
                           ? -MulDiv(font.pixel_size, dpi, 96)
                           : -MulDiv(font.point_size > 0 ? font.point_size : 8, dpi, 72);
    return CreateFontW(height, 0, 0, 0, font.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, Widen(font.face).c_str());
}

}  // namespace win32

namespace {
int CALLBACK FoundFace(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

bool FaceInstalled(const wchar_t* face) {
    LOGFONTW query{};
    query.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(query.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &query, FoundFace, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}
}  // namespace

// The font the pages were laid out for where it is installed (as it is under wine, from the
// same font files as on Linux), else Windows' own dialog font, whose metrics are close to it.
FontDesc DialogFont() {
    static const bool liberation = FaceInstalled(L"Liberation Sans");
    return {liberation ? "Liberation Sans" : "MS Shell Dlg", 8, 0, false};
}

// As Windows measures a dialog's font: the average width of the 52 Latin letters and the
// character height.
Size DialogBaseUnits(const FontDesc& font) {
    HDC dc = GetDC(nullptr);
    HFONT hfont = win32::MakeFont(font, GetDeviceCaps(dc, LOGPIXELSY));
    HGDIOBJ old = SelectObject(dc, hfont);
    SIZE extent{};
    GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &extent);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    DeleteObject(hfont);
    ReleaseDC(nullptr, dc);
    return {(extent.cx / 26 + 1) / 2, static_cast<int>(metrics.tmHeight)};
}

}  // namespace qx::platform
