#include "link/command_line.h"

#include <cstdio>
#include <cstring>

#include "link/control.h"
#include "link/link_state.h"

namespace qx {

bool SafeArgument(const char* text) {
    return text != nullptr && std::strpbrk(text, "\r\n") == nullptr;
}

int FormatCommand(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(ReplyBuffer, sizeof ReplyBuffer, format, args);
    va_end(args);
    if (n < 0 || n >= kReplyBufferSize) {
        ReplyBuffer[0] = '\0';
        return 0;
    }
    return 1;
}

int ExchangeCommand(int64_t limit_ms) {
    // A failed send shows up as a missing reply: the closed or broken socket ends ReadReply.
    SendControl(ReplyBuffer, std::strlen(ReplyBuffer));
    return ReadReply(limit_ms);
}

}  // namespace qx
