#include "image/file_finder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "image/regular_file.h"

namespace qx {

namespace {

constexpr const char* kEveryEntry = "*.*";

inline char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

inline bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline bool IsDotOrDotDot(const std::string& name) {
    return name == "." || name == "..";
}

inline uint64_t Nanoseconds(const struct statx_timestamp& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + t.tv_nsec;
}

struct ListedEntry {
    std::string name;
    struct statx info;
    bool unresolved;  // a symbolic link whose target is missing, or a loop of links
};

enum class Listing { kListed, kUnlistable, kBroken };

class DirHandle {
  public:
    explicit DirHandle(const std::string& path) : m_pDir(opendir(path.c_str())) {}
    ~DirHandle() {
        if (m_pDir != nullptr) {
            closedir(m_pDir);
        }
    }
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    DIR* get() const { return m_pDir; }

  private:
    DIR* m_pDir;
};

// The entries of folder (given with its trailing separator) whose names match pattern, sorted
// by name so that runs are repeatable. follow: describe what a symbolic link points to. An
// entry that vanished since the listing named it is left out.
Listing ListFolder(const std::string& folder, const std::string& pattern, bool follow,
                   std::vector<ListedEntry>* out) {
    DirHandle dir(folder);
    if (dir.get() == nullptr) {
        return Listing::kUnlistable;
    }
    const int flags = AT_NO_AUTOMOUNT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
    for (;;) {
        errno = 0;
        const dirent* d = readdir(dir.get());
        if (d == nullptr) {
            if (errno != 0) {
                return Listing::kBroken;
            }
            break;
        }
        std::string name = d->d_name;
        if (!MatchesPattern(name, pattern)) {
            continue;
        }
        ListedEntry entry{std::move(name), {}, false};
        const unsigned mask = STATX_BASIC_STATS | STATX_BTIME;
        if (statx(dirfd(dir.get()), entry.name.c_str(), flags, mask, &entry.info) != 0) {
            if (!follow || statx(dirfd(dir.get()), entry.name.c_str(), AT_SYMLINK_NOFOLLOW, mask,
                                 &entry.info) != 0) {
                continue;
            }
            entry.unresolved = S_ISLNK(entry.info.stx_mode);
        }
        out->push_back(std::move(entry));
    }
    std::sort(out->begin(), out->end(),
              [](const ListedEntry& a, const ListedEntry& b) { return a.name < b.name; });
    return Listing::kListed;
}

inline std::pair<uint64_t, uint64_t> FolderId(const struct statx& info) {
    return {(uint64_t{info.stx_dev_major} << 32) | info.stx_dev_minor, uint64_t{info.stx_ino}};
}

inline bool FitsPath(const std::string& path) {
    return path.size() < kMaxFinderPath;
}

}  // namespace

std::string StripTrailingSeparators(const std::string& path) {
    std::string current = path;
    for (;;) {
        std::string copy = current;
        while (!copy.empty() && IsSpace(copy.back())) {
            copy.pop_back();
        }
        size_t sep = copy.rfind('\\');
        if (sep == std::string::npos) {
            sep = copy.rfind('/');
        }
        if (sep == std::string::npos || sep + 1 != copy.size()) {
            return current;
        }
        copy.pop_back();
        current = std::move(copy);
    }
}

bool MatchesPattern(const std::string& name, const std::string& pattern) {
    if (pattern == kEveryEntry) {
        return true;
    }
    // Greedy match with one remembered star: linear back-tracking, never exponential.
    size_t n = 0;
    size_t p = 0;
    size_t star = std::string::npos;
    size_t star_n = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || LowerAscii(pattern[p]) == LowerAscii(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool FileFinder::SetRoot(const std::string& folder, bool recurse) {
    m_root = StripTrailingSeparators(folder);
    m_folders.clear();
    m_visited.clear();
    struct statx root {};
    if (statx(AT_FDCWD, (m_root + kLocalSeparator).c_str(), AT_NO_AUTOMOUNT, STATX_INO, &root) ==
        0) {
        m_visited.insert(FolderId(root));
    }
    if (recurse) {
        try {
            CollectFolders(m_root);
        } catch (const std::bad_alloc&) {
            // The folders found so far are searched; the scan reports nothing else.
        }
    }
    m_folders.push_back(m_root);
    return true;
}

void FileFinder::CollectFolders(const std::string& folder) {
    std::vector<ListedEntry> entries;
    if (ListFolder(folder + kLocalSeparator, kEveryEntry, false, &entries) != Listing::kListed) {
        return;
    }
    for (const ListedEntry& entry : entries) {
        if (!S_ISDIR(entry.info.stx_mode) || IsDotOrDotDot(entry.name)) {
            continue;
        }
        const std::string path = folder + kLocalSeparator + entry.name;
        if (!FitsPath(path) || !m_visited.insert(FolderId(entry.info)).second) {
            continue;
        }
        CollectFolders(path);
        m_folders.push_back(path);
    }
}

bool FileFinder::Search(const std::string& pattern, bool files, bool folders) {
    for (const std::string& folder : m_folders) {
        if (folder.empty()) {
            continue;
        }
        if (!SearchFolder(folder, pattern, files, folders)) {
            return false;
        }
    }
    return true;
}

bool FileFinder::SearchFolder(const std::string& folder, const std::string& pattern, bool files,
                              bool folders) {
    try {
        const std::string prefix = StripTrailingSeparators(folder) + kLocalSeparator;
        std::vector<ListedEntry> entries;
        const Listing listing = ListFolder(prefix, pattern, true, &entries);
        for (const ListedEntry& entry : entries) {
            const bool is_folder = S_ISDIR(entry.info.stx_mode);
            if (entry.name == ".." || (is_folder && entry.name == ".")) {
                continue;
            }
            if (!(is_folder ? folders : files)) {
                continue;
            }
            FoundEntry found;
            found.path = prefix + entry.name;
            if (!FitsPath(found.path)) {
                m_skipped.push_back({std::move(found.path), kPathTooLong});
                continue;
            }
            if (!is_folder && !S_ISREG(entry.info.stx_mode)) {
                m_skipped.push_back(
                    {std::move(found.path), entry.unresolved ? kLinkToNothing : kNotRegular});
                continue;
            }
            found.is_folder = is_folder;
            found.attributes = entry.info.stx_mode;
            found.created = Nanoseconds((entry.info.stx_mask & STATX_BTIME) ? entry.info.stx_btime
                                                                            : entry.info.stx_ctime);
            found.written = Nanoseconds(entry.info.stx_mtime);
            found.size = entry.info.stx_size;
            m_results.push_back(std::move(found));
        }
        return listing != Listing::kBroken;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool FileFinder::ClearResults() {
    m_results.clear();
    m_skipped.clear();
    return true;
}

bool SmallImagesPresent(const std::string& folder) {
    const std::string prefix = StripTrailingSeparators(folder) + kLocalSeparator;
    for (const char* name : {"nsp.sma", "ker.sma"}) {
        std::FILE* f = OpenRegularForReading((prefix + name).c_str(), "r");
        if (f == nullptr) {
            return false;
        }
        std::fclose(f);
    }
    return true;
}

}  // namespace qx
