#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/shutdown.h"

namespace qx::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, -1 for no deadline.
int Remaining(Clock::time_point deadline, bool limited) {
    if (!limited)
        return -1;
    // Rounded up: poll() must not return before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)) : 0;
}

// poll() over fds plus the shutdown descriptor, restarted on EINTR until the deadline.
Wait PollWithShutdown(std::vector<pollfd>& fds, int64_t timeout_ms) {
    const bool limited = timeout_ms >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
    fds.push_back(pollfd{ShutdownFd(), POLLIN, 0});
    for (;;) {
        if (ShutdownRequested())
            return Wait::kCancelled;
        for (auto& p : fds)
            p.revents = 0;
        int n = poll(fds.data(), fds.size(), Remaining(deadline, limited));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Wait::kError;
        }
        if (fds.back().revents != 0)
            return Wait::kCancelled;
        if (n == 0) {
            if (limited && Clock::now() < deadline)
                continue;
            return Wait::kTimeout;
        }
        return Wait::kReady;
    }
}

}  // namespace

Socket TcpSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

Socket UdpSocket() {
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

void CloseSocket(Socket s) {
    if (s >= 0)
        close(s);
}

sockaddr_in MakeAddress(uint32_t address_network_order, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = address_network_order;
    return a;
}

int ConnectTimed(Socket s, const sockaddr_in& to, int64_t timeout_ms) {
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0)
        return 0;
    int rc = connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    int ok = 0;
    if (rc == 0) {
        ok = 1;
    } else if (errno == EINPROGRESS) {
        if (WaitWritable(s, timeout_ms) == Wait::kReady) {
            int err = 0;
            socklen_t len = sizeof err;
            ok = getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 1 : 0;
        }
    }
    fcntl(s, F_SETFL, flags);
    return ok;
}

Wait WaitReadable(Socket s, int64_t timeout_ms) {
    std::vector<pollfd> fds{pollfd{s, POLLIN, 0}};
    return PollWithShutdown(fds, timeout_ms);
}

Wait WaitReadableAny(std::span<const Socket> sockets, std::span<bool> ready, int64_t timeout_ms) {
    std::vector<pollfd> fds;
    for (Socket s : sockets)
        fds.push_back(pollfd{s, POLLIN, 0});
    Wait w = PollWithShutdown(fds, timeout_ms);
    for (size_t i = 0; i < sockets.size() && i < ready.size(); ++i) {
        ready[i] = w == Wait::kReady && (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        if (fds[i].revents & POLLNVAL)
            w = Wait::kError;
    }
    return w;
}

Wait WaitWritable(Socket s, int64_t timeout_ms) {
    std::vector<pollfd> fds{pollfd{s, POLLOUT, 0}};
    return PollWithShutdown(fds, timeout_ms);
}

int PeekByte(Socket s) {
    char c;
    for (;;) {
        long n = recv(s, &c, 1, MSG_PEEK);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? 1 : (n == 0 ? 0 : -1);
    }
}

long Receive(Socket s, void* buf, size_t len) {
    for (;;) {
        long n = recv(s, buf, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

long ReceiveQueued(Socket s, void* buf, size_t len) {
    for (;;) {
        long n = recv(s, buf, len, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return n;
    }
}

int SendAll(Socket s, const void* data, size_t len, int64_t timeout_ms) {
    const char* p = static_cast<const char*>(data);
    size_t left = len;
    while (left > 0) {
        long n = send(s, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitWritable(s, timeout_ms) != Wait::kReady)
                return 0;
            continue;
        }
        return 0;
    }
    return 1;
}

int SetIntOption(Socket s, int level, int name, int value) {
    return setsockopt(s, level, name, &value, sizeof value) == 0 ? 1 : 0;
}

Socket AcceptTimed(Socket listener, int64_t timeout_ms) {
    if (WaitReadable(listener, timeout_ms) != Wait::kReady)
        return kNoSocket;
    for (;;) {
        Socket s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0 && errno == EINTR)
            continue;
        return s;
    }
}

int LocalAddress(Socket s, sockaddr_in* out) {
    socklen_t len = sizeof *out;
    return getsockname(s, reinterpret_cast<sockaddr*>(out), &len) == 0 ? 1 : 0;
}

int PeerAddress(Socket s, sockaddr_in* out) {
    socklen_t len = sizeof *out;
    return getpeername(s, reinterpret_cast<sockaddr*>(out), &len) == 0 ? 1 : 0;
}

}  // namespace qx::platform
