#pragma once
// Lists a folder tree and finds the entries matching a wildcard pattern.
#include <climits>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace qx {

// Paths of the folder list and of FoundEntry are bounded by the system's path limit: an entry
// whose path would not fit kMaxFinderPath characters with its terminator cannot be opened by
// that path and is left out (never truncated; Skipped() names it), and a folder that long is
// not descended into.
inline constexpr size_t kMaxFinderPath = platform::kMaxPathLength;
inline constexpr char kLocalSeparator = platform::kPathSeparator;

struct FoundEntry {
    std::string path;  // searched folder, the local separator, the entry's name
    bool is_folder = false;
    uint32_t attributes = 0;  // st_mode
    uint64_t created = 0;     // ns since the epoch: birth time, else the status-change time
    uint64_t written = 0;     // ns since the epoch: last modification
    uint64_t size = 0;
};

// A matching entry that Search did not take as a file, and why: the plan names these so that a
// user can see what is in the folder but cannot be used.
struct SkippedEntry {
    std::string path;
    const char* why;  // kNotRegular, kLinkToNothing or kPathTooLong
};
inline constexpr char kNotRegular[] = "not a regular file";
inline constexpr char kLinkToNothing[] = "a symbolic link that leads to no file";
inline constexpr char kPathTooLong[] = "path too long";

// What one pattern of FileFinder::SearchEach found.
struct PatternFound {
    std::vector<FoundEntry> results;
    std::vector<SkippedEntry> skipped;
};

class FileFinder {
  public:
    virtual ~FileFinder() = default;

    // Sets the root (trailing separators stripped) and replaces the folder list: with recurse,
    // every folder below it, deepest first, then the root. Symbolic links to folders and
    // folders already listed are not descended into. Always true.
    bool SetRoot(const std::string& folder, bool recurse);
    // Appends the matching entries of every listed folder, in folder order, names sorted within
    // a folder. Files are regular files only, symbolic links followed: a FIFO, a device or a
    // link that leads nowhere (or to itself) is no candidate and goes to Skipped() instead.
    // False when a listing broke off with an error (later folders are not searched).
    bool Search(const std::string& pattern, bool files, bool folders);
    // Several patterns in one pass over the folders: (*found)[i] holds what
    // Search(patterns[i], files, folders) would append to Results and Skipped, in the same
    // order; Results and Skipped themselves are left as they are. False as Search is.
    bool SearchEach(const std::vector<std::string>& patterns, bool files, bool folders,
                    std::vector<PatternFound>* found);
    const std::vector<FoundEntry>& Results() const { return m_results; }
    const std::vector<SkippedEntry>& Skipped() const { return m_skipped; }
    // Empties Results and Skipped.
    bool ClearResults();

    const std::string& Root() const { return m_root; }
    const std::vector<std::string>& Folders() const { return m_folders; }

  private:
    void CollectFolders(const std::string& folder);
    bool SearchFolder(const std::string& folder, const std::vector<std::string>& patterns,
                      bool files, bool folders, std::vector<PatternFound>* found);

    std::string m_root;
    std::vector<std::string> m_folders;
    std::vector<FoundEntry> m_results;
    std::vector<SkippedEntry> m_skipped;
    std::set<std::pair<uint64_t, uint64_t>> m_visited;  // device and inode of listed folders
};

// Removes trailing separators: backslashes, or slashes only when the path holds no backslash.
std::string StripTrailingSeparators(const std::string& path);
// Wildcard match as the directory listing did: '*' any run, '?' one character, ASCII letters
// without regard to case, "*.*" every name.
bool MatchesPattern(const std::string& name, const std::string& pattern);
// "nsp.sma" and "ker.sma" in the image folder both open as regular files. The folder is the
// run's one image folder, never the current directory.
bool SmallImagesPresent(const std::string& folder);

}  // namespace qx
