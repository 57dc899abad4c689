// Which interface "Set it up for me" offers and what the user hears before it is changed: the
// same on every system.
#include "detect/network_check.h"
#include "netsetup/address_setup.h"

namespace qx {
// Returns a name only when exactly one interface is left to choose. No match and several matches
// both return an empty string; candidates, when given, tells them apart, as it is emptied first
// and then gets every remaining name.
std::string SetupCandidate(const std::vector<platform::NetworkInterface>& interfaces,
                           std::vector<std::string>* candidates) {
    std::vector<const platform::NetworkInterface*> with_cable;
    for (const auto& i : interfaces)
        if (i.up && i.carrier && !i.loopback)
            with_cable.push_back(&i);
    // An interface with the default route is offered only when nothing else has a cable: with eth0
    // on the default route and eth1 beside it the pick is eth1, with eth0 alone it is eth0.
    std::vector<const platform::NetworkInterface*> preferred;
    for (const auto* i : with_cable)
        if (!i->default_route)
            preferred.push_back(i);
    const auto& pick = preferred.empty() ? with_cable : preferred;
    if (candidates != nullptr) {
        candidates->clear();
        for (const auto* i : pick)
            candidates->push_back(i->name);
    }
    return pick.size() == 1 ? pick.front()->name : std::string();
}

std::string SetupWarning(const std::vector<platform::NetworkInterface>& interfaces,
                         const std::string& name) {
    for (const auto& i : interfaces) {
        if (i.name != name)
            continue;
        // With the address there already nothing is changed, and the set-up says so itself.
        for (const auto& net : i.ipv4)
            if (net.address == ComputerAddress() && net.prefix == kRecoveryPrefix)
                return {};
        std::string warning;
        if (i.default_route) {
            warning += name +
                       " carries this computer's default route (its way to the internet): while "
                       "the recovery runs it also gets the address " +
                       kComputerAddressText + ".";
        }
        // One sentence is enough however many addresses lie in the subnet, so the first match ends
        // the loop. The leading space is added only after a default-route sentence.
        for (const auto& net : i.ipv4) {
            if (platform::InSubnet(net.address, RecoverySubnet(), kRecoveryPrefix)) {
                warning += std::string(warning.empty() ? "" : " ") + name +
                           " already has an address in " + kRecoverySubnetText + " (" +
                           platform::FormatNet(net) + "); " + kComputerAddressText +
                           " is added beside it.";
                break;
            }
        }
        return warning;
    }
    // An unknown name gives the same empty text as an interface with nothing to warn about.
    return {};
}

}  // namespace qx
