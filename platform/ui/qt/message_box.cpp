#include "platform/ui/message_box.h"

#include <QMessageBox>
#include <QPushButton>
#include <mutex>

#include "platform/ui/dialog_units.h"
#include "platform/ui/qt/qt_window.h"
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

int MessageBox(WindowHandle parent_handle, const std::string& text, const std::string& title,
               MessageIcon icon) {
    MessageBoxHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook)
        return hook(MessageBoxCall{text, title, icon, {}});
    int answer = kIdCancel;
    RunOnUiThread([&] {
        QWidget* parent = QtWidget(parent_handle);
        // An owner whose window is not on screen yet (the welcome page's USB refusal comes
        // before the wizard shows) would place the box at its own corner: the box is then
        // centred on the screen instead.
        QWidget* owner = parent != nullptr && parent->window()->isVisible() ? parent : nullptr;
        QMessageBox box(ToQt(icon), QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::Ok, owner);
        box.setFont(QtFont(DialogFont()));
        box.setTextFormat(Qt::PlainText);
        box.exec();
        answer = kIdOk;
    });
    return answer;
}

int MessageBoxWithButtons(WindowHandle parent_handle, const std::string& text,
                          const std::string& title, MessageIcon icon,
                          const std::vector<MessageButton>& buttons) {
    if (buttons.empty())
        return MessageBox(parent_handle, text, title, icon);
    const int fallback = buttons.back().id;
    MessageBoxHook hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) {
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
        QMessageBox box(ToQt(icon), QString::fromStdString(title), QString::fromStdString(text),
                        QMessageBox::NoButton, QtWidget(parent_handle));
        box.setTextFormat(Qt::PlainText);
        std::vector<std::pair<QAbstractButton*, int>> added;
        for (const auto& b : buttons) {
            added.emplace_back(
                box.addButton(QString::fromStdString(b.text), QMessageBox::AcceptRole), b.id);
        }
        box.setDefaultButton(static_cast<QPushButton*>(added.front().first));
        box.setEscapeButton(added.back().first);
        box.exec();
        for (const auto& [button, id] : added)
            if (box.clickedButton() == button)
                answer = id;
    });
    return answer;
}

}  // namespace qx::platform
