// The shutdown wake on POSIX systems: an eventfd that stays readable once written, and the
// sleeps that a shutdown request cuts short.
#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/posix/shutdown_fd.h"
#include "platform/shutdown.h"
#include "platform/socket_backend.h"
#include "platform/wake.h"

namespace qx::platform {
namespace {
std::mutex g_mutex;
std::condition_variable g_cv;

int EventFd() {
    // Created on first use and kept for the life of the process.
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}
}  // namespace

int ShutdownFd() {
    return EventFd();
}

bool InterruptibleSleep(std::chrono::milliseconds duration) {
    std::unique_lock lock(g_mutex);
    return !g_cv.wait_for(lock, duration, [] { return ShutdownRequested(); });
}

void WakeAllSleepers() {
    { std::lock_guard lock(g_mutex); }
    g_cv.notify_all();
}

namespace detail {

void RaiseWake() {
    uint64_t one = 1;
    // A full counter only means it is readable already.
    [[maybe_unused]] ssize_t n = write(EventFd(), &one, sizeof one);
}

void DrainWake() {
    uint64_t value;
    while (read(EventFd(), &value, sizeof value) > 0) {
    }
}

}  // namespace detail
}  // namespace qx::platform
