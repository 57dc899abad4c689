#pragma once
// The check before the reset wait: the gateway's boot loader sits at 192.168.0.1 and answers
// only on its own subnet, so an interface that is up must carry an address in 192.168.0.0/24.
// With addresses given on the command line (--device, --local-address, a --broadcast-address
// other than the default 255.255.255.255) only those are looked at: each must be a loopback
// address or lie in the subnet of an address of an interface that is up.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/network_interfaces.h"

namespace qx {

inline constexpr const char* kRecoverySubnetText = "192.168.0.0/24";
inline constexpr const char* kComputerAddressText = "192.168.0.99";
inline constexpr const char* kGatewayAddressText = "192.168.0.1";
inline constexpr int kRecoveryPrefix = 24;
uint32_t RecoverySubnet();   // 192.168.0.0, network order
uint32_t ComputerAddress();  // 192.168.0.99, network order

enum class NetworkVerdict {
    kReady,             // go on
    kNoAddress,         // no interface that is up has an address in the subnet
    kSeveral,           // more than one does: --interface must name one
    kNoSuchInterface,   // --interface names none that is up
    kGivenUnreachable,  // an address given on the command line is on no subnet of ours
};

struct NetworkCheck {
    NetworkVerdict verdict = NetworkVerdict::kReady;
    std::vector<std::string> named;  // the interfaces the text names
    std::string text;                // for the message box and the console; empty when ready
    // When ready: what the user should still hear (the cable port carries the default route
    // while another interface is up), or empty.
    std::string warning;
};

struct NetworkCheckInput {
    std::string interface_name;   // --interface, or empty
    std::vector<uint32_t> given;  // addresses given on the command line
};

NetworkCheck CheckNetwork(const std::vector<platform::NetworkInterface>& interfaces,
                          const NetworkCheckInput& input);

// One line per interface: "eth0: up, cable in, 10.0.0.5/24, default route".
std::string DescribeInterfaces(const std::vector<platform::NetworkInterface>& interfaces);

// Process-wide settings of the check, set from the options. It is off until a front end turns
// it on, so that tests which build pages on their own never read this machine's interfaces.
void SetNetworkCheckEnabled(bool on);
bool NetworkCheckEnabled();
void SetNetworkCheckInput(NetworkCheckInput input);
NetworkCheckInput NetworkCheckSettings();
// The check with the settings over the interfaces as they are now; kReady when it is off.
NetworkCheck CheckNetworkNow();
// Whether the last CheckNetworkNow found the computer's own subnet set up (not only seams).
bool NetworkCheckPassed();

// What to tell when the gateway never answered discovery or never connected back for the
// data although the network looked right: the likely cause and the fix. device: the dotted
// address the run talked to, which the firewall must let through.
std::string NoAnswerAdvice();
std::string NoDataConnectionAdvice(const std::string& device);

}  // namespace qx
