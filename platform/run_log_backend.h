#pragma once
// What each system's back end provides beneath platform/run_log.cpp. Not for use outside
// platform/.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace qx::platform::detail {

using LogFile = std::intptr_t;
inline constexpr LogFile kNoLogFile = -1;

// Where a user's run logs go on this system; empty when it cannot tell.
std::string SystemRunLogFolder();

// Makes folder (owner-only) when missing, creates a fresh run log in it named stem + ".log"
// (or stem-2.log, ... when taken) and removes the oldest runs beyond those kept. *path gets the
// file's path; *error (may be null) the reason on failure.
LogFile CreateRunLogFile(const std::string& folder, const std::string& stem, std::string* path,
                         std::string* error);
// Appends text and asks the system to keep it through a power cut. On failure nothing of text
// stays in the file, and *error says why.
bool AppendDurably(LogFile file, const std::string& text, std::string* error);
void CloseLogFile(LogFile file);

void LocalTime(std::time_t seconds, std::tm* out);

// Shared by the back ends: which names are run logs, and which of the earlier runs go so that
// kRunLogsKept files stay with this run's own (named current), which is never among them.
bool IsRunLogName(const std::string& name);
struct RunLogFile {
    std::string name;
    uint64_t written_ns;  // last modification
};
std::vector<std::string> RunLogsToRemove(std::vector<RunLogFile> runs, const std::string& current);

}  // namespace qx::platform::detail
