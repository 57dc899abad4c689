#include "platform/network_guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx::platform {
namespace {

bool GuardOn() {
    static const bool on = [] {
        const char* v = std::getenv("QX_TEST_NETWORK_GUARD");
        return v != nullptr && *v != '\0' && *v != '0';
    }();
    return on;
}

// Whether the calling thread's network namespace has a real interface: one that is up, is not
// loopback, and is not one of the test's own (their names begin with "qx", as the namespace
// tests name their veth pair).
bool OnRealNetwork() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;  // cannot tell: assume the worst
    bool real = false;
    for (ifaddrs* i = list; i != nullptr && !real; i = i->ifa_next) {
        if ((i->ifa_flags & IFF_UP) && !(i->ifa_flags & IFF_LOOPBACK) && i->ifa_name &&
            std::strncmp(i->ifa_name, "qx", 2) != 0)
            real = true;
    }
    freeifaddrs(list);
    return real;
}

}  // namespace

void GuardTestAddress(uint32_t address, const char* what) {
    if (!GuardOn()) return;
    const uint32_t host = ntohl(address);
    if (host == INADDR_ANY || (host >> 24) == 127) return;
    if (!OnRealNetwork()) return;
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &address, text, sizeof text);
    std::fprintf(stderr,
                 "qx: test network guard: %s would use %s on this machine's real network; "
                 "tests must use loopback or a network namespace of their own\n",
                 what, text);
    std::abort();
}

}  // namespace qx::platform
