// What a Windows user sees in a console window: text outside the console's code page arrives
// as written (WriteConsoleW), the console program takes a folder named so from its command line,
// and the wizard, a program without a console of its own, writes --version and option errors
// into the console it was started from. The test runs in a console (under wine: started on a
// terminal, which script(1) gives it) and reads back its screen buffer.
#include <windows.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "platform/console_text.h"

namespace {

class ConsoleTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_out, INVALID_HANDLE_VALUE);
        DWORD mode = 0;
        ASSERT_TRUE(GetConsoleMode(m_out, &mode)) << "no console screen buffer here";
    }
    void TearDown() override {
        if (m_out != INVALID_HANDLE_VALUE)
            CloseHandle(m_out);
    }

    // Everything on the screen buffer, its rows joined with '\n', trailing blanks cut.
    std::wstring Screen() const {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (!GetConsoleScreenBufferInfo(m_out, &info))
            return {};
        std::wstring all;
        std::wstring row(static_cast<size_t>(info.dwSize.X), L' ');
        for (SHORT y = 0; y <= info.dwCursorPosition.Y && y < info.dwSize.Y; ++y) {
            DWORD read = 0;
            ReadConsoleOutputCharacterW(m_out, row.data(), info.dwSize.X, COORD{0, y}, &read);
            std::wstring line = row.substr(0, read);
            line.erase(line.find_last_not_of(L' ') + 1);
            all += line + L'\n';
        }
        return all;
    }

    // Runs a program to its end. A console program shares this console; a program of the
    // window subsystem started from a console gets no usable standard handles (no_handles, as
    // on Windows: wine would hand it this console's) and must attach itself.
    DWORD Run(const std::wstring& command_line, bool no_handles = false) const {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        if (no_handles)
            startup.dwFlags = STARTF_USESTDHANDLES;
        PROCESS_INFORMATION process{};
        std::wstring line = command_line;
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return 0xFFFFFFFF;
        WaitForSingleObject(process.hProcess, 60000);
        DWORD status = 0xFFFFFFFE;
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return status;
    }

    HANDLE m_out = INVALID_HANDLE_VALUE;
};

std::wstring Program(const char* unix_path) {
    std::wstring path = L"Z:";
    for (const char* c = unix_path; *c != '\0'; ++c)
        path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    return L"\"" + path + L"\"";
}

TEST_F(ConsoleTextTest, TextOutsideTheCodePageArrivesAsWritten) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(m_out), 0);
    ASSERT_GE(fd, 0);
    std::FILE* stream = _fdopen(fd, "w");
    ASSERT_NE(stream, nullptr);
    qx::platform::WriteText(stream, "bild-\xc3\xbc \xe2\x9c\x93\n");
    qx::platform::PrintText(stream, "%s %d\n",
                            "Gr\xc3\xb6\xc3\x9f"
                            "e",
                            9);
    std::fflush(stream);
    EXPECT_NE(Screen().find(L"bild-\u00fc \u2713\nGr\u00f6\u00dfe 9\n"), std::wstring::npos)
        << "screen:\n"
        << std::string(Screen().begin(), Screen().end());
    m_out = INVALID_HANDLE_VALUE;  // the stream owns it now
    std::fclose(stream);
    m_out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// What stdout leads to is asked once per handle: once stdout is moved from a file onto the
// console, its text reaches the console through the wide API again (an answer kept for the
// stream alone would send the UTF-8 bytes there), and the file got the bytes as written.
TEST_F(ConsoleTextTest, StdoutMovedFromAFileToTheConsoleIsWrittenAsAConsoleAgain) {
    wchar_t folder[MAX_PATH], name[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
    ASSERT_NE(GetTempFileNameW(folder, L"qxc", 0, name), 0u);
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    ASSERT_GE(saved, 0);
    const int file = _wopen(name, _O_WRONLY | _O_TRUNC | _O_BINARY);
    ASSERT_GE(file, 0);
    ASSERT_EQ(_dup2(file, _fileno(stdout)), 0);
    _close(file);
    qx::platform::WriteText(stdout, "in the file: \xc3\xbc\n");
    std::fflush(stdout);

    HANDLE console = INVALID_HANDLE_VALUE;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), m_out, GetCurrentProcess(), &console, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    const int on_console = _open_osfhandle(reinterpret_cast<intptr_t>(console), 0);
    ASSERT_GE(on_console, 0);
    ASSERT_EQ(_dup2(on_console, _fileno(stdout)), 0);
    _close(on_console);
    qx::platform::WriteText(stdout, "moved-\xc3\xbc \xe2\x9c\x93\n");
    std::fflush(stdout);
    _dup2(saved, _fileno(stdout));
    _close(saved);

    const std::wstring screen = Screen();
    EXPECT_NE(screen.find(L"moved-\u00fc \u2713\n"), std::wstring::npos)
        << std::string(screen.begin(), screen.end());
    std::FILE* written = _wfopen(name, L"rb");
    ASSERT_NE(written, nullptr);
    char bytes[64] = {};
    const size_t n = std::fread(bytes, 1, sizeof bytes, written);
    std::fclose(written);
    DeleteFileW(name);
    EXPECT_EQ(std::string(bytes, n), "in the file: \xc3\xbc\n");
}

TEST_F(ConsoleTextTest, TheConsoleProgramTakesAndShowsAFolderNamedInUtf8) {
    const DWORD status =
        Run(Program(QX_CLI_EXE) + L" --check --image-folder \"Z:\\nowhere\\bild-\u00fc\"");
    EXPECT_EQ(status, 9u);
    const std::wstring screen = Screen();
    EXPECT_NE(screen.find(L"The image folder Z:\\nowhere\\bild-\u00fc does not exist"),
              std::wstring::npos)
        << std::string(screen.begin(), screen.end());
}

TEST_F(ConsoleTextTest, TheWizardWritesIntoTheConsoleItWasStartedFrom) {
    EXPECT_EQ(Run(Program(QX_WIZARD_EXE) + L" --version", true), 0u);
    EXPECT_EQ(Run(Program(QX_WIZARD_EXE) + L" --time-scale x", true), 2u);
    const std::wstring screen = Screen();
    EXPECT_NE(screen.find(L"qx-recovery " QX_VERSION_W), std::wstring::npos)
        << std::string(screen.begin(), screen.end());
    EXPECT_NE(screen.find(L"qx-recovery: --time-scale needs a number from 0 to 100 (see --help)"),
              std::wstring::npos)
        << std::string(screen.begin(), screen.end());
}

}  // namespace
