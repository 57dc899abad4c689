#pragma once
// The start and the end of the run log for both front ends: what support needs to know first
// (version, front end, options, settings and seams, never the credential), and the end state.
#include <string>
#include <vector>

namespace qx {

struct Options;

// Opens this run's log in the default folder and writes its head. A log that cannot be
// opened is reported on stderr; the run goes on without it.
void StartRunRecord(const std::vector<std::string>& arguments, const Options& options);

// A stop signal ended the wizard (its modal runs end as with Cancel): the end state names it.
// signal_name: "SIGTERM" and the like, or empty where the system gives none.
void NoteStopSignal(const std::string& signal_name);

// Closes the log with the wizard's end: the button (or the stop signal) that ended it and the
// exit status.
void EndWizardRecord(int exit_status);

}  // namespace qx
