#include "image/remote_name.h"

#include <cstring>

#include "image/file_finder.h"

namespace qx {

const char* RemoteNameProblem(const std::string& root, const std::string& path, size_t out_size) {
    const std::string prefix = StripTrailingSeparators(root) + kLocalSeparator;
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
        return kNameOutsideFolder;
    if (path.size() - prefix.size() + 1 > out_size)
        return kNameTooLong;
    for (size_t i = prefix.size(); i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == ' ')
            return kNameWithSpace;
        // A backslash is the boot loader's separator: in a name it would split it, but where
        // it is the local separator (Windows) it is one there too.
        if (c < 0x20 || c == 0x7F || (c == '\\' && kLocalSeparator != '\\'))
            return kNameWithControl;
    }
    return nullptr;
}

bool RemoteNameOf(const std::string& root, const std::string& path, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0)
        return false;
    out[0] = '\0';
    if (RemoteNameProblem(root, path, out_size) != nullptr)
        return false;
    const size_t start = StripTrailingSeparators(root).size() + 1;
    const size_t length = path.size() - start;
    for (size_t i = 0; i < length; ++i) {
        const char c = path[start + i];
        out[i] = c == kLocalSeparator ? '\\' : c;
    }
    out[length] = '\0';
    return true;
}

}  // namespace qx
