/*
 * Writes the head and the closing line of one run, console or wizard, into the platform's run log.
 * StartRunRecord opens the log and so comes before the other two. NoteStopSignal leaves its signal
 * in globals behind a mutex, and EndWizardRecord reads them to choose the closing words before it
 * closes the log.
 */
#include "ui/run_record.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "detect/discovery.h"
#include "link/link_state.h"
#include "platform/network_interfaces.h"
#include "platform/run_log.h"
#include "platform/time_scale.h"
#include "recovery/recovery_sequence.h"
#include "ui/options.h"
#include "ui/recovery_app.h"

namespace qx {
namespace {

using platform::LogCategory;

// Puts an argument that is empty or holds blanks or quotes into shell-style single quotes, so the
// logged line still shows where each argument begins and ends. A plain word stays as it is, an
// empty one becomes '' and it's becomes 'it'\''s'.
std::string Quoted(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t'\"") == std::string::npos)
        return argument;
    std::string out = "'";
    for (char c : argument)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Dotted(uint32_t network_order) {
    return platform::Dotted(network_order);
}

}  // namespace

void StartRunRecord(const std::vector<std::string>& arguments, const Options& options) {
    std::string error;
    if (platform::OpenRunLog(platform::DefaultRunLogFolder(), &error).empty())
        std::fprintf(stderr, "qx-recovery: no run log: %s\n", error.c_str());

    platform::LogLine(LogCategory::Run, std::string("qx-recovery ") + QX_VERSION + ", " +
                                            (options.cli ? "console" : "wizard"));
    // Arguments are logged from index 1 on; arguments[0] is left out.
    std::string line = "arguments:";
    // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on " " + a string.
    for (size_t i = 1; i < arguments.size(); ++i) {
        line += ' ';
        line += Quoted(arguments[i]);
    }
    platform::LogLine(LogCategory::Run, line);
    // The credential's source only: its text never goes into the log.
    platform::LogLine(LogCategory::Run,
                      "settings: IsWindows6 " + std::to_string(IsWindows6.load()) +
                          (options.is_windows6 ? " (--is-windows6)" : " (setting)") +
                          ", credential from " +
                          (options.credential_file ? "the file " + *options.credential_file
                                                   : std::string("the BootCredential setting")));
    // Joined with commas, so a and b give "a,b". An empty result is logged as "the interfaces".
    std::string locals;
    for (const std::string& address : options.local_addresses)
        locals += (locals.empty() ? "" : ",") + address;
    platform::LogLine(LogCategory::Run,
                      "seams: control port " + std::to_string(ControlPort()) + ", discovery port " +
                          std::to_string(DiscoveryPort()) + " to " + Dotted(BroadcastAddress()) +
                          " from " + (locals.empty() ? std::string("the interfaces") : locals) +
                          ", time scale " + std::to_string(platform::TimeScale()) +
                          ", image folder " + ImageFolder() +
                          (options.device.empty() ? "" : ", device " + options.device));
}

namespace {
std::mutex g_signal_mutex;
// Set by the first stop signal and not cleared again. It is kept apart from the name because the
// name may be empty.
bool g_stopped_by_signal = false;
std::string g_signal_name;
}  // namespace

// Later signals are ignored, so the first name stays. This locks a mutex and builds strings, so
// call it from ordinary code, not from inside a signal handler.
void NoteStopSignal(const std::string& signal_name) {
    std::lock_guard lock(g_signal_mutex);
    if (g_stopped_by_signal)
        return;
    g_stopped_by_signal = true;
    g_signal_name = signal_name;
    // Logged with the mutex still held, so EndWizardRecord cannot see the flag and close the log
    // before this line is written.
    platform::LogLine(
        LogCategory::Run,
        "stop signal" + (signal_name.empty() ? "" : " " + signal_name) + ": the wizard closes");
}

void EndWizardRecord(int exit_status) {
    std::string how = exit_status == kExitFinished    ? "ended with Finish"
                      : exit_status == kExitCancelled ? "ended with Cancel"
                      : exit_status == kExitNoDisplay ? "no display to open the wizard on"
                                                      : "ended";
    {
        // A noted signal replaces every ending but Finish: a Cancel status after SIGTERM is logged
        // as "stopped by SIGTERM", with the exit status unchanged.
        std::lock_guard lock(g_signal_mutex);
        if (g_stopped_by_signal && exit_status != kExitFinished)
            how =
                g_signal_name.empty() ? "stopped by a stop signal" : "stopped by " + g_signal_name;
    }
    platform::CloseRunLog(how + ", exit status " + std::to_string(exit_status));
}

}  // namespace qx
