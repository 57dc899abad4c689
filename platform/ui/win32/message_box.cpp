#include "platform/ui/message_box.h"
#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros

#include <windows.h>

#include <algorithm>

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/dialog_units.h"
#include "platform/ui/ui_backend.h"
#include "platform/win32/wide.h"

namespace qx::platform::detail {
namespace {

UINT IconFlag(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return MB_ICONERROR;
        case MessageIcon::Warning:
            return MB_ICONWARNING;
        case MessageIcon::Information:
            return MB_ICONINFORMATION;
        case MessageIcon::None:
            break;
    }
    return 0;
}

const wchar_t* SystemIcon(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return IDI_ERROR;
        case MessageIcon::Warning:
            return IDI_WARNING;
        case MessageIcon::Information:
            return IDI_INFORMATION;
        case MessageIcon::None:
            break;
    }
    return nullptr;
}

// A box with the caller's buttons: a dialog of ours from a table made for it.
constexpr int kButtonsBoxId = 0x7F00;
constexpr int kTextId = 0x7F01;
constexpr int kIconId = 0x7F02;
constexpr int kMargin = 8;  // dialog units around the text and between it and the buttons

// The box's layout in dialog units: the text's rectangle measured as the static control will
// wrap it (DrawText in the dialog font), beside the icon.
struct BoxLayout {
    int cx = 0, cy = 0;
    Rect text, icon;
};

BoxLayout LayOut(const std::string& text, MessageIcon icon, size_t button_count) {
    const FontDesc font = DialogFont();
    const Size base = DialogBaseUnits(font);
    const int icon_px = GetSystemMetrics(SM_CXICON);
    BoxLayout box;
    if (SystemIcon(icon) != nullptr)
        box.icon = {kMargin, kMargin, (icon_px * 4 + base.cx - 1) / base.cx,
                    (icon_px * 8 + base.cy - 1) / base.cy};
    const int text_x = box.icon.cx > 0 ? box.icon.x + box.icon.cx + kMargin : kMargin;
    HDC dc = GetDC(nullptr);
    HFONT hfont = win32::MakeFont(font, GetDeviceCaps(dc, LOGPIXELSY));
    HGDIOBJ old = SelectObject(dc, hfont);
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const std::wstring wide = win32::Widen(text);
    const int buttons_cx = static_cast<int>(button_count) * 66 + kMargin;
    int text_px = 0;
    // Wider before it grows taller than the screen has room for.
    for (const int cx : {240, 320, 400, 480}) {
        box.cx = std::max(cx, buttons_cx);
        const int width_px = MapDialogRect({0, 0, box.cx - kMargin - text_x, 0}, base).cx;
        RECT r{0, 0, width_px, 0};
        DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r,
                  DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
        text_px = r.bottom - r.top;
        if (text_px + 200 <= work.bottom - work.top)
            break;
    }
    SelectObject(dc, old);
    DeleteObject(hfont);
    ReleaseDC(nullptr, dc);
    const int text_cy = std::max((text_px * 8 + base.cy - 1) / base.cy, box.icon.cy);
    box.text = {text_x, kMargin, box.cx - kMargin - text_x, text_cy};
    box.cy = kMargin + text_cy + kMargin + 14 + kMargin;
    return box;
}

class ButtonsBox : public CDialog {
  public:
    ButtonsBox(const std::vector<MessageButton>& buttons, MessageIcon icon, const Rect& icon_rect,
               HWND owner)
        : CDialog(kButtonsBoxId),
          m_buttons(buttons),
          m_icon(icon),
          m_iconRect(icon_rect),
          m_owner(owner) {
        win32::SetModalOwner(*this, owner);
    }

  protected:
    int OnInitDialog() override {
        HWND hwnd = win32::Hwnd(GetSafeHwnd());
        if (const wchar_t* name = SystemIcon(m_icon)) {
            RECT r{m_iconRect.x, m_iconRect.y, m_iconRect.x + m_iconRect.cx,
                   m_iconRect.y + m_iconRect.cy};
            MapDialogRect(hwnd, &r);
            HWND control = CreateWindowExW(
                0, L"Static", nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, r.left, r.top,
                GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), hwnd,
                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kIconId)), nullptr, nullptr);
            if (control != nullptr)
                SendMessageW(control, STM_SETICON,
                             reinterpret_cast<WPARAM>(LoadIconW(nullptr, name)), 0);
        }
        // Over the window it belongs to, as the system's own boxes are.
        if (m_owner != nullptr) {
            RECT box{}, owner{};
            GetWindowRect(hwnd, &box);
            GetWindowRect(GetAncestor(m_owner, GA_ROOT), &owner);
            MoveWindow((owner.left + owner.right - (box.right - box.left)) / 2,
                       (owner.top + owner.bottom - (box.bottom - box.top)) / 2);
        }
        return 1;
    }

    void OnCommand(int nId) override {
        for (const auto& b : m_buttons) {
            if (b.id == nId) {
                EndDialog(nId);
                return;
            }
        }
        if (nId == kIdCancel)  // Escape and the close box: the last button
            EndDialog(m_buttons.back().id);
    }

  private:
    std::vector<MessageButton> m_buttons;
    MessageIcon m_icon;
    Rect m_iconRect;
    HWND m_owner;
};
}  // namespace

int ShowMessageBox(WindowHandle parent, const std::string& text, const std::string& title,
                   MessageIcon icon) {
    HWND owner = win32::Hwnd(parent);
    // An owner not yet on screen would place the box at its corner: centre on the screen.
    if (owner != nullptr && !::IsWindowVisible(GetAncestor(owner, GA_ROOT)))
        owner = nullptr;
    ::MessageBoxW(owner, win32::Widen(text).c_str(), win32::Widen(title).c_str(),
                  MB_OK | IconFlag(icon) | (owner == nullptr ? MB_TASKMODAL : 0));
    return kIdOk;
}

int ShowButtonsBox(WindowHandle parent, const std::string& text, const std::string& title,
                   MessageIcon icon, const std::vector<MessageButton>& buttons) {
    HWND owner = win32::Hwnd(parent);
    // An owner not yet on screen would place the box at its corner: centre on the screen.
    if (owner != nullptr && !::IsWindowVisible(GetAncestor(owner, GA_ROOT)))
        owner = nullptr;
    // The text as it wraps, the icon to its left, the buttons in a row underneath.
    const BoxLayout box = LayOut(text, icon, buttons.size());
    DialogTemplate table{kButtonsBoxId, title, box.cx, box.cy, kCentred, {}};
    table.controls.push_back(
        {kTextId, ControlKind::StaticText, text, box.text.x, box.text.y, box.text.cx, box.text.cy});
    int x = box.cx - kMargin - static_cast<int>(buttons.size()) * 66 + 6;
    for (const auto& b : buttons) {
        table.controls.push_back(
            {b.id, ControlKind::PushButton, b.text, x, box.cy - kMargin - 14, 60, 14, kTabStop});
        x += 66;
    }
    RegisterDialogTemplate(table);
    ButtonsBox dialog(buttons, icon, box.icon, owner);
    return dialog.DoModal();
}

}  // namespace qx::platform::detail
