// The message boxes' test hook, the same for every toolkit: a hooked box is recorded and
// answered without being shown; the back ends only show boxes.
#include "platform/ui/message_box.h"

#include <mutex>

#include "platform/ui/ui_backend.h"
#include "platform/ui/ui_thread.h"

namespace qx::platform {
namespace {
std::mutex g_hook_mutex;
MessageBoxHook g_hook;

MessageBoxHook Hook() {
    std::lock_guard lock(g_hook_mutex);
    return g_hook;
}
}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

int MessageBox(WindowHandle parent, const std::string& text, const std::string& title,
               MessageIcon icon) {
    if (MessageBoxHook hook = Hook())
        return hook(MessageBoxCall{text, title, icon, {}});
    // A worker refused after a shutdown request sees the box as cancelled.
    int answer = kIdCancel;
    RunOnUiThread([&] { answer = detail::ShowMessageBox(parent, text, title, icon); });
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
    RunOnUiThread([&] { answer = detail::ShowButtonsBox(parent, text, title, icon, buttons); });
    return answer;
}

}  // namespace qx::platform
