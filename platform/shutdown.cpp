#include "platform/shutdown.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/wake.h"

namespace qx::platform {
namespace {
std::atomic<bool> g_requested{false};

int EventFd() {
    // Created on first use and kept for the life of the process.
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}
}  // namespace

void RequestShutdown() {
    g_requested.store(true);
    uint64_t one = 1;
    // A full counter only means it is readable already.
    [[maybe_unused]] ssize_t n = write(EventFd(), &one, sizeof one);
    WakeAllSleepers();
}

bool ShutdownRequested() { return g_requested.load(); }

int ShutdownFd() { return EventFd(); }

void ResetShutdown() {
    g_requested.store(false);
    uint64_t value;
    while (read(EventFd(), &value, sizeof value) > 0) {
    }
}

}  // namespace qx::platform
