#pragma once
// Message boxes with a title and an icon and an OK button (or buttons of the caller's own).
// Tests install a hook that records each box and answers it, in place of showing it.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/ui_types.h"

namespace qx::platform {

enum class MessageIcon { None, Error, Warning, Information };

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

struct MessageBoxCall {
    std::string text;
    std::string title;
    MessageIcon icon;
    std::vector<std::string> buttons;  // their texts; empty for the plain OK box
};

using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
// nullptr shows real boxes again.
void SetMessageBoxHook(MessageBoxHook hook);

// Shows the box owned by parent (may be null) and answers the button (kIdOk). Any thread:
// the box itself is shown on the user-interface thread, in the dialog font, centred over
// its owner when that is on screen, else on the screen.
int MessageBox(WindowHandle parent, const std::string& text, const std::string& title,
               MessageIcon icon);

struct MessageButton {
    int id;
    std::string text;
};

// A box with buttons of the caller's own; answers the id of the one pressed. The last button
// is what Escape or closing the box picks, and what a hook's answer that is none of the ids
// stands for.
int MessageBoxWithButtons(WindowHandle parent, const std::string& text, const std::string& title,
                          MessageIcon icon, const std::vector<MessageButton>& buttons);

}  // namespace qx::platform
