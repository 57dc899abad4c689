#pragma once
// The socket layer the link and discovery need, in this program's own types: a Socket handle,
// an Endpoint and SocketError codes; the system's types stay in the back ends
// (platform/posix, platform/win32). Every wait has a time limit and is cut short by a
// shutdown request (platform/shutdown.h). Results are this layer's own, the same on every
// system: a socket or kNoSocket; 1 (or true) on success and 0 (or false) on failure; a byte
// count or -1 on error (LastSocketError tells why), never the system's 0/-1 or SOCKET_ERROR.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qx::platform {

// The system's descriptor or handle, widened to one type on every system.
using Socket = std::intptr_t;
inline constexpr Socket kNoSocket = -1;

// An IPv4 endpoint: the address in network byte order, the port in host order.
struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

enum class Wait { kReady, kTimeout, kError, kCancelled };

// The cause of the calling thread's last failed socket call, translated from the system's.
enum class SocketError {
    kNone,
    kWouldBlock,
    kInterrupted,
    kAddressInUse,
    kAddressNotAvailable,
    kConnectionRefused,
    kConnectionReset,
    kTimedOut,
    kOther
};
SocketError LastSocketError();

// 255.255.255.255 in network order.
inline constexpr uint32_t kLimitedBroadcast = 0xFFFFFFFFu;

// Whether a UDP socket bound to an interface's own address also hears the datagrams broadcast
// on that interface (Windows). Where it does not (Linux), answers broadcast to
// 255.255.255.255 need a listener bound to that address.
bool BoundSocketsHearBroadcasts();

// Readies the system's socket layer; every call after the first is free. The socket calls
// here make it themselves, so a front end only calls it to learn early that it failed.
bool StartSockets();

Socket TcpSocket();
Socket UdpSocket();
void CloseSocket(Socket s);

Endpoint MakeAddress(uint32_t address_network_order, uint16_t port);

// kExclusiveAddress: no other socket may bind the same address and port while this one holds
// it, whatever options that one sets (SO_EXCLUSIVEADDRUSE on Windows; on POSIX systems a bound
// address is exclusive unless both sockets ask to share it, so there is nothing to set).
// Set before Bind.
enum class SocketOption { kReuseAddress, kBroadcast, kKeepAlive, kExclusiveAddress };
int SetOption(Socket s, SocketOption option, bool on);
// Closing does not wait for unsent data to drain (the system's default behaviour).
int SetLingerOff(Socket s);

// Closing sends a reset instead of an orderly end (what a peer that crashed does).
int SetResetOnClose(Socket s);

// Ends the sending side: the peer reads the end of the stream, and can still send to us.
int ShutdownSend(Socket s);

int Bind(Socket s, const Endpoint& at);
int Listen(Socket s, int backlog);

// Connects within timeout_ms (not scaled here). Returns 1 on success, 0 on failure,
// timeout or shutdown. The socket keeps its mode: Receive and PeekByte on it wait for data
// (POSIX sockets are blocking; on Windows every socket is non-blocking and these calls wait
// themselves, there cut short by a shutdown request too).
int ConnectTimed(Socket s, const Endpoint& to, int64_t timeout_ms);

// Waits until s is readable, at most timeout_ms (negative: no limit, only shutdown ends it).
Wait WaitReadable(Socket s, int64_t timeout_ms);
// Waits until any of the sockets is readable; ready[i] tells which.
Wait WaitReadableAny(std::span<const Socket> sockets, std::span<bool> ready, int64_t timeout_ms);
Wait WaitWritable(Socket s, int64_t timeout_ms);

// One-byte peek: 1 when a byte is there, 0 when the peer closed, -1 on error.
int PeekByte(Socket s);
// One receive of at most len bytes, waiting until some arrive (WaitReadable bounds the wait):
// the bytes read, 0 when the peer closed, -1 on error.
long Receive(Socket s, void* buf, size_t len);
// One receive of what is queued now, never waiting: the datagram's length, 0 when nothing is
// queued (or an empty datagram), -1 on error. A socket that a wait reported readable may still
// hold nothing by the time it is read (a datagram dropped for its checksum, or read by others).
long ReceiveQueued(Socket s, void* buf, size_t len);
// A look at the next queued datagram without taking it: its length, -1 when nothing is queued
// or on error.
long PeekQueued(Socket s, void* buf, size_t len);
// How many bytes of a stream a receive would take now, without reading or waiting: 0 when none
// are queued (or the peer closed), -1 on error. One cheap call, for a check made per block.
long QueuedBytes(Socket s);

// One datagram to `to`; the bytes sent or -1.
long SendTo(Socket s, const void* data, size_t len, const Endpoint& to);

// Sends every byte, continuing partial sends and waiting at most timeout_ms for the peer to
// take more. 1 only when all len bytes went out.
int SendAll(Socket s, const void* data, size_t len, int64_t timeout_ms);

// Accepts one connection within timeout_ms; the new socket or kNoSocket.
Socket AcceptTimed(Socket listener, int64_t timeout_ms);

int LocalAddress(Socket s, Endpoint* out);
int PeerAddress(Socket s, Endpoint* out);

// Dotted-quad text to a network-order address: only four decimal parts of 0..255 (a malformed
// text must not become 255.255.255.255). False otherwise.
bool ParseDotted(const char* text, uint32_t* address);

// A dotted-quad text's address, 0 when it is none (for texts known to be good).
inline uint32_t Ipv4(const char* text) {
    uint32_t a = 0;
    return ParseDotted(text, &a) ? a : 0;
}

// Network byte order from and to host order.
constexpr uint32_t HostToNet32(uint32_t v) {
    const unsigned char b[4] = {static_cast<unsigned char>(v >> 24),
                                static_cast<unsigned char>(v >> 16),
                                static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    // Read back in the machine's own order.
    return std::endian::native == std::endian::little
               ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24
               : v;
}
constexpr uint32_t NetToHost32(uint32_t v) {
    return HostToNet32(v);
}
constexpr uint16_t HostToNet16(uint16_t v) {
    return std::endian::native == std::endian::little ? static_cast<uint16_t>((v >> 8) | (v << 8))
                                                      : v;
}
constexpr uint16_t NetToHost16(uint16_t v) {
    return HostToNet16(v);
}

}  // namespace qx::platform
