#include "platform/network_guard.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/network_interfaces.h"
#include "platform/socket.h"
#include "platform/test_seams.h"

namespace qx::platform {
namespace {

// -1: not said by the program; the environment decides.
std::atomic<int> g_said{-1};

bool GuardOn() {
    if (const int said = g_said.load(); said >= 0)
        return said == 1;
    static const bool on = TestSeamOn(TestSeam::NetworkGuard);
    return on;
}

// Whether the calling thread's network namespace has a real interface: one that is up, is not
// loopback, and is not one of the test's own (their names begin with "qx", as the namespace
// tests name their veth pair).
bool OnRealNetwork() {
    const std::vector<NetworkInterface> list = ListNetworkInterfaces();
    if (list.empty())
        return true;  // cannot tell: assume the worst
    for (const NetworkInterface& i : list) {
        if (i.up && !i.loopback && i.name.rfind("qx", 0) != 0)
            return true;
    }
    return false;
}

}  // namespace

bool TestNetworkGuardOn() {
    return GuardOn();
}

void SetTestNetworkGuard(bool on) {
    g_said.store(on ? 1 : 0);
}

void GuardTestAddress(uint32_t address, const char* what) {
    if (!GuardOn())
        return;
    const uint32_t host = NetToHost32(address);
    if (host == 0 || (host >> 24) == 127)
        return;
    if (!OnRealNetwork())
        return;
    const std::string text = Dotted(address);
    std::fprintf(stderr,
                 "qx: test network guard: %s would use %s on this machine's real network; "
                 "tests must use loopback or a network namespace of their own\n",
                 what, text.c_str());
    std::abort();
}

}  // namespace qx::platform
