/*
 * Turns a root folder into a list of folders, then matches the entries of each against wildcard
 * patterns. SetRoot has to run first, because searches walk only the list it builds and do not
 * notice folders created later. A search lists a folder once for all its patterns and divides the
 * matches into results and skipped entries per pattern. Search adds its findings to those of
 * earlier calls, and only ClearResults empties them; SetRoot does not.
 */
#include "image/file_finder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>

#include "image/regular_file.h"
#include "platform/files.h"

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

using platform::EntryKind;
using platform::FolderEntry;
using platform::Listing;

bool MatchesAny(const std::string& name, const std::vector<std::string>& patterns) {
    for (const std::string& pattern : patterns) {
        if (MatchesPattern(name, pattern))
            return true;
    }
    return false;
}

// The entries of folder (given with its trailing separator) that wanted accepts, sorted by name
// so that runs are repeatable. follow: describe what a symbolic link points to. Entries left out
// are never looked at; an entry that vanished since the listing named it is left out too.
Listing ListSorted(const std::string& folder, bool follow, const platform::EntryWanted& wanted,
                   std::vector<FolderEntry>* out) {
    const Listing listing = platform::ListFolder(folder, follow, wanted, out);
    // Bytes are compared, so "B.img" comes before "a.img".
    std::sort(out->begin(), out->end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return listing;
}

inline bool FitsPath(const std::string& path) {
    return path.size() < kMaxFinderPath;
}

}  // namespace

// White space at the end goes only when a separator stands before it: "img/ " becomes "img", while
// "img " comes back unchanged. A lone "/" becomes the empty string.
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
    // Names without a dot, such as "README", match here too; the loop below would refuse them.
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
            // The remembered star takes one more character and matching restarts behind it. With
            // "aab" against "*ab", 'b' fails at n = 1; star_n becomes 1, p returns to 1, and the
            // remaining "ab" fits.
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    // Leftover stars match an empty run, so "ab" fits "ab*"; any other leftover pattern character
    // means no match.
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}

bool FileFinder::SetRoot(const std::string& folder, bool recurse) {
    m_root = StripTrailingSeparators(folder);
    m_folders.clear();
    // Identities kept from an earlier root would make CollectFolders drop folders that both trees
    // share.
    m_visited.clear();
    platform::EntryStatus root;
    // With the root's identity recorded, a folder below that is the root again is not collected a
    // second time.
    if (platform::PathStatus(m_root + kLocalSeparator, true, &root)) {
        m_visited.insert(root.id);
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

// Adds a folder after everything below it: with a/b and c under the root, the order is a/b, a, c.
// The caller adds the folder itself, so one that cannot be listed still enters m_folders, just
// without its subfolders.
void FileFinder::CollectFolders(const std::string& folder) {
    std::vector<FolderEntry> entries;
    // Only folders are descended into: the other entries need no look of their own.
    const auto folders_only = [](const std::string& name, const EntryKind* kind) {
        // Without a kind the name passes, and the loop below decides from entry.status.
        return !IsDotOrDotDot(name) && (kind == nullptr || *kind == EntryKind::kFolder);
    };
    if (ListSorted(folder + kLocalSeparator, false, folders_only, &entries) != Listing::kListed) {
        return;
    }
    for (const FolderEntry& entry : entries) {
        if (entry.status.kind != EntryKind::kFolder || IsDotOrDotDot(entry.name)) {
            continue;
        }
        const std::string path = folder + kLocalSeparator + entry.name;
        // The length test comes first, so an overlong path does not mark its folder as visited.
        // The identity is recorded before the descent, which ends cycles; each level also
        // lengthens the path, so the limit bounds the recursion.
        if (!FitsPath(path) || !m_visited.insert(entry.status.id).second) {
            continue;
        }
        CollectFolders(path);
        m_folders.push_back(path);
    }
}

bool FileFinder::Search(const std::string& pattern, bool files, bool folders) {
    std::vector<PatternFound> found;
    const bool complete = SearchEach({pattern}, files, folders, &found);
    try {
        // Findings are appended even when complete is false, so a failed search can still leave
        // new entries in both lists.
        for (PatternFound& f : found) {
            m_results.insert(m_results.end(), std::make_move_iterator(f.results.begin()),
                             std::make_move_iterator(f.results.end()));
            m_skipped.insert(m_skipped.end(), std::make_move_iterator(f.skipped.begin()),
                             std::make_move_iterator(f.skipped.end()));
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return complete;
}

bool FileFinder::SearchEach(const std::vector<std::string>& patterns, bool files, bool folders,
                            std::vector<PatternFound>* found) {
    found->assign(patterns.size(), PatternFound{});
    for (const std::string& folder : m_folders) {
        if (folder.empty()) {
            continue;
        }
        if (!SearchFolder(folder, patterns, files, folders, found)) {
            return false;
        }
    }
    return true;
}

// Lists the folder once, then goes through the sorted entries per pattern, so an entry matching
// two patterns lands in both slots. found must already hold one slot per pattern, as SearchEach
// arranges.
bool FileFinder::SearchFolder(const std::string& folder, const std::vector<std::string>& patterns,
                              bool files, bool folders, std::vector<PatternFound>* found) {
    try {
        const std::string prefix = StripTrailingSeparators(folder) + kLocalSeparator;
        std::vector<FolderEntry> entries;
        // Only the names that match are looked at, whatever the folder holds beside them.
        const auto matching = [&patterns](const std::string& name, const EntryKind*) {
            return MatchesAny(name, patterns);
        };
        const Listing listing = ListSorted(prefix, true, matching, &entries);
        for (size_t i = 0; i < patterns.size(); ++i) {
            PatternFound& into = (*found)[i];
            for (const FolderEntry& entry : entries) {
                if (!MatchesPattern(entry.name, patterns[i])) {
                    continue;
                }
                const bool is_folder = entry.status.kind == EntryKind::kFolder;
                if (entry.name == ".." || (is_folder && entry.name == ".")) {
                    continue;
                }
                // Anything that is not a folder counts as a file here, so devices and dead links
                // are reported as skipped only when files were asked for.
                if (!(is_folder ? folders : files)) {
                    continue;
                }
                FoundEntry item;
                item.path = prefix + entry.name;
                if (!FitsPath(item.path)) {
                    into.skipped.push_back({std::move(item.path), kPathTooLong});
                    continue;
                }
                if (!is_folder && entry.status.kind != EntryKind::kRegular) {
                    into.skipped.push_back({std::move(item.path), entry.status.unresolved
                                                                      ? kLinkToNothing
                                                                      : kNotRegular});
                    continue;
                }
                item.is_folder = is_folder;
                item.attributes = entry.status.attributes;
                item.created = entry.status.created_ns;
                item.written = entry.status.written_ns;
                item.size = entry.status.size;
                into.results.push_back(std::move(item));
            }
        }
        // Only kBroken stops the search; after any other outcome the next folder follows. Entries
        // gathered before the break are already in found.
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
        // Opening the file, rather than looking up its name, makes one that cannot be read count
        // as absent.
        std::FILE* f = OpenRegularForReading((prefix + name).c_str(), "r");
        if (f == nullptr) {
            return false;
        }
        std::fclose(f);
    }
    return true;
}

}  // namespace qx
