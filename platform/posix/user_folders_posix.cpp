// This user's folders on POSIX systems: the XDG variables, the account's home folder, and a
// walk with openat that lets the system follow no link by itself.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/posix/own_folder.h"
#include "platform/user_folders.h"

namespace qx::platform {
namespace detail {
namespace {

// As the kernel allows when it resolves a path.
constexpr int kLinkLimit = 40;

// Splits at slashes and drops empty parts and ".", so "/a//./b/" gives a and b. ".." is kept,
// because after a link only the open folder itself knows its parent.
std::deque<std::string> Components(const std::string& path) {
    std::deque<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos)
            slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        at = slash + 1;
    }
    return parts;
}

// A folder others could change the entries of: writable by others (not sticky), or by a group
// other than this user's own.
bool OpenToOthers(const struct stat& st) {
    // In a sticky folder such as /tmp (1777) users cannot rename or delete each other's entries,
    // so being writable by all is accepted there.
    if ((st.st_mode & S_ISVTX) != 0)
        return false;
    // Mode 0775 passes when the folder's group is the effective group and fails for any other
    // group, even one this user is also a member of.
    return (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != getegid());
}

// Root can change any folder anyway, and the upper folders of a path usually belong to it.
bool TrustedOwner(uid_t owner) {
    return owner == geteuid() || owner == 0;
}

// Holds one open descriptor, m_fd, for the folder reached so far and looks up each next name
// relative to it, so renaming a folder already passed cannot divert the walk. m_where follows
// along as text for the messages only. An object is good for one Run, which either gives the
// descriptor away or closes it.
class Walk {
  public:
    Walk(const std::string& path, bool create, bool last_is_ours)
        : m_path(path), m_bCreate(create), m_bLastOurs(last_is_ours) {}
    ~Walk() { Close(); }

