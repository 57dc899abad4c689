/*
 * Shows message boxes with QMessageBox and answers the id of the button pressed. Both functions
 * block in exec() and need the user-interface thread, which their callers reach through
 * RunOnUiThread.
 */
#include "platform/ui/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "platform/ui/dialog_units.h"
#include "platform/ui/qt/qt_window.h"
#include "platform/ui/ui_backend.h"

namespace qx::platform::detail {
namespace {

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

int ShowMessageBox(WindowHandle parent_handle, const std::string& text, const std::string& title,
                   MessageIcon icon) {
    QWidget* parent = QtWidget(parent_handle);
    // An owner whose window is not on screen yet (the welcome page's USB refusal comes
    // before the wizard shows) would place the box at its own corner: the box is then
    // centred on the screen instead.
    QWidget* owner = parent != nullptr && parent->window()->isVisible() ? parent : nullptr;
    QMessageBox box(ToQt(icon), QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::Ok, owner);
    box.setFont(QtFont(DialogFont()));
    // Otherwise Qt would render a text that looks like markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
    // OK is the only button, so Escape or closing the box gives the same answer.
    return kIdOk;
}

int ShowButtonsBox(WindowHandle parent_handle, const std::string& text, const std::string& title,
                   MessageIcon icon, const std::vector<MessageButton>& buttons) {
    // The list must not be empty; MessageBoxWithButtons turns that case into a plain box
    // beforehand.
    int answer = buttons.back().id;
    QMessageBox box(ToQt(icon), QString::fromStdString(title), QString::fromStdString(text),
                    QMessageBox::NoButton, QtWidget(parent_handle));
    box.setTextFormat(Qt::PlainText);
    std::vector<std::pair<QAbstractButton*, int>> added;
    for (const auto& b : buttons) {
        added.emplace_back(box.addButton(QString::fromStdString(b.text), QMessageBox::AcceptRole),
                           b.id);
    }
    // Enter picks the first button, Escape or closing the last: with ids 6 and 7 they answer 6 and
    // 7.
    box.setDefaultButton(static_cast<QPushButton*>(added.front().first));
    box.setEscapeButton(added.back().first);
    box.exec();
    // If no added button was clicked, as when EndAllModalRuns rejects the box, the last id stands.
    for (const auto& [button, id] : added)
        if (box.clickedButton() == button)
            answer = id;
    return answer;
}

}  // namespace qx::platform::detail
