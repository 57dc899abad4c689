/*
 * Decides from a list of the computer's interfaces whether the gateway could be reached, and words
 * the message for the user when it could not. CheckNetwork judges just the list and the input it
 * is passed; CheckNetworkNow feeds it the live interfaces and the stored settings, then records
 * the result for NetworkCheckPassed. Addresses given on the command line take a path of their own,
 * without the search for an interface in the recovery subnet. The switch and the result are
 * atomics, while the settings are copied in and out under a mutex. The settings and the switch
 * have to be set before CheckNetworkNow is called, or it works with the defaults.
 */
#include "detect/network_check.h"

#include <atomic>
#include <mutex>

#include "platform/network_interfaces.h"
#include "platform/socket.h"

namespace qx {
namespace {

std::atomic<bool> g_enabled{false};
// Keeps its last value while the check is off, because CheckNetworkNow then returns before it
// writes here.
std::atomic<bool> g_passed{false};
std::mutex g_mutex;
NetworkCheckInput g_input;

bool IsLoopback(uint32_t address) {
    return (platform::NetToHost32(address) >> 24) == 127;
}

std::string Join(const std::vector<std::string>& parts, const char* between) {
    std::string out;
    for (const auto& p : parts)
        out += (out.empty() ? "" : between) + p;
    return out;
}

// The interfaces a user could plug the gateway into: up and not loopback.
std::vector<const platform::NetworkInterface*> Usable(
    const std::vector<platform::NetworkInterface>& interfaces, const std::string& only) {
    // The pointers lead into the caller's list, so they hold only as long as that list lives
    // unchanged.
    std::vector<const platform::NetworkInterface*> out;
    for (const auto& i : interfaces)
        if (i.up && !i.loopback && (only.empty() || i.name == only))
            out.push_back(&i);
    return out;
}

std::string InterfaceList(const std::vector<platform::NetworkInterface>& interfaces) {
    const std::string list = DescribeInterfaces(interfaces);
    return "Interfaces of this computer:\n" + (list.empty() ? std::string("  (none)\n") : list);
}

NetworkCheck CheckGiven(const std::vector<platform::NetworkInterface>& interfaces,
                        const std::vector<uint32_t>& given) {
    NetworkCheck out;
    for (uint32_t address : given) {
        // A loopback address passes without a look at the interfaces, even when the list is empty.
        if (IsLoopback(address))
            continue;
        bool reachable = false;
        for (const auto& i : interfaces)
            for (const auto& net : i.ipv4)
                reachable =
                    reachable || (i.up && platform::InSubnet(address, net.address, net.prefix));
        if (!reachable) {
            out.verdict = NetworkVerdict::kGivenUnreachable;
            out.text = "The address " + platform::Dotted(address) +
                       " given on the command line lies in no subnet of an interface that is "
                       "up.\n\n" +
                       InterfaceList(interfaces);
            return out;
        }
    }
    return out;
}

// Step 1's gateway 192.168.0.1 gives the cable port the default route: on a laptop that takes
// the internet away from its other interface for as long as it is set up so. Only an interface
// with a link and an IPv4 address of its own could have been that way out.
std::string DefaultRouteWarning(const std::vector<platform::NetworkInterface>& interfaces,
                                const platform::NetworkInterface& port) {
    if (!port.default_route)
        return {};
    std::vector<std::string> others;
    for (const auto& i : interfaces)
        if (i.up && i.carrier && !i.loopback && !i.ipv4.empty() && i.name != port.name)
            others.push_back(i.name);
    // With no other way out there is nothing to lose, so a default route on the port alone gives
    // no warning.
    if (others.empty())
        return {};
    return port.name +
           ", the interface the gateway is plugged into, carries this computer's "
           "default route: while it does, this computer does not reach the internet "
           "through " +
           Join(others, " or ") + ". The recovery needs no gateway on " + port.name +
           "; to keep the internet meanwhile, leave the gateway field of its settings empty.";
}

}  // namespace

uint32_t RecoverySubnet() {
    return platform::HostToNet32(0xC0A80000u);
}
// The last byte, 0x63, is 99. kComputerAddressText spells the same address for the messages, so
// the two must change together.
uint32_t ComputerAddress() {
    return platform::HostToNet32(0xC0A80063u);
}

std::string DescribeInterfaces(const std::vector<platform::NetworkInterface>& interfaces) {
    std::string out;
    for (const auto& i : interfaces) {
        std::vector<std::string> facts;
        facts.push_back(i.up ? "up" : "down");
        if (i.loopback)
            facts.push_back("loopback");
        else
            facts.push_back(i.carrier ? "cable in" : "no cable");
        for (const auto& net : i.ipv4)
            facts.push_back(platform::FormatNet(net));
        if (i.ipv4.empty())
            facts.push_back("no IPv4 address");
        if (i.default_route)
            facts.push_back("default route");
        out += "  " + i.name + ": " + Join(facts, ", ") + "\n";
    }
    return out;
}

NetworkCheck CheckNetwork(const std::vector<platform::NetworkInterface>& interfaces,
                          const NetworkCheckInput& input) {
    // Given addresses win over interface_name, which is not looked at on this path.
    if (!input.given.empty())
        return CheckGiven(interfaces, input.given);
    NetworkCheck out;
    const auto usable = Usable(interfaces, input.interface_name);
    // A misspelt name, an interface that is down and a loopback one all end here, since Usable
    // drops each of them. Without a name an empty list goes on and ends as kNoAddress.
    if (!input.interface_name.empty() && usable.empty()) {
        out.verdict = NetworkVerdict::kNoSuchInterface;
        out.named = {input.interface_name};
        out.text = "--interface " + input.interface_name +
                   ": this computer has no interface of that name that is up.\n\n" +
                   InterfaceList(interfaces);
        return out;
    }
    std::vector<std::string> in_subnet;
    const platform::NetworkInterface* port = nullptr;
    for (const auto* i : usable) {
        for (const auto& net : i->ipv4) {
            if (platform::InSubnet(net.address, RecoverySubnet(), kRecoveryPrefix)) {
                in_subnet.push_back(i->name + " (" + platform::FormatNet(net) + ")");
                out.named.push_back(i->name);
                port = i;
                break;
            }
        }
    }
    if (in_subnet.size() == 1) {
        // With exactly one match, port is that interface and not null. The full list is passed
        // rather than usable, because --interface may have narrowed usable to the port itself and
        // the warning is about the others.
        out.warning = DefaultRouteWarning(interfaces, *port);
        return out;
    }
    if (in_subnet.size() > 1) {
        out.verdict = NetworkVerdict::kSeveral;
        out.text = std::to_string(in_subnet.size()) + " interfaces carry an address in " +
                   kRecoverySubnetText + ": " + Join(in_subnet, ", ") +
                   ".\nStart qx-recovery with --interface NAME, naming the one the gateway's "
                   "cable is plugged into.";
        return out;
    }
    out.verdict = NetworkVerdict::kNoAddress;
    out.named.clear();
    // From here named holds the candidates for the static address, not interfaces that already
    // have one; the text below offers them joined by "or".
    for (const auto* i : usable)
        out.named.push_back(i->name);
    const std::string subject =
        input.interface_name.empty()
            ? "No network interface of this computer has an address in "
            : "The interface " + input.interface_name + " has no address in ";
    out.text = subject + kRecoverySubnetText + ", where the gateway's boot loader answers (" +
               kGatewayAddressText + "), so the gateway cannot be found.\n\n" +
               InterfaceList(interfaces) +
               "\nSet the interface the gateway's cable is plugged into" +
               (out.named.empty() ? "" : " (" + Join(out.named, " or ") + ")") +
               " to the static address " + kComputerAddressText +
               ", mask 255.255.255.0 (Step 1 of the instructions).";
    if (const std::string place = platform::AddressSettingsPlace(); !place.empty())
        out.text += "\n" + place;
    return out;
}

void SetNetworkCheckEnabled(bool on) {
    g_enabled.store(on);
}
bool NetworkCheckEnabled() {
    return g_enabled.load();
}
void SetNetworkCheckInput(NetworkCheckInput input) {
    std::lock_guard lock(g_mutex);
    g_input = std::move(input);
}
NetworkCheckInput NetworkCheckSettings() {
    std::lock_guard lock(g_mutex);
    return g_input;
}

NetworkCheck CheckNetworkNow() {
    if (!NetworkCheckEnabled())
        return {};
    // Working on a copy keeps the mutex free while the interfaces are listed.
    const NetworkCheckInput input = NetworkCheckSettings();
    NetworkCheck check = CheckNetwork(platform::ListNetworkInterfaces(), input);
    g_passed.store(check.verdict == NetworkVerdict::kReady && input.given.empty());
    return check;
}

bool NetworkCheckPassed() {
    return g_passed.load();
}

// The port is written out in the text, so a change of kDiscoveryPort has to be made here too.
std::string NoAnswerAdvice() {
    return std::string("The network was set up for the gateway (an address in ") +
           kRecoverySubnetText +
           "), yet no answer of its boot loader arrived. If the gateway was powered on with its "
           "reset button held, the likely cause is a firewall on this computer that drops "
           "incoming traffic from " +
           kGatewayAddressText + ". Allow incoming UDP to port 5035 and incoming TCP from " +
           kGatewayAddressText +
           " for the recovery (for example: " + platform::FirewallRuleExample(kGatewayAddressText) +
           "), then try again.";
}

// The device text goes unchanged into the sentence and into the firewall example, so it must be
// the plain dotted address.
std::string NoDataConnectionAdvice(const std::string& device) {
    return "The gateway did not connect back to this computer for the data within the time "
           "limit. The likely cause is a firewall on this computer that drops incoming "
           "connections from " +
           device + ". Allow incoming TCP from " + device +
           " for the recovery (for example: " + platform::FirewallRuleExample(device) +
           "), bring the gateway into its boot loader again and run the recovery again.";
}

}  // namespace qx
