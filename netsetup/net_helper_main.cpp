// qx-recovery-net-helper: the one privileged step of the recovery, run through pkexec.
//   qx-recovery-net-helper add IFNAME     adds 192.168.0.99/24 to IFNAME
//   qx-recovery-net-helper remove IFNAME  removes 192.168.0.99/24 from IFNAME
// Nothing else is accepted: no other address, no options, no environment is read.
#include <cstdio>
#include <cstring>
#include <string>

#include "detect/network_check.h"
#include "netsetup/address_setup.h"
#include "platform/network_interfaces.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: %s add|remove IFNAME\n", qx::kNetHelperName);
    return qx::kHelperUsage;
}

}  // namespace

int main(int argc, char** argv) {
    using qx::platform::AddressChange;
    if (argc != 3)
        return Usage();
    const std::string command = argv[1];
    const std::string name = argv[2];
    if ((command != "add" && command != "remove") || !qx::platform::ValidInterfaceName(name))
        return Usage();
    std::string why;
    const AddressChange change =
        command == "add"
            ? qx::platform::AddIpv4Address(name, qx::ComputerAddress(), qx::kRecoveryPrefix, &why)
            : qx::platform::RemoveIpv4Address(name, qx::ComputerAddress(), qx::kRecoveryPrefix,
                                              &why);
    switch (change) {
        case AddressChange::kDone:
            return qx::kHelperDone;
        case AddressChange::kNothingToDo:
            return qx::kHelperNothingToDo;
        case AddressChange::kNoSuchInterface:
            std::fprintf(stderr, "%s: no interface %s\n", qx::kNetHelperName, name.c_str());
            return qx::kHelperNoSuchInterface;
        case AddressChange::kNotPermitted:
            std::fprintf(stderr, "%s: not permitted: %s\n", qx::kNetHelperName, why.c_str());
            return qx::kHelperNotPermitted;
        case AddressChange::kFailed:
            break;
    }
    std::fprintf(stderr, "%s: %s failed: %s\n", qx::kNetHelperName, command.c_str(), why.c_str());
    return qx::kHelperFailed;
}
