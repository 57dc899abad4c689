// The reply reader fed through a socket pair: whatever the peer sends, ReadReply ends, never
// writes past ReplyBuffer and leaves it and the captured lines terminated.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "link/control.h"
#include "link/link_state.h"
#include "platform/time_scale.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000) return 0;  // stays within one socket buffer
    qx::platform::SetTimeScale(0);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
    int buffer = 1 << 20;
    setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = write(fds[0], data + sent, size - sent);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    close(fds[0]);
    qx::ControlSocket.store(fds[1]);
    qx::LinkOpen.store(1);
    for (int i = 0; i < 200; ++i) {
        int code = qx::ReadReply();
        if (qx::ReplyBuffer[qx::kReplyBufferSize] != '\0') std::abort();
        if (code == 0) break;
        if (code < 0) std::abort();  // a reply ends only on a positive code
    }
    if (std::memchr(qx::BootPromptLine, 0, sizeof qx::BootPromptLine) == nullptr) std::abort();
    if (std::memchr(qx::BootMtd0Line, 0, sizeof qx::BootMtd0Line) == nullptr) std::abort();
    close(fds[1]);
    qx::ControlSocket.store(-1);
    return 0;
}
