#include "platform/console_text.h"

#include <cstdarg>

namespace qx::platform {

void PrintText(std::FILE* stream, const char* format, ...) {
    char small[512];
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    va_copy(again, arguments);
    const int n = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        WriteText(stream, std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    std::string large(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    large.pop_back();
    WriteText(stream, large);
}

}  // namespace qx::platform
