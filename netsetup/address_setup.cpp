/*
 * Adds the recovery address to a network interface, notes that on disk, and takes it back at the
 * end of the run or at a later start. SetUpComputerAddress checks the interface, then goes through
 * NetworkManager where that manages the port, else through Change, which acts directly or runs the
 * helper under pkexec. g_mutex guards what this run has added. RemoveLeftoverAddress goes by the
 * record on disk and does not look at g_added, so it has to run before the set-up, or it would
 * take back this run's own address.
 */
#include "netsetup/address_setup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "detect/network_check.h"
#include "netsetup/nm_address.h"
#include "platform/debug_output.h"
#include "platform/network_guard.h"
#include "platform/user_folders.h"

extern char** environ;

namespace qx {
namespace {

// Held through the whole change, so while pkexec waits for a password the other calls that lock it
// wait too. It is not recursive: code holding it must not call AddedAddressInterface or another
// function that locks it.
std::mutex g_mutex;
std::string g_added;  // the interface this process added the address to

// NetworkManager's temporary profile of this process, if any.
NmTemporaryProfile g_profile;

// Its own lock: NetHelperPath is asked while g_mutex is held by the set-up.
std::mutex g_helper_mutex;
std::string g_test_helper;
bool g_added_with_pkexec = false;  // how g_added was set up: the same way again

// The interface on the first line; a NetworkManager profile, when the address came through one,
// on the second ("nm-profile <uuid> <previous uuid>").
constexpr const char* kProfileField = "nm-profile ";

void WriteRecord(const std::string& name, const std::string& profile = {}) {
    const std::filesystem::path path = AddressRecordPath();
    if (!platform::MakeOwnFolder(path.parent_path().string(), nullptr))
        return;
    // O_TRUNC leaves just the newest record, and O_NOFOLLOW makes the open fail if the file's own
    // name is a symbolic link. The caller is not told of a failure; the set-up goes on.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string line =
        name + "\n" + (profile.empty() ? std::string() : kProfileField + profile + "\n");
    [[maybe_unused]] ssize_t written = write(fd, line.data(), line.size());
    // Pushes the record towards the disk before the caller goes on to change the address.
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
    // For "eth0\nnm-profile A B\n" the name becomes "eth0" and *profile becomes "A B", without the
    // line end. A record with one line leaves *profile as it was, which is how an address added
    // without NetworkManager is told apart.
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

// Runs the helper through pkexec, without a shell; its exit status, or -1 with *why said.
int RunHelper(const char* command, const std::string& name, std::string* why) {
    std::vector<std::string> argv = HelperCommand(command, name);
    if (argv.empty()) {
        // HelperCommand answers just an empty list, so the check is run again here for its reason.
        std::string distrust;
        HelperTrusted(kInstalledNetHelper, &distrust);
        *why = "the network helper cannot be used (" + distrust + ")";
        return -1;
    }
    std::vector<char*> raw;
    // The pointers lead into the strings of argv, so argv must stay unchanged until posix_spawn
    // has returned. The null pointer added after them ends the list.
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    // pkexec says on stderr why it could not get the permission: kept to tell the user which.
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        *why = std::strerror(errno);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its copy of the write end: while that is open, the read loop below
    // would never see the end of the stream, even after pkexec has exited.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        *why = std::string(kPkexecPath) + " could not be run";
        return -1;
    }
    std::string err;
    char buffer[512];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Past about 16 KB the text is dropped but still read, because a child writing to a full
        // pipe would block and waitpid would then wait for it forever.
        if (err.size() < 16384)
            err.append(buffer, static_cast<size_t>(n));
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit status; it gives -1, which FromHelperStatus turns into
    // kFailed.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (!err.empty())
        platform::DebugOutput(platform::LogCategory::Network, "pkexec: " + err);
    // For statuses other than 126 and 127 the refusal is empty and *why stays as it was, so Change
    // can put its own text there.
    if (const std::string refusal = PkexecRefusal(code, err); !refusal.empty())
        *why = refusal;
    return code;
}

// Joins the helper's own statuses with the two pkexec uses when it never got to run the helper.
// Anything unknown, including the -1 from RunHelper, counts as a failure and not as a missing
// permission, so the user is not sent after rights that were not the problem.
platform::AddressChange FromHelperStatus(int status) {
    switch (status) {
        case kHelperDone:
            return platform::AddressChange::kDone;
        case kHelperNothingToDo:
            return platform::AddressChange::kNothingToDo;
        case kHelperNoSuchInterface:
            return platform::AddressChange::kNoSuchInterface;
        case kHelperRefused:
            return platform::AddressChange::kFailed;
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
    // A process that may change addresses itself does so without the helper, whatever
    // may_use_pkexec says. That flag matters just for a process without the rights: false means no
    // password dialog is raised and the answer is kNotPermitted.
    if (platform::MayChangeAddresses()) {
        return add ? platform::AddIpv4Address(name, ComputerAddress(), kRecoveryPrefix, why)
                   : platform::RemoveIpv4Address(name, ComputerAddress(), kRecoveryPrefix, why);
    }
    if (!may_use_pkexec) {
        *why = "this needs administrator rights";
        return platform::AddressChange::kNotPermitted;
    }
    const int status = RunHelper(add ? "add" : "remove", name, why);
    if (status == kHelperRefused)
        *why = "the network helper refused it";
    return FromHelperStatus(status);
}

// What the user can type instead, in a terminal.
std::string ByHand(const std::string& name) {
    return "To set it up by hand: sudo ip address add " + std::string(kComputerAddressText) +
           "/24 dev " + name;
}

std::string SudoAdvice(const std::string& name) {
    return "Run it as root: sudo qx-recovery --cli --set-address " + name +
           " (or set the address yourself).";
}

}  // namespace

std::string NetHelperPath() {
    {
        std::lock_guard lock(g_helper_mutex);
        if (!g_test_helper.empty())
            return g_test_helper;
    }
    std::string why;
    return HelperTrusted(kInstalledNetHelper, &why) ? kInstalledNetHelper : std::string();
}

// The text is searched before the status is judged: 126 alone reads as a dismissed dialog, which
// would hide that polkit could not be reached or that no agent runs. New phrases therefore belong
// above the test for 126. An empty answer means the status was not one of pkexec's refusals.
std::string PkexecRefusal(int status, const std::string& err) {
    if (status != 126 && status != 127)
        return {};
    auto says = [&](const char* text) { return err.find(text) != std::string::npos; };
    // No bus to reach polkit on, or a bus on which nobody answers for it.
    if (says("Error getting authority") || says("Could not connect") ||
        says("org.freedesktop.PolicyKit1 was not provided") || says("ServiceUnknown")) {
        return "polkit, which grants administrator rights, is not running (or the system bus is "
               "not)";
    }
    // Without a desktop agent pkexec tries one on the terminal, which a wizard does not have.
    if (says("No authentication agent found") || says("textual authentication agent"))
        return "no authentication agent runs in this session to ask for the administrator's "
               "password";
    if (status == 126 || says("dismissed"))
        return "the request for the administrator's password was dismissed";
    if (says("Not authorized"))
        return "the administrator's permission was refused";
    std::string first;
    // Finds the first line that is not empty: for "\nfoo\n" the first pass yields nothing and
    // moves start to 1, the second yields "foo". Without a line end the rest of the text is taken
    // and start moves to the end, which stops the loop.
    for (size_t start = 0; start < err.size() && first.empty();) {
        const size_t end = err.find('\n', start);
        first = err.substr(start, end == std::string::npos ? end : end - start);
        start = end == std::string::npos ? err.size() : end + 1;
    }
    return "pkexec could not get the administrator's permission" +
           (first.empty() ? std::string() : " (" + first + ")");
}

std::vector<std::string> HelperCommand(const char* command, const std::string& name) {
    const std::string helper = NetHelperPath();
    if (helper.empty())
        return {};
    std::vector<std::string> argv = {kPkexecPath, helper};
    // pkexec starts its program with a minimal environment, so the guard is handed on as an
    // argument; the command and the interface name follow it.
    if (platform::TestNetworkGuardOn())
        argv.push_back("--test-network-guard");
    argv.push_back(command);
    argv.push_back(name);
    return argv;
}

// An empty path brings NetHelperPath back to the installed helper.
void SetTestNetHelper(std::string path) {
    std::lock_guard lock(g_helper_mutex);
    g_test_helper = std::move(path);
}

namespace {

// path and each folder above it, not following a link at path itself: root's, and writable by
// nobody else (a link's own mode means nothing; only its owner and its folder count).
bool ChainTrusted(std::filesystem::path at, std::string* why) {
    for (;;) {
        struct stat st {};
        if (lstat(at.c_str(), &st) != 0) {
            *why = at.string() + ": " + std::strerror(errno);
            return false;
        }
        if (st.st_uid != 0) {
            *why = at.string() + " does not belong to root";
            return false;
        }
        if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            *why = at.string() + " may be changed by other users";
            return false;
        }
        // The root is checked like the folders below it before the loop stops. For /a/b/c the
        // order is /a/b/c, /a/b, /a and /. The stop is needed because the parent of the root is
        // the root itself.
        if (at == at.root_path() || at.empty())
            return true;
        at = at.parent_path();
    }
}

}  // namespace

bool HelperTrusted(const std::string& path, std::string* why) {
    const std::filesystem::path given = path;
    if (!given.is_absolute()) {
        *why = path + " is not an absolute path";
        return false;
    }
    char real[PATH_MAX];
    // Resolves the links on the way, so the lstat below looks at the file that would really run,
    // and the second ChainTrusted call walks the folders that really hold it.
    if (realpath(path.c_str(), real) == nullptr) {
        *why = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (lstat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = std::string(real) + " is not a regular file";
        return false;
    }
    // Both the way pkexec is given and where it leads: a link anywhere on the way that another
    // user could replace would let that user choose what runs as root.
    return ChainTrusted(given, why) && ChainTrusted(real, why);
}

std::string AddressRecordPath() {
    std::string base = platform::UserFolderPath(platform::UserFolder::kRuntime);
    // The state folder is used when there is no runtime folder. Writing, reading and deleting all
    // ask here, so a record is found again as long as the same folder is available. An empty
    // result means neither folder is.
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
    // Only a real port of the cable: never loopback, and one that is up (the helper asks the
    // same, for a caller it cannot trust).
    bool listed = false;
    for (const auto& i : platform::ListNetworkInterfaces()) {
        if (i.name != name)
            continue;
        listed = true;
        if (i.loopback || !i.up) {
            result.text = "Could not add " + std::string(kComputerAddressText) + "/24 to " + name +
                          ": " + (i.loopback ? "it is a loopback interface" : "it is down") + ".";
            return result;
        }
    }
    if (!listed) {
        result.text = "There is no interface " + name + ".";
        return result;
    }
    std::lock_guard lock(g_mutex);
    // One interface at a time: g_added holds a single name, and overwriting it would lose track of
    // the first address. Asking again for the same interface passes.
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
        // A result without added leaves nothing to take back, so a record the callback may have
        // written is dropped.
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
            g_added_with_pkexec = may_use_pkexec;
            result.ok = result.added = true;
            result.text = "Added " + address + " to " + name + "; it is removed when the run ends.";
            break;
        case platform::AddressChange::kNothingToDo:
            // The address was there before this run, so it is not this run's to remove. Dropping
            // the record keeps a later start from taking it away, and result.added stays false.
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
                          (may_use_pkexec ? ByHand(name) : SudoAdvice(name));
            break;
        case platform::AddressChange::kFailed:
            DeleteRecord();
            result.text = "Could not add " + address + " to " + name + ": " + why + "." +
                          (may_use_pkexec ? " " + ByHand(name) : std::string());
            break;
    }
    platform::DebugOutput(platform::LogCategory::Network, "" + result.text);
    return result;
}

std::string AddedAddressInterface() {
    std::lock_guard lock(g_mutex);
    return g_added;
}

bool AddedThroughNetworkManager() {
    std::lock_guard lock(g_mutex);
    return !g_profile.uuid.empty();
}

SetupResult ReAddComputerAddress() {
    std::lock_guard lock(g_mutex);
    SetupResult result;
    if (g_added.empty()) {
        result.text = "the address was not added by this run";
        return result;
    }
    std::string why;
    const platform::AddressChange change = Change(true, g_added, g_added_with_pkexec, &why);
    // An address that is still in place counts as success here, unlike in the set-up, where it
    // belongs to someone else: g_added already says that this run added it.
    result.ok =
        change == platform::AddressChange::kDone || change == platform::AddressChange::kNothingToDo;
    result.added = result.ok;
    result.text = result.ok ? "added to " + g_added + " again"
                            : "could not add it to " + g_added +
                                  " again: " + (why.empty() ? std::string("not permitted") : why);
    return result;
}

std::string RemoveComputerAddress() {
    std::lock_guard lock(g_mutex);
    if (g_added.empty())
        return {};
    if (!g_profile.uuid.empty()) {
        std::string text;
        // The record goes only when the removal succeeded; otherwise it stays for
        // RemoveLeftoverAddress at a later start. The profile and g_added are cleared either way,
        // so a second call does nothing and returns an empty text.
        if (RemoveThroughNetworkManager(g_profile, &text))
            DeleteRecord();
        g_profile = {};
        g_added.clear();
        return text;
    }
    std::string why;
    // The helper may be used here even if the address was added directly. An interface that has
    // gone or no longer has the address counts as done, since nothing remains to undo.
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
        // Also clears away a record that is empty or cannot be read; where there is no file, the
        // unlink has no effect.
        DeleteRecord();
        return {};
    }
    // The name comes from a file and is about to go into a change made with administrator rights,
    // so it is checked as strictly as one given by the user.
    if (!platform::ValidInterfaceName(name)) {
        DeleteRecord();
        return {};
    }
    if (NmTemporaryProfile profile; ParseNmRecord(profile_field, &profile)) {
        // The second line holds the profile's identifiers; the interface comes from the first
        // line.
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
            // The record is kept in this case, so a later start tries again, while the text
            // already tells the user how to do it by hand.
            text = "An earlier run left " + address + " on " + name +
                   " and it could not be removed: " + why + ". Remove it with: sudo ip addr del " +
                   address + " dev " + name;
            break;
    }
    if (!text.empty())
        platform::DebugOutput(platform::LogCategory::Network, "" + text);
    return text;
}

}  // namespace qx
