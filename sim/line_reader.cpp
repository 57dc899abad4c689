/*
 * Cuts a socket's byte stream into command lines. Next serves lines out of m_pending and calls
 * Fill only when no LF is waiting there, so commands that arrive together come out one per call
 * and in order.
 */
#include "sim/line_reader.h"

#include <cstring>

namespace qx::sim {

int LineReader::Fill() {
    switch (platform::WaitReadable(m_socket, m_idleLimitMs)) {
        case platform::Wait::kReady:
            break;
        case platform::Wait::kTimeout:
            return -1;
        default:
            return 0;
    }
    char buf[1024];
    long n = platform::Receive(m_socket, buf, sizeof buf);
    if (n <= 0)
        return 0;
    m_pending.append(buf, static_cast<size_t>(n));
    return 1;
}

LineStatus LineReader::Next(std::string* line) {
    bool too_long = false;
    for (;;) {
        const auto lf = m_pending.find('\n');
        if (lf != std::string::npos) {
            // The start of this line was thrown away earlier, so what stands before the LF is only
            // its tail and goes too.
            if (too_long) {
                m_pending.erase(0, lf + 1);
                return LineStatus::kTooLong;
            }
            std::string text = m_pending.substr(0, lf);
            m_pending.erase(0, lf + 1);
            m_lastCrLf = !text.empty() && text.back() == '\r';
            if (m_lastCrLf)
                text.pop_back();
            if (text.size() > kMaxCommandLine)
                return LineStatus::kTooLong;
            // The text is handed over even with a NUL in it; only the status tells the caller.
            const bool nul = text.find('\0') != std::string::npos;
            *line = std::move(text);
            return nul ? LineStatus::kHasNul : LineStatus::kLine;
        }
        // No line end yet: keep at most one line's worth, so a client that never sends LF
        // cannot make us hold more than that.
        if (m_pending.size() > kMaxCommandLine + 1) {
            too_long = true;
            m_pending.clear();
        }
        const int got = Fill();
        if (got == 0)
            return LineStatus::kClosed;
        if (got < 0)
            return LineStatus::kIdle;
    }
}

}  // namespace qx::sim
