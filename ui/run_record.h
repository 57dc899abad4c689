#pragma once
// The start and the end of the run log for both front ends: what support needs to know first
// (version, front end, options, settings and seams, never the credential), and the end state.
#include <string>
#include <vector>

#include "cli/run_head.h"  // StartRunRecord, shared with the console program

namespace qx {

// Closes the log with the wizard's end: the button that ended it and the exit status.
void EndWizardRecord(int exit_status);

}  // namespace qx
