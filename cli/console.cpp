#include "cli/console.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/console_view.h"
#include "detect/discovery.h"
#include "detect/network_check.h"
#include "detect/usb_device_list.h"
#include "image/container.h"
#include "link/link_failure.h"
#include "link/link_state.h"
#include "netsetup/address_setup.h"
#include "netsetup/address_watch.h"
#include "platform/console_text.h"
#include "platform/debug_output.h"
#include "platform/pump_wait.h"
#include "platform/run_log.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/stop_signal.h"
#include "platform/time_scale.h"
#include "recovery/board_log.h"
#include "recovery/gateway_search.h"
#include "recovery/image_plan.h"
#include "recovery/login_stage.h"
#include "recovery/recovery_sequence.h"
#include "recovery/run_options.h"
#include "recovery/stage_board.h"
#include "recovery/welcome_texts.h"

namespace qx {
namespace {

// Where the address watch's notices go: straight to their stream, or, while the board is on
// screen, through it, so that a notice never lands in the middle of a task line being redrawn.
// The watch's thread calls in at any moment; the board is handed in and taken back under the
// mutex.
struct NoticeRoute {
    std::mutex mutex;
    ConsoleView* board = nullptr;
};

NoticeRoute& Notices() {
    static NoticeRoute route;
    return route;
}

void PrintAddressNotice(std::FILE* err, const std::string& line) {
    NoticeRoute& route = Notices();
    std::lock_guard lock(route.mutex);
    if (route.board != nullptr) {
        route.board->PrintNotice(err, line);
        return;
    }
    platform::WriteText(err, line + "\n");
    std::fflush(err);
}

// For the life of the board.
class NoticesAboveTheBoard {
  public:
    explicit NoticesAboveTheBoard(ConsoleView& board) {
        std::lock_guard lock(Notices().mutex);
        Notices().board = &board;
    }
    ~NoticesAboveTheBoard() {
        std::lock_guard lock(Notices().mutex);
        Notices().board = nullptr;
    }
    NoticesAboveTheBoard(const NoticesAboveTheBoard&) = delete;
    NoticesAboveTheBoard& operator=(const NoticesAboveTheBoard&) = delete;
};

// The page texts break lines with "\r\n"; a terminal wants "\n".
std::string Plain(std::string text) {
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}

constexpr const char* kWaitingText = "Waiting for reset event .................";
constexpr const char* kNotFoundText =
    "Failed to detect reset event !\n\nPlease check your connections and try again.";

// How long discovery may look: the reset-wait page's 120 one-second ticks.
constexpr int kDiscoveryLimitMs = 120000;

bool StoreDeviceAddress(const std::string& text) {
    if (text.size() >= static_cast<size_t>(kDeviceAddressSize) ||
        !platform::ParseDotted(text.c_str(), nullptr)) {
        return false;
    }
    std::memset(DeviceAddress, 0, sizeof DeviceAddress);
    std::memcpy(DeviceAddress, text.c_str(), text.size());
    return true;
}

// Runs the search as the reset-wait page does, given up after the time limit (held by its own
// deadline, so that restarts cannot extend it).
bool FindGateway(std::FILE* out) {
    platform::PrintText(out, "%s\n", kWaitingText);
    std::fflush(out);
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(platform::ScaledMs(kDiscoveryLimitMs));
    GatewaySearch search(deadline, Discovery(), {RecoveryAddressPresent, WaitForRecoveryAddress});
    search.Begin();
    while (!search.Stopped()) {
        std::mutex mutex;
        std::condition_variable reported;
        bool done = false;
        ResetReport report;
        std::thread discovery([&] {
            search.Run([&](const ResetReport& r) {
                std::lock_guard lock(mutex);
                report = r;
                done = true;
                reported.notify_all();
            });
        });
        {
            std::unique_lock lock(mutex);
            if (!reported.wait_until(lock, deadline, [&] { return done; })) {
                search.Stop();
                reported.wait(lock, [&] { return done; });
            }
        }
        discovery.join();
        switch (search.NextStep(report)) {
            case SearchStep::kFound:
                StoreDeviceAddress(platform::Dotted(report.address));
                platform::PrintText(out, "Gateway found at %s\n", DeviceAddress);
                std::fflush(out);
                return true;
            case SearchStep::kGiveUp:
                return false;
            case SearchStep::kRunAgain:
            case SearchStep::kAwaitAddress:
                break;
        }
    }
    return false;
}

int StatusOfRun(int result) {
    switch (result) {
        case kRunCompleted:
            return kConsoleSucceeded;
        case kRunUploadFailed:
            return kConsoleUploadFailed;
        case kRunMultipleFiles:
            return kConsoleMultipleFiles;
        case kRunNoFile:
            return kConsoleNoFile;
        default:
            return kConsoleInterrupted;
    }
}

// After a failure: the address went away meanwhile, and what that means. Empty otherwise.
std::string LossNote() {
    std::string note;
    if (AddressLostSinceMark()) {
        note += '\n';
        note += AddressLossText();
    }
    return note;
}

// The stage's cause line (printed with the board) into the run log too.
void LogCause() {
    if (const auto failure = LastLinkFailure())
        platform::LogLine(platform::LogCategory::Run, "cause: " + DescribeLinkFailure(*failure));
}

int Fail(const ConsoleSettings& settings, int status, const std::string& text) {
    platform::LogLine(platform::LogCategory::Run, "failed: " + text);
    platform::PrintText(settings.err, "qx-recovery: %s\n", text.c_str());
    std::fflush(settings.err);
    return status;
}

// The command that sets the address up as root, with this run's image folder (sudo gives the run
// root's HOME, where the user's folder is not found), and where that run's log will be.
std::string RootRunAdvice(const std::string& name) {
    const std::string note = RootRunLogNote();
    return RootRunCommand(name) + (note.empty() ? "" : "\n(" + note + ")");
}

// The network before the reset wait: --set-address first, then the check. 0 to go on, or
// the status to end with.
int NetworkStep(const ConsoleSettings& settings) {
    const std::vector<platform::NetworkInterface> interfaces = platform::ListNetworkInterfaces();
    LogInterfaces();
    if (const std::string name = AddressSetupRequest(); !name.empty()) {
        if (const std::string warning = SetupWarning(interfaces, name); !warning.empty())
            platform::PrintText(settings.err, "qx-recovery: note: %s\n", warning.c_str());
        const SetupResult result = SetUpComputerAddress(name, false);
        // A root run helps only where the set-up itself cannot ask for the rights it needs;
        // elsewhere the result already says what to do.
        if (!result.ok && platform::AddressChangeAvailable() &&
            !platform::AddressChangeAsksForRights() && !platform::MayChangeAddresses())
            return Fail(settings, kConsoleNotFound,
                        result.text + "\nThat is: " + RootRunAdvice(name));
        if (!result.ok)
            return Fail(settings, kConsoleNotFound, result.text);
        platform::PrintText(settings.out, "%s\n", result.text.c_str());
        std::fflush(settings.out);
    }
    const NetworkCheck check = CheckNetworkNow();
    if (!check.warning.empty()) {
        platform::DebugOutput(platform::LogCategory::Network, "" + check.warning);
        platform::PrintText(settings.err, "qx-recovery: note: %s\n", check.warning.c_str());
    }
    if (check.verdict == NetworkVerdict::kReady) {
        // Watched from here to the end of the run: its losses are told on the spot.
        if (NetworkCheckEnabled() || !AddressSetupRequest().empty()) {
            std::FILE* err = settings.err;
            StartAddressWatch(InterfaceToWatch(), [err](const AddressNotice& notice) {
                PrintAddressNotice(err, "qx-recovery: " + notice.text);
            });
        }
        return 0;
    }
    std::string text = check.text;
    const std::string name = check.named.size() == 1 ? check.named.front() : std::string("NAME");
    if (check.verdict == NetworkVerdict::kNoAddress && platform::AddressChangeAsksForRights()) {
        text += "\nOr let qx-recovery add it for this run: add --set-address " + name +
                " (the system asks for administrator rights once)" +
                "\n(--no-network-check skips this check.)";
    } else if (check.verdict == NetworkVerdict::kNoAddress && platform::AddressChangeAvailable()) {
        text += "\nOr let qx-recovery add it for this run: " + RootRunAdvice(name) +
                "\n(--no-network-check skips this check.)";
    } else if (check.verdict == NetworkVerdict::kNoAddress) {
        text += "\n(--no-network-check skips this check.)";
    }
    return Fail(settings, kConsoleNotFound, text);
}

// The likely cause when the gateway stayed silent although the network was set up for it,
// or never connected back for the data.
void AdviseOnSilence(const ConsoleSettings& settings, const std::string& advice) {
    platform::DebugOutput(platform::LogCategory::Network, "" + advice);
    platform::PrintText(settings.err, "qx-recovery: %s\n", advice.c_str());
    std::fflush(settings.err);
}

// The image plan: the branch the run will take, as PrepareRecovery will set it.
int PlannedBranch() {
    return Windows6Setting() >= 0 ? Windows6Setting() : IsWindows6.load();
}

// Nothing reaches the gateway unless the whole plan holds. kConsoleSucceeded when it does.
int CheckPlanFirst(const ConsoleSettings& settings) {
    const ImagePlan plan = CheckImagePlan(ImageFolderInUse(), PlannedBranch());
    if (plan.Status() == kPlanReady)
        return kConsoleSucceeded;
    std::string text = ProblemsText(plan);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return Fail(settings, plan.Status(), text + "\nNothing was sent to the gateway.");
}

int RunSteps(const ConsoleSettings& settings) {
    platform::PrintText(settings.out, "%s", Plain(WelcomeInstructions()).c_str());
    std::fflush(settings.out);
    if (UsbGatewayAttached())
        return Fail(settings, kConsoleUsbAttached, kUsbRefusalText);
    if (const int status = CheckPlanFirst(settings); status != kConsoleSucceeded)
        return status;
    if (const int status = NetworkStep(settings); status != 0)
        return status;

    if (!settings.device.empty()) {
        if (!StoreDeviceAddress(settings.device)) {
            return Fail(settings, kConsoleBadAddress,
                        "not a dotted IPv4 address: " + settings.device);
        }
    } else {
        MarkAddressWatch(true);
        if (!FindGateway(settings.out)) {
            if (platform::ShutdownRequested())
                return kConsoleInterrupted;
            const int status = Fail(settings, kConsoleNotFound, kNotFoundText);
            // A firewall is the likely cause only where the address stayed all the time.
            if (AddressLostSinceMark())
                AdviseOnSilence(settings, AddressGoneDuringWaitText());
            else if (NetworkCheckPassed())
                AdviseOnSilence(settings, NoAnswerAdvice());
            return status;
        }
    }
    MarkAddressWatch();

    ConsoleView view(settings.out);
    const NoticesAboveTheBoard notices(view);
    StartRecoveryBoard(view);
    if (LoginStage(view) != 0) {
        if (platform::ShutdownRequested())
            return kConsoleInterrupted;
        LogCause();
        return Fail(settings, kConsoleLoginFailed, view.Status() + LossNote());
    }
    PrepareRecovery();
    const int result = RunRecovery(view);
    LogRunResult(result);
    view.StopTicking();
    const int status = StatusOfRun(result);
    if (status == kConsoleSucceeded || status == kConsoleInterrupted)
        return status;
    LogCause();
    const std::string task = view.FailedTask();
    // Which folder, pattern and files, beside the prescribed text of a failed search.
    const std::string detail = SearchFailureDetail();
    std::string text = task.empty() ? view.Status() : task + " FAILED: " + view.Status();
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "\n" + a string.
    if (!detail.empty()) {
        text += "\n  ";
        text += detail;
    }
    Fail(settings, status, text + LossNote());
    if (view.Status() == kAcceptFailedText)
        AdviseOnSilence(settings, NoDataConnectionAdvice(DeviceAddress));
    return status;
}

// The log's last line, then its path as the console's last line.
void EndRunLog(const ConsoleSettings& settings, int status) {
    const char* how = status == kConsoleSucceeded     ? "recovered"
                      : status == kConsoleInterrupted ? "stopped"
                                                      : "failed";
    platform::CloseRunLog(std::string(how) + ", exit status " + std::to_string(status));
    const std::string path = platform::RunLogPath();
    if (path.empty())
        return;
    platform::PrintText(settings.out, "%s%s\n", platform::RunLogLabel().c_str(), path.c_str());
    std::fflush(settings.out);
}

}  // namespace

int RunConsole(const ConsoleSettings& settings) {
    // Ctrl-C, a closed terminal or console window, or a termination request: a shutdown
    // request that every wait of the run honours.
    std::unique_ptr<platform::StopSignalWatch> watch;
    if (settings.handle_signals)
        watch = std::make_unique<platform::StopSignalWatch>(
            [](const std::string&) { platform::RequestShutdown(); });
    const int status = RunSteps(settings);
    // Nothing of the run stays on the computer.
    RemoveContainerPath();
    // First: the removal that follows is no loss to tell or to repair.
    StopAddressWatch();
    if (const std::string error = RemoveComputerAddress(); !error.empty())
        platform::PrintText(settings.err, "qx-recovery: %s\n", error.c_str());
    if (status == kConsoleInterrupted) {
        Fail(settings, status,
             "stopped before the recovery ended. If an upload had begun, the flash may be only "
             "partly written: bring the gateway into its boot loader again and run the recovery "
             "again.");
    }
    EndRunLog(settings, status);
    return status;
}

int RunConsole(const Options& options) {
    ConsoleSettings settings;
    settings.device = options.device;
    if (options.check)
        return RunPlanCheck(settings);
    return RunConsole(settings);
}

int RunPlanCheck(const ConsoleSettings& settings) {
    const ImagePlan plan = CheckImagePlan(ImageFolderInUse(), PlannedBranch());
    // A plan that does not hold is not what a run would do: only its problems are told.
    if (plan.Status() == kPlanReady) {
        platform::PrintText(settings.out, "%s", PlanText(plan).c_str());
        std::fflush(settings.out);
        return kConsoleSucceeded;
    }
    std::string text = ProblemsText(plan);
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return Fail(settings, plan.Status(), text);
}

}  // namespace qx
