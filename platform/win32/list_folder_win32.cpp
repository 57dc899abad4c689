// The filtered listing on Windows: a folder's listing carries each entry's status already, so
// leaving the unwanted entries out afterwards costs nothing more.
#include "platform/files.h"

namespace qx::platform {

Listing ListFolder(const std::string& folder, bool follow, const EntryWanted& wanted,
                   std::vector<FolderEntry>* out) {
    std::vector<FolderEntry> all;
    const Listing listing = ListFolder(folder, follow, &all);
    for (FolderEntry& entry : all) {
        if (!wanted || wanted(entry.name, &entry.status.kind))
            out->push_back(std::move(entry));
    }
    return listing;
}

}  // namespace qx::platform
