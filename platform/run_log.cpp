#include "platform/run_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace qx::platform {
namespace {

constexpr const char* kCategoryNames[] = {"link", "discovery", "plan", "network", "run"};
// "2025-01-02_10-11-12.345": the stem of a run's file name; a second run in the same
// millisecond adds "-2", "-3", ...
constexpr size_t kStemLength = 23;
constexpr int kCollisionLimit = 100;
constexpr size_t kSecretLimit = 8;

struct LogState {
    std::mutex mutex;
    int fd = -1;
    std::string path;
    std::vector<std::string> secrets;
};

// Constructed on first use: lines may be logged during other objects' static start-up.
LogState& State() {
    static LogState* state = new LogState;
    return *state;
}

std::string Stamp(std::chrono::system_clock::time_point now, const char* date_time_format) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch());
    const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[48];
    const size_t n = std::strftime(text, sizeof text, date_time_format, &local);
    std::snprintf(text + n, sizeof text - n, ".%03d", static_cast<int>(ms.count() % 1000));
    return text;
}

// Replaces every occurrence of each secret (longest first, so that one inside another
// leaves nothing of the longer one).
std::string Masked(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    for (const std::string& secret : secrets) {
        for (size_t at = out.find(secret); at != std::string::npos;
             at = out.find(secret, at + std::strlen(kMask))) {
            out.replace(at, secret.size(), kMask);
        }
    }
    return out;
}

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

// The caller holds the state's mutex.
void WriteLineLocked(LogState& s, LogCategory category, const std::string& text) {
    const std::string stamp = Stamp(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
    if (s.fd >= 0) {
        char head[64];
        std::snprintf(head, sizeof head, "%s %-9s ", stamp.c_str(), LogCategoryName(category));
        // A power cut after this line keeps it: the few dozen lines of a run can afford it.
        if (WriteAll(s.fd, head + text + "\n"))
            fdatasync(s.fd);
    }
    detail::EmitDebug(DebugRecord{stamp, category, text});
}

bool IsRunLogName(const std::string& name) {
    if (name.size() < kStemLength + 4 || name.compare(name.size() - 4, 4, ".log") != 0)
        return false;
    const std::string pattern = "dddd-dd-dd_dd-dd-dd.ddd";
    for (size_t i = 0; i < kStemLength; ++i) {
        const bool digit = pattern[i] == 'd';
        if (digit ? !std::isdigit(static_cast<unsigned char>(name[i])) : name[i] != pattern[i])
            return false;
    }
    const std::string rest = name.substr(kStemLength, name.size() - 4 - kStemLength);
    if (rest.empty())
        return true;
    return rest.size() >= 2 && rest[0] == '-' &&
           std::all_of(rest.begin() + 1, rest.end(), [](char c) { return std::isdigit(c); });
}

// Oldest first: by start time, then by the collision number.
bool Older(const std::string& a, const std::string& b) {
    const int stem = a.compare(0, kStemLength, b, 0, kStemLength);
    if (stem != 0)
        return stem < 0;
    auto number = [](const std::string& name) {
        return name[kStemLength] == '-' ? std::atol(name.c_str() + kStemLength + 1) : 1L;
    };
    return number(a) < number(b);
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

const char* LogCategoryName(LogCategory category) {
    const auto index = static_cast<size_t>(category);
    return index < std::size(kCategoryNames) ? kCategoryNames[index] : "run";
}

void LogLine(LogCategory category, std::string_view text) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.fd < 0 && !detail::DebugWanted())
        return;
    WriteLineLocked(s, category, detail::Printable(Masked(text, s.secrets)));
}

void LogCommandSent(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    std::string text(line);
    // The credential travels as USER's and PASS's argument: whatever it is, it is masked there.
    const size_t space = text.find(' ');
    std::string word = text.substr(0, space);
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (space != std::string::npos && (word == "USER" || word == "PASS"))
        text = text.substr(0, space + 1) + kMask;
    LogLine(LogCategory::Link, "> " + text);
}

void LogReplyLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    LogLine(LogCategory::Link, "< " + std::string(line));
}

void AddLogSecret(std::string_view secret) {
    if (secret.empty())
        return;
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (std::find(s.secrets.begin(), s.secrets.end(), secret) != s.secrets.end() ||
        s.secrets.size() >= kSecretLimit) {
        return;
    }
    s.secrets.emplace_back(secret);
    std::sort(s.secrets.begin(), s.secrets.end(),
              [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string DefaultRunLogFolder() {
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

std::string OpenRunLog(const std::string& folder, std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return std::string();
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

    const std::string stem = Stamp(std::chrono::system_clock::now(), "%Y-%m-%d_%H-%M-%S");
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

    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0)
        close(s.fd);
    s.fd = fd;
    s.path = folder + "/" + name;
    return s.path;
}

std::string RunLogPath() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    return s.path;
}

void CloseRunLog(std::string_view end_state) {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.fd < 0 && !detail::DebugWanted())
        return;
    WriteLineLocked(s, LogCategory::Run,
                    "end state: " + detail::Printable(Masked(end_state, s.secrets)));
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
}

void ResetRunLog() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
    s.path.clear();
    s.secrets.clear();
}

}  // namespace qx::platform
