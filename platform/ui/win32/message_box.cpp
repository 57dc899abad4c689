#include "platform/ui/message_box.h"
#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros

#include <windows.h>

#include <mutex>

#include "platform/ui/dialog.h"
#include "platform/ui/dialog_template.h"
#include "platform/ui/ui_thread.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {
std::mutex g_hook_mutex;
MessageBoxHook g_hook;

MessageBoxHook Hook() {
    std::lock_guard lock(g_hook_mutex);
    return g_hook;
}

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

// A box with the caller's buttons: a dialog of ours from a table made for it.
constexpr int kButtonsBoxId = 0x7F00;
constexpr int kTextId = 0x7F01;

class ButtonsBox : public CDialog {
  public:
    ButtonsBox(const std::vector<MessageButton>& buttons)
        : CDialog(kButtonsBoxId), m_buttons(buttons) {}

  protected:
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
};
}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

int MessageBox(WindowHandle parent, const std::string& text, const std::string& title,
               MessageIcon icon) {
    if (MessageBoxHook hook = Hook())
        return hook(MessageBoxCall{text, title, icon, {}});
    int answer = kIdCancel;
    RunOnUiThread([&] {
        HWND owner = win32::Hwnd(parent);
        // An owner not yet on screen would place the box at its corner: centre on the screen.
        if (owner != nullptr && !::IsWindowVisible(GetAncestor(owner, GA_ROOT)))
            owner = nullptr;
        ::MessageBoxW(owner, win32::Widen(text).c_str(), win32::Widen(title).c_str(),
                      MB_OK | IconFlag(icon) | (owner == nullptr ? MB_TASKMODAL : 0));
        answer = kIdOk;
    });
    return answer;
}

int MessageBoxWithButtons(WindowHandle parent, const std::string& text, const std::string& title,
                          MessageIcon icon, const std::vector<MessageButton>& buttons) {
    if (buttons.empty())
        return MessageBox(parent, text, title, icon);
    const int fallback = buttons.back().id;
    if (MessageBoxHook hook = Hook()) {
        MessageBoxCall call{text, title, icon, {}};
        for (const auto& b : buttons)
            call.buttons.push_back(b.text);
        const int answer = hook(call);
        for (const auto& b : buttons)
            if (b.id == answer)
                return answer;
        return fallback;
    }
    int answer = fallback;
    RunOnUiThread([&] {
        // Sized in dialog units: a line of about 60 characters, as many lines as the text has
        // (long lines wrap into the ones below: two extra), the buttons in a row underneath.
        int lines = 1;
        for (char c : text)
            lines += c == '\n';
        lines += 2;
        const int width = std::max(240, static_cast<int>(buttons.size()) * 66 + 8);
        DialogTemplate table{kButtonsBoxId, title, width, lines * 8 + 38, kCentred, {}};
        table.controls.push_back(
            {kTextId, ControlKind::StaticText, text, 8, 8, width - 16, lines * 8});
        int x = width - 8 - static_cast<int>(buttons.size()) * 66 + 6;
        for (const auto& b : buttons) {
            table.controls.push_back(
                {b.id, ControlKind::PushButton, b.text, x, lines * 8 + 16, 60, 14, kTabStop});
            x += 66;
        }
        RegisterDialogTemplate(table);
        ButtonsBox box(buttons);
        (void)parent;
        answer = box.DoModal();
    });
    return answer;
}

}  // namespace qx::platform
