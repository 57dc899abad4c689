// The run log's files on POSIX systems: the XDG state folder, openat with O_EXCL and fdatasync.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/run_log.h"
#include "platform/run_log_backend.h"

namespace qx::platform::detail {
namespace {

constexpr int kCollisionLimit = 100;

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void RemoveOldRuns(int dir_fd) {
    const int listing_fd = dup(dir_fd);
    if (listing_fd < 0)
        return;
    DIR* dir = fdopendir(listing_fd);
    if (dir == nullptr) {
        close(listing_fd);
        return;
    }
    std::vector<std::string> runs;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (IsRunLogName(name) && fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            runs.push_back(name);
        }
    }
    closedir(dir);
    if (runs.size() <= static_cast<size_t>(kRunLogsKept))
        return;
    std::sort(runs.begin(), runs.end(), Older);
    for (size_t i = 0; i + kRunLogsKept < runs.size(); ++i)
        unlinkat(dir_fd, runs[i].c_str(), 0);
}

// Creates each missing folder of path with mode 0700, as the base directory rules ask.
bool MakeFolders(const std::string& path) {
    for (size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            return true;
    }
}

std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string SystemRunLogFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/')
        return std::string(state) + "/qx-recovery";
    const char* home = std::getenv("HOME");
    std::string base = home != nullptr ? home : "";
    if (base.empty() || base[0] != '/') {
        const passwd* user = getpwuid(getuid());
        base = user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
    }
    if (base.empty() || base[0] != '/')
        return "";
    return base + "/.local/state/qx-recovery";
}

LogFile CreateRunLogFile(const std::string& folder, const std::string& stem, std::string* path,
                         std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return kNoLogFile;
    };
    if (folder.empty() || folder[0] != '/')
        return fail("no folder for the run log (neither XDG_STATE_HOME nor HOME is set)");
    if (!MakeFolders(folder))
        return fail(Reason("cannot create", folder));
    // Our own folder, never a link to somewhere else, and nobody else's to read.
    const int dir_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0)
        return fail(Reason("cannot open the folder", folder));
    struct stat st {};
    if (fstat(dir_fd, &st) != 0 || st.st_uid != geteuid()) {
        close(dir_fd);
        return fail("the folder " + folder + " belongs to another user");
    }
    if ((st.st_mode & 0077) != 0)
        fchmod(dir_fd, 0700);

    int fd = -1;
    std::string name;
    for (int n = 1; n <= kCollisionLimit && fd < 0; ++n) {
        name = stem + (n == 1 ? "" : "-" + std::to_string(n)) + ".log";
        fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        const std::string why = Reason("cannot create a run log in", folder);
        close(dir_fd);
        return fail(why);
    }
    fchmod(fd, 0600);
    RemoveOldRuns(dir_fd);
    close(dir_fd);
    *path = folder + "/" + name;
    return fd;
}

bool AppendDurably(LogFile file, const std::string& text) {
    const int fd = static_cast<int>(file);
    if (!WriteAll(fd, text))
        return false;
    fdatasync(fd);
    return true;
}

void CloseLogFile(LogFile file) {
    close(static_cast<int>(file));
}

void LocalTime(std::time_t seconds, std::tm* out) {
    localtime_r(&seconds, out);
}

}  // namespace qx::platform::detail
