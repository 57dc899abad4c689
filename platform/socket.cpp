/*
 * Builds timed waits that a shutdown can cut short on the back end's single poll, send and accept
 * steps. The readable and writable waits wrap their sockets in poll entries and share one loop,
 * PollWithShutdown, which keeps the deadline. SendAll and AcceptTimed add their own retries on top
 * of those waits. Apart from this, dotted IPv4 text is parsed strictly into a network-order
 * address.
 */
#include "platform/socket.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/shutdown.h"
#include "platform/socket_backend.h"

namespace qx::platform {
namespace {

using Clock = std::chrono::steady_clock;
using detail::PollEntry;
using detail::PollResult;

// Milliseconds left until the deadline, -1 for no deadline.
int Remaining(Clock::time_point deadline, bool limited) {
    if (!limited)
        return -1;
    // Rounded up: the wait must not return before the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // Capped at 1 << 30 ms (about 12 days) to fit an int; PollWithShutdown polls again when a
    // capped wait ends before the deadline. 0.2 ms left gives 1, a passed deadline 0.
    return left.count() > 0 ? static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)) : 0;
}

// The system's wait over entries plus the shutdown wake, restarted when interrupted, until the
// deadline.
Wait PollWithShutdown(std::vector<PollEntry>& entries, int64_t timeout_ms) {
    const bool limited = timeout_ms >= 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeout_ms : 0);
    for (;;) {
        if (ShutdownRequested())
            return Wait::kCancelled;
        for (auto& e : entries)
            e.ready = e.invalid = false;
        bool woken = false;
        const PollResult r = detail::PollOnce(entries, Remaining(deadline, limited), &woken);
        if (r == PollResult::kInterrupted)
            continue;
        if (r == PollResult::kError)
            return Wait::kError;
        // Tested before the sockets' result: a shutdown wins even when one of them is ready too.
        if (woken)
            return Wait::kCancelled;
        if (r == PollResult::kNone) {
            if (limited && Clock::now() < deadline)
                continue;
            return Wait::kTimeout;
        }
        return Wait::kReady;
    }
}

}  // namespace

Endpoint MakeAddress(uint32_t address_network_order, uint16_t port) {
    return Endpoint{address_network_order, port};
}

bool ParseDotted(const char* text, uint32_t* address) {
    if (text == nullptr)
        return false;
    uint32_t host = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (*p != '.')
                return false;
            ++p;
        }
        int digits = 0;
        unsigned value = 0;
        const char* first = p;
        // Stopping after four digits keeps value below 10000 and still lets the check below refuse
        // the part.
        while (*p >= '0' && *p <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            ++p;
            ++digits;
        }
        // No leading zeros: "010" reads as octal elsewhere.
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && *first == '0'))
            return false;
        host = host << 8 | value;
    }
    if (*p != '\0')
        return false;
    if (address != nullptr)
        *address = HostToNet32(host);
    return true;
}

Wait WaitReadable(Socket s, int64_t timeout_ms) {
    std::vector<PollEntry> entries{PollEntry{s, false}};
    return PollWithShutdown(entries, timeout_ms);
}

Wait WaitReadableAny(std::span<const Socket> sockets, std::span<bool> ready, int64_t timeout_ms) {
    std::vector<PollEntry> entries;
    for (Socket s : sockets)
        entries.push_back(PollEntry{s, false});
    Wait w = PollWithShutdown(entries, timeout_ms);
    for (size_t i = 0; i < sockets.size() && i < ready.size(); ++i) {
        ready[i] = w == Wait::kReady && entries[i].ready;
        // One invalid socket makes the whole result kError. Entries before it keep their ready
        // flag and later ones get false, so look at the result first.
        if (entries[i].invalid)
            w = Wait::kError;
    }
    return w;
}

Wait WaitWritable(Socket s, int64_t timeout_ms) {
    std::vector<PollEntry> entries{PollEntry{s, true}};
    return PollWithShutdown(entries, timeout_ms);
}

// Returns 1 once all len bytes are handed over, at once for len 0; a 0 does not tell how many went
// out. timeout_ms bounds each wait, not the whole call.
int SendAll(Socket s, const void* data, size_t len, int64_t timeout_ms) {
    const char* p = static_cast<const char*>(data);
    size_t left = len;
    while (left > 0) {
        long n = detail::SendSome(s, p, left);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        // A send of 0 bytes counts as kOther and fails the call, where retrying could loop without
        // end.
        const SocketError e = n < 0 ? LastSocketError() : SocketError::kOther;
        if (e == SocketError::kInterrupted)
            continue;
        if (e == SocketError::kWouldBlock) {
            if (WaitWritable(s, timeout_ms) != Wait::kReady)
                return 0;
            continue;
        }
        return 0;
    }
    return 1;
}

Socket AcceptTimed(Socket listener, int64_t timeout_ms) {
    if (WaitReadable(listener, timeout_ms) != Wait::kReady)
        return kNoSocket;
    for (;;) {
        Socket s = detail::AcceptOne(listener);
        // Only an interruption is retried; any other failed accept returns kNoSocket, even with
        // time left.
        if (s == kNoSocket && LastSocketError() == SocketError::kInterrupted)
            continue;
        return s;
    }
}

}  // namespace qx::platform
