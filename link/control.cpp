#include "link/control.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "link/link_limits.h"
#include "link/link_state.h"
#include "platform/debug_output.h"
#include "platform/socket.h"

namespace qx {
namespace {

using Clock = std::chrono::steady_clock;

struct LineResult {
    int code = 0;
    int count = 0;       // bytes stored
    bool lf = false;     // ended by its LF
    bool ended = false;  // the connection is gone
};

LineResult ReadLineUntil(Clock::time_point deadline) {
    LineResult r;
    const platform::Socket s = ControlSocket.load();
    if (s < 0) {
        r.ended = true;
    }
    while (!r.ended && r.count < kReplyBufferSize) {
        const int64_t byte_wait =
            ScaledLimitMs(UploadActive.load() ? kUploadByteWaitMs : kByteWaitMs);
        const platform::Wait w = platform::WaitReadable(s, std::min(byte_wait, MsUntil(deadline)));
        if (w == platform::Wait::kTimeout)
            break;
        if (w != platform::Wait::kReady || platform::PeekByte(s) <= 0) {
            r.ended = true;
            break;
        }
        char c;
        if (platform::Receive(s, &c, 1) != 1) {
            r.ended = true;
            break;
        }
        ReplyBuffer[r.count++] = c;
        if (c == '\n') {
            r.lf = true;
            break;
        }
    }
    ReplyBuffer[r.count] = '\0';
    r.code = LineCode(ReplyBuffer);
    return r;
}

// line holds at most kReplyBufferSize characters, its line end already cut.
void CaptureValueLine(const char* line) {
    if (std::strncmp(line, "prompt", 6) == 0) {
        std::memcpy(BootPromptLine, line, std::strlen(line) + 1);
    } else if (std::strncmp(line, "mtd0", 4) == 0) {
        std::memcpy(BootMtd0Line, line, std::strlen(line) + 1);
    }
}

}  // namespace

int LineCode(const char* line) {
    char first[4] = {};
    for (int i = 0; i < 3 && line[i] != '\0'; ++i)
        first[i] = line[i];
    return static_cast<int>(std::strtol(first, nullptr, 10));
}

bool LineContinuesReply(const char* line, int code) {
    if (code <= 0)
        return true;
    return line[0] != '\0' && line[1] != '\0' && line[2] != '\0' && line[3] == '-';
}

void CutLineEnd(char* line) {
    char* p = line;
    while (*p == '\r' || *p == '\n')
        ++p;
    for (; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') {
            *p = '\0';
            return;
        }
    }
}

int OpenControl(const char* address) {
    in_addr host{};
    // inet_pton, not inet_addr: a malformed text must not become 255.255.255.255.
    if (address == nullptr || inet_pton(AF_INET, address, &host) != 1)
        return -1;
    CloseControl();
    const sockaddr_in to = platform::MakeAddress(host.s_addr, ControlPort());
    const platform::Socket s = platform::TcpSocket();
    if (s < 0)
        return -1;
    ControlSocket.store(s);
    if (!platform::ConnectTimed(s, to, kConnectLimitMs)) {
        platform::CloseSocket(s);
        ControlSocket.store(-1);
        return -1;
    }
    linger off{};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &off, sizeof off);
    platform::SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, 0);
    platform::SetIntOption(s, SOL_SOCKET, SO_KEEPALIVE, 0);
    ReadReply();
    LinkOpen.store(1);
    return s;
}

void CloseControl() {
    platform::CloseSocket(ControlSocket.exchange(-1));
}

int ReadLine(bool* ended) {
    LineResult r = ReadLineUntil(Clock::time_point::max());
    if (ended != nullptr)
        *ended = r.ended;
    return r.code;
}

int ReadReply() {
    const auto silence = std::chrono::milliseconds(ScaledLimitMs(kReplySilenceLimitMs));
    auto deadline = Clock::now() + silence;
    int lines = 0;
    for (;;) {
        std::memset(ReplyBuffer, 0, sizeof ReplyBuffer);
        const LineResult r = ReadLineUntil(deadline);
        CutLineEnd(ReplyBuffer);
        // A wait that brought no byte is no line of the peer's; only real lines are logged.
        if (r.count > 0)
            platform::LogReplyLine(ReplyBuffer);
        // A line cut off by the close is not captured: its value would be incomplete.
        if (r.ended)
            return 0;
        CaptureValueLine(ReplyBuffer);
        if (!LineContinuesReply(ReplyBuffer, r.code))
            return r.code;
        if (r.lf)
            deadline = Clock::now() + silence;
        if (r.count > 0 && ++lines >= kReplyLineLimit)
            return 0;
        if (Clock::now() >= deadline)
            return 0;
    }
}

void DiscardStaleReplies() {
    const platform::Socket s = ControlSocket.load();
    if (s < 0)
        return;
    // Whatever is waiting before a command answered an earlier one that was given up on (a 425
    // after a data connection that never came, a line that came after its silence bound);
    // read as this command's reply, it would put every later exchange one reply behind.
    // A value line among them is still taken, as it is from any reply: a "prompt" line the
    // boot loader sent late must still decide the memory boot. Lines are split as ReadLine
    // splits them; a line still incomplete when the bytes run out is dropped.
    char stale[kReplyBufferSize + 1];
    char line[kReplyBufferSize + 1];
    size_t length = 0;
    for (int chunk = 0; chunk < kStaleChunkLimit; ++chunk) {
        const ssize_t n = recv(s, stale, kReplyBufferSize, MSG_DONTWAIT);
        if (n <= 0)
            return;
        stale[n] = '\0';
        platform::LogReplyLine(stale);
        for (ssize_t i = 0; i < n; ++i) {
            line[length++] = stale[i];
            if (stale[i] == '\n' || length == kReplyBufferSize) {
                line[length] = '\0';
                CutLineEnd(line);
                CaptureValueLine(line);
                length = 0;
            }
        }
    }
}

int SendControl(const char* bytes, size_t count) {
    DiscardStaleReplies();
    platform::LogCommandSent(std::string_view(bytes, count));
    return platform::SendAll(ControlSocket.load(), bytes, count, ScaledLimitMs(kSendLimitMs));
}

}  // namespace qx
