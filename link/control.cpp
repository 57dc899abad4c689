#include "link/control.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/link_failure.h"
#include "link/link_limits.h"
#include "link/link_state.h"
#include "platform/debug_output.h"
#include "platform/shutdown.h"
#include "platform/socket.h"

namespace qx {
namespace {

using Clock = std::chrono::steady_clock;

static_assert(static_cast<int>(ReplyEnd::kComplete) == 0, "LinkState::last_reply_end starts at 0");

struct ReplyResult {
    int code = 0;
    int lines = 0;       // lines that brought at least one byte
    int text_lines = 0;  // of them, whole lines with more than line ends
    ReplyEnd end = ReplyEnd::kTimeout;
};

struct LineResult {
    int code = 0;
    int count = 0;          // bytes stored
    bool lf = false;        // ended by its LF
    bool ended = false;     // the connection is gone
    bool past_due = false;  // the reply's deadline came before the line was whole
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
        const int64_t left = MsUntil(deadline);
        const platform::Wait w = platform::WaitReadable(s, std::min(byte_wait, left));
        if (w == platform::Wait::kTimeout) {
            // A byte wait that passes ends the line with what has arrived; the reply's own
            // bound passing ends the reply, and a line cut there is none of the peer's.
            r.past_due = left <= byte_wait;
            break;
        }
        if (w != platform::Wait::kReady) {
            r.ended = true;
            break;
        }
        // What has arrived is looked at in one piece and taken up to the line's end, so that
        // the next line stays queued for the next read: a call per line, not three per byte
        // (each socket call costs a server round trip under wine).
        char queued[kReplyBufferSize];
        const long seen = platform::PeekQueued(s, queued, kReplyBufferSize - r.count);
        if (seen < 0) {
            const platform::SocketError e = platform::LastSocketError();
            if (e == platform::SocketError::kWouldBlock || e == platform::SocketError::kInterrupted)
                continue;
        }
        if (seen <= 0) {
            r.ended = true;
            break;
        }
        const void* lf = std::memchr(queued, '\n', static_cast<size_t>(seen));
        const long line_part = lf != nullptr ? static_cast<const char*>(lf) - queued + 1 : seen;
        const long got =
            platform::Receive(s, ReplyBuffer + r.count, static_cast<size_t>(line_part));
        if (got <= 0) {
            r.ended = true;
            break;
        }
        r.count += static_cast<int>(got);
        if (ReplyBuffer[r.count - 1] == '\n') {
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
        // Cleared past the terminator: the image builder takes a fixed number of bytes, and a
        // longer earlier value must not complete a shorter one.
        const size_t n = std::strlen(line);
        std::memcpy(BootMtd0Line, line, n);
        std::memset(BootMtd0Line + n, 0, sizeof BootMtd0Line - n);
    }
}

ReplyResult ReadWholeReply(Clock::time_point deadline) {
    ReplyResult out;
    for (;;) {
        std::memset(ReplyBuffer, 0, sizeof ReplyBuffer);
        const LineResult r = ReadLineUntil(deadline);
        // Logged as received, NULs and all; a line cut at the buffer's end goes on in the next.
        if (r.count > 0)
            platform::LogReplyLine(std::string_view(ReplyBuffer, static_cast<size_t>(r.count)));
        CutLineEnd(ReplyBuffer);
        // A wait that brought no byte is no line of the peer's.
        if (r.count > 0) {
            ++out.lines;
        }
        // A line cut off by the close is not captured: its value would be incomplete.
        if (r.ended) {
            out.end = platform::ShutdownRequested() ? ReplyEnd::kStopped : ReplyEnd::kClosed;
            return out;
        }
        if (r.past_due) {
            out.end = ReplyEnd::kTimeout;
            return out;
        }
        if (std::strspn(ReplyBuffer, "\r\n") < std::strlen(ReplyBuffer))
            ++out.text_lines;
        CaptureValueLine(ReplyBuffer);
        if (!LineContinuesReply(ReplyBuffer, r.code)) {
            out.code = r.code;
            out.end = ReplyEnd::kComplete;
            return out;
        }
        if (out.lines >= kReplyLineLimit) {
            out.end = ReplyEnd::kFlood;
            return out;
        }
        if (Clock::now() >= deadline) {
            out.end = ReplyEnd::kTimeout;
            return out;
        }
    }
}

Clock::time_point DeadlineIn(int64_t limit_ms) {
    return Clock::now() + std::chrono::milliseconds(ScaledLimitMs(limit_ms));
}

ReplyResult ReadReplyNoted(Clock::time_point deadline) {
    const ReplyResult r = ReadWholeReply(deadline);
    TheLink.last_reply_end.store(static_cast<int>(r.end));
    return r;
}

// The command the boot loader left unanswered, as the failure names it: the verb alone for
// USER and PASS, whose argument is the credential.
std::string SilentCommand() {
    if (std::strncmp(TheLink.last_command, "USER ", 5) == 0 ||
        std::strncmp(TheLink.last_command, "PASS ", 5) == 0) {
        return std::string(TheLink.last_command, 4);
    }
    return TheLink.last_command;
}

// The boot loader let a bound pass without one whole line of text: it is gone, and waiting out
// the bound of every later command would only stretch the run by minutes before it fails all
// the same. Nothing more is sent but REBOOT, which is sent whatever the link's state; the
// connection stays open for it.
void EndLink(int64_t nominal_limit_ms) {
    // The first silence is the one to name; a link not open has nothing to end.
    if (LinkOpen.exchange(0) == 0)
        return;
    const std::string command = SilentCommand();
    const std::string step = command.substr(0, command.find(' '));
    const std::string within = nominal_limit_ms % 1000 == 0
                                   ? std::to_string(nominal_limit_ms / 1000) + " s"
                                   : std::to_string(nominal_limit_ms) + " ms";
    NoteLinkGone(step.empty() ? "reply" : step.c_str(),
                 (command.empty() ? "no reply" : "no answer to " + command) + " within " + within);
}

// The line in bytes up to its line end, the credential of USER and PASS masked.
void RememberCommand(const char* bytes, size_t count) {
    size_t n = 0;
    while (n < count && n < kReplyBufferSize && bytes[n] != '\r' && bytes[n] != '\n')
        ++n;
    std::memcpy(TheLink.last_command, bytes, n);
    TheLink.last_command[n] = '\0';
    if (std::strncmp(TheLink.last_command, "USER ", 5) == 0 ||
        std::strncmp(TheLink.last_command, "PASS ", 5) == 0) {
        std::strcpy(TheLink.last_command + 5, "***");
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
    uint32_t host = 0;
    // Strict dotted quads only: a malformed text must not become 255.255.255.255.
    if (address == nullptr || !platform::ParseDotted(address, &host))
        return -1;
    CloseControl();
    TheLink.last_command[0] = '\0';
    const platform::Endpoint to = platform::MakeAddress(host, ControlPort());
    const platform::Socket s = platform::TcpSocket();
    if (s == platform::kNoSocket)
        return -1;
    ControlSocket.store(s);
    if (!platform::ConnectTimed(s, to, kConnectLimitMs)) {
        NoteLinkFailure(
            "connect", 0,
            "no connection to " + std::string(address) + " port " + std::to_string(ControlPort()));
        platform::CloseSocket(s);
        ControlSocket.store(-1);
        return -1;
    }
    platform::SetLingerOff(s);
    platform::SetOption(s, platform::SocketOption::kReuseAddress, false);
    platform::SetOption(s, platform::SocketOption::kKeepAlive, false);
    // Any greeting line opens the link, whatever its code. None at all (bare line ends do not
    // count), or a close before a whole one, means no boot loader serves the port: that is no
    // login failure.
    ForgetLinkGone();
    const ReplyResult greeting = ReadReplyNoted(DeadlineIn(kReplyLimitMs));
    if (greeting.code == 0 && (greeting.text_lines == 0 || greeting.end == ReplyEnd::kClosed ||
                               greeting.end == ReplyEnd::kStopped)) {
        NoteLinkFailure("greeting", 0);
        CloseControl();
        return -1;
    }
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

int ReadReply(int64_t limit_ms) {
    return ReadReplyBy(DeadlineIn(limit_ms), limit_ms);
}

int ReadReplyBy(Clock::time_point deadline, int64_t nominal_limit_ms) {
    const ReplyResult r = ReadReplyNoted(deadline);
    // A boot loader that answered with lines of no code (garbage) is still there.
    if (r.end == ReplyEnd::kTimeout && r.text_lines == 0)
        EndLink(nominal_limit_ms);
    return r.code;
}

bool ReplyWaiting() {
    // Asked before every block of an upload: one call that only counts, where a wait and a
    // peek would be two (each a server round trip under wine).
    const platform::Socket s = ControlSocket.load();
    return s >= 0 && !platform::ShutdownRequested() && platform::QueuedBytes(s) > 0;
}

ReplyEnd LastReplyEnd() {
    return static_cast<ReplyEnd>(TheLink.last_reply_end.load());
}

const char* ReplyEndText(ReplyEnd end) {
    switch (end) {
        case ReplyEnd::kComplete:
            return "a reply with another code";
        case ReplyEnd::kTimeout:
            return "no reply within the time limit";
        case ReplyEnd::kClosed:
            return "the connection closed";
        case ReplyEnd::kFlood:
            return "a reply of too many lines";
        case ReplyEnd::kStopped:
            return "stopped";
    }
    return "";
}

const char* LastCommandSent() {
    return TheLink.last_command;
}

void DiscardStaleReplies() {
    const platform::Socket s = ControlSocket.load();
    if (s < 0)
        return;
    // Whatever is waiting before a command answered an earlier one that was given up on (a 425
    // after a data connection that never came, a line that came after its bound);
    // read as this command's reply, it would put every later exchange one reply behind.
    // A value line among them is still taken, as it is from any reply: a "prompt" line the
    // boot loader sent late must still decide the memory boot. Lines are split as ReadLine
    // splits them; a line still incomplete when the bytes run out is dropped.
    char stale[kReplyBufferSize + 1];
    char line[kReplyBufferSize + 1];
    size_t length = 0;
    for (int chunk = 0; chunk < kStaleChunkLimit; ++chunk) {
        const long n = platform::ReceiveQueued(s, stale, kReplyBufferSize);
        if (n <= 0)
            return;
        stale[n] = '\0';
        platform::LogReplyLine(std::string_view(stale, static_cast<size_t>(n)));
        for (long i = 0; i < n; ++i) {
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
    RememberCommand(bytes, count);
    platform::LogCommandSent(std::string_view(bytes, count));
    return platform::SendAll(ControlSocket.load(), bytes, count, ScaledLimitMs(kSendLimitMs));
}

}  // namespace qx
