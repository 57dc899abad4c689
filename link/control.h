#pragma once
// The control connection to the boot loader and its reply reader.
//
// Reply grammar: a reply is one or more lines ended by LF; a line's code is the number spelled
// by its first three characters (0 when none); a line whose fourth character is '-' or whose
// code is 0 or below continues the reply; the first other line ends it with its code.
#include <cstddef>

namespace qx {

// Connects to ControlPort() of the dotted address, reads the greeting (any code opens the
// link), sets LinkOpen. The socket, or -1.
int OpenControl(const char* address);

// Reads lines until a reply is complete; its code. 0 when the peer closed or the connection
// failed, after kReplySilenceLimitMs without any byte, or when shutdown is requested.
int ReadReply();

// One line into ReplyBuffer (at most 1024 bytes; LF kept); the line's code. *ended tells
// whether the connection is gone (closed, failed or shutdown). Used by ReadReply.
int ReadLine(bool* ended = nullptr);

// Sends all count bytes on ControlSocket; 1 only when every byte went out.
int SendControl(const char* bytes, size_t count);

// Whether a line (after its line end was cut) continues a reply; code is its code.
bool LineContinuesReply(const char* line, int code);
// The code spelled by the first three characters of a line, 0 when none.
int LineCode(const char* line);

}  // namespace qx
