#pragma once
// Files and folders as the image preparation needs them, with UTF-8 paths on every system:
// opening only regular files (never a device, pipe or folder that would block or never end),
// listing a folder without following links unless asked, a private temporary folder, and the
// program's own folder.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qx::platform {

enum class FileAccess {
    kRead,
    // Reading, and never through a link.
    kReadNoLink,
    // Created when missing, emptied when there, owner-only, and never through a link.
    kWriteNew,
};

// Like std::fopen(path, mode), but only when the path names a regular disk file (itself, or for
// kRead behind a link): nullptr for a FIFO, device, console or folder, as for a missing file.
std::FILE* OpenRegularFile(const char* path, FileAccess access, const char* mode);

// The size of an open file, -1 when the system cannot tell.
int64_t OpenFileSize(std::FILE* f);

enum class EntryKind { kRegular, kFolder, kLink, kOther };

struct EntryStatus {
    EntryKind kind = EntryKind::kOther;
    bool unresolved = false;  // a link whose target is missing, or a loop of links
    uint64_t size = 0;
    uint64_t created_ns = 0;  // since the epoch: birth time where known, else the change time
    uint64_t written_ns = 0;
    uint32_t attributes = 0;                 // the system's mode or attribute bits
    std::pair<uint64_t, uint64_t> id{0, 0};  // the same on two paths to one folder or file
};

struct FolderEntry {
    std::string name;
    EntryStatus status;
};

enum class Listing { kListed, kUnlistable, kBroken };

// The entries of folder in the system's order, "." and ".." among them where the system lists
// them. follow: describe what a link points to (an unresolved link stays kLink). An entry that
// vanished since the listing named it is left out. Never enters a link or junction.
Listing ListFolder(const std::string& folder, bool follow, std::vector<FolderEntry>* out);

// Which entries a listing describes: the name, and the entry's kind where the listing tells it
// without a look at the entry (what a link leads to when follow is set), else nullptr.
using EntryWanted = std::function<bool(const std::string& name, const EntryKind* kind)>;
// The same, describing only the entries that wanted accepts: the others are left out, and on
// systems that must look at each entry apart from the listing they are never looked at.
Listing ListFolder(const std::string& folder, bool follow, const EntryWanted& wanted,
                   std::vector<FolderEntry>* out);

// The status of path (follow: of what a link there points to). False when there is nothing.
bool PathStatus(const std::string& path, bool follow, EntryStatus* status);

// The status of the file an open stream reads, whatever stands at its path now.
bool OpenFileStatus(std::FILE* f, EntryStatus* status);

// A folder that can be listed now.
bool FolderListable(const std::string& path);

bool RemoveFile(const std::string& path);
bool RemoveFolder(const std::string& path);

// A fresh folder only this user may enter, under the system's temporary place; empty on
// failure.
std::string MakePrivateFolder();
// Still the folder MakePrivateFolder made: a real folder, this user's, closed to others.
bool PrivateFolderStillOurs(const std::string& folder);

// The folder the running program's file lies in, without a trailing separator; empty when the
// system does not say.
std::string ProgramFolder();

// The separator of this system's own form of local paths, which texts show as users type them,
// and the longest path the calls here take (on Windows past MAX_PATH too: they use the long
// form of a path where it is needed).
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr size_t kMaxPathLength = 4096;
#else
inline constexpr char kPathSeparator = '/';
inline constexpr size_t kMaxPathLength = PATH_MAX;
#endif

// Where a program's data files are looked for after its own folder, in order, each with the
// name texts give it: on POSIX systems this user's $XDG_DATA_HOME (when absolute, else
// ~/.local/share) and the system's /usr/share; on Windows this user's %LOCALAPPDATA%. Places
// the environment does not give are left out.
struct DataFolder {
    std::string folder;
    std::string name;
};
std::vector<DataFolder> DataFolders();

// Where settings files are looked for, this user's folder first, as Qt's INI settings find
// them: $XDG_CONFIG_HOME (default ~/.config), then /etc/xdg on POSIX; %APPDATA% on Windows.
// Folders the environment does not give are left out.
std::vector<std::string> ConfigFolders();

}  // namespace qx::platform
