#pragma once
// The control connection to the boot loader and its reply reader.
//
// Reply grammar: a reply is one or more lines ended by LF; a line's code is the number spelled
// by its first three characters (0 when none); a line whose fourth character is '-' or whose
// code is 0 or below continues the reply; the first other line ends it with its code.
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace qx {

// Waits for the next byte of a reply line (scaled): 10 s, or 1 s while UploadActive is set.
inline constexpr int64_t kByteWaitMs = 10000;
inline constexpr int64_t kUploadByteWaitMs = 1000;

// How long one reply may take in all (scaled), from the moment its reading starts; lines that
// arrive meanwhile do not extend it, so a peer that trickles line feeds cannot hold a reply.
// The short bound covers the greeting and the answers to USER, PASS, TYPE, MEDIA, GETENV,
// SETENV, PORT and REBOOT, which a boot loader gives at once. The long one is for the replies
// the boot loader gives only after real work: the answer to STOR after the erase, the closing
// reply after the data, and the memory path's final line after the flash writer has programmed
// the firmware (3.2 MB byte by byte takes minutes on real hardware).
inline constexpr int64_t kReplyLimitMs = 30 * 1000;
inline constexpr int64_t kWorkReplyLimitMs = 10 * 60 * 1000;

// A reply of more lines than this (none has more than a few) is a flood: ReadReply gives up
// (0) instead of reading a hostile peer's stream for ever.
inline constexpr int kReplyLineLimit = 256;

// Stands for the system's own connect time-out (not scaled; a shutdown cuts it short).
inline constexpr int64_t kConnectLimitMs = 75000;

// How long a send may wait for the peer to take more bytes (scaled).
inline constexpr int64_t kSendLimitMs = 60000;

// Connects to ControlPort() of the dotted address, reads the greeting (any line opens the
// link, whatever its code), sets LinkOpen. The socket, or -1: no connection, or no greeting
// line before the short bound or the peer's close.
int OpenControl(const char* address);

// Closes the control connection (program end, tests). LinkOpen stays as it is: commands then
// fail on the closed socket.
void CloseControl();

// Reads lines until a reply is complete; its code. 0 when the peer closed or the connection
// failed, when limit_ms (scaled) passed, after kReplyLineLimit lines without a final one, or
// when shutdown is requested; LastReplyEnd then tells which. A line still incomplete when the
// bound passes is no reply. A bound that passes without one whole line of text means the
// boot loader is gone: the link ends there (LinkOpen is cleared, so every later command but
// REBOOT fails at once without sending), and the failure names the command left unanswered
// (NoteLinkGone).
int ReadReply(int64_t limit_ms = kReplyLimitMs);
// ReadReply with a deadline already running (a bound shared with an earlier wait);
// nominal_limit_ms is the unscaled bound it stands for, named when it passes.
int ReadReplyBy(std::chrono::steady_clock::time_point deadline, int64_t nominal_limit_ms);

// Whether reply bytes are already waiting on the control connection; nothing is read.
bool ReplyWaiting();

enum class ReplyEnd { kComplete, kTimeout, kClosed, kFlood, kStopped };
// How the last ReadReply ended, and a short text for it (for failure reports).
ReplyEnd LastReplyEnd();
const char* ReplyEndText(ReplyEnd end);

// The last command line SendControl sent, without its line end; the argument of USER and PASS
// (the credential) is masked.
const char* LastCommandSent();

// One line into ReplyBuffer (at most 1024 bytes; LF kept); the line's code. *ended tells
// whether the connection is gone (closed, failed or shutdown). Used by ReadReply.
int ReadLine(bool* ended = nullptr);

// Sends all count bytes on ControlSocket; 1 only when every byte went out. Reply bytes that
// are already waiting are discarded first (DiscardStaleReplies).
int SendControl(const char* bytes, size_t count);

// Reads and drops, without waiting, what the peer sent that no reply read took (at most
// kStaleChunkLimit blocks of 1024 bytes), writing it to the debug output.
void DiscardStaleReplies();
inline constexpr int kStaleChunkLimit = 64;

// Whether a line (after its line end was cut) continues a reply; code is its code.
bool LineContinuesReply(const char* line, int code);
// The code spelled by the first three characters of a line, 0 when none.
int LineCode(const char* line);
// Cuts the line end in place: after any CR or LF at the very start, the first CR or LF
// becomes a zero.
void CutLineEnd(char* line);

}  // namespace qx
