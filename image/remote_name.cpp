#include "image/remote_name.h"

#include <cstring>

#include "image/file_finder.h"

namespace qx {

bool RemoteNameOf(const std::string& root, const std::string& path, char* out, size_t out_size) {
    if (out == nullptr || out_size == 0) {
        return false;
    }
    out[0] = '\0';
    const std::string prefix = StripTrailingSeparators(root) + kLocalSeparator;
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    const size_t length = path.size() - prefix.size();
    if (length + 1 > out_size) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(path[prefix.size() + i]);
        if (c < 0x20 || c == 0x7F || c == '\\') {
            out[0] = '\0';
            return false;
        }
        out[i] = c == kLocalSeparator ? '\\' : static_cast<char>(c);
    }
    out[length] = '\0';
    return true;
}

}  // namespace qx
