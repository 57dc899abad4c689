/*
 * Replaces Qt's abort on a fatal message with a readable line on stderr, a cleanup and a chosen
 * exit status while the guard is armed. Arming stores the cleanup and status before it installs
 * the handler that reads them; disarming puts the previous handler back. Arm only once before
 * disarming, or OnQtMessage would be saved as its own predecessor and call itself.
 */
#include "ui/display_guard.h"

#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace qx {
namespace {

QtMessageHandler g_previous = nullptr;
DisplayGuardCleanup g_cleanup = nullptr;
int g_status = 0;

const char* Shown(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : "unset";
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        // Qt's own warning names the cause ("could not connect to display :87").
        g_previous(type, context, message);
        return;
    }
    std::fprintf(stderr, "qx-recovery: %s (QT_QPA_PLATFORM %s, DISPLAY %s, WAYLAND_DISPLAY %s)\n",
                 UnreachableDisplayText(), Shown("QT_QPA_PLATFORM"), Shown("DISPLAY"),
                 Shown("WAYLAND_DISPLAY"));
    std::fflush(stderr);
    if (g_cleanup != nullptr)
        g_cleanup();
    // Skips static destructors and atexit handlers, so the cleanup has to run explicitly before
    // it.
    std::_Exit(g_status);
}

}  // namespace

const char* UnreachableDisplayText() {
    return "cannot open the wizard's window: the display cannot be reached or Qt has no "
           "platform plugin for it; start it on the desktop, or use --cli to recover from this "
           "terminal";
}

void ArmDisplayGuard(DisplayGuardCleanup cleanup, int status) {
    g_cleanup = cleanup;
    g_status = status;
    g_previous = qInstallMessageHandler(OnQtMessage);
}

void DisarmDisplayGuard() {
    qInstallMessageHandler(g_previous);
    g_previous = nullptr;
}

}  // namespace qx
