#pragma once
// The active-mode data connection of an upload: listen, announce with PORT, accept the boot
// loader's connection, send, close.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "link/link_state.h"  // ListenSocket, DataSocket
#include "platform/socket.h"

namespace qx {

// The boot loader connects back at once after its 150; a minute (scaled) is ample, and a
// boot loader that never connects must not hang the upload.
inline constexpr int64_t kAcceptLimitMs = 60000;
// The pause between listening and announcing the port.
inline constexpr uint32_t kPortAnnounceDelayMs = 1000;

// Creates the listener on the control connection's local address, waits 1000 ms, sends PORT
// and reads the reply. The listener or -1 (then no listener is left open).
int OpenDataListener();
// Accepts the boot loader's connection within kAcceptLimitMs (scaled); closes the listener
// either way. Only a connection from the control connection's peer is taken; others are
// closed at once. The data socket or -1.
int AcceptData();
// Sends all count bytes on DataSocket, together with those of the calls before it: bytes are
// kept until 16 KiB wait (then all go out in one send), EndDataAndReadClosing or CloseData.
// 1 when no send failed; 0 once one has, and every later call then sends nothing. Before
// each send, notes a reply that is already waiting on the control connection
// (EndDataAndReadClosing).
int SendData(const char* bytes, size_t count);
// Sends what SendData still holds, then closes DataSocket.
void CloseData();
// Closes a listener that an upload gave up on before AcceptData.
void CloseDataListener();

// How an upload's data connection ended, and the closing reply.
struct DataEnd {
    int closing = 0;             // the closing reply's code; 0 when none came
    const char* step = nullptr;  // when the end does not count: "data" or "226"
    std::string problem;         // and why
};
// After the last byte, which goes out first (a failed send there is an end that does not
// count). A reply that was already waiting before the last block went out
// (SendData looks) was not given for all of the bytes. Otherwise the sending side is shut
// down and the boot loader's own end of the data connection awaited: a reset or an error
// there means bytes were lost, whatever it answers. The closing reply is read in every case,
// so that it is not taken for the next command's answer. One deadline covers the wait and the
// reply: kWorkReplyLimitMs (scaled), the closing reply's bound. DataSocket is closed after.
DataEnd EndDataAndReadClosing();

// "PORT a,b,c,d,hi,lo\r\n" for an address in network order and a port in host order.
void FormatPortLine(char* out, size_t size, unsigned address_network_order, unsigned port);

}  // namespace qx
