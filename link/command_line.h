#pragma once
// Formatting a command line into ReplyBuffer and exchanging it with the boot loader.
#include <cstdarg>
#include <cstdint>

#include "link/control.h"

namespace qx {

// Whether text may stand inside a command line: present, and without CR or LF, which would
// end the line early and smuggle a second command to the boot loader.
bool SafeArgument(const char* text);

// printf-style into ReplyBuffer. 1 when the whole line fits in its 1023 characters; else 0
// and ReplyBuffer is left empty (a cut line would be a different command).
int FormatCommand(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Sends the line in ReplyBuffer and reads the reply within limit_ms (ReadReply); its code
// (0: none).
int ExchangeCommand(int64_t limit_ms = kReplyLimitMs);

}  // namespace qx
