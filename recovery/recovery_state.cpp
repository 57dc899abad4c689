/*
 * Defines the one TheRecovery object and its reset, which takes the three mutexes one after
 * another, never nested: each group of guarded fields changes as a unit, but the reset as a whole
 * does not.
 */
#include "recovery/recovery_state.h"

#include <cstring>

#include "image/checked_file.h"

namespace qx {

RecoveryState TheRecovery;

void RecoveryState::Reset() {
    UseMemoryBoot.store(0);
    std::memset(RemoteName, 0, sizeof RemoteName);
    ImageFinder.ClearResults();
    windows6_setting.store(-1);
    {
        std::lock_guard lock(folder_mutex);
        image_folder.clear();
        search_detail.clear();
    }
    {
        std::lock_guard lock(choice_mutex);
        choice = {};
        choice_set = false;
    }
    {
        std::lock_guard lock(plan_mutex);
        plan = {};
        plan_in_force = false;
    }
    ForgetCheckedFiles();
}

void ClearRecoveryState() {
    TheRecovery.Reset();
}

}  // namespace qx
