#include "netsetup/address_setup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "detect/network_check.h"
#include "netsetup/nm_address.h"
#include "platform/debug_output.h"
#include "platform/user_folders.h"

extern char** environ;

namespace qx {
namespace {

std::mutex g_mutex;
std::string g_added;    // the interface this process added the address to
std::string g_request;  // --set-address

// NetworkManager's temporary profile of this process, if any.
NmTemporaryProfile g_profile;

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = '\0';
    return std::filesystem::path(path).parent_path().string();
}

// The interface on the first line; a NetworkManager profile, when the address came through one,
// on the second ("nm-profile <uuid> <previous uuid>").
constexpr const char* kProfileField = "nm-profile ";

void WriteRecord(const std::string& name, const std::string& profile = {}) {
    const std::filesystem::path path = AddressRecordPath();
    if (!platform::MakeOwnFolder(path.parent_path().string(), nullptr))
        return;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string line =
        name + "\n" + (profile.empty() ? std::string() : kProfileField + profile + "\n");
    [[maybe_unused]] ssize_t written = write(fd, line.data(), line.size());
    fsync(fd);
    close(fd);
}

std::string ReadRecord(std::string* profile = nullptr) {
    const int fd = open(AddressRecordPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[256] = {};
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (n <= 0)
        return {};
    std::string name(buffer, static_cast<size_t>(n));
    if (const size_t end = name.find('\n'); end != std::string::npos) {
        const std::string rest = name.substr(end + 1);
        name.resize(end);
        if (profile != nullptr && rest.rfind(kProfileField, 0) == 0)
            *profile = rest.substr(std::strlen(kProfileField));
        if (profile != nullptr && !profile->empty() && profile->back() == '\n')
            profile->pop_back();
    }
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

void DeleteRecord() {
    unlink(AddressRecordPath().c_str());
}

// Runs the helper through pkexec, without a shell; its exit status, or -1.
int RunHelper(const char* command, const std::string& name) {
    const std::string helper = NetHelperPath();
    std::vector<std::string> argv = {"pkexec", helper, command, name};
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "pkexec", nullptr, nullptr, raw.data(), environ) != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

platform::AddressChange FromHelperStatus(int status) {
    switch (status) {
        case kHelperDone:
            return platform::AddressChange::kDone;
        case kHelperNothingToDo:
            return platform::AddressChange::kNothingToDo;
        case kHelperNoSuchInterface:
            return platform::AddressChange::kNoSuchInterface;
        case kHelperNotPermitted:
        case 126:  // pkexec: not authorised, or the dialog was dismissed
        case 127:
            return platform::AddressChange::kNotPermitted;
        default:
            return platform::AddressChange::kFailed;
    }
}

platform::AddressChange Change(bool add, const std::string& name, bool may_use_pkexec,
                               std::string* why) {
    if (platform::MayChangeAddresses()) {
        return add ? platform::AddIpv4Address(name, ComputerAddress(), kRecoveryPrefix, why)
                   : platform::RemoveIpv4Address(name, ComputerAddress(), kRecoveryPrefix, why);
    }
    if (!may_use_pkexec) {
        *why = "this needs administrator rights";
        return platform::AddressChange::kNotPermitted;
    }
    const int status = RunHelper(add ? "add" : "remove", name);
    if (status < 0)
        *why = "pkexec could not be run";
    return FromHelperStatus(status);
}

std::string SudoAdvice(const std::string& name) {
    return "Run it as root: sudo qx-recovery --cli --set-address " + name +
           " (or set the address yourself).";
}

}  // namespace

std::string NetHelperPath() {
    if (access(kInstalledNetHelper, X_OK) == 0)
        return kInstalledNetHelper;
    return (std::filesystem::path(ProgramFolder()) / kNetHelperName).string();
}

std::string AddressRecordPath() {
    std::string base = platform::UserFolderPath(platform::UserFolder::kRuntime);
    if (base.empty())
        base = platform::UserFolderPath(platform::UserFolder::kState);
    if (base.empty())
        return {};
    return (std::filesystem::path(base) / "qx-recovery" / "added-address").string();
}

SetupResult SetUpComputerAddress(const std::string& name, bool may_use_pkexec) {
    SetupResult result;
    if (!platform::ValidInterfaceName(name)) {
        result.text = "\"" + name + "\" is no interface name.";
        return result;
    }
    std::lock_guard lock(g_mutex);
    if (!g_added.empty() && g_added != name) {
        result.text = std::string("The address was already added to ") + g_added + ".";
        return result;
    }
    // NetworkManager takes back what is changed behind its back on a port it manages: there the
    // address comes through a temporary profile of its own.
    if (NmManagesInterface(name) == NmManagement::kManaged) {
        result = SetUpThroughNetworkManager(
            name,
            [](const NmTemporaryProfile& p) { WriteRecord(p.interface_name, FormatNmRecord(p)); },
            &g_profile);
        if (result.added)
            g_added = name;
        else
            DeleteRecord();
        return result;
    }
    // Recorded first: a run killed right after the change still leaves its record behind.
    WriteRecord(name);
    std::string why;
    const platform::AddressChange change = Change(true, name, may_use_pkexec, &why);
    const std::string address = std::string(kComputerAddressText) + "/24";
    switch (change) {
        case platform::AddressChange::kDone:
            g_added = name;
            result.ok = result.added = true;
            result.text = "Added " + address + " to " + name + "; it is removed when the run ends.";
            break;
        case platform::AddressChange::kNothingToDo:
            DeleteRecord();
            result.ok = true;
            result.text = name + " has " + address + " already; it is left as it is.";
            break;
        case platform::AddressChange::kNoSuchInterface:
            DeleteRecord();
            result.text = "There is no interface " + name + ".";
            break;
        case platform::AddressChange::kNotPermitted:
            DeleteRecord();
            result.text = "Could not add " + address + " to " + name + ": " +
                          (why.empty() ? "not permitted" : why) + ". " +
                          (may_use_pkexec ? std::string() : SudoAdvice(name));
            break;
        case platform::AddressChange::kFailed:
            DeleteRecord();
            result.text = "Could not add " + address + " to " + name + ": " + why + ".";
            break;
    }
    platform::DebugOutput(platform::LogCategory::Network, "" + result.text);
    return result;
}

std::string RemoveComputerAddress() {
    std::lock_guard lock(g_mutex);
    if (g_added.empty())
        return {};
    if (!g_profile.uuid.empty()) {
        std::string text;
        if (RemoveThroughNetworkManager(g_profile, &text))
            DeleteRecord();
        g_profile = {};
        g_added.clear();
        return text;
    }
    std::string why;
    const platform::AddressChange change = Change(false, g_added, true, &why);
    std::string text;
    if (change == platform::AddressChange::kDone ||
        change == platform::AddressChange::kNothingToDo ||
        change == platform::AddressChange::kNoSuchInterface) {
        DeleteRecord();
        platform::DebugOutput(
            platform::LogCategory::Network,
            "removed " + std::string(kComputerAddressText) + "/24 from " + g_added);
    } else {
        text = "Could not remove " + std::string(kComputerAddressText) + "/24 from " + g_added +
               ": " + why + "; it is removed at the next start.";
        platform::DebugOutput(platform::LogCategory::Network, "" + text);
    }
    g_added.clear();
    return text;
}

std::string RemoveLeftoverAddress(bool may_use_pkexec) {
    std::string profile_field;
    const std::string name = ReadRecord(&profile_field);
    if (name.empty()) {
        DeleteRecord();
        return {};
    }
    if (!platform::ValidInterfaceName(name)) {
        DeleteRecord();
        return {};
    }
    if (NmTemporaryProfile profile; ParseNmRecord(profile_field, &profile)) {
        profile.interface_name = name;
        std::string text;
        if (RemoveLeftoverProfile(profile, &text))
            DeleteRecord();
        return text;
    }
    std::string why;
    const platform::AddressChange change = Change(false, name, may_use_pkexec, &why);
    const std::string address = std::string(kComputerAddressText) + "/24";
    std::string text;
    switch (change) {
        case platform::AddressChange::kDone:
            text = "Removed " + address + " from " + name + ", left behind by an earlier run.";
            DeleteRecord();
            break;
        case platform::AddressChange::kNothingToDo:
        case platform::AddressChange::kNoSuchInterface:
            DeleteRecord();
            break;
        default:
            text = "An earlier run left " + address + " on " + name +
                   " and it could not be removed: " + why + ". Remove it with: sudo ip addr del " +
                   address + " dev " + name;
            break;
    }
    if (!text.empty())
        platform::DebugOutput(platform::LogCategory::Network, "" + text);
    return text;
}

void SetAddressSetupRequest(std::string interface_name) {
    std::lock_guard lock(g_mutex);
    g_request = std::move(interface_name);
}

std::string AddressSetupRequest() {
    std::lock_guard lock(g_mutex);
    return g_request;
}

}  // namespace qx
