#pragma once
// Keys as the window system hands them to a Qt program: to the focused widget, or to the
// window itself when nothing in it holds the focus.
#include <QApplication>
#include <QTest>
#include <QWidget>

namespace qx::test {

inline void PressKey(QWidget* window, Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    if (target == nullptr || target->window() != window->window())
        target = window->window();
    QTest::keyClick(target, key);
}

// Makes the window the active one, as a click into it would.
inline void Activate(QWidget* window) {
    window->window()->activateWindow();
    QApplication::setActiveWindow(window->window());
}

}  // namespace qx::test
