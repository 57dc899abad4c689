#include "ui/network_setup_box.h"

#include <cstdio>

#include "detect/network_check.h"
#include "netsetup/address_setup.h"
#include "platform/debug_output.h"
#include "platform/network_interfaces.h"
#include "platform/ui/dialog.h"
#include "platform/ui/message_box.h"
#include "platform/ui/worker_thread.h"
#include "ui/app_texts.h"

namespace qx {
namespace {

using platform::MessageButton;
using platform::MessageIcon;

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
    const SetupResult result = SetUpServingEvents(name);
    if (!result.ok) {
        page.MessageBox(result.text, kAppTitle, MessageIcon::Error);
        return false;
    }
    return true;
}

}  // namespace

bool NetworkReadyForResetWait(platform::CDialog& page) {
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
        return true;
    platform::DebugOutput(platform::LogCategory::Network, "" + check.text);
    if (check.verdict != NetworkVerdict::kNoAddress) {
        return Ask(page, check.text, MessageIcon::Warning,
                   {{platform::kIdOk, kContinueAnywayButton}, {platform::kIdCancel, "Back"}}) ==
               platform::kIdOk;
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
        return true;
    if (answer != kIdSetItUp)
        return false;
    if (candidate.empty()) {
        std::string names;
        for (const auto& c : candidates)
            names += (names.empty() ? "" : ", ") + c;
        page.MessageBox(candidates.empty()
                            ? "No interface is up with a cable in. Plug in the gateway's cable "
                              "and try again."
                            : "More than one interface could be the gateway's (" + names +
                                  "). Start qx-recovery with --set-address NAME, naming it.",
                        kAppTitle, MessageIcon::Warning);
        return false;
    }
    return SetUp(page, candidate);
}

void EndNetworkSetup() {
    if (const std::string error = RemoveComputerAddress(); !error.empty())
        std::fprintf(stderr, "qx-recovery: %s\n", error.c_str());
}

}  // namespace qx
