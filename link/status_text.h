#pragma once
// Status-line texts of the uploads, formatted into a 256-byte buffer.
#include <cstddef>
#include <string>

namespace qx {

inline constexpr size_t kStatusTextSize = 256;

// format holds one %s for the remote name. A name too long for the buffer keeps its tail
// behind "..." (the end of a path names the file), cut at a character boundary; the text is
// never cut silently and never overruns the buffer.
std::string FormatStatusText(const char* format, const char* name);

}  // namespace qx
