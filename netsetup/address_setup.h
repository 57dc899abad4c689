#pragma once
// Setting up the computer's address for the recovery: 192.168.0.99/24 added to the interface
// the gateway is plugged into, and removed again when the run ends, whichever way it ends. A
// record file in the user's runtime (or state) folder names the interface while the address is
// there, so that an address a killed run left behind is removed at the next start.
//
// Adding needs CAP_NET_ADMIN: with it the program acts itself; without it, it runs our helper
// qx-recovery-net-helper ("add IFNAME" / "remove IFNAME") through pkexec, where allowed. On a
// port NetworkManager manages, none of this: the address comes through a temporary profile of
// NetworkManager's (netsetup/nm_address.h), which asks polkit itself.
//
// On Windows the helper is qx-recovery-net-helper.exe beside the program, which holds the
// address for the run (netsetup/net_helper_win32.h); the pkexec functions below are Linux's.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace qx {

inline constexpr const char* kInstalledNetHelper =
    "/usr/libexec/qx-recovery/qx-recovery-net-helper";
inline constexpr const char* kNetHelperName = "qx-recovery-net-helper";

// Exit statuses of the helper.
inline constexpr int kHelperDone = 0;
inline constexpr int kHelperFailed = 1;
inline constexpr int kHelperUsage = 2;
inline constexpr int kHelperNoSuchInterface = 3;
inline constexpr int kHelperNotPermitted = 4;
inline constexpr int kHelperNothingToDo = 5;  // already there (add), not there (remove)
inline constexpr int kHelperRefused = 6;      // loopback, down, or not the helper's own address

// The helper's exit status for what an address change answered; why it was not permitted or
// failed goes to stderr under the helper's name. A missing interface the helper tells itself,
// where it finds that out.
inline int HelperStatus(platform::AddressChange change, const char* helper,
                        const std::string& command, const std::string& why) {
    switch (change) {
        case platform::AddressChange::kDone:
            return kHelperDone;
        case platform::AddressChange::kNothingToDo:
            return kHelperNothingToDo;
        case platform::AddressChange::kNoSuchInterface:
            return kHelperNoSuchInterface;
        case platform::AddressChange::kNotPermitted:
            std::fprintf(stderr, "%s: not permitted: %s\n", helper, why.c_str());
            return kHelperNotPermitted;
        case platform::AddressChange::kFailed:
            break;
    }
    std::fprintf(stderr, "%s: %s failed: %s\n", helper, command.c_str(), why.c_str());
    return kHelperFailed;
}

// The helper's record of what it added: a folder of /run that only root may enter.
inline constexpr const char* kNetHelperRecordFolder = "qx-recovery-net-helper";
inline constexpr const char* kPkexecPath = "/usr/bin/pkexec";

// The helper pkexec is asked to run: the installed one when it can be trusted to run as root
// (HelperTrusted), or the one a test named; empty when there is none. A helper in a build tree
// is never used by itself: an administrator would be asked to run a file its user may change.
std::string NetHelperPath();
// The command line that runs the helper for command ("add"/"remove") on name: pkexec and the
// helper both by absolute path; empty when there is no helper to trust.
std::vector<std::string> HelperCommand(const char* command, const std::string& name);
// Why pkexec ended with status (126 or 127) as its stderr err tells it: polkit not running, no
// authentication agent, dismissed, refused. Empty for any other status.
std::string PkexecRefusal(int status, const std::string& err);
// Tests: the helper to use instead of the installed one (empty: the installed one).
void SetTestNetHelper(std::string path);

// Whether path names a regular file, and it and every folder above it belong to root and
// nobody else may write to them. why: what is not so.
bool HelperTrusted(const std::string& path, std::string* why);

// The interface "Set it up for me" would change: the one up with a cable in that is not
// loopback (one without the default route preferred). Empty when there is none or more than
// one; *candidates then names them.
std::string SetupCandidate(const std::vector<platform::NetworkInterface>& interfaces,
                           std::vector<std::string>* candidates);

// What the user must hear before the interface is changed: it carries the default route, or
// it already has an address in 192.168.0.0/24. Empty when neither; "no such interface" too.
std::string SetupWarning(const std::vector<platform::NetworkInterface>& interfaces,
                         const std::string& name);

struct SetupResult {
    bool ok = false;     // the address is there now
    bool added = false;  // this process added it (and will remove it)
    std::string text;    // what happened, for the user
    // It came through NetworkManager's temporary profile, which NetworkManager itself brings
    // back after a carrier loss: nothing else may add it again behind its back.
    bool through_network_manager = false;
};

// Adds the address to the interface. may_use_pkexec: without CAP_NET_ADMIN, ask through pkexec
// (the wizard); otherwise the text tells to run with sudo (the console). On Windows both front
// ends ask the same way, through the system's elevation prompt (netsetup/net_helper_win32.h).
SetupResult SetUpComputerAddress(const std::string& interface_name, bool may_use_pkexec);

// The interface this process added the address to and has not removed it from; empty when none.
std::string AddedAddressInterface();
// Whether that address came through NetworkManager's temporary profile: NetworkManager then
// brings it back itself once the link returns, and nothing may add it behind its back.
bool AddedThroughNetworkManager();
// Adds the address again where this process added it and something took it away (the same way
// as the first time). ok when it is there again.
SetupResult ReAddComputerAddress();

// Removes the address this process added, if any; safe to call more than once. Empty, or what
// went wrong.
std::string RemoveComputerAddress();

// At start: an address recorded by a run that did not end (it was killed) is removed. Empty,
// or what was done or went wrong.
std::string RemoveLeftoverAddress(bool may_use_pkexec);

// The record file's path ($XDG_RUNTIME_DIR/qx-recovery/added-address, else under
// $XDG_STATE_HOME or ~/.local/state; %LOCALAPPDATA%\qx-recovery\added-address on Windows).
std::string AddressRecordPath();

}  // namespace qx
