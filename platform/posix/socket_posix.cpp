// The socket layer on POSIX systems: BSD sockets, poll() and errno.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix/shutdown_fd.h"
#include "platform/socket.h"
#include "platform/socket_backend.h"
#include "platform/socket_system.h"

namespace qx::platform {
namespace {

// Carries out the socket layer's calls on BSD sockets, where a Socket is simply a file descriptor.
// Options, binding and connecting answer 1 or 0, while the sending and receiving calls give a byte
// count or -1. The reason for a failure stays in errno, which LastSocketError translates, so it
// has to be asked before another system call overwrites it. Waiting goes through PollOnce, which
// hands over the shutdown descriptor along with the caller's entries.
int Fd(Socket s) {
    return static_cast<int>(s);
}

using detail::ToSystem;

int SetInt(Socket s, int level, int name, int value) {
    return setsockopt(Fd(s), level, name, &value, sizeof value) == 0 ? 1 : 0;
}

}  // namespace

SocketError LastSocketError() {
    switch (errno) {
        case 0:
            return SocketError::kNone;
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        // Where both names have the same value, a second case label for it would not compile.
        case EWOULDBLOCK:
#endif
        // A non-blocking connect that is still under way reports this, so it counts as "not yet"
        // and not as a failure.
        case EINPROGRESS:
            return SocketError::kWouldBlock;
        case EINTR:
            return SocketError::kInterrupted;
        case EADDRINUSE:
            return SocketError::kAddressInUse;
        case EADDRNOTAVAIL:
            return SocketError::kAddressNotAvailable;
        case ECONNREFUSED:
            return SocketError::kConnectionRefused;
        case ECONNRESET:
        case EPIPE:
            return SocketError::kConnectionReset;
        case ETIMEDOUT:
            return SocketError::kTimedOut;
        default:
            return SocketError::kOther;
    }
}

bool BoundSocketsHearBroadcasts() {
    return false;
}

bool StartSockets() {
    return true;
}

Socket TcpSocket() {
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

Socket UdpSocket() {
    return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

void CloseSocket(Socket s) {
    if (s >= 0)
        close(Fd(s));
}

int SetOption(Socket s, SocketOption option, bool on) {
    switch (option) {
        case SocketOption::kReuseAddress:
            return SetInt(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
        case SocketOption::kBroadcast:
            return SetInt(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
        case SocketOption::kKeepAlive:
            return SetInt(s, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
        // Switching this on clears SO_REUSEADDR, so it undoes an earlier kReuseAddress on the same
        // socket. Switching it off changes nothing and reports success.
        case SocketOption::kExclusiveAddress:
            // Exclusive unless this socket asks to share.
            return on ? SetInt(s, SOL_SOCKET, SO_REUSEADDR, 0) : 1;
    }
    return 0;
}

int SetLingerOff(Socket s) {
    // With l_onoff at zero, close returns at once and the system still tries to deliver what is
    // queued.
    linger off{};
    return setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &off, sizeof off) == 0 ? 1 : 0;
}

int SetResetOnClose(Socket s) {
    // Linger on with a time of zero: close throws away unsent data and resets the connection
    // instead of ending it in the normal way.
    linger reset{1, 0};
    return setsockopt(Fd(s), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0 ? 1 : 0;
}

int ShutdownSend(Socket s) {
    // Closes the sending half only: the peer reads to the end of the data, and this side can still
    // receive.
    return shutdown(Fd(s), SHUT_WR) == 0 ? 1 : 0;
}

int Bind(Socket s, const Endpoint& at) {
    const sockaddr_in a = ToSystem(at);
    return bind(Fd(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 1 : 0;
}

int Listen(Socket s, int backlog) {
    return listen(Fd(s), backlog) == 0 ? 1 : 0;
}

// A blocking connect has no time limit of its own, so the socket is made non-blocking for the
// attempt and the wait is done by WaitWritable.
int ConnectTimed(Socket s, const Endpoint& to, int64_t timeout_ms) {
    int flags = fcntl(Fd(s), F_GETFL, 0);
    if (flags < 0 || fcntl(Fd(s), F_SETFL, flags | O_NONBLOCK) < 0)
        return 0;
    const sockaddr_in a = ToSystem(to);
    int rc = connect(Fd(s), reinterpret_cast<const sockaddr*>(&a), sizeof a);
    int ok = 0;
    if (rc == 0) {
        ok = 1;
    } else if (errno == EINPROGRESS) {
        if (WaitWritable(s, timeout_ms) == Wait::kReady) {
            int err = 0;
            socklen_t len = sizeof err;
            // A socket also becomes writable when the connection attempt has failed; only SO_ERROR
            // at zero means that it is connected.
            ok = getsockopt(Fd(s), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 1 : 0;
        }
    }
    // Reached on success, failure and timeout alike, so the caller gets the socket back in the
    // mode it had.
    fcntl(Fd(s), F_SETFL, flags);
    return ok;
}

// Gives 1 when data is waiting, 0 when the peer has ended the stream and -1 on an error. The byte
// stays queued for the next receive; on a blocking socket the call waits until one of these is
// known.
int PeekByte(Socket s) {
    char c;
    for (;;) {
        long n = recv(Fd(s), &c, 1, MSG_PEEK);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 ? 1 : (n == 0 ? 0 : -1);
    }
}

long Receive(Socket s, void* buf, size_t len) {
    for (;;) {
        long n = recv(Fd(s), buf, len, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

long ReceiveQueued(Socket s, void* buf, size_t len) {
    for (;;) {
        long n = recv(Fd(s), buf, len, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        // An empty queue gives 0, the same as the end of the stream. PeekQueued keeps the two
        // apart: -1 with EAGAIN for an empty queue, 0 for the end.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return n;
    }
}

long PeekQueued(Socket s, void* buf, size_t len) {
    return recv(Fd(s), buf, len, MSG_PEEK | MSG_DONTWAIT);
}

long QueuedBytes(Socket s) {
    int n = 0;
    return ioctl(Fd(s), FIONREAD, &n) == 0 ? n : -1;
}

long SendTo(Socket s, const void* data, size_t len, const Endpoint& to) {
    const sockaddr_in a = ToSystem(to);
    return sendto(Fd(s), data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int LocalAddress(Socket s, Endpoint* out) {
    return detail::ReadEndpoint<socklen_t>(
        [s](sockaddr* a, socklen_t* len) { return getsockname(Fd(s), a, len); }, out);
}

int PeerAddress(Socket s, Endpoint* out) {
    return detail::ReadEndpoint<socklen_t>(
        [s](sockaddr* a, socklen_t* len) { return getpeername(Fd(s), a, len); }, out);
}

namespace detail {

PollResult PollOnce(std::span<PollEntry> entries, int timeout_ms, bool* woken) {
    const int wake = ShutdownFd();
    // PollEntries gets only what differs by system: the pollfd type, the call to poll and the test
    // for an interrupted wait.
    return PollEntries<pollfd>(
        entries, &wake, timeout_ms, woken,
        [](pollfd* fds, size_t count, int timeout) { return poll(fds, count, timeout); },
        [] { return errno == EINTR; });
}

long SendSome(Socket s, const void* data, size_t len) {
    // MSG_DONTWAIT makes this one call non-blocking whatever the socket's mode, so fewer bytes
    // than len may go out. MSG_NOSIGNAL turns a broken connection into EPIPE instead of a SIGPIPE
    // that would end the process.
    return send(Fd(s), data, len, MSG_NOSIGNAL | MSG_DONTWAIT);
}

Socket AcceptOne(Socket listener) {
    // An accepted socket does not inherit close-on-exec from the listener. Setting it in the same
    // call leaves no moment in which another thread's fork and exec could pass it on.
    return accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace detail
}  // namespace qx::platform
