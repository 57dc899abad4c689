#pragma once
// Message boxes with a title and an icon and an OK button. Tests install a hook that records
// each box and answers it, in place of showing it.
#include <functional>
#include <string>

class QWidget;

namespace qx::platform {

enum class MessageIcon { None, Error, Warning, Information };

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

struct MessageBoxCall {
    std::string text;
    std::string title;
    MessageIcon icon;
};

using MessageBoxHook = std::function<int(const MessageBoxCall&)>;
// nullptr shows real boxes again.
void SetMessageBoxHook(MessageBoxHook hook);

// Shows the box owned by parent (may be null) and answers the button (kIdOk). Any thread:
// the box itself is shown on the user-interface thread.
int MessageBox(QWidget* parent, const std::string& text, const std::string& title,
               MessageIcon icon);

}  // namespace qx::platform
