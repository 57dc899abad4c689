// The run log's files on POSIX systems: the XDG state folder, openat with O_EXCL and fdatasync.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/posix/own_folder.h"
#include "platform/run_log.h"
#include "platform/run_log_backend.h"
#include "platform/user_folders.h"

namespace qx::platform {

// Finds the run log's folder, creates a fresh log file there and appends text so that it reaches
// the disk. CreateRunLogFile opens the folder once and then creates, lists and deletes relative to
// that descriptor, so these steps hit the same folder even if its path is renamed meanwhile. The
// descriptor it returns is what AppendDurably and CloseLogFile work on. An empty state folder
// stays an empty string, which CreateRunLogFile refuses.
std::string RootRunLogFolder() {
    const std::string state = RootStateFolder();
    return state.empty() ? std::string() : state + "/qx-recovery";
}

namespace detail {
namespace {

constexpr int kCollisionLimit = 100;

// write may take only part of the text, so each round goes on from the bytes already done. On
// failure those bytes stay in the file, and AppendDurably cuts them off.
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

void RemoveOldRuns(int dir_fd, const std::string& current) {
    // closedir also closes the descriptor given to fdopendir, so the listing gets a duplicate and
    // dir_fd stays usable for fstatat, unlinkat and the caller.
    const int listing_fd = dup(dir_fd);
    if (listing_fd < 0)
        return;
    DIR* dir = fdopendir(listing_fd);
    if (dir == nullptr) {
        close(listing_fd);
        return;
    }
    std::vector<RunLogFile> runs;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (IsRunLogName(name) && fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode)) {
            // Whole nanoseconds, so runs within one second still sort: 5 s and 20 ns give
            // 5000000020.
            const uint64_t written = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000u +
                                     static_cast<uint64_t>(st.st_mtim.tv_nsec);
            runs.push_back({name, written});
        }
    }
    closedir(dir);
    // Deleting starts only after the listing is closed, so readdir never walks a folder that this
    // loop is changing.
    for (const std::string& name : RunLogsToRemove(std::move(runs), current))
        unlinkat(dir_fd, name.c_str(), 0);
}

// Reads errno, so it must run before any other call that could change it.
std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

}  // namespace

std::string SystemRunLogFolder() {
    const std::string state = UserFolderPath(UserFolder::kState);
    return state.empty() ? std::string() : state + "/qx-recovery";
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
    // Our own folder, never through a link of somebody else's, and nobody else's to read.
    std::string why;
    const int dir_fd = OpenOwnFolder(folder, true, &why);
    if (dir_fd < 0)
        return fail("cannot use the folder " + folder + ": " + why);
    struct stat st {};
    if (fstat(dir_fd, &st) == 0 && (st.st_mode & 0077) != 0)
        fchmod(dir_fd, 0700);

    int fd = -1;
    std::string name;
    // For the stem "a" this tries a.log, a-2.log and so on up to a-100.log. O_EXCL makes claiming
    // a name a single step, so two processes starting together cannot get the same file. An error
    // other than EEXIST would not go away with another name and ends the loop.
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
    RemoveOldRuns(dir_fd, name);
    close(dir_fd);
    *path = folder + "/" + name;
    return fd;
}

bool AppendDurably(LogFile file, const std::string& text, std::string* error) {
    const int fd = static_cast<int>(file);
    // The place to return to if the append fails. ftruncate leaves the offset where it was, so
    // without the lseek after it the next write would leave a gap of zeros.
    const off_t end = lseek(fd, 0, SEEK_CUR);
    bool written = WriteAll(fd, text);
    // A full disk may show only when the data is to reach it.
    if (written && fdatasync(fd) != 0 && (errno == ENOSPC || errno == EDQUOT || errno == EIO))
        written = false;
    if (written)
        return true;
    *error = std::strerror(errno);
    // No half line stays behind: the file ends with the last line that went in whole.
    if (end >= 0 && ftruncate(fd, end) == 0)
        lseek(fd, end, SEEK_SET);
    return false;
}

void CloseLogFile(LogFile file) {
    close(static_cast<int>(file));
}

void LocalTime(std::time_t seconds, std::tm* out) {
    localtime_r(&seconds, out);
}

}  // namespace detail
}  // namespace qx::platform
