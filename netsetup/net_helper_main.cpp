// qx-recovery-net-helper: the one privileged step of the recovery, run through pkexec.
//   qx-recovery-net-helper [--test-network-guard] add IFNAME
//       adds 192.168.0.99/24 to IFNAME, which must be up and not loopback
//   qx-recovery-net-helper [--test-network-guard] remove IFNAME
//       removes 192.168.0.99/24 from IFNAME, only where this helper added it
// Nothing else is accepted: no other address, no other option, no environment is read.
// --test-network-guard (the test suite's) refuses every interface not named "qx...".
//
// What it added is recorded under a root-only folder of /run, one file per interface and
// network namespace, holding the interface's index: a caller cannot make it remove an address
// that an administrator set, and an interface made anew under the same name is not taken for
// the one it changed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "detect/network_check.h"
#include "netsetup/address_setup.h"
#include "platform/network_guard.h"
#include "platform/network_interfaces.h"

namespace {

using qx::platform::AddressChange;

int Usage() {
    std::fprintf(stderr, "usage: %s [--test-network-guard] add|remove IFNAME\n",
                 qx::kNetHelperName);
    return qx::kHelperUsage;
}

// The record folder, opened without following a link at either level; -1 on failure.
int OpenRecordFolder(bool create) {
    const int run = open("/run", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (run < 0)
        return -1;
    if (create && mkdirat(run, qx::kNetHelperRecordFolder, 0700) != 0 && errno != EEXIST) {
        close(run);
        return -1;
    }
    const int folder =
        openat(run, qx::kNetHelperRecordFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(run);
    if (folder < 0)
        return -1;
    struct stat st {};
    // Only a folder that is root's alone is believed.
    if (fstat(folder, &st) != 0 || st.st_uid != 0 || (st.st_mode & 077) != 0) {
        close(folder);
        return -1;
    }
    return folder;
}

// "<network namespace inode>.<IFNAME>": qxv0 in one test namespace is not qxv0 in another.
std::string RecordName(const std::string& name) {
    struct stat st {};
    const unsigned long long ns =
        stat("/proc/self/ns/net", &st) == 0 ? static_cast<unsigned long long>(st.st_ino) : 0;
    return std::to_string(ns) + "." + name;
}

bool WriteRecord(const std::string& name, unsigned index) {
    const int folder = OpenRecordFolder(true);
    if (folder < 0)
        return false;
    const int fd = openat(folder, RecordName(name).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    close(folder);
    if (fd < 0)
        return false;
    const std::string line = std::to_string(index) + "\n";
    const bool ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(fd);
    return ok;
}

// The index recorded for name, 0 when there is no record.
unsigned ReadRecord(const std::string& name) {
    const int folder = OpenRecordFolder(false);
    if (folder < 0)
        return 0;
    const int fd = openat(folder, RecordName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    close(folder);
    if (fd < 0)
        return 0;
    char buffer[24] = {};
    const ssize_t n = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    return n > 0 ? static_cast<unsigned>(std::strtoul(buffer, nullptr, 10)) : 0;
}

void DeleteRecord(const std::string& name) {
    const int folder = OpenRecordFolder(false);
    if (folder < 0)
        return;
    unlinkat(folder, RecordName(name).c_str(), 0);
    close(folder);
}

const qx::platform::NetworkInterface* Find(const std::vector<qx::platform::NetworkInterface>& list,
                                           const std::string& name) {
    for (const auto& i : list)
        if (i.name == name)
            return &i;
    return nullptr;
}

int Refuse(const std::string& name, const char* why) {
    std::fprintf(stderr, "%s: %s: %s\n", qx::kNetHelperName, name.c_str(), why);
    return qx::kHelperRefused;
}

int Report(AddressChange change, const std::string& command, const std::string& name,
           const std::string& why) {
    if (change == AddressChange::kNoSuchInterface)
        std::fprintf(stderr, "%s: no interface %s\n", qx::kNetHelperName, name.c_str());
    return qx::HelperStatus(change, qx::kNetHelperName, command, why);
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    bool guard = false;
    if (argc == 4 && std::strcmp(argv[1], "--test-network-guard") == 0) {
        guard = true;
        first = 2;
    }
    // Said before anything is changed, so that the guard never looks at the environment.
    qx::platform::SetTestNetworkGuard(guard);
    if (argc != first + 2)
        return Usage();
    const std::string command = argv[first];
    const std::string name = argv[first + 1];
    if ((command != "add" && command != "remove") || !qx::platform::ValidInterfaceName(name))
        return Usage();
    // The change itself would stop there too, but only after the record was written.
    if (guard && name.rfind("qx", 0) != 0) {
        std::fprintf(stderr, "%s: test network guard: %s is an interface of this machine\n",
                     qx::kNetHelperName, name.c_str());
        std::abort();
    }

    const std::vector<qx::platform::NetworkInterface> list = qx::platform::ListNetworkInterfaces();
    const qx::platform::NetworkInterface* found = Find(list, name);
    if (found == nullptr)
        return Report(AddressChange::kNoSuchInterface, command, name, {});
    if (found->loopback)
        return Refuse(name, "a loopback interface is never changed");
    std::string why;
    if (command == "add") {
        if (!found->up)
            return Refuse(name, "the interface is down");
        // Recorded before the change: a helper killed right after it still leaves the record
        // that lets the address be removed. An add repeated over the helper's own address
        // keeps its record.
        const bool had = ReadRecord(name) == found->index;
        if (!had && !WriteRecord(name, found->index))
            return Refuse(name, "what is added could not be recorded");
        const AddressChange change =
            qx::platform::AddIpv4Address(name, qx::ComputerAddress(), qx::kRecoveryPrefix, &why);
        if (change != AddressChange::kDone && !had)
            DeleteRecord(name);  // there already (someone else's), or not added at all
        return Report(change, command, name, why);
    }
    const unsigned recorded = ReadRecord(name);
    if (recorded != found->index) {
        if (recorded != 0)
            DeleteRecord(name);
        // Nothing of ours there: only an address that is not there at all is no refusal.
        for (const auto& net : found->ipv4)
            if (net.address == qx::ComputerAddress() && net.prefix == qx::kRecoveryPrefix)
                return Refuse(name, recorded == 0
                                        ? "this helper did not add the address there"
                                        : "the interface was made anew since the address was "
                                          "added");
        return qx::kHelperNothingToDo;
    }
    const AddressChange change =
        qx::platform::RemoveIpv4Address(name, qx::ComputerAddress(), qx::kRecoveryPrefix, &why);
    if (change == AddressChange::kDone || change == AddressChange::kNothingToDo)
        DeleteRecord(name);
    return Report(change, command, name, why);
}
