// Where the recovery cannot change addresses itself (Windows: no rtnetlink, and no helper of
// ours): the same interface, and every change tells the user how to set the address in the
// system's own adapter settings.
#include <mutex>

#include "netsetup/address_setup.h"

namespace qx {
namespace {
std::mutex g_mutex;
std::string g_request;  // --set-address

constexpr const char* kHowTo =
    "The recovery cannot set this computer's address here. Set it yourself: Settings > Network "
    "& Internet > Ethernet (or Control Panel > Network Connections), the adapter the gateway is "
    "plugged into > IPv4 properties: IP address 192.168.0.99, subnet mask 255.255.255.0, no "
    "gateway.";
}  // namespace

std::string NetHelperPath() {
    return {};
}

std::vector<std::string> HelperCommand(const char*, const std::string&) {
    return {};
}

std::string PkexecRefusal(int, const std::string&) {
    return {};
}

void SetTestNetHelper(std::string) {}

bool HelperTrusted(const std::string&, std::string* why) {
    *why = "there is no network helper on this system";
    return false;
}

std::string SetupCandidate(const std::vector<platform::NetworkInterface>&,
                           std::vector<std::string>* candidates) {
    if (candidates != nullptr)
        candidates->clear();
    return {};
}

std::string SetupWarning(const std::vector<platform::NetworkInterface>&, const std::string&) {
    return {};
}

SetupResult SetUpComputerAddress(const std::string&, bool) {
    return SetupResult{false, false, kHowTo};
}

std::string AddedAddressInterface() {
    return {};
}

bool AddedThroughNetworkManager() {
    return false;
}

SetupResult ReAddComputerAddress() {
    return {false, false, kHowTo};
}

std::string RemoveComputerAddress() {
    return {};
}

std::string RemoveLeftoverAddress(bool) {
    return {};
}

std::string AddressRecordPath() {
    return {};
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
