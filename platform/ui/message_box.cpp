#include "platform/ui/message_box.h"

#include <QMessageBox>
#include <mutex>

#include "platform/ui/dialog_units.h"
#include "platform/ui/ui_thread.h"

namespace qx::platform {
namespace {
std::mutex g_hook_mutex;
MessageBoxHook g_hook;

QMessageBox::Icon ToQt(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Error:
            return QMessageBox::Critical;
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Information:
            return QMessageBox::Information;
        case MessageIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}
}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

int MessageBox(QWidget* parent, const std::string& text, const std::string& title,
               MessageIcon icon) {
    MessageBoxHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook)
        return hook(MessageBoxCall{text, title, icon});
    int answer = kIdCancel;
    RunOnUiThread([&] {
        // An owner whose window is not on screen yet (the welcome page's USB refusal comes
        // before the wizard shows) would place the box at its own corner: the box is then
        // centred on the screen instead.
        QWidget* owner = parent != nullptr && parent->window()->isVisible() ? parent : nullptr;
        QMessageBox box(ToQt(icon), QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Ok, owner);
        box.setFont(DialogFont());
        box.setTextFormat(Qt::PlainText);
        box.exec();
        answer = kIdOk;
    });
    return answer;
}

}  // namespace qx::platform
