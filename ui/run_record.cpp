#include "ui/run_record.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/run_log.h"
#include "ui/recovery_app.h"

namespace qx {
namespace {
std::mutex g_signal_mutex;
bool g_stopped_by_signal = false;
std::string g_signal_name;
}  // namespace

void NoteStopSignal(const std::string& signal_name) {
    std::lock_guard lock(g_signal_mutex);
    if (g_stopped_by_signal)
        return;
    g_stopped_by_signal = true;
    g_signal_name = signal_name;
    platform::LogLine(
        platform::LogCategory::Run,
        "stop signal" + (signal_name.empty() ? "" : " " + signal_name) + ": the wizard closes");
}

void EndWizardRecord(int exit_status) {
    std::string how = exit_status == kExitFinished    ? "ended with Finish"
                      : exit_status == kExitCancelled ? "ended with Cancel"
                      : exit_status == kExitNoDisplay ? "no display to open the wizard on"
                                                      : "ended";
    {
        std::lock_guard lock(g_signal_mutex);
        if (g_stopped_by_signal && exit_status != kExitFinished)
            how =
                g_signal_name.empty() ? "stopped by a stop signal" : "stopped by " + g_signal_name;
    }
    platform::CloseRunLog(how + ", exit status " + std::to_string(exit_status));
}

}  // namespace qx
