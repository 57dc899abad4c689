// The part of CDialog that every window toolkit shares: calls made only of the toolkit
// interface's own (controls by id, the thread hop, message boxes). Each back end's dialog.cpp
// holds the rest.
#include "platform/ui/dialog.h"

#include "platform/ui/message_box.h"
#include "platform/ui/ui_thread.h"

namespace qx::platform {

bool CDialog::EnableWindow(int nId, bool bEnable) {
    bool done = false;
    RunOnUiThread([&] {
        if (WindowHandle control = GetDlgItem(nId)) {
            platform::EnableWindow(control, bEnable);
            done = true;
        }
    });
    return done;
}

bool CDialog::ShowWindow(int nId, int nCmdShow) {
    bool done = false;
    RunOnUiThread([&] {
        if (WindowHandle control = GetDlgItem(nId)) {
            platform::ShowWindow(control, nCmdShow);
            done = true;
        }
    });
    return done;
}

int CDialog::MessageBox(const std::string& text, const std::string& title, MessageIcon icon) {
    int answer = 0;
    RunOnUiThread([&] { answer = platform::MessageBox(GetSafeHwnd(), text, title, icon); });
    return answer;
}

void CDialog::OnCommand(int nId) {
    if (nId == kIdOk) {
        OnOK();
    } else if (nId == kIdCancel) {
        OnCancel();
    }
}

}  // namespace qx::platform
