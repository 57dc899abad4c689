// The application start's Qt side: the QApplication (made only when a window opens, behind the
// display guard), the raise socket of a second start, the logging categories, and queued calls
// into the event loop.
#include <QApplication>
#include <QMetaObject>
#include <cstdlib>
#include <optional>

#include "ui/display_guard.h"
#include "ui/log_categories.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/instance_raise.h"
#include "ui/recovery_app_toolkit.h"

namespace qx {

struct CToolkitApp::State {
    int& argc;
    char** argv;
    std::optional<QApplication> app;
    std::optional<CInstanceRaiseServer> raise_server;
};

CToolkitApp::CToolkitApp(int& argc, char** argv) : m_state(new State{argc, argv, {}, {}}) {}

CToolkitApp::~CToolkitApp() {
    // The server is a QObject of the application's thread: it goes before the application.
    m_state->raise_server.reset();
    m_state->app.reset();
}

// Without a platform named in QT_QPA_PLATFORM and without an X or Wayland display, creating
// the application would abort the process.
bool CToolkitApp::DisplayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

bool CToolkitApp::RaiseRunningCopy(const std::string& lock_path, int timeout_ms) {
    return RaiseRunningInstance(RaiseSocketPath(lock_path), timeout_ms);
}

void CToolkitApp::RouteDebugLines() {
    InstallQtLogCategories();
}

void CToolkitApp::Open(Cleanup cleanup, int status) {
    if (m_state->app)
        return;
    ArmDisplayGuard(cleanup, status);
    m_state->app.emplace(m_state->argc, m_state->argv);
    DisarmDisplayGuard();
    QApplication::setApplicationName(QStringLiteral("qx-recovery"));
    // Wayland compositors match the window to its launcher entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.qxrecovery.QxRecovery"));
    QApplication::setWindowIcon(AppIcon());
}

bool CToolkitApp::AcceptRaises(const std::string& lock_path) {
    m_state->raise_server.emplace();
    return m_state->raise_server->Listen(RaiseSocketPath(lock_path));
}

void CToolkitApp::Post(std::function<void()> fn) {
    if (m_state->app)
        QMetaObject::invokeMethod(&*m_state->app, std::move(fn), Qt::QueuedConnection);
}

}  // namespace qx
