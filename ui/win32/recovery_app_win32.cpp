// The application on Windows: the same options, lock, pages and exit statuses as on Linux,
// without what only Qt needs there (the application object, the display guard, the logging
// categories, the raise socket). There is always a desktop to open the wizard on, a second
// start finds the running wizard's window by its title, and the stop signals of the console
// (Ctrl-C, a closed console window, a logoff) end the modal runs like SIGTERM does.
#include "platform/ui/win32/win32_window.h"  // first: windows.h without its A/W macros

#include <cstdio>
#include <string>
#include <vector>

#include "cli/console.h"
#include "cli/console_options.h"
#include "detect/network_check.h"
#include "image/container.h"
#include "netsetup/address_setup.h"
#include "platform/console_text.h"
#include "platform/network_interfaces.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/stop_signal.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_pump.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/win32/dialog_template_bytes.h"
#include "platform/win32/wide.h"
#include "ui/app_seams.h"
#include "ui/app_texts.h"
#include "ui/main_dlg.h"
#include "ui/network_setup_box.h"
#include "ui/options.h"
#include "ui/recovery_app.h"
#include "ui/run_record.h"
#include "ui/single_instance.h"
#include "ui/wizard_dlg.h"

namespace qx {
namespace {

// The running wizard's top-level window: a dialog (class #32770) of this process's title.
// Shown normal, in front and active; false when the running copy has none.
bool RaiseRunningWindow(const std::string& lock_path, int timeout_ms) {
    const std::u16string title = platform::win32::Utf16(kAppTitle);
    const std::wstring wide(title.begin(), title.end());
    // The running wizard may still be making its window; a copy that ends meanwhile, or never
    // makes one, has nothing to raise.
    constexpr int kMarkGraceMs = 500;
    if (!platform::InstanceRaisableWithin(lock_path, kMarkGraceMs))
        return false;
    for (int waited = 0; waited <= timeout_ms && platform::InstanceRaisable(lock_path);
         waited += 50) {
        if (HWND window = FindWindowW(L"#32770", wide.c_str())) {
            // The frame's modal child (a message box, the log viewer) goes in front of it.
            HWND front = GetLastActivePopup(window);
            ShowWindow(window, IsIconic(window) ? SW_RESTORE : SW_SHOW);
            SetForegroundWindow(front != nullptr ? front : window);
            return true;
        }
        Sleep(50);
    }
    return false;
}

int SecondStart(const Options& options, const std::string& lock_path) {
    constexpr int kRaiseWaitMs = 5000;
    if (!options.cli && RaiseRunningWindow(lock_path, kRaiseWaitMs)) {
        platform::PrintText(stderr,
                            "qx-recovery: another qx-recovery is already running; its window was "
                            "raised\n");
        return kExitAlreadyRunning;
    }
    platform::PrintText(stderr, "qx-recovery: another qx-recovery is already running\n");
    if (options.cli)
        return kExitAlreadyRunning;
    platform::MessageBox(nullptr,
                         "The Critical Recovery Utility is already running. Only one recovery "
                         "can run at a time; finish or close the running one first.",
                         kAppTitle, platform::MessageIcon::Information);
    return kExitAlreadyRunning;
}

void ReportStartError(const Options& options, const std::string& text) {
    platform::PrintText(stderr, "qx-recovery: %s\n", text.c_str());
    if (!options.cli)
        platform::MessageBox(nullptr, text, kAppTitle, platform::MessageIcon::Error);
}

}  // namespace

int CRecoveryApp::InitInstance(const Options& options) {
    CMainDlg dialog(options);
    dialog.DoModal();
    return dialog.FrameResult() == kIdFinish ? kExitFinished : kExitCancelled;
}

int CRecoveryApp::Run(int argc, char** argv) {
    std::vector<std::string> arguments = platform::ProgramArguments(argc, argv);
    if (arguments.empty())
        arguments.push_back("qx-recovery");
    const ParseResult parsed =
        WantsConsole(arguments) ? ParseConsoleOptions(arguments) : ParseOptions(arguments);
    // A program of the window subsystem has no console of its own: what it prints goes to the
    // console it was started from, if any.
    switch (parsed.outcome) {
        case ParseOutcome::Help:
        case ParseOutcome::Version:
            platform::AttachParentConsole();
            platform::WriteText(stdout, parsed.message);
            return kExitFinished;
        case ParseOutcome::Error:
            if (platform::AttachParentConsole())
                platform::PrintText(stderr, "qx-recovery: %s (see --help)\n",
                                    parsed.message.c_str());
            else
                platform::MessageBox(nullptr, parsed.message + " (see qx-recovery.exe --help)",
                                     kAppTitle, platform::MessageIcon::Error);
            return kExitBadOptions;
        case ParseOutcome::Run:
            break;
    }
    const Options& options = parsed.options;
    if (options.cli || options.list_interfaces)
        platform::AttachParentConsole();
    ApplyTestSeams();
    // The wizard's own check reports a socket library that does not start (CMainDlg).
    platform::StartSockets();
    if (options.list_interfaces) {
        platform::WriteText(stdout, DescribeInterfaces(platform::ListNetworkInterfaces()));
        return kExitFinished;
    }

    std::string lock_error;
    const std::string lock_path = InstanceLockPath(ExecutableBaseName());
    switch (AcquireInstanceLock(lock_path, &lock_error)) {
        case InstanceLock::Acquired:
            // A second start then waits for this window (it may not be there yet).
            if (!options.cli)
                platform::MarkInstanceRaisable(lock_path);
            break;
        case InstanceLock::HeldElsewhere:
            return SecondStart(options, lock_path);
        case InstanceLock::Unavailable:
            // Running without the lock would let a second run drive the same gateway.
            ReportStartError(options, lock_error);
            return kExitAlreadyRunning;
    }
    if (const std::string error = ApplyOptions(options); !error.empty()) {
        ReportStartError(options, error);
        return kExitBadOptions;
    }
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

    platform::InstallUiPump();
    const int status = [&] {
        // On the user-interface thread, where the modal runs are ended (a call made after the
        // shutdown request would not run there any more).
        platform::StopSignalWatch stop([] {
            platform::RunOnUiThread([] {
                NoteStopSignal("");
                platform::RequestShutdown();
                platform::CDialog::EndAllModalRuns(platform::kIdCancel);
            });
        });
        return InitInstance(options);
    }();
    EndWizardRecord(status);
    RemoveContainerPath();
    EndNetworkSetup();
    platform::RemoveUiPump();
    return status;
}

}  // namespace qx
