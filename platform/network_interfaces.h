#pragma once
// The computer's network interfaces as the recovery needs to see them (name, up, carrier, IPv4
// addresses with prefix, which one carries the default route), where a datagram came from and
// on which interface, and the one change the recovery may make: adding or removing an IPv4
// address (on Linux through rtnetlink, on Windows through the IP Helper API; where neither is
// there AddressChangeAvailable() is false and a change fails). Addresses are in network byte
// order throughout.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"

namespace qx::platform {

struct Ipv4Net {
    uint32_t address = 0;
    int prefix = 32;
    uint32_t broadcast = 0;  // the interface's broadcast address for it; 0 when it has none
};

struct NetworkInterface {
    std::string name;
    unsigned index = 0;
    bool up = false;
    bool carrier = false;  // a cable is in and the link is running
    bool loopback = false;
    bool default_route = false;
    std::vector<Ipv4Net> ipv4;  // in the system's order
};

// Every interface, in the system's order, read in the calling thread's network namespace.
std::vector<NetworkInterface> ListNetworkInterfaces();

// The network-order mask of a prefix length (0 to 32).
uint32_t PrefixMask(int prefix);
bool InSubnet(uint32_t address, uint32_t network_address, int prefix);
// "192.168.0.99/24"
std::string FormatNet(const Ipv4Net& net);
std::string Dotted(uint32_t address);

// What came with a datagram: its source (address and port) and the index of the interface it
// arrived on (0 when the system did not say).
struct DatagramOrigin {
    uint32_t source = 0;
    unsigned interface_index = 0;
    uint16_t port = 0;  // the source's port, in host order
};

// Asks the system to tell, for every datagram received on s, the interface it came in on.
int EnableArrivalInterface(Socket s);
// ReceiveQueued (platform/socket.h) that also reports the origin.
long ReceiveQueuedFrom(Socket s, void* buf, size_t len, DatagramOrigin* origin);

// Interface names as the recovery accepts them. Linux: 1 to 15 letters, digits, '-', '_' and
// '.', neither "." nor ".." (':' and '@', which name aliases and peers, are refused). Windows:
// the adapter's friendly name ("Ethernet 2"), 1 to 255 bytes of UTF-8 without control
// characters, without the characters Windows refuses in a connection's name (\ / : * ? " < > |)
// and without a space or '-' at its start or a space at its end.
bool ValidInterfaceName(std::string_view name);

enum class AddressChange { kDone, kNothingToDo, kNoSuchInterface, kNotPermitted, kFailed };

// An example of the command that lets this system's firewall pass incoming traffic from source
// (a dotted address), as the user would type it.
std::string FirewallRuleExample(const std::string& source);

// Where on this system the user sets an interface's static address, as a sentence; empty where
// the instructions' own steps say it.
std::string AddressSettingsPlace();

// Whether this system lets the recovery add the address itself at all.
bool AddressChangeAvailable();
// Whether the recovery's own set-up asks for the rights it needs (Windows' administrator
// prompt), so that no separate privileged run of the console is needed.
bool AddressChangeAsksForRights();

// Adds or removes address/prefix on the named interface. kNothingToDo: the address was there
// already (add) or not there (remove). why gets the kernel's reason on failure.
AddressChange AddIpv4Address(const std::string& interface_name, uint32_t address, int prefix,
                             std::string* why);
AddressChange RemoveIpv4Address(const std::string& interface_name, uint32_t address, int prefix,
                                std::string* why);

// Whether this process may change interface addresses itself (CAP_NET_ADMIN; on Windows an
// elevated token).
bool MayChangeAddresses();

}  // namespace qx::platform
