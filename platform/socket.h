#pragma once
// The socket layer the link and discovery need: thin POSIX wrappers whose every wait has a
// time limit and is cut short by a shutdown request (platform/shutdown.h). Results follow the
// system's convention: a socket or -1, 1 or 0.
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace qx::platform {

using Socket = int;
inline constexpr Socket kNoSocket = -1;

enum class Wait { kReady, kTimeout, kError, kCancelled };

Socket TcpSocket();
Socket UdpSocket();
void CloseSocket(Socket s);

sockaddr_in MakeAddress(uint32_t address_network_order, uint16_t port);

// Connects within timeout_ms (not scaled here). Returns 1 on success, 0 on failure,
// timeout or shutdown. The socket stays blocking afterwards.
int ConnectTimed(Socket s, const sockaddr_in& to, int64_t timeout_ms);

// Waits until s is readable, at most timeout_ms (negative: no limit, only shutdown ends it).
Wait WaitReadable(Socket s, int64_t timeout_ms);
// Waits until any of the sockets is readable; ready[i] tells which.
Wait WaitReadableAny(std::span<const Socket> sockets, std::span<bool> ready, int64_t timeout_ms);
Wait WaitWritable(Socket s, int64_t timeout_ms);

// One-byte peek: 1 when a byte is there, 0 when the peer closed, -1 on error.
int PeekByte(Socket s);
// One receive of at most len bytes; the system's result.
long Receive(Socket s, void* buf, size_t len);
// One receive of what is queued now, never waiting: the datagram's length, 0 when nothing is
// queued (or an empty datagram), -1 on error. A socket that a wait reported readable may still
// hold nothing by the time it is read (a datagram dropped for its checksum, or read by others).
long ReceiveQueued(Socket s, void* buf, size_t len);

// Sends every byte, continuing partial sends and waiting at most timeout_ms for the peer to
// take more. 1 only when all len bytes went out.
int SendAll(Socket s, const void* data, size_t len, int64_t timeout_ms);

int SetIntOption(Socket s, int level, int name, int value);

// Accepts one connection within timeout_ms; the new socket or -1.
Socket AcceptTimed(Socket listener, int64_t timeout_ms);

int LocalAddress(Socket s, sockaddr_in* out);
int PeerAddress(Socket s, sockaddr_in* out);

}  // namespace qx::platform
