#pragma once
// The simulator's record of every control line, in order: "> " for what a client sent, "< " for
// what the simulator answered. Flushed per line so that a test reading it sees every line that
// has gone out. Shared by every connection.
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

namespace qx::sim {

class Transcript {
  public:
    // 1 when the file could be created.
    int Open(const std::filesystem::path& path);
    void Incoming(std::string_view line);
    void Outgoing(std::string_view line);
    // "! " and a remark of the simulator's own: what it refused in a client's line, and why.
    void Note(std::string_view remark);

    // Bytes that are not printable ASCII are written as \xNN, so that a hostile client cannot
    // forge transcript lines. The line end (CR LF or LF) is not part of the line.
    static std::string Printable(std::string_view line);

  private:
    void Write(char direction, std::string_view line);

    std::mutex m_mutex;
    std::ofstream m_file;
};

}  // namespace qx::sim
