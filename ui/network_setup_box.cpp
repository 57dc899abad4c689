#include "ui/network_setup_box.h"

#include <cstdio>
#include <cstdlib>

#include "detect/discovery.h"
#include "detect/network_check.h"
#include "netsetup/address_setup.h"
#include "platform/debug_output.h"
#include "platform/network_interfaces.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_thread.h"
#include "platform/ui/worker_thread.h"
#include "recovery/run_options.h"
#include "ui/app_texts.h"

namespace qx {
namespace {

using platform::MessageButton;
using platform::MessageIcon;

// A toolkit that loses its display ("The X11 connection broke") ends the process with exit():
// that is a stop like any other, and the address the run added goes at once.
void RemoveAddressAtExit() {
    if (AddedAddressInterface().empty())
        return;
    DetachAddressWatch();
    if (const std::string error = RemoveComputerAddress(); !error.empty())
        std::fprintf(stderr, "qx-recovery: %s\n", error.c_str());
}

void RemoveAddressAtExitOnce() {
    static const bool registered = std::atexit(RemoveAddressAtExit) == 0;
    (void)registered;
}

int Ask(platform::CDialog& page, const std::string& text, MessageIcon icon,
        const std::vector<MessageButton>& buttons) {
    return platform::MessageBoxWithButtons(page.GetSafeHwnd(), text, kAppTitle, icon, buttons);
}

// pkexec asks for a password in a window of its own: the wizard keeps serving events meanwhile.
SetupResult SetUpServingEvents(const std::string& name) {
    SetupResult result;
    platform::WorkerThread worker;
    worker.Start([&] { result = SetUpComputerAddress(name, true); });
    worker.JoinPumping();
    return result;
}

// Warns first where the interface is not a plain one, then adds the address. True when it is
// there now.
bool SetUp(platform::CDialog& page, const std::string& name) {
    const std::string warning = SetupWarning(platform::ListNetworkInterfaces(), name);
    if (!warning.empty() &&
        Ask(page, warning + "\n\nSet it up anyway?", MessageIcon::Warning,
            {{kIdSetItUp, kSetItUpButton}, {platform::kIdCancel, "Cancel"}}) != kIdSetItUp) {
        return false;
    }
    RemoveAddressAtExitOnce();
    const SetupResult result = SetUpServingEvents(name);
    if (!result.ok) {
        page.MessageBox(result.text, kAppTitle, MessageIcon::Error);
        return false;
    }
    return true;
}

const void* g_view_owner = nullptr;  // UI thread only, like the view
std::function<void(const AddressNotice&)> g_view;

void Deliver(const AddressNotice& notice) {
    if (g_view) {
        g_view(notice);
        return;
    }
    if (!notice.present)
        platform::MessageBox(nullptr, notice.text, kAppTitle, MessageIcon::Warning);
}

// Never a plain join on this thread: the watch may be waiting for it to take a notice.
void StopWatchServingEvents() {
    // Events are served only where there is a watch to end: serving them here runs whatever
    // is queued (a close request, say) in the middle of the caller.
    if (WatchedInterface().empty())
        return;
    platform::WorkerThread stop;
    stop.Start([] { StopAddressWatch(); });
    stop.JoinPumping();
}

// From the reset wait to the end of the run; its notices are carried to the page in view.
void StartWatch() {
    StopWatchServingEvents();
    if (!NetworkCheckEnabled() && AddressSetupRequest().empty() && AddedAddressInterface().empty())
        return;
    StartAddressWatch(InterfaceToWatch(), [](const AddressNotice& notice) {
        platform::RunOnUiThread([notice] { Deliver(notice); });
    });
}

bool Ready() {
    StartWatch();
    return true;
}

}  // namespace

void SetAddressNoticeView(const void* owner, std::function<void(const AddressNotice&)> view) {
    g_view_owner = owner;
    g_view = std::move(view);
}

void ClearAddressNoticeView(const void* owner) {
    if (g_view_owner != owner)
        return;
    g_view_owner = nullptr;
    g_view = nullptr;
}

namespace {

// One button per interface (at most a few), then Back. The chosen name, or empty.
std::string Pick(platform::CDialog& page, const std::string& text,
                 const std::vector<std::string>& names, const char* verb) {
    std::vector<MessageButton> buttons;
    for (size_t i = 0; i < names.size() && i < static_cast<size_t>(kMaxPickedInterfaces); ++i)
        buttons.push_back(
            {kIdPickInterface + static_cast<int>(i), std::string(verb) + " " + names[i]});
    buttons.push_back({platform::kIdCancel, "Back"});
    const int answer = Ask(page, text, MessageIcon::Warning, buttons);
    const int index = answer - kIdPickInterface;
    if (index < 0 || index >= static_cast<int>(names.size()) || index >= kMaxPickedInterfaces)
        return {};
    return names[static_cast<size_t>(index)];
}

// Several interfaces in the subnet: the user names the gateway's, as --interface would.
bool PickInterface(platform::CDialog& page, const NetworkCheck& check) {
    std::string text = check.text.substr(0, check.text.find('\n'));
    text += "\n\nWhich one is the gateway's cable plugged into?";
    const std::string name = Pick(page, text, check.named, "Use");
    if (name.empty())
        return false;
    platform::DebugOutput(platform::LogCategory::Network, "interface chosen in the box: " + name);
    SetDiscoveryInterface(name);
    NetworkCheckInput input = NetworkCheckSettings();
    input.interface_name = name;
    SetNetworkCheckInput(input);
    return CheckNetworkNow().verdict == NetworkVerdict::kReady && Ready();
}

}  // namespace

bool NetworkReadyForResetWait(platform::CDialog& page) {
    if (NetworkCheckEnabled())
        LogInterfaces();
    if (const std::string requested = AddressSetupRequest(); !requested.empty()) {
        if (!SetUp(page, requested))
            return false;
    }
    const NetworkCheck check = CheckNetworkNow();
    if (check.verdict == NetworkVerdict::kReady && !check.warning.empty()) {
        platform::DebugOutput(platform::LogCategory::Network, "" + check.warning);
        return Ask(page, check.warning, MessageIcon::Warning,
                   {{platform::kIdOk, kContinueAnywayButton}, {platform::kIdCancel, "Back"}}) ==
               platform::kIdOk;
    }
    if (check.verdict == NetworkVerdict::kReady)
        return Ready();
    platform::DebugOutput(platform::LogCategory::Network, "" + check.text);
    if (check.verdict == NetworkVerdict::kSeveral && check.named.size() > 1)
        return PickInterface(page, check);
    if (check.verdict != NetworkVerdict::kNoAddress) {
        return Ask(page, check.text, MessageIcon::Warning,
                   {{platform::kIdOk, kContinueAnywayButton}, {platform::kIdCancel, "Back"}}) ==
                   platform::kIdOk &&
               Ready();
    }
    std::vector<std::string> candidates;
    const std::string candidate = SetupCandidate(platform::ListNetworkInterfaces(), &candidates);
    // Where the system lets no program of ours change an address (Windows), the text says how
    // to do it by hand and no button promises more.
    const bool can_set_up = platform::AddressChangeAvailable();
    std::string offer;
    if (!candidate.empty() && can_set_up) {
        offer = "\n\n\"" + std::string(kSetItUpButton) + "\" adds " + kComputerAddressText +
                "/24 to " + candidate + " for this recovery and removes it when the wizard ends.";
    }
    // Back is last: Escape and the close box answer it, so dismissing the warning never starts
    // a reset wait that cannot find the gateway.
    std::vector<MessageButton> buttons = {{platform::kIdOk, kContinueAnywayButton},
                                          {platform::kIdCancel, "Back"}};
    if (can_set_up)
        buttons.insert(buttons.begin(), MessageButton{kIdSetItUp, kSetItUpButton});
    const int answer = Ask(page, check.text + offer, MessageIcon::Warning, buttons);
    if (answer == platform::kIdOk)
        return Ready();
    if (answer != kIdSetItUp)
        return false;
    if (candidate.empty() && candidates.empty()) {
        page.MessageBox(
            "No interface is up with a cable in. Plug in the gateway's cable and try "
            "again.",
            kAppTitle, MessageIcon::Warning);
        return false;
    }
    if (candidate.empty()) {
        const std::string name =
            Pick(page,
                 "More than one interface could be the gateway's. Which one is its cable plugged "
                 "into?",
                 candidates, "Set up");
        return !name.empty() && SetUp(page, name) && Ready();
    }
    return SetUp(page, candidate) && Ready();
}

void EndNetworkSetup() {
    // First: the removal that follows is no loss.
    StopWatchServingEvents();
    if (const std::string error = RemoveComputerAddress(); !error.empty())
        std::fprintf(stderr, "qx-recovery: %s\n", error.c_str());
}

}  // namespace qx
