#pragma once
// What the task board shows, into the run log: a task's new state ("task 3 Transfer image file
// to flash.: FAILED"), a new status text, and how the run ended. The wizard's page and the
// console's view call these from their RecoveryView operations, so both logs read alike.
#include <string>

namespace qx {

// Only column 0 (the state) is news; the task texts are fixed.
void LogTaskState(int row, int column, const std::string& text);
void LogStatusText(const std::string& text);
// The login's end (0 logged in, else failed).
void LogLoginResult(int result);
// RunRecovery's result (kRun*).
void LogRunResult(int result);

}  // namespace qx
