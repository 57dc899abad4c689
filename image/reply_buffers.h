#pragma once
// The block buffer and the captured reply lines that the boot-loader link fills and the image
// preparation reads (the configuration container copies through ReplyBuffer, the memory boot
// image takes its flash range from BootMtd0Line). They live here, below both, so that image/
// never reaches up into link/; link/link_state.h brings them in with the rest of the link's
// state.

namespace qx {

inline constexpr int kReplyBufferSize = 1024;

// The command line being sent, then the last reply line; also the 1024-byte block buffer of
// the uploads and of the configuration container. Nothing in it survives a call into the link.
extern char ReplyBuffer[kReplyBufferSize + 1];

// Copies of the last reply lines that began with "prompt" and "mtd0", without the line end.
extern char BootPromptLine[kReplyBufferSize + 1];
extern char BootMtd0Line[kReplyBufferSize + 1];

// Tests (through ResetLinkState): all three cleared.
void ResetReplyBuffers();

}  // namespace qx
