/*
 * Defines the link's shared text buffers and zeroes them together.
 */
#include "image/reply_buffers.h"

#include <cstring>

namespace qx {

// The extra byte holds the terminator after kReplyBufferSize characters.
char ReplyBuffer[kReplyBufferSize + 1];
char BootPromptLine[kReplyBufferSize + 1];
char BootMtd0Line[kReplyBufferSize + 1];

void ResetReplyBuffers() {
    std::memset(ReplyBuffer, 0, sizeof ReplyBuffer);
    std::memset(BootPromptLine, 0, sizeof BootPromptLine);
    std::memset(BootMtd0Line, 0, sizeof BootMtd0Line);
}

}  // namespace qx
