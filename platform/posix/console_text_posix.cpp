// A terminal takes UTF-8 as it is.
#include "platform/console_text.h"

#include <unistd.h>

namespace qx::platform {

// Text and arguments pass through byte for byte, with no conversion in between, and a stream
// without a descriptor counts as no terminal before isatty is asked.
void WriteText(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
}

bool IsTerminal(std::FILE* stream) {
    const int fd = fileno(stream);
    return fd >= 0 && isatty(fd) != 0;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

bool AttachParentConsole() {
    return true;
}

}  // namespace qx::platform
