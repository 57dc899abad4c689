#pragma once
// A safety net for the test suite: datagrams of discovery must never leave this machine's real
// interfaces. When QX_TEST_NETWORK_GUARD is set (every CTest test has it) and the calling
// thread sees a real interface (up, not loopback, not named "qx..." like the test's own veth
// pair), sending to or from an address outside 127.0.0.0/8 ends the process at once with a
// message. Inside a network namespace that a test made, anything goes. Without the variable it
// does nothing.
#include <cstdint>

namespace qx::platform {

// address in network byte order; what names the use ("discovery request", ...).
void GuardTestAddress(uint32_t address, const char* what);

// Whether the guard is on: as QX_TEST_NETWORK_GUARD says, unless the program said it itself.
bool TestNetworkGuardOn();
// For a program that reads no environment (the privileged network helper): the guard as its
// own options say, read before anything asks TestNetworkGuardOn.
void SetTestNetworkGuard(bool on);

}  // namespace qx::platform
