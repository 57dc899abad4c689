#pragma once
// Lists a folder tree and finds the entries matching a wildcard pattern.
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

struct FoundEntry {
    std::string path;  // searched folder, a backslash, the entry's name
    bool is_folder = false;
    uint32_t attributes = 0;
    uint64_t created = 0;
    uint64_t written = 0;
    uint64_t size = 0;
};

class FileFinder {
public:
    virtual ~FileFinder() = default;

    bool SetRoot(const std::string& folder, bool recurse);
    bool Search(const std::string& pattern, bool files, bool folders);
    const std::vector<FoundEntry>& Results() const { return m_results; }
    bool ClearResults();

    const std::string& Root() const { return m_root; }
    const std::vector<std::string>& Folders() const { return m_folders; }

private:
    void CollectFolders(const std::string& folder);
    bool SearchFolder(const std::string& folder, const std::string& pattern, bool files,
                      bool folders);

    std::string m_root;
    std::vector<std::string> m_folders;
    std::vector<FoundEntry> m_results;
};

// Removes trailing separators: backslashes, or slashes only when the path holds no backslash.
std::string StripTrailingSeparators(const std::string& path);
// Wildcard match as the directory listing did: '*' any run, '?' one character, ASCII letters
// without regard to case, "*.*" every name.
bool MatchesPattern(const std::string& name, const std::string& pattern);
// "image\nsp.sma" and "image\ker.sma", relative to the current directory, both open.
bool SmallImagesPresent();

}  // namespace qx
