// What every system shares of platform/network_interfaces.h: the address arithmetic and texts.
#include "platform/network_interfaces.h"

namespace qx::platform {
uint32_t PrefixMask(int prefix) {
    // Handled apart because shifting a 32-bit value by 32 is undefined.
    if (prefix <= 0)
        return 0;
    if (prefix >= 32)
        return 0xFFFFFFFFu;
    // For 24: 1 << 8 is 256, less 1 is 0xFF, inverted 0xFFFFFF00, then put into network order.
    return HostToNet32(~((1u << (32 - prefix)) - 1u));
}

// Prefix 0 gives mask 0, so every address matches.
bool InSubnet(uint32_t address, uint32_t network_address, int prefix) {
    const uint32_t mask = PrefixMask(prefix);
    return (address & mask) == (network_address & mask);
}

std::string Dotted(uint32_t address) {
    // In host order the first octet is the top byte.
    const uint32_t host = NetToHost32(address);
    return std::to_string(host >> 24) + "." + std::to_string((host >> 16) & 0xFF) + "." +
           std::to_string((host >> 8) & 0xFF) + "." + std::to_string(host & 0xFF);
}

std::string FormatNet(const Ipv4Net& net) {
    return Dotted(net.address) + "/" + std::to_string(net.prefix);
}

}  // namespace qx::platform
