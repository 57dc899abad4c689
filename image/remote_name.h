#pragma once
// The name under which the boot loader receives a found file: its path relative to the image
// folder, with a backslash between folders ("sub\a.img") whatever the local separator.
#include <cstddef>
#include <string>

namespace qx {

inline constexpr size_t kRemoteNameSize = 256;

// root: the image folder as given to FileFinder::SetRoot (its trailing separators are stripped
// here as there). path: a FoundEntry path under it. Writes the relative name with its terminator
// into out. False, with out left empty, when path is not below root, when the name would not fit
// out_size bytes, or when a part of it holds a backslash or a control character (the name
// travels in a command line and a backslash would change the folders it names).
bool RemoteNameOf(const std::string& root, const std::string& path, char* out, size_t out_size);

}  // namespace qx
