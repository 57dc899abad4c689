// Files and folders on Linux: open(2) with O_NONBLOCK against FIFOs, statx, opendir, mkdtemp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "platform/files.h"
#include "platform/posix/own_folder.h"
#include "platform/user_folders.h"

namespace qx::platform {
namespace {

// Describes, opens, lists and removes files and folders, and finds the folders that data and
// settings come from. Status by path, by folder entry and by open stream all end in statx and
// FromStatx, so a file has the same id and times whichever way it was reached. Failure is told by
// the return value: null, false, -1, an empty string or a Listing value. MakePrivateFolder and
// PrivateFolderStillOurs belong together: the first creates the folder, the second tests later
// that its path still leads to a folder closed to others.
constexpr const char* kFolderTemplate = "/qx-recovery-XXXXXX";

uint64_t Nanoseconds(const struct statx_timestamp& t) {
    // 3 seconds and 7 nanoseconds give 3000000007.
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + t.tv_nsec;
}

EntryKind KindOf(unsigned mode) {
    if (S_ISREG(mode))
        return EntryKind::kRegular;
    if (S_ISDIR(mode))
        return EntryKind::kFolder;
    if (S_ISLNK(mode))
        return EntryKind::kLink;
    return EntryKind::kOther;
}

EntryStatus FromStatx(const struct statx& info) {
    EntryStatus s;
    s.kind = KindOf(info.stx_mode);
    s.size = info.stx_size;
    // Not every file system records a birth time; the mask returned by statx says whether it was
    // filled in. The change time used otherwise moves with later changes to the file, so
    // created_ns is then no fixed mark.
    s.created_ns = Nanoseconds((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime);
    s.written_ns = Nanoseconds(info.stx_mtime);
    s.attributes = info.stx_mode;
    // Inode numbers repeat between file systems, so the device is part of the id. Major 8 and
    // minor 1 give 0x800000001 as its first half.
    s.id = {(uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor, uint64_t{info.stx_ino}};
    return s;
}

// statx at dir (AT_FDCWD for a path); a link that leads nowhere is described itself, marked
// unresolved, when follow was asked.
bool StatusAt(int dir, const char* name, bool follow, EntryStatus* out) {
    const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
    const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    struct statx info {};
    if (statx(dir, name, flags, mask, &info) == 0) {
        *out = FromStatx(info);
        return true;
    }
    // The second look describes the link itself. If the name does not exist at all this fails too,
    // and out stays untouched.
    if (!follow || statx(dir, name, AT_NO_AUTOMOUNT | AT_SYMLINK_NOFOLLOW, mask, &info) != 0)
        return false;
    *out = FromStatx(info);
    out->unresolved = S_ISLNK(info.stx_mode);
    return true;
}

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The user's private runtime folder, else $TMPDIR, else /tmp; a folder another user could
// have put there, or a link to it (a run as root with a user's environment), is passed over.
std::string BaseFolder() {
    if (std::string runtime = UserFolderPath(UserFolder::kRuntime); !runtime.empty())
        return runtime;
    const char* value = std::getenv("TMPDIR");
    // A relative value would make the place depend on the current folder.
    if (value != nullptr && value[0] == '/' && detail::PathTrusted(value, nullptr))
        return value;
    return "/tmp";
}

}  // namespace

std::FILE* OpenRegularFile(const char* path, FileAccess access, const char* mode) {
    if (path == nullptr)
        return nullptr;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is cleared once the
    // file is known to be regular.
    int flags = O_RDONLY;
    if (access == FileAccess::kReadNoLink)
        flags = O_RDONLY | O_NOFOLLOW;
    else if (access == FileAccess::kWriteNew)
        flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
    // The mode 0600 counts only for a file created here; one that exists keeps its permissions and
    // is emptied by O_TRUNC.
    const int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // The check is made on the open descriptor, not on the path, so what is checked is what will
    // be read or written even if the path is changed meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        close(fd);
        return nullptr;
    }
    // From here the stream owns the descriptor and fclose closes it; only when fdopen fails is it
    // still ours to close. The caller's mode has to suit the access asked for.
    std::FILE* f = fdopen(fd, mode);
    if (f == nullptr)
        close(fd);
    return f;
}

int64_t OpenFileSize(std::FILE* f) {
    struct stat st {};
    // -1 keeps a failure apart from an empty file, whose size is 0. Bytes still waiting in the
    // stream's buffer are not counted.
    if (f == nullptr || fstat(fileno(f), &st) != 0 || st.st_size < 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

Listing ListFolder(const std::string& folder, bool follow, std::vector<FolderEntry>* out) {
    return ListFolder(folder, follow, nullptr, out);
}

// Entries are appended to out, which is not cleared first, and those gathered before a read error
// stay there when kBroken is returned. The names . and .. come through like the rest unless wanted
// refuses them.
Listing ListFolder(const std::string& folder, bool follow, const EntryWanted& wanted,
                   std::vector<FolderEntry>* out) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(folder.c_str()));
    if (!dir)
        return Listing::kUnlistable;
    std::string name;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on each round because the calls made for the previous entry may have set
        // it.
        errno = 0;
        const dirent* d = readdir(dir.get());
        if (d == nullptr)
            return errno != 0 ? Listing::kBroken : Listing::kListed;
        name = d->d_name;
        if (wanted) {
            // The entry's own type, where the file system gives it: a link's target is only
            // known by looking.
            EntryKind kind = EntryKind::kOther;
            // Without a known kind, wanted gets a null pointer and has to decide by name alone.
            // Refusing an entry here saves its statx call.
            const bool known = d->d_type != DT_UNKNOWN && !(follow && d->d_type == DT_LNK);
            if (known)
                kind = KindOf(DTTOIF(d->d_type));
            if (!wanted(name, known ? &kind : nullptr))
                continue;
        }
        FolderEntry entry{name, {}};
        // Looked up relative to the open folder, so renaming the folder during the listing does no
        // harm. An entry that has vanished since readdir is left out silently.
        if (StatusAt(dirfd(dir.get()), d->d_name, follow, &entry.status))
            out->push_back(std::move(entry));
    }
}

bool PathStatus(const std::string& path, bool follow, EntryStatus* status) {
    return StatusAt(AT_FDCWD, path.c_str(), follow, status);
}

bool OpenFileStatus(std::FILE* f, EntryStatus* status) {
    struct statx info {};
    // The empty name with AT_EMPTY_PATH makes statx describe the descriptor itself.
    if (f == nullptr ||
        statx(fileno(f), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0)
        return false;
    *status = FromStatx(info);
    return true;
}

bool FolderListable(const std::string& path) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
    return dir != nullptr;
}

bool RemoveFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool RemoveFolder(const std::string& path) {
    return rmdir(path.c_str()) == 0;
}

std::string MakePrivateFolder() {
    std::string folder = BaseFolder() + kFolderTemplate;
    // mkdtemp writes the chosen name over the six X's in place and creates the folder with mode
    // 0700, so folder holds the real name afterwards.
    if (mkdtemp(folder.data()) == nullptr)
        return {};
    return folder;
}

bool PrivateFolderStillOurs(const std::string& folder) {
    struct stat st {};
    // lstat, so that a link put in the folder's place fails the test. The mask 077 covers every
    // permission of group and others: 0700 passes, 0750 does not.
    return !folder.empty() && lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string ProgramFolder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink cuts a long path without saying so; a result that fills the buffer is therefore
    // taken as a failure.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof path))
        return {};
    const std::string full(path, static_cast<size_t>(n));
    const size_t slash = full.rfind('/');
    return slash == std::string::npos ? std::string() : full.substr(0, slash);
}

std::vector<DataFolder> DataFolders() {
    std::vector<DataFolder> folders;
    // Relative values are to be ignored, as the base directory rules say.
    const char* data_home = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    if (data_home != nullptr && data_home[0] == '/')
        folders.push_back({data_home, "$XDG_DATA_HOME"});
    else if (home != nullptr && home[0] == '/')
        folders.push_back({std::string(home) + "/.local/share", "~/.local/share"});
    // The user's own folder, if there is one, stands before the installed one.
    folders.push_back({"/usr/share", "installed"});
    return folders;
}

std::vector<std::string> ConfigFolders() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string home_folder = home != nullptr ? home : "";
    std::vector<std::string> folders;
    // Unlike in DataFolders, a relative value is kept and placed under the home folder: conf with
    // the home /home/u gives /home/u/conf.
    if (config == nullptr || *config == '\0')
        folders.push_back(home_folder + "/.config");
    else if (*config == '/')
        folders.push_back(config);
    else
        folders.push_back(home_folder + "/" + config);
    folders.push_back("/etc/xdg");
    return folders;
}

}  // namespace qx::platform
