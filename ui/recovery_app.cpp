// The application's start, the same on every system: options, seams, lock, run log, then the
// console or the wizard, and the end. What only a toolkit knows (whether a window can open, how
// a second start raises the running one, how a stop reaches its user-interface thread) is
// asked of CToolkitApp.
#include "ui/recovery_app.h"

#include <string>
#include <vector>

#include "cli/console.h"
#include "detect/network_check.h"
#include "image/container.h"
#include "netsetup/address_setup.h"
#include "platform/console_text.h"
#include "platform/network_interfaces.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/stop_signal.h"
#include "platform/system.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_pump.h"
#include "ui/app_seams.h"
#include "ui/app_texts.h"
#include "ui/main_dlg.h"
#include "ui/network_setup_box.h"
#include "ui/options.h"
#include "ui/recovery_app_toolkit.h"
#include "ui/run_record.h"
#include "ui/single_instance.h"
#include "ui/wizard_dlg.h"

namespace qx {
namespace {

void RemoveContainer() {
    RemoveContainerPath();
}

// What keeps the program from starting: on stderr, and for the wizard also in a message box,
// since a user who started it from the desktop sees no terminal.
void ReportStartError(CToolkitApp& toolkit, const Options& options, const std::string& text,
                      int status) {
    platform::PrintText(stderr, "qx-recovery: %s\n", text.c_str());
    if (options.cli || !CToolkitApp::DisplayAvailable())
        return;
    toolkit.Open(nullptr, status);
    platform::MessageBox(nullptr, text, kAppTitle, platform::MessageIcon::Error);
}

// A second start: the running wizard raises its window; where there is none (a console run
// holds the lock) or none answers, a message says why nothing else happens, at once beside a
// console run.
int SecondStart(CToolkitApp& toolkit, const Options& options, const std::string& lock_path) {
    constexpr int kRaiseWaitMs = 5000;
    // Only a wizard has a window to raise; it marks itself just after it took the lock.
    constexpr int kMarkGraceMs = 500;
    if (!options.cli && platform::InstanceRaisableWithin(lock_path, kMarkGraceMs) &&
        CToolkitApp::RaiseRunningCopy(lock_path, kRaiseWaitMs)) {
        platform::PrintText(stderr,
                            "qx-recovery: another qx-recovery is already running; its window was "
                            "raised\n");
        return kExitAlreadyRunning;
    }
    platform::PrintText(stderr, "qx-recovery: another qx-recovery is already running\n");
    if (options.cli || !CToolkitApp::DisplayAvailable())
        return kExitAlreadyRunning;
    toolkit.Open(nullptr, kExitAlreadyRunning);
    platform::MessageBox(nullptr,
                         "The Critical Recovery Utility is already running. Only one recovery "
                         "can run at a time; finish or close the running one first.",
                         kAppTitle, platform::MessageIcon::Information);
    return kExitAlreadyRunning;
}

// A bad command line. A program started from the desktop (the Windows wizard) may have no
// console to print to: then it says so in a message box.
int BadOptions(CToolkitApp& toolkit, const std::string& message) {
    if (platform::AttachParentConsole() || !CToolkitApp::DisplayAvailable()) {
        platform::PrintText(stderr, "qx-recovery: %s (see --help)\n", message.c_str());
        return kExitBadOptions;
    }
    toolkit.Open(nullptr, kExitBadOptions);
    platform::MessageBox(nullptr,
                         message + (platform::kWindows ? " (see qx-recovery.exe --help)"
                                                       : " (see qx-recovery --help)"),
                         kAppTitle, platform::MessageIcon::Error);
    return kExitBadOptions;
}

}  // namespace

int CRecoveryApp::InitInstance(const Options& options) {
    CMainDlg dialog(options);
    dialog.DoModal();
    return dialog.FrameResult() == kIdFinish ? kExitFinished : kExitCancelled;
}

int CRecoveryApp::Run(int argc, char** argv) {
    platform::KeepRunningWithoutReader();
    CToolkitApp toolkit(argc, argv);
    std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
    if (arguments.empty())
        arguments.push_back("qx-recovery");
    // First: a seam holds for everything the program does, a box about a bad command line and
    // --list-interfaces included.
    ApplyTestSeams();
    const ParseResult parsed = ParseOptions(arguments);
    switch (parsed.outcome) {
        case ParseOutcome::Help:
        case ParseOutcome::Version:
            platform::AttachParentConsole();
            platform::WriteText(stdout, parsed.message);
            return kExitFinished;
        case ParseOutcome::Error:
            return BadOptions(toolkit, parsed.message);
        case ParseOutcome::Run:
            break;
    }
    const Options& options = parsed.options;
    if (options.cli || options.list_interfaces)
        platform::AttachParentConsole();
    // Where the system has a socket library to start; the wizard's own check reports one that
    // does not start (CMainDlg), the console's run fails on its first socket.
    platform::StartSockets();
    if (options.list_interfaces) {
        platform::WriteText(stdout, DescribeInterfaces(platform::ListNetworkInterfaces()));
        return kExitFinished;
    }

    const std::string lock_path = InstanceLockPath(ExecutableBaseName());
    std::string lock_error;
    switch (AcquireInstanceLock(lock_path, &lock_error)) {
        case InstanceLock::Acquired:
            // A second start then waits for this window (it may not be there yet).
            if (!options.cli)
                platform::MarkInstanceRaisable(lock_path);
            break;
        case InstanceLock::HeldElsewhere:
            return SecondStart(toolkit, options, lock_path);
        case InstanceLock::Unavailable:
            // Running without the lock would let a second run drive the same gateway.
            ReportStartError(toolkit, options, lock_error, kExitAlreadyRunning);
            return kExitAlreadyRunning;
    }
    if (const std::string error = ApplyOptions(options); !error.empty()) {
        ReportStartError(toolkit, options, error, kExitBadOptions);
        return kExitBadOptions;
    }
    // The wizard's debug lines take the toolkit's way from its first line on.
    if (!options.cli)
        CToolkitApp::RouteDebugLines();
    StartRunRecord(arguments, options);
    // Only with the lock held (a record of a run still going belongs to that run), only before
    // a recovery (--check changes nothing on the system), and with the run log open.
    if (!options.check) {
        if (const std::string text = RemoveLeftoverAddress(!options.cli); !text.empty())
            platform::PrintText(stderr, "qx-recovery: %s\n", text.c_str());
    }

    if (options.cli) {
        const int status = RunConsole(options);
        RemoveContainerPath();
        return status;
    }

    if (!CToolkitApp::DisplayAvailable()) {
        platform::PrintText(stderr,
                            "qx-recovery: no display to open the wizard on (DISPLAY is not set); "
                            "start it on the desktop, or use --cli to recover from this "
                            "terminal\n");
        RemoveContainerPath();
        EndWizardRecord(kExitNoDisplay);
        return kExitNoDisplay;
    }
    toolkit.Open(&RemoveContainer, kExitNoDisplay);
    // From the toolkit's start on, a stop signal closes the wizard at any moment: the stop
    // request, then the modal runs end (on the user-interface thread, where they run; a stop
    // before the first page ends it as it opens), and the pages join their workers as the frame
    // goes. Until the address set up for the run is removed again.
    platform::StopSignalWatch stop([&toolkit](const std::string& signal_name) {
        toolkit.Post([signal_name] {
            NoteStopSignal(signal_name);
            platform::RequestShutdown();
            platform::CDialog::EndAllModalRuns(platform::kIdCancel);
        });
    });
    if (!toolkit.AcceptRaises(lock_path))
        platform::PrintText(stderr, "qx-recovery: a second start cannot raise this window\n");
    platform::InstallUiPump();
    const int status = InitInstance(options);
    EndWizardRecord(status);
    RemoveContainerPath();
    EndNetworkSetup();
    platform::RemoveUiPump();
    return status;
}

}  // namespace qx
