#include "ui/recovery_app.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/console_options.h"
#include "detect/network_check.h"
#include "detect/usb_device_list.h"
#include "image/container.h"
#include "netsetup/address_setup.h"
#include "platform/shutdown.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_pump.h"
#include "ui/app_seams.h"
#include "ui/app_texts.h"
#include "ui/display_guard.h"
#include "ui/log_categories.h"
#include "ui/main_dlg.h"
#include "ui/network_setup_box.h"
#include "ui/options.h"
#include "ui/qt/app_icon.h"
#include "ui/qt/instance_raise.h"
#include "ui/run_record.h"
#include "ui/single_instance.h"
#include "ui/wizard_dlg.h"

namespace qx {
namespace {

int g_signal_pipe[2] = {-1, -1};

void OnSignal(int signal) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "";
    }
}

// SIGINT, SIGTERM and SIGHUP close the wizard at any moment: stop request, then the modal
// runs end, and the pages join their workers as the frame goes.
void CloseOnSignals() {
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char buffer[16];
        ssize_t n = 0;
        int first = 0;
        while ((n = read(g_signal_pipe[0], buffer, sizeof buffer)) > 0) {
            if (first == 0)
                first = static_cast<unsigned char>(buffer[0]);
        }
        NoteStopSignal(SignalName(first));
        platform::RequestShutdown();
        platform::CDialog::EndAllModalRuns(platform::kIdCancel);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// A reader that goes away (`qx-recovery --cli | head`) must not kill a run half-way through
// the flash: writes to a closed pipe or socket then fail with EPIPE instead.
void IgnoreBrokenPipes() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

// Whether Qt can open a window here. Without a platform named in QT_QPA_PLATFORM and without
// an X or Wayland display, creating the application would abort the process.
bool DisplayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

// What keeps the program from starting: on stderr, and for the wizard also in a message box,
// since a user who started it from the desktop sees no terminal.
void ReportStartError(const Options& options, int argc, char** argv, const std::string& text,
                      int status) {
    std::fprintf(stderr, "qx-recovery: %s\n", text.c_str());
    if (options.cli || !DisplayAvailable())
        return;
    ArmDisplayGuard(nullptr, status);
    QApplication app(argc, argv);
    DisarmDisplayGuard();
    QApplication::setApplicationName(QStringLiteral("qx-recovery"));
    QApplication::setWindowIcon(AppIcon());
    platform::MessageBox(nullptr, text, kAppTitle, platform::MessageIcon::Error);
}

// A second start: the running wizard raises its window; where none answers (a console run,
// or a wizard that does not respond) a message says why nothing else happens.
int SecondStart(int argc, char** argv, const Options& options, const std::string& lock_path) {
    constexpr int kRaiseWaitMs = 5000;
    constexpr int kMarkGraceMs = 500;
    if (!options.cli && platform::InstanceRaisableWithin(lock_path, kMarkGraceMs) &&
        RaiseRunningInstance(RaiseSocketPath(lock_path), kRaiseWaitMs)) {
        std::fprintf(stderr,
                     "qx-recovery: another qx-recovery is already running; its window was "
                     "raised\n");
        return kExitAlreadyRunning;
    }
    std::fprintf(stderr, "qx-recovery: another qx-recovery is already running\n");
    if (options.cli || !DisplayAvailable())
        return kExitAlreadyRunning;
    ArmDisplayGuard(nullptr, kExitAlreadyRunning);
    QApplication app(argc, argv);
    DisarmDisplayGuard();
    QApplication::setWindowIcon(AppIcon());
    platform::MessageBox(nullptr,
                         "The Critical Recovery Utility is already running. Only one recovery "
                         "can run at a time; finish or close the running one first.",
                         kAppTitle, platform::MessageIcon::Information);
    return kExitAlreadyRunning;
}

}  // namespace

int CRecoveryApp::InitInstance(const Options& options) {
    CMainDlg dialog(options);
    dialog.DoModal();
    return dialog.FrameResult() == kIdFinish ? kExitFinished : kExitCancelled;
}

int CRecoveryApp::Run(int argc, char** argv) {
    IgnoreBrokenPipes();
    std::vector<std::string> arguments(argv, argv + argc);
    // The console parses its own command line; the two parsers agree on every option.
    const ParseResult parsed =
        WantsConsole(arguments) ? ParseConsoleOptions(arguments) : ParseOptions(arguments);
    switch (parsed.outcome) {
        case ParseOutcome::Help:
        case ParseOutcome::Version:
            std::fputs(parsed.message.c_str(), stdout);
            return kExitFinished;
        case ParseOutcome::Error:
            std::fprintf(stderr, "qx-recovery: %s (see --help)\n", parsed.message.c_str());
            return kExitBadOptions;
        case ParseOutcome::Run:
            break;
    }
    const Options& options = parsed.options;
    if (options.list_interfaces) {
        std::fputs(DescribeInterfaces(platform::ListNetworkInterfaces()).c_str(), stdout);
        return kExitFinished;
    }

    ApplyTestSeams();
    const std::string lock_path = InstanceLockPath(ExecutableBaseName());
    std::string lock_error;
    switch (AcquireInstanceLock(lock_path, &lock_error)) {
        case InstanceLock::Acquired:
            // A second start then waits for this window (it may not be there yet).
            if (!options.cli)
                platform::MarkInstanceRaisable(lock_path);
            break;
        case InstanceLock::HeldElsewhere:
            return SecondStart(argc, argv, options, lock_path);
        case InstanceLock::Unavailable:
            // Running without the lock would let a second run drive the same gateway.
            ReportStartError(options, argc, argv, lock_error, kExitAlreadyRunning);
            return kExitAlreadyRunning;
    }
    if (const std::string error = ApplyOptions(options); !error.empty()) {
        ReportStartError(options, argc, argv, error, kExitBadOptions);
        return kExitBadOptions;
    }
    // The wizard's debug lines go through Qt logging categories from its first line on.
    if (!options.cli)
        InstallQtLogCategories();
    StartRunRecord(arguments, options);
    // Only with the lock held (a record of a run still going belongs to that run), only before
    // a recovery (--check changes nothing on the system), and with the run log open.
    if (!options.check) {
        if (const std::string text = RemoveLeftoverAddress(!options.cli); !text.empty())
            std::fprintf(stderr, "qx-recovery: %s\n", text.c_str());
    }

    if (options.cli) {
        const int status = RunConsole(options);
        RemoveContainerPath();
        return status;
    }

    if (!DisplayAvailable()) {
        std::fprintf(stderr,
                     "qx-recovery: no display to open the wizard on (DISPLAY is not set); start "
                     "it on the desktop, or use --cli to recover from this terminal\n");
        RemoveContainerPath();
        EndWizardRecord(kExitNoDisplay);
        return kExitNoDisplay;
    }
    ArmDisplayGuard([] { RemoveContainerPath(); }, kExitNoDisplay);
    QApplication app(argc, argv);
    DisarmDisplayGuard();
    QApplication::setApplicationName(QStringLiteral("qx-recovery"));
    // Wayland compositors match the window to its launcher entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.qxrecovery.QxRecovery"));
    QApplication::setWindowIcon(AppIcon());
    CInstanceRaiseServer raise_server;
    if (!raise_server.Listen(RaiseSocketPath(lock_path)))
        std::fprintf(stderr, "qx-recovery: a second start cannot raise this window\n");
    platform::InstallUiPump();
    CloseOnSignals();
    const int status = InitInstance(options);
    EndWizardRecord(status);
    RemoveContainerPath();
    EndNetworkSetup();
    platform::RemoveUiPump();
    return status;
}

}  // namespace qx
