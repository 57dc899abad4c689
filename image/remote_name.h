#pragma once
// The name under which the boot loader receives a found file: its path relative to the image
// folder, with a backslash between folders ("sub\a.img") whatever the local separator.
#include <cstddef>
#include <string>

namespace qx {

inline constexpr size_t kRemoteNameSize = 256;

// root: the image folder as given to FileFinder::SetRoot (its trailing separators are stripped
// here as there). path: a FoundEntry path under it. Writes the relative name with its terminator
// into out. False, with out left empty, whenever RemoteNameProblem names a problem.
bool RemoteNameOf(const std::string& root, const std::string& path, char* out, size_t out_size);

// Why path cannot travel as a remote name of at most out_size bytes, or nullptr when it can:
// not below root; too long; a space (the boot loader reads "STOR name partition" as words, so
// "fw (1).img" would arrive as another name); a backslash or a control character (a backslash
// would change the folders it names).
const char* RemoteNameProblem(const std::string& root, const std::string& path,
                              size_t out_size = kRemoteNameSize);
inline constexpr char kNameOutsideFolder[] = "not below the image folder";
inline constexpr char kNameTooLong[] = "name too long for the boot loader";
inline constexpr char kNameWithSpace[] = "name holds a space";
inline constexpr char kNameWithControl[] = "name holds a backslash or a control character";

}  // namespace qx
