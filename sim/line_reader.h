#pragma once
// Reads the control connection's command lines with hostile clients in mind: a line is bounded,
// NUL bytes and over-long lines are reported instead of being acted on, and a silent or
// vanished client ends the read within its time limit.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace qx::sim {

inline constexpr size_t kMaxCommandLine = 2048;  // without the line end

enum class LineStatus {
    kLine,     // a complete line, without CR LF
    kTooLong,  // more than kMaxCommandLine before LF; the rest up to LF was discarded
    kHasNul,   // the line held a NUL byte
    kClosed,   // the client closed or reset the connection, or shutdown was requested
    kIdle,     // nothing arrived within the idle limit
};

class LineReader {
  public:
    LineReader(platform::Socket socket, int64_t idle_limit_ms)
        : m_socket(socket), m_idleLimitMs(idle_limit_ms) {}

    // A line ends at LF; a CR right before it is dropped. At the connection's end a partial
    // line without LF is not delivered.
    LineStatus Next(std::string* line);
    // Whether the line Next delivered last ended in CR LF rather than in LF alone.
    bool LastEndedInCrLf() const { return m_lastCrLf; }

  private:
    int Fill();  // 1 when bytes arrived; 0 closed; -1 idle

    platform::Socket m_socket;
    int64_t m_idleLimitMs;
    std::string m_pending;
    bool m_lastCrLf = false;
};

}  // namespace qx::sim
