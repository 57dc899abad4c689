/*
 * Keeps the dialog tables in one map by id, behind one mutex. The lock covers the map only:
 * callers read a found table after its release.
 */
#include "platform/ui/dialog_template.h"

#include <map>
#include <memory>
#include <mutex>

namespace qx::platform {
namespace {
std::mutex& RegistryMutex() {
    static std::mutex mutex;
    return mutex;
}
// Function-local so that registrations from other files' static initialisers find it built.
std::map<int, std::unique_ptr<DialogTemplate>>& Registry() {
    static std::map<int, std::unique_ptr<DialogTemplate>> registry;
    return registry;
}
}  // namespace

bool RegisterDialogTemplate(DialogTemplate dialog) {
    std::lock_guard lock(RegistryMutex());
    const int id = dialog.id;
    // Replacing an entry destroys the former table, ending every pointer FindDialogTemplate gave
    // for this id.
    Registry()[id] = std::make_unique<DialogTemplate>(std::move(dialog));
    return true;
}

const DialogTemplate* FindDialogTemplate(int id) {
    std::lock_guard lock(RegistryMutex());
    // Unlike operator[], find adds no empty entry for an unknown id, which DialogTemplateIds would
    // then list.
    auto it = Registry().find(id);
    return it == Registry().end() ? nullptr : it->second.get();
}

std::vector<int> DialogTemplateIds() {
    std::lock_guard lock(RegistryMutex());
    std::vector<int> ids;
    for (const auto& [id, table] : Registry())
        ids.push_back(id);
    return ids;
}

}  // namespace qx::platform