    // The descriptor of the last folder (the caller's to close), or -1: *missing tells whether
    // only a missing rest stopped it.
    int Run(bool* missing, std::string* why) {
        *missing = false;
        if (m_path.empty() || m_path[0] != '/')
            return Fail(why, "\"" + m_path + "\" is no absolute path");
        std::deque<std::string> parts = Components(m_path);
        m_fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        m_where = "/";
        if (m_fd < 0)
            return Fail(why, "/: " + std::string(std::strerror(errno)));
        int links = 0;
        while (!parts.empty()) {
            const std::string part = parts.front();
            parts.pop_front();
            // Judged anew in each round: when the last name is a link that may be followed, the
            // last part of its target becomes the last one.
            const bool last = parts.empty();
            struct stat st {};
            if (fstatat(m_fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    return Fail(why, Named(part) + ": " + std::strerror(errno));
                if (!m_bCreate) {
                    *missing = true;
                    return Fail(why, Named(part) + " does not exist");
                }
                // EEXIST means that somebody else made the entry in between. It is then looked at
                // again and goes through the same checks as one that was there from the start.
                if (mkdirat(m_fd, part.c_str(), 0700) != 0 && errno != EEXIST)
                    return Fail(why, "cannot create " + Named(part) + ": " + std::strerror(errno));
                if (fstatat(m_fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    return Fail(why, Named(part) + ": " + std::strerror(errno));
            }
            if (S_ISLNK(st.st_mode)) {
                if (last && m_bLastOurs)
                    return Fail(why, Named(part) + " is a symbolic link");
                if (!TrustedOwner(st.st_uid))
                    return Fail(why, Named(part) + " is a symbolic link of another user");
                // Counted over the whole walk, so links that point at each other end with the 41st
                // instead of looping forever.
                if (++links > kLinkLimit)
                    return Fail(why, Named(part) + ": too many symbolic links");
                // Room for one byte more than expected shows a target that grew: for a size of 10
                // the buffer has 12 bytes, up to 11 are read, and 11 is refused. Some file systems
                // report a size of 0 for links; then up to 255 bytes are accepted.
                std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) +
                                         2);
                const ssize_t n = readlinkat(m_fd, part.c_str(), target.data(), target.size() - 1);
                if (n <= 0 || static_cast<size_t>(n) >= target.size() - 1)
                    return Fail(why, Named(part) + ": its target cannot be read");
                const std::string to(target.data(), static_cast<size_t>(n));
                std::deque<std::string> more = Components(to);
                // The target takes the link's place ahead of what is left: with link pointing to
                // x/y, the rest of /a/link/c becomes x, y, c. Each of these parts is then checked
                // like any other.
                parts.insert(parts.begin(), more.begin(), more.end());
                // An absolute target starts again from the root; a relative one goes on from m_fd,
                // the folder that holds the link.
                if (to[0] == '/') {
                    Close();
                    m_fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                    m_where = "/";
                    if (m_fd < 0)
                        return Fail(why, "/: " + std::string(std::strerror(errno)));
                }
                continue;
            }
            if (!S_ISDIR(st.st_mode))
                return Fail(why, Named(part) + " is not a folder");
            // If the name was swapped for a link since fstatat, O_NOFOLLOW makes this open fail
            // instead of following it.
            const int next =
                openat(m_fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0)
                return Fail(why, Named(part) + ": " + std::strerror(errno));
            // Built before m_where moves on, because the messages below still need the old place.
            const std::string named = Named(part);
            Close();
            m_fd = next;
            // For ".." the last folder is cut off: "/a/b/" becomes "/a/". At "/" the subtraction
            // wraps round to npos, so rfind searches the whole string and the result stays "/".
            m_where = part == ".." ? m_where.substr(0, m_where.rfind('/', m_where.size() - 2) + 1)
                                   : named + "/";
            // What was opened, not what the name showed a moment before.
            if (fstat(m_fd, &st) != 0)
                return Fail(why, named + ": " + std::strerror(errno));
            // For the user's own last folder only the owner is checked here. Its mode is left to
            // the callers: CreateRunLogFile and MakeOwnFolder tighten it, UserFolderPath refuses
            // it.
            if (last && m_bLastOurs) {
                if (st.st_uid != geteuid())
                    return Fail(why, named + " belongs to another user");
            } else if (!TrustedOwner(st.st_uid)) {
                return Fail(why, named + " belongs to another user");
            } else if (OpenToOthers(st)) {
                return Fail(why, named + " may be written by other users");
            }
        }
        const int fd = m_fd;
        // The descriptor is the caller's now; without this the destructor would close it.
        m_fd = -1;
        return fd;
    }

  private:
    std::string Named(const std::string& part) const {
        return part == ".." ? m_where + ".." : m_where + part;
    }
    // The text is complete before Close runs, so the errno in it is still that of the failed call.
    int Fail(std::string* why, const std::string& text) {
        if (why != nullptr)
            *why = text;
        Close();
        return -1;
    }
    void Close() {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

    std::string m_path;
    bool m_bCreate;
    bool m_bLastOurs;
    int m_fd = -1;
    std::string m_where;  // the folder m_fd stands for, with a trailing '/'
};

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    // A relative value counts as unset, since it would depend on the current folder.
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

std::string AccountHome(uid_t uid) {
    const passwd* entry = getpwuid(uid);
    // The entry lies in storage that a later getpwuid may overwrite, so the path is copied out at
    // once.
    return entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/'
               ? std::string(entry->pw_dir)
               : std::string();
}

std::string WithoutTrailingSlashes(std::string path) {
    // A lone "/" is kept, as an empty string would mean "no folder" to the callers.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// $variable, else home + below; as root, one that does not hold up gives way to root's own.
std::string BaseFolder(const char* variable, const char* below) {
    std::string folder = Env(variable);
    if (folder.empty()) {
        std::string home = Env("HOME");
        if (home.empty())
            home = AccountHome(geteuid());
        if (!home.empty())
            folder = WithoutTrailingSlashes(home) + below;
    }
    // A program started as root may still carry another user's HOME. That user's folders fail the
    // walk's owner check for root, and the account database supplies root's home instead.
    if (geteuid() == 0 && (folder.empty() || !PathTrusted(folder, nullptr))) {
        const std::string home = AccountHome(0);
        folder = home.empty() ? std::string() : WithoutTrailingSlashes(home) + below;
    }
    return WithoutTrailingSlashes(folder);
}

}  // namespace

int OpenOwnFolder(const std::string& folder, bool create, std::string* why) {
    bool missing = false;
    return Walk(folder, create, true).Run(&missing, why);
}

bool PathTrusted(const std::string& path, std::string* why) {
    bool missing = false;
    const int fd = Walk(path, false, false).Run(&missing, why);
    if (fd >= 0)
        close(fd);
    // A missing rest counts as passed because the walk got that far only through folders that met
    // the checks.
    return fd >= 0 || missing;
}

}  // namespace detail

// The runtime folder must already exist and has no substitute, so an empty result is normal where
// XDG_RUNTIME_DIR is not set. The state and cache folders have defaults under the home folder, and
// their paths may name folders not made yet.
std::string UserFolderPath(UserFolder which) {
    switch (which) {
        case UserFolder::kRuntime: {
            const std::string runtime =
                detail::WithoutTrailingSlashes(detail::Env("XDG_RUNTIME_DIR"));
            if (runtime.empty())
                return {};
            std::string why;
            const int fd = detail::OpenOwnFolder(runtime, false, &why);
            if (fd < 0)
                return {};
            struct stat st {};
            // Stricter than the walk: 0755 passes, but 0775 fails even if the group is this user's
            // own.
            const bool private_folder =
                fstat(fd, &st) == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
            close(fd);
            return private_folder ? runtime : std::string();
        }
        case UserFolder::kState:
            return detail::BaseFolder("XDG_STATE_HOME", "/.local/state");
        case UserFolder::kCache:
            return detail::BaseFolder("XDG_CACHE_HOME", "/.cache");
    }
    return {};
}

std::string RootStateFolder() {
    // Taken from the account database and not from the environment, so the result is the same
    // whoever runs the program.
    const std::string home = detail::AccountHome(0);
    return home.empty() ? std::string() : detail::WithoutTrailingSlashes(home) + "/.local/state";
}

bool MakeOwnFolder(const std::string& folder, std::string* why) {
    const int fd = detail::OpenOwnFolder(folder, true, why);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    // Drops only the rights of group and others and keeps the owner's and the special bits: 0755
    // becomes 0700, 01755 becomes 01700.
    if (ok && (st.st_mode & 077) != 0 && fchmod(fd, st.st_mode & 07700) != 0) {
        ok = false;
        if (why != nullptr)
            *why = "cannot close " + folder + " to others: " + std::strerror(errno);
    }
    close(fd);
    return ok;
}

}  // namespace qx::platform
