/*
 * Puts the run's progress into words and passes each message to platform::LogLine as one call in
 * the Run category. Nothing is kept between calls, so the log follows the order in which the
 * callers report.
 */
#include "recovery/board_log.h"

#include "platform/run_log.h"
#include "recovery/recovery_sequence.h"
#include "recovery/task_board.h"

namespace qx {

using platform::LogCategory;

void LogTaskState(int row, int column, const std::string& text) {
    // The row is checked before it indexes kTaskTexts; a call for another column or for a row
    // outside the table is dropped without a trace.
    if (column != 0 || row < 0 || row >= kTaskRows)
        return;
    platform::LogLine(LogCategory::Run,
                      "task " + std::to_string(row) + " " + kTaskTexts[row] + ": " + text);
}

void LogStatusText(const std::string& text) {
    platform::LogLine(LogCategory::Run, "status: " + text);
}

void LogLoginResult(int result) {
    platform::LogLine(LogCategory::Run,
                      result == 0 ? "login: logged in" : "login: failed (see the status)");
}

void LogRunResult(int result) {
    // Stands for each result that has no case below, so an unexpected code still logs an ending.
    const char* what = "stopped before its end";
    switch (result) {
        case kRunCompleted:
            what = "completed: the gateway was told to reboot";
            break;
        case kRunUploadFailed:
            what = "failed: an upload failed";
            break;
        case kRunMultipleFiles:
            what = "failed: more than one file matched a stage's pattern";
            break;
        case kRunNoFile:
            what = "failed: no usable file matched a stage's pattern";
            break;
        default:
            break;
    }
    platform::LogLine(LogCategory::Run, std::string("recovery run ") + what);
}

}  // namespace qx
