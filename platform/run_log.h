#pragma once
// The run log: one file per run under $XDG_STATE_HOME/qx-recovery/ (default
// ~/.local/state/qx-recovery/; on Windows %LOCALAPPDATA%\qx-recovery\), named by the run's
// start time, the last kRunLogsKept kept. It is what a user hands to support: the version, the
// options, every boot-loader line in and out, each stage's result and the end state, each line
// with its millisecond time.
//
// Adding a line anywhere is one call:
//     platform::LogLine(platform::LogCategory::Plan, "stage 0: fw.img -> mtd0");
// The same stamped line goes to the debug channel (--debug, QX_DEBUG; the wizard's Qt logging
// categories qx.link, qx.discovery, ...). Lines are written and synced as they come (the few
// that belong together at once), so a crash or a power cut keeps what had happened. Every text
// registered with AddLogSecret is masked in any letter case (one shorter than four characters only
// as a whole token, where it is no part of a word or number), and control bytes are escaped, so
// neither a peer's line nor a file name can forge or break a line. LogLine is safe from any thread;
// it never blocks a run for long and never fails one: without an open log it only feeds the debug
// channel, and a file that cannot take a line (a full disk) ends with its last whole line, the user
// is told once, and the run goes on.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::platform {

enum class LogCategory { Link, Discovery, Plan, Network, Run };

// "link", "discovery", "plan", "network", "run".
const char* LogCategoryName(LogCategory category);

void LogLine(LogCategory category, std::string_view text);
// Lines that belong together (the run's first lines), each as LogLine would write it, written
// and synced as one: either all of them go in or, on a full disk, none.
void LogLines(LogCategory category, const std::vector<std::string>& texts);

// A boot-loader command as sent ("> USER ****": the arguments of USER and PASS are masked).
// Line ends are cut.
void LogCommandSent(std::string_view line);
// Bytes read from the boot loader, NULs and all: each line feed ends a line ("< 220 ready", its
// CR LF cut); bytes after the last line feed begin a line that the next call continues (the
// reader cuts long lines), written once it ends or anything else is logged.
void LogReplyLine(std::string_view bytes);

// A text that must never reach the log or the debug channel (the boot credential).
void AddLogSecret(std::string_view secret);

inline constexpr int kRunLogsKept = 20;
inline constexpr const char* kMask = "****";

// The system's folder for run logs: on Linux $XDG_STATE_HOME/qx-recovery when XDG_STATE_HOME
// is an absolute path, else $HOME/.local/state/qx-recovery (as platform/user_folders.h
// believes them); on Windows %LOCALAPPDATA%\qx-recovery. "" when none can be found.
std::string DefaultRunLogFolder();
// Where a run as root started with sudo keeps its log (root's own state folder): what a user
// is told who is advised to start one. "" where there is no such run.
std::string RootRunLogFolder();

// Starts the run's log in folder (created private, 0700; a symbolic link is refused) as a new
// private file (0600, never an existing file or a link) and removes the oldest files of earlier
// runs beyond kRunLogsKept. Answers the file's path, or "" with the reason in *error: the run
// then goes on without a log.
std::string OpenRunLog(const std::string& folder, std::string* error = nullptr);

// The open log's path, "" when none is open.
std::string RunLogPath();

// Why this run's log is incomplete ("the lines from <time> on are missing: <reason>"), "" while
// every line went in.
std::string RunLogWriteProblem();
// What stands before the log's path where it is shown at the end: "Run log: ", or with the
// problem: "Run log (incomplete: the lines from ... on are missing: ...): ".
std::string RunLogLabel();
// Who tells the user, once, that the log stopped taking lines (default: a line on stderr).
// Called on the thread that logged, without the log's lock. nullptr: the default.
void SetRunLogProblemHandler(std::function<void(const std::string&)> handler);

// Writes the end state as the last line and closes the file. The path stays readable.
void CloseRunLog(std::string_view end_state);

// Tests: no log, no secrets.
void ClearRunLog();

}  // namespace qx::platform
