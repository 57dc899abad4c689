#include "link/data_connection.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "link/control.h"
#include "link/link_failure.h"
#include "link/link_limits.h"
#include "link/link_state.h"
#include "platform/pump_wait.h"
#include "platform/socket.h"

namespace qx {

namespace {

constexpr int kPortOk = 200;
// What a boot loader may send back on the data connection before its end is dropped; more is
// no boot loader's (the data travels to it, never from it).
constexpr size_t kDataBackLimit = 64 * 1024;

using Clock = std::chrono::steady_clock;

// The uploads hand over 1 KB blocks; they go out several to a call, as each send costs a
// system call (under wine a round trip to its server as well).
constexpr size_t kSendChunk = 16 * 1024;

// Sends what waits in pending_data; false when a send failed, now or before.
bool SendPending() {
    if (TheLink.data_send_failed)
        return false;
    if (TheLink.pending_data.empty())
        return true;
    // Nothing reads the control connection while the data goes out, so whatever waits there
    // before one send still waits before the last.
    if (!TheLink.reply_before_last_block && ReplyWaiting())
        TheLink.reply_before_last_block = true;
    const bool sent =
        platform::SendAll(DataSocket.load(), TheLink.pending_data.data(),
                          TheLink.pending_data.size(), ScaledLimitMs(kSendLimitMs)) == 1;
    TheLink.pending_data.clear();
    TheLink.data_send_failed = !sent;
    return sent;
}

void ForgetPending() {
    TheLink.pending_data.clear();
    TheLink.data_send_failed = false;
}

// Waits for the peer's end of the data connection after ours; nullptr when it ended cleanly.
const char* AwaitDataEnd(platform::Socket s, Clock::time_point deadline) {
    char buf[4096];
    size_t dropped = 0;
    for (;;) {
        const platform::Wait w = platform::WaitReadable(s, MsUntil(deadline));
        if (w == platform::Wait::kTimeout)
            return "the boot loader did not end the data connection within the time limit";
        if (w == platform::Wait::kCancelled)
            return "stopped";
        const long n = w == platform::Wait::kReady ? platform::Receive(s, buf, sizeof buf) : -1;
        if (n == 0)
            return nullptr;
        if (n < 0)
            return "the boot loader reset the data connection";
        dropped += static_cast<size_t>(n);
        if (dropped > kDataBackLimit)
            return "the boot loader sent data back on the data connection";
    }
}

int FailListener() {
    NoteLinkFailure("PORT", 0, "no listener for the data connection");
    CloseDataListener();
    return -1;
}

}  // namespace

void FormatPortLine(char* out, size_t size, unsigned address_network_order, unsigned port) {
    unsigned char a[4];
    std::memcpy(a, &address_network_order, sizeof a);
    std::snprintf(out, size, "PORT %u,%u,%u,%u,%u,%u\r\n", a[0], a[1], a[2], a[3],
                  (port >> 8) & 0xFF, port & 0xFF);
}

int OpenDataListener() {
    // A listener or data connection an earlier upload gave up on is not carried into this one.
    CloseDataListener();
    CloseData();

    const platform::Socket s = platform::TcpSocket();
    if (s < 0)
        return -1;
    ListenSocket.store(s);
    if (!platform::SetOption(s, platform::SocketOption::kReuseAddress, true))
        return FailListener();

    platform::Endpoint local{};
    if (!platform::LocalAddress(ControlSocket.load(), &local))
        return FailListener();
    // Bound to the control connection's own address rather than to every interface: the boot
    // loader connects back through it, and no other network needs to see the listener.
    if (!platform::Bind(s, platform::MakeAddress(local.address, 0)))
        return FailListener();
    platform::Endpoint chosen{};
    if (!platform::LocalAddress(s, &chosen))
        return FailListener();
    FormatPortLine(ReplyBuffer, sizeof ReplyBuffer, local.address, chosen.port);
    if (!platform::Listen(s, 1))
        return FailListener();

    PumpWait(kPortAnnounceDelayMs);
    SendControl(ReplyBuffer, std::strlen(ReplyBuffer));
    const int code = ReadReply();
    if (code != kPortOk) {
        NoteLinkFailure("PORT", code);
        CloseDataListener();
        return -1;
    }
    return s;
}

int AcceptData() {
    const platform::Socket listener = ListenSocket.load();
    if (listener < 0)
        return -1;
    platform::Endpoint boot_loader{};
    const bool known_peer = platform::PeerAddress(ControlSocket.load(), &boot_loader) == 1;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ScaledLimitMs(kAcceptLimitMs));
    platform::Socket data = -1;
    while (data < 0) {
        const platform::Socket s = platform::AcceptTimed(listener, MsUntil(deadline));
        if (s < 0)
            break;
        platform::Endpoint from{};
        // Whoever reaches the port first would receive the firmware: only the boot loader may.
        if (known_peer && platform::PeerAddress(s, &from) && from.address == boot_loader.address) {
            data = s;
        } else {
            platform::CloseSocket(s);
        }
    }
    CloseDataListener();
    DataSocket.store(data);
    TheLink.reply_before_last_block = false;
    ForgetPending();
    return data;
}

int SendData(const char* bytes, size_t count) {
    if (TheLink.data_send_failed)
        return 0;
    if (TheLink.pending_data.capacity() < kSendChunk)
        TheLink.pending_data.reserve(kSendChunk);
    TheLink.pending_data.insert(TheLink.pending_data.end(), bytes, bytes + count);
    if (TheLink.pending_data.size() < kSendChunk)
        return 1;
    return SendPending() ? 1 : 0;
}

void CloseData() {
    // What SendData took goes out before the end, as if each block had been sent at once.
    SendPending();
    ForgetPending();
    platform::CloseSocket(DataSocket.exchange(-1));
}

void CloseDataListener() {
    platform::CloseSocket(ListenSocket.exchange(-1));
}

DataEnd EndDataAndReadClosing() {
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(ScaledLimitMs(kWorkReplyLimitMs));
    DataEnd out;
    const platform::Socket data = DataSocket.load();
    if (!SendPending()) {
        out.step = "data";
        out.problem = "the data connection broke before its end";
    } else if (TheLink.reply_before_last_block) {
        out.step = "226";
        out.problem = "the boot loader answered before the last byte had gone out";
    } else if (!platform::ShutdownSend(data)) {
        out.step = "data";
        out.problem = "the data connection broke before its end";
    } else if (const char* why = AwaitDataEnd(data, deadline)) {
        out.step = "data";
        out.problem = why;
    }
    CloseData();
    out.closing = ReadReplyBy(deadline, kWorkReplyLimitMs);
    return out;
}

}  // namespace qx
