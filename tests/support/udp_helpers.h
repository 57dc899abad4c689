#pragma once
// IPv4 helpers of the discovery tests: dotted text to network order and back, and a UDP port
// that is free on a given loopback address.
#include <cstdint>
#include <string>

#include "platform/network_interfaces.h"
#include "platform/socket.h"

namespace qx::test {

inline uint32_t Ip(const char* dotted) {
    return platform::Ipv4(dotted);
}

inline std::string Dotted(uint32_t network_order) {
    return platform::Dotted(network_order);
}

// Bound and let go at once: the port is free unless someone takes it in between, which on a
// loopback address of the test's own is unlikely enough.
inline uint16_t FreeUdpPort(const char* address) {
    const platform::Socket s = platform::UdpSocket();
    if (s == platform::kNoSocket)
        return 0;
    platform::Endpoint a = platform::MakeAddress(Ip(address), 0);
    const bool ok = platform::Bind(s, a) && platform::LocalAddress(s, &a);
    platform::CloseSocket(s);
    return ok ? a.port : 0;
}

}  // namespace qx::test
