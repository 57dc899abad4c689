/*
 * Turns each line or remark into one marked, escaped line of a text file; Incoming, Outgoing and
 * Note differ only in their mark and meet in Write, which shares a mutex with Open.
 */
#include "sim/transcript.h"

namespace qx::sim {

int Transcript::Open(const std::filesystem::path& path) {
    std::lock_guard lock(m_mutex);
    m_file.open(path, std::ios::binary | std::ios::trunc);
    return m_file.is_open() ? 1 : 0;
}

void Transcript::Incoming(std::string_view line) {
    Write('>', line);
}

void Transcript::Outgoing(std::string_view line) {
    Write('<', line);
}

void Transcript::Note(std::string_view remark) {
    Write('!', remark);
}

std::string Transcript::Printable(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(line.size());
    // Unsigned, because a negative char would make c >> 4 a negative index into kHex; byte 0xC3
    // gives 12 and 3, written as \xc3.
    for (unsigned char c : line) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

void Transcript::Write(char direction, std::string_view line) {
    std::lock_guard lock(m_mutex);
    // Without a successful Open, lines are dropped silently.
    if (!m_file.is_open())
        return;
    m_file << direction << ' ' << Printable(line) << '\n';
    m_file.flush();
}

}  // namespace qx::sim
