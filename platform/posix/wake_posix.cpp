// The shutdown wake on POSIX systems: an eventfd that stays readable once written.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/posix/shutdown_fd.h"
#include "platform/socket_backend.h"

namespace qx::platform {
namespace {
int EventFd() {
    // Created on first use and kept for the life of the process.
    static const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}
}  // namespace

int ShutdownFd() {
    return EventFd();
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
