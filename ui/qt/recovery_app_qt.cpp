// The application start's Qt side: the QApplication (made only when a window opens, behind the
// display guard), the raise socket of a second start, the logging categories, and calls posted
// into the event loop.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <optional>

#include "ui/display_guard.h"
#include "ui/log_categories.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/instance_raise.h"
#include "ui/recovery_app_toolkit.h"

namespace qx {

// Posted calls wait in a queue of their own; a byte on a pipe wakes the event loop for them.
// (Qt's own queued calls would hand the call over inside Qt, where the thread sanitizer cannot
// see it.)
struct CToolkitApp::State {
    int& argc;
    char** argv;
    std::optional<QApplication> app;
    std::optional<CInstanceRaiseServer> raise_server;
    std::optional<QSocketNotifier> posted_notifier;
    int wake[2] = {-1, -1};
    std::mutex mutex;
    std::deque<std::function<void()>> posted;

    State(int& argc, char** argv) : argc(argc), argv(argv) {}

    void RunPosted() {
        char bytes[64];
        while (read(wake[0], bytes, sizeof bytes) > 0) {
        }
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard lock(mutex);
            calls.swap(posted);
        }
        for (const auto& call : calls)
            call();
    }
};

CToolkitApp::CToolkitApp(int& argc, char** argv) : m_state(new State(argc, argv)) {}

CToolkitApp::~CToolkitApp() {
    // QObjects of the application's thread: they go before the application.
    m_state->posted_notifier.reset();
    m_state->raise_server.reset();
    m_state->app.reset();
    for (int fd : m_state->wake) {
        if (fd >= 0)
            close(fd);
    }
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
    if (pipe2(m_state->wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_state->posted_notifier.emplace(m_state->wake[0], QSocketNotifier::Read);
        QObject::connect(&*m_state->posted_notifier, &QSocketNotifier::activated,
                         [state = m_state.get()] { state->RunPosted(); });
    }
}

bool CToolkitApp::AcceptRaises(const std::string& lock_path) {
    m_state->raise_server.emplace();
    return m_state->raise_server->Listen(RaiseSocketPath(lock_path));
}

void CToolkitApp::Post(std::function<void()> fn) {
    if (m_state->wake[1] < 0)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->posted.push_back(std::move(fn));
    }
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(m_state->wake[1], &byte, 1);
}

}  // namespace qx
