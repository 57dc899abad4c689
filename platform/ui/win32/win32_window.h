#pragma once
// The Win32 back end's side of platform/ui: handles are HWNDs, colours are COLORREFs already
// (0x00BBGGRR), custom controls are window classes registered by name.
#include <windows.h>

#include <functional>
#include <string>

// The toolkit's own names that windows.h takes for its A/W macros.
#undef GetDlgItemText
#undef MessageBox
#undef PostMessage
#undef SendMessage
#undef SetDlgItemText
#undef SetWindowText

#include "platform/ui/dialog.h"

namespace qx::platform::win32 {

inline HWND Hwnd(WindowHandle window) {
    return reinterpret_cast<HWND>(window);
}
inline WindowHandle HandleOf(HWND hwnd) {
    return reinterpret_cast<WindowHandle>(hwnd);
}

// A font of the toolkit at the system's DPI; the caller deletes it.
HFONT MakeFont(const FontDesc& font, int dpi);

// The private message that carries a posted call to a dialog or to the call-queue window.
inline constexpr UINT kMsgCall = WM_APP + 0x51;

// The window class of a custom control: the back end creates it through the template; its
// window procedure answers the CustomControl it implements through this property.
inline constexpr wchar_t kCustomControlProp[] = L"QxCustomControl";

// GetDpiForWindow where the system has it (Windows 10 1607 on), else the screen's DPI.
int WindowDpi(HWND hwnd);

// Serves one message the way every loop of the back end does (dialog keys included).
void DispatchOne(MSG& msg);

// The window whose top-level window owns a dialog that has no CDialog parent (a box over a
// page): DoModal disables that window while it runs, so the box is modal to it.
void SetModalOwner(CDialog& dialog, HWND owner);

}  // namespace qx::platform::win32
