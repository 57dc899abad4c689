#pragma once
// Discovery kept on loopback for a test, and put back afterwards.
#include <cstdint>

#include "detect/discovery.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "tests/support/udp_helpers.h"

namespace qx::test {

// Requests go from local to target (never to a real broadcast address) on a free port, which
// is answered.
inline uint16_t UseLoopbackDiscovery(const char* local, const char* target) {
    platform::ClearShutdown();
    ClearDiscoveryState();
    const uint16_t port = FreeUdpPort(local);
    SetDiscoveryPort(port);
    SetBroadcastAddress(Ip(target));
    SetLocalAddresses({local});
    return port;
}

// The loopback seams stay: nothing may ever run on the real defaults in a test. A run still
// going is told to stop, nothing found is kept, and the pace is real again.
inline void EndLoopbackDiscovery() {
    StopDiscovery.store(1);
    FoundAddress.store(0);
    platform::SetTimeScale(1.0);
    platform::ClearShutdown();
}

}  // namespace qx::test
