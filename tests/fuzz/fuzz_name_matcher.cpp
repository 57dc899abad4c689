// The folder scan's wildcard matcher: name and pattern split at the first NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "image/file_finder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    const char* p = reinterpret_cast<const char*>(data);
    const void* nul = std::memchr(p, 0, size);
    size_t split = nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size / 2;
    std::string name(p, split);
    std::string pattern(split < size ? p + split + (nul ? 1 : 0) : p + size,
                        p + size);
    bool m = qx::MatchesPattern(name, pattern);
    // Every name matches "*", and a name always matches itself.
    if (!qx::MatchesPattern(name, "*")) std::abort();
    if (name.find_first_of("*?") == std::string::npos && !name.empty() &&
        !qx::MatchesPattern(name, name))
        std::abort();
    (void)m;
    return 0;
}
