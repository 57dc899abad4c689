#pragma once
// The Qt back end's side of platform/ui: from handles to widgets and back, the toolkit's
// fonts and colours in Qt's terms, and the custom control classes. Only the back end's own
// pieces include this, and the tests that drive pages through Qt.
#include <QColor>
#include <QFont>
#include <QSize>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/ui_types.h"

namespace qx::platform {

// A handle is the widget's address.
inline QWidget* QtWidget(WindowHandle window) {
    return reinterpret_cast<QWidget*>(window);
}
inline WindowHandle HandleOf(QWidget* widget) {
    return reinterpret_cast<WindowHandle>(widget);
}
// The dialog's window and its controls as widgets (nullptr when there is none).
inline QWidget* QtWindow(const CDialog& dialog) {
    return QtWidget(dialog.GetSafeHwnd());
}
inline QWidget* QtItem(const CDialog& dialog, int nId) {
    return QtWidget(dialog.GetDlgItem(nId));
}

QFont QtFont(const FontDesc& font);
inline QColor QtColour(Colour colour) {
    return QColor(RedOf(colour), GreenOf(colour), BlueOf(colour));
}
QSize QtDialogBaseUnits(const QFont& font);

// The widget of a custom control class: made as a child of parent. A widget that also derives
// from CustomControl is what CDialog::GetCustomControl answers.
using ControlFactory = std::function<QWidget*(QWidget* parent)>;
void RegisterControlClass(const std::string& name, ControlFactory factory);

}  // namespace qx::platform
