// The socket layer on Windows: Winsock 2 and WSAPoll. Every socket is non-blocking from the
// start (Winsock has no per-call MSG_DONTWAIT); the calls that the interface describes as
// blocking wait for readiness themselves, so a shutdown request still cuts them short.
// winsock2.h first: the others build on it.
#include <winsock2.h>

#include <mswsock.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>

#include "platform/socket.h"
#include "platform/socket_backend.h"
#include "platform/socket_system.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace qx::platform {
namespace {

SOCKET Sys(Socket s) {
    return static_cast<SOCKET>(s);
}

Socket Ours(SOCKET s) {
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

using detail::ToSystem;

int SetInt(Socket s, int level, int name, int value) {
    return setsockopt(Sys(s), level, name, reinterpret_cast<const char*>(&value), sizeof value) == 0
               ? 1
               : 0;
}

bool MakeNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

Socket NewSocket(int type, int protocol) {
    if (!StartSockets())
        return kNoSocket;
    SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return kNoSocket;
    if (!MakeNonBlocking(s)) {
        closesocket(s);
        return kNoSocket;
    }
    return Ours(s);
}

bool IsDatagram(Socket s) {
    int type = 0;
    int len = sizeof type;
    return getsockopt(Sys(s), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &len) == 0 &&
           type == SOCK_DGRAM;
}

// The shutdown wake: a loopback datagram socket connected to itself; a byte sent to it keeps it
// readable until it is drained.
SOCKET WakeSocket() {
    static const SOCKET s = [] {
        SOCKET w = static_cast<SOCKET>(NewSocket(SOCK_DGRAM, IPPROTO_UDP));
        if (w == INVALID_SOCKET)
            return INVALID_SOCKET;
        sockaddr_in a = ToSystem(Endpoint{htonl(INADDR_LOOPBACK), 0});
        int len = sizeof a;
        if (bind(w, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(w, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
            connect(w, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            closesocket(w);
            return INVALID_SOCKET;
        }
        return w;
    }();
    return s;
}

// A blocking call's wait: until s is ready, a shutdown request or an error.
bool AwaitReady(Socket s, bool writable) {
    const Wait w = writable ? WaitWritable(s, -1) : WaitReadable(s, -1);
    return w == Wait::kReady;
}

}  // namespace

SocketError LastSocketError() {
    switch (WSAGetLastError()) {
        case 0:
            return SocketError::kNone;
        case WSAEWOULDBLOCK:
        case WSAEINPROGRESS:
            return SocketError::kWouldBlock;
        case WSAEINTR:
            return SocketError::kInterrupted;
        case WSAEADDRINUSE:
            return SocketError::kAddressInUse;
        case WSAEADDRNOTAVAIL:
            return SocketError::kAddressNotAvailable;
        case WSAECONNREFUSED:
            return SocketError::kConnectionRefused;
        case WSAECONNRESET:
        case WSAECONNABORTED:
        case WSAESHUTDOWN:
            return SocketError::kConnectionReset;
        case WSAETIMEDOUT:
            return SocketError::kTimedOut;
        default:
            return SocketError::kOther;
    }
}

bool StartSockets() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

bool BoundSocketsHearBroadcasts() {
    return true;
}

Socket TcpSocket() {
    return NewSocket(SOCK_STREAM, IPPROTO_TCP);
}

Socket UdpSocket() {
    Socket s = NewSocket(SOCK_DGRAM, IPPROTO_UDP);
    if (s == kNoSocket)
        return s;
    // Otherwise an ICMP "port unreachable" for one datagram sent fails the next receive with
    // WSAECONNRESET, and a discovery socket would read as broken.
    BOOL off = FALSE;
    DWORD returned = 0;
    WSAIoctl(Sys(s), SIO_UDP_CONNRESET, &off, sizeof off, nullptr, 0, &returned, nullptr, nullptr);
    return s;
}

void CloseSocket(Socket s) {
    if (s != kNoSocket)
        closesocket(Sys(s));
}

int SetOption(Socket s, SocketOption option, bool on) {
    switch (option) {
        case SocketOption::kReuseAddress:
            // Windows binds a stream socket past TIME_WAIT anyway, and SO_REUSEADDR there would
            // let another program bind the same port and take the connection: only datagram
            // sockets that must share their address (broadcast listeners, the simulator) use
            // it.
            if (!IsDatagram(s))
                return 1;
            return SetInt(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
        case SocketOption::kBroadcast:
            return SetInt(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
        case SocketOption::kKeepAlive:
            return SetInt(s, SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
        case SocketOption::kExclusiveAddress:
            // Without it, a program that binds the same address and port with SO_REUSEADDR
            // shares it and may be handed the datagrams meant for this socket.
            return SetInt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, on ? 1 : 0);
    }
    return 0;
}

int SetLingerOff(Socket s) {
    linger off{};
    return setsockopt(Sys(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&off),
                      sizeof off) == 0
               ? 1
               : 0;
}

int SetResetOnClose(Socket s) {
    linger reset{1, 0};
    return setsockopt(Sys(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset),
                      sizeof reset) == 0
               ? 1
               : 0;
}

int ShutdownSend(Socket s) {
    return shutdown(Sys(s), SD_SEND) == 0 ? 1 : 0;
}

int Bind(Socket s, const Endpoint& at) {
    const sockaddr_in a = ToSystem(at);
    return bind(Sys(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 1 : 0;
}

int Listen(Socket s, int backlog) {
    return listen(Sys(s), backlog) == 0 ? 1 : 0;
}

int ConnectTimed(Socket s, const Endpoint& to, int64_t timeout_ms) {
    const sockaddr_in a = ToSystem(to);
    if (connect(Sys(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0)
        return 1;
    if (WSAGetLastError() != WSAEWOULDBLOCK)
        return 0;
    if (WaitWritable(s, timeout_ms) != Wait::kReady)
        return 0;
    int err = 0;
    int len = sizeof err;
    if (getsockopt(Sys(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0 ||
        err != 0) {
        return 0;
    }
    // Writable and no error: the peer's address is known only once connected.
    sockaddr_in peer{};
    int peer_len = sizeof peer;
    return getpeername(Sys(s), reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 ? 1 : 0;
}

int PeekByte(Socket s) {
    char c;
    for (;;) {
        const int n = recv(Sys(s), &c, 1, MSG_PEEK);
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK && AwaitReady(s, false))
            continue;
        return n > 0 ? 1 : (n == 0 ? 0 : -1);
    }
}

long Receive(Socket s, void* buf, size_t len) {
    const int want = static_cast<int>(std::min<size_t>(len, 1u << 30));
    for (;;) {
        const int n = recv(Sys(s), static_cast<char*>(buf), want, 0);
        if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK && AwaitReady(s, false))
            continue;
        if (n < 0 && WSAGetLastError() == WSAEMSGSIZE)
            return want;
        return n;
    }
}

long ReceiveQueued(Socket s, void* buf, size_t len) {
    const int want = static_cast<int>(std::min<size_t>(len, 1u << 30));
    const int n = recv(Sys(s), static_cast<char*>(buf), want, 0);
    if (n < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
        return 0;
    // A datagram longer than the buffer: Windows fails the call where POSIX cuts the datagram.
    if (n < 0 && WSAGetLastError() == WSAEMSGSIZE)
        return want;
    return n;
}

long PeekQueued(Socket s, void* buf, size_t len) {
    const int want = static_cast<int>(std::min<size_t>(len, 1u << 30));
    const int n = recv(Sys(s), static_cast<char*>(buf), want, MSG_PEEK);
    if (n < 0 && WSAGetLastError() == WSAEMSGSIZE)
        return want;
    return n;
}

long QueuedBytes(Socket s) {
    u_long n = 0;
    return ioctlsocket(Sys(s), FIONREAD, &n) == 0 ? static_cast<long>(std::min<u_long>(n, 1u << 30))
                                                  : -1;
}

long SendTo(Socket s, const void* data, size_t len, const Endpoint& to) {
    const sockaddr_in a = ToSystem(to);
    return sendto(Sys(s), static_cast<const char*>(data), static_cast<int>(len), 0,
                  reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

int LocalAddress(Socket s, Endpoint* out) {
    return detail::ReadEndpoint<int>(
        [s](sockaddr* a, int* len) { return getsockname(Sys(s), a, len); }, out);
}

int PeerAddress(Socket s, Endpoint* out) {
    return detail::ReadEndpoint<int>(
        [s](sockaddr* a, int* len) { return getpeername(Sys(s), a, len); }, out);
}

namespace detail {

PollResult PollOnce(std::span<PollEntry> entries, int timeout_ms, bool* woken) {
    const SOCKET wake = WakeSocket();
    return PollEntries<WSAPOLLFD>(
        entries, wake != INVALID_SOCKET ? &wake : nullptr, timeout_ms, woken,
        [](WSAPOLLFD* fds, size_t count, int timeout) {
            return WSAPoll(fds, static_cast<ULONG>(count), timeout);
        },
        [] { return WSAGetLastError() == WSAEINTR; });
}

long SendSome(Socket s, const void* data, size_t len) {
    return send(Sys(s), static_cast<const char*>(data),
                static_cast<int>(std::min<size_t>(len, 1u << 30)), 0);
}

Socket AcceptOne(Socket listener) {
    SOCKET s = accept(Sys(listener), nullptr, nullptr);
    if (s != INVALID_SOCKET && !MakeNonBlocking(s)) {
        closesocket(s);
        return kNoSocket;
    }
    return Ours(s);
}

void RaiseWake() {
    const SOCKET w = WakeSocket();
    if (w != INVALID_SOCKET) {
        const char one = 1;
        send(w, &one, 1, 0);
    }
}

void DrainWake() {
    const SOCKET w = WakeSocket();
    char buf[16];
    while (w != INVALID_SOCKET && recv(w, buf, sizeof buf, 0) > 0) {
    }
}

}  // namespace detail
}  // namespace qx::platform
