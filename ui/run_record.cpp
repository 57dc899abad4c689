#include "ui/run_record.h"

#include <string>

#include "platform/run_log.h"
#include "ui/recovery_app.h"

namespace qx {

void EndWizardRecord(int exit_status) {
    const char* how = exit_status == kExitFinished    ? "ended with Finish"
                      : exit_status == kExitCancelled ? "ended with Cancel"
                      : exit_status == kExitNoDisplay ? "no display to open the wizard on"
                                                      : "ended";
    platform::CloseRunLog(std::string(how) + ", exit status " + std::to_string(exit_status));
}

}  // namespace qx
