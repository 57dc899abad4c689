#pragma once
// What each system's back end (platform/posix, platform/win32) provides beneath the shared
// socket, wait and stop code of platform/. Not for use outside platform/.
#include <span>

#include "platform/socket.h"

namespace qx::platform::detail {

struct PollEntry {
    Socket socket = kNoSocket;
    bool writable = false;  // wait for room to send instead of for data
    bool ready = false;     // out: readable (or writable), closed or failed
    bool invalid = false;   // out: not a socket the system knows
};

enum class PollResult { kSome, kNone, kInterrupted, kError };

// One system wait over entries and the shutdown wake, at most timeout_ms (negative: no limit).
// *woken tells whether the shutdown wake was among what is ready.
PollResult PollOnce(std::span<PollEntry> entries, int timeout_ms, bool* woken);

// One send that never waits: the bytes taken, or -1 (LastSocketError tells why).
long SendSome(Socket s, const void* data, size_t len);
// One accept of a queued connection; kNoSocket (LastSocketError tells why).
Socket AcceptOne(Socket listener);

// The shutdown wake (what RequestShutdown raises; a stop signal is the user's Ctrl-C,
// platform/stop_signal.h): once raised it stays ready in every PollOnce until drained.
void RaiseWake();
void DrainWake();

}  // namespace qx::platform::detail
