// Console text on Windows: UTF-16 through WriteConsoleW where the stream is a console, the
// arguments from the wide command line, and the console of the parent for the wizard.
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <algorithm>

#include "platform/console_text.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {

// The console behind stream, or nullptr when it leads to a pipe, a file or nowhere.
HANDLE ConsoleOf(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0)
        return nullptr;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    return h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) ? h : nullptr;
}

bool Leads(DWORD which) {
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void WriteText(std::FILE* stream, std::string_view text) {
    if (text.empty())
        return;
    const HANDLE console = ConsoleOf(stream);
    if (console == nullptr) {
        std::fwrite(text.data(), 1, text.size(), stream);
        return;
    }
    // What the stream still holds comes first.
    std::fflush(stream);
    const std::wstring wide = win32::Widen(std::string(text));
    for (size_t at = 0; at < wide.size();) {
        // The console takes at most a few thousand characters a call on older systems.
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - at, 8192));
        DWORD written = 0;
        if (!WriteConsoleW(console, wide.data() + at, chunk, &written, nullptr) || written == 0)
            return;
        at += written;
    }
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(win32::Narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

bool AttachParentConsole() {
    if (Leads(STD_OUTPUT_HANDLE) && Leads(STD_ERROR_HANDLE))
        return true;
    // Started from the desktop: there is no console to write to.
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return Leads(STD_OUTPUT_HANDLE) || Leads(STD_ERROR_HANDLE);
    if (!Leads(STD_OUTPUT_HANDLE))
        std::freopen("CONOUT$", "w", stdout);
    if (!Leads(STD_ERROR_HANDLE))
        std::freopen("CONOUT$", "w", stderr);
    return true;
}

}  // namespace qx::platform
