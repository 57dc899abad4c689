#pragma once
// The run log: one file per run under $XDG_STATE_HOME/qx-recovery/ (default
// ~/.local/state/qx-recovery/), named by the run's start time, the last kRunLogsKept kept. It is
// what a user hands to support: the version, the options, every boot-loader line in and out,
// each stage's result and the end state, each line with its millisecond time.
//
// Adding a line anywhere is one call:
//     platform::LogLine(platform::LogCategory::Plan, "stage 0: fw.img -> mtd0");
// The same stamped line goes to the debug channel (--debug, QX_DEBUG; the wizard's Qt logging
// categories qx.link, qx.discovery, ...). Lines are written and synced one by one, so a crash
// or a power cut keeps what had happened. Every text registered with AddLogSecret is masked
// wherever it stands, and control bytes are escaped, so neither a peer's line nor a file name
// can forge or break a line. LogLine is safe from any thread; it never blocks a run for long
// and never fails one: without an open log it only feeds the debug channel.
#include <string>
#include <string_view>

namespace qx::platform {

enum class LogCategory { Link, Discovery, Plan, Network, Run };

// "link", "discovery", "plan", "network", "run".
const char* LogCategoryName(LogCategory category);

void LogLine(LogCategory category, std::string_view text);

// A boot-loader command as sent ("> USER ****": the arguments of USER and PASS are masked)
// and a line read from the boot loader ("< 220 ready"). Line ends are cut.
void LogCommandSent(std::string_view line);
void LogReplyLine(std::string_view line);

// A text that must never reach the log or the debug channel (the boot credential).
void AddLogSecret(std::string_view secret);

inline constexpr int kRunLogsKept = 20;
inline constexpr const char* kMask = "****";

// $XDG_STATE_HOME/qx-recovery when XDG_STATE_HOME is an absolute path, else
// $HOME/.local/state/qx-recovery; "" when neither can be found.
std::string DefaultRunLogFolder();

// Starts the run's log in folder (created private, 0700; a symbolic link is refused) as a new
// private file (0600, never an existing file or a link) and removes the oldest files of earlier
// runs beyond kRunLogsKept. Answers the file's path, or "" with the reason in *error: the run
// then goes on without a log.
std::string OpenRunLog(const std::string& folder, std::string* error = nullptr);

// The open log's path, "" when none is open.
std::string RunLogPath();

// Writes the end state as the last line and closes the file. The path stays readable.
void CloseRunLog(std::string_view end_state);

// Tests: no log, no secrets.
void ResetRunLog();

}  // namespace qx::platform
