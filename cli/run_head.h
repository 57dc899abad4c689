#pragma once
// The head of the run log, the same for both front ends and both programs: what support needs
// to know first (version, front end, options, settings and seams, never the credential).
#include <string>
#include <vector>

namespace qx {

struct Options;

// Opens this run's log in the default folder and writes its head. A log that cannot be opened
// is reported on stderr; the run goes on without it. --check opens none: it reads the folder
// only, and its log would push a real run's out of the few kept.
void StartRunRecord(const std::vector<std::string>& arguments, const Options& options);

}  // namespace qx
