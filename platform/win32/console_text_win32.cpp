// Console text on Windows: UTF-16 through WriteConsoleW where the stream is a console, the
// arguments from the wide command line, and the console of the parent for the wizard.
#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "platform/console_text.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {

// What GetConsoleMode said of stdout's and stderr's handles: each call is a round trip to the
// console driver (under wine about 80 us), and a run writes a line at a time.
struct ConsoleAnswer {
    std::atomic<HANDLE> handle{INVALID_HANDLE_VALUE};
    std::atomic<bool> console{false};
};
ConsoleAnswer g_answers[2];

// The console behind stream, or nullptr when it leads to a pipe, a file or nowhere.
HANDLE ConsoleOf(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0)
        return nullptr;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    ConsoleAnswer* known = stream == stdout   ? &g_answers[0]
                           : stream == stderr ? &g_answers[1]
                                              : nullptr;
    if (known != nullptr && known->handle.load() == h)
        return known->console.load() ? h : nullptr;
    DWORD mode = 0;
    const bool console = GetConsoleMode(h, &mode) != 0;
    if (known != nullptr) {
        known->handle.store(INVALID_HANDLE_VALUE);  // never a handle with another's answer
        known->console.store(console);
        known->handle.store(h);
    }
    return console ? h : nullptr;
}

void ForgetConsoleAnswers() {
    for (ConsoleAnswer& known : g_answers)
        known.handle.store(INVALID_HANDLE_VALUE);
}

// The console AttachParentConsole found, for stdout and stderr where the C library's streams
// lead nowhere (they cannot always be reopened on it).
std::atomic<HANDLE> g_console{nullptr};

// Whether the C library's stream writes somewhere: a program of the window subsystem starts
// with streams on nothing, whatever handles the system gives it later.
bool Leads(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0)
        return false;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void WriteText(std::FILE* stream, std::string_view text) {
    if (text.empty())
        return;
    HANDLE console = ConsoleOf(stream);
    if (console == nullptr && (stream == stdout || stream == stderr) && !Leads(stream))
        console = g_console.load();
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

namespace {

// The console's mode before this program switched its escape sequences on. The console outlives
// the program (the user's command prompt goes on in it), so it gets its mode back at exit.
std::atomic<HANDLE> g_switched_console{nullptr};
DWORD g_mode_before = 0;

void RestoreConsoleMode() {
    if (HANDLE console = g_switched_console.load())
        SetConsoleMode(console, g_mode_before);
}

}  // namespace

bool IsTerminal(std::FILE* stream) {
    HANDLE console = ConsoleOf(stream);
    if (console == nullptr && (stream == stdout || stream == stderr) && !Leads(stream))
        console = g_console.load();
    DWORD mode = 0;
    if (console == nullptr || !GetConsoleMode(console, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    if (!SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return false;
    HANDLE none = nullptr;
    if (g_switched_console.compare_exchange_strong(none, console)) {
        g_mode_before = mode;
        std::atexit(RestoreConsoleMode);
    }
    return true;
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
    if (Leads(stdout) && Leads(stderr))
        return true;
    // Started from the desktop there is no console to write to. Access denied: this process
    // has one already (wine gives a program of the window subsystem its parent's).
    if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
        return Leads(stdout) || Leads(stderr);
    const HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE)
        return Leads(stdout) || Leads(stderr);
    // A stream handed over (a pipe, a file) stays where it leads; WriteText takes the console
    // for the others.
    if (HANDLE old = g_console.exchange(console); old != nullptr)
        CloseHandle(old);
    ForgetConsoleAnswers();
    return true;
}

}  // namespace qx::platform
