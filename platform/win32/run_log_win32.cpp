// The run log's files on Windows: %LOCALAPPDATA%\qx-recovery\, a file created only when new,
// flushed to disk after each line.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "platform/run_log.h"
#include "platform/run_log_backend.h"
#include "platform/win32/wide.h"

namespace qx::platform {

// No sudo: an administrator's run is the user's own.
std::string RootRunLogFolder() {
    return {};
}

namespace detail {
namespace {

using win32::Narrow;
using win32::Widen;

// Counts the plain name too: for stem "a" the names tried are a.log, a-2.log and so on to
// a-100.log.
constexpr int kCollisionLimit = 100;

// Takes a drive with a separator ("C:\x", "C:/x") or a leading double backslash. "C:x" and "\x"
// are refused because they depend on the current drive or folder.
bool Absolute(const std::string& path) {
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           path.rfind("\\\\", 0) == 0;
}

// Reads the thread's last error, so it must run straight after the failed call, before another API
// call can replace the code.
std::string Reason(const std::string& what, const std::string& path) {
    return what + " " + path + ": Windows error " + std::to_string(GetLastError());
}

// Creates each missing folder of path; none of them may be a reparse point.
bool MakeFolders(const std::wstring& path) {
    // The search starts at index 3 to step over the root "C:\". "C:\a\b" gives "C:\a", then
    // "C:\a\b" on the pass where no separator is left, since substr with npos takes the whole
    // path.
    for (size_t at = path.find_first_of(L"\\/", 3);; at = path.find_first_of(L"\\/", at + 1)) {
        const std::wstring part = path.substr(0, at);
        if (!part.empty() && !CreateDirectoryW(part.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            return false;
        }
        if (at == std::wstring::npos)
            return true;
    }
}

// Joins the two halves into one count of 100-nanosecond steps since 1601; high 1 and low 5 give
// 4294967301.
uint64_t Ticks(const FILETIME& t) {
    return uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime;
}

void RemoveOldRuns(const std::wstring& folder, const std::string& current) {
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW((folder + L"\\*.log").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return;
    std::vector<RunLogFile> runs;
    do {
        const std::string name = Narrow(data.cFileName);
        // Folders and reparse points are passed over, and so is a .log file whose name is not a
        // run log's.
        if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
                0 &&
            IsRunLogName(name)) {
            // Times 100 turns the steps into nanoseconds; the product fits 64 unsigned bits until
            // about the year 2185.
            runs.push_back({name, Ticks(data.ftLastWriteTime) * 100});
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    // A file that cannot be deleted is skipped silently, so tidying up never fails the new run.
    for (const std::string& name : RunLogsToRemove(std::move(runs), current))
        DeleteFileW((folder + L"\\" + Widen(name)).c_str());
}

}  // namespace

std::string SystemRunLogFolder() {
    const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
    if (base == nullptr || *base == L'\0')
        return {};
    const std::string folder = Narrow(base);
    return Absolute(folder) ? folder + "\\qx-recovery" : std::string();
}

// Makes the folder, checks it, creates the file under the first free name and only then removes
// old runs. On failure it returns kNoLogFile and leaves path untouched; error may be null, path
// may not.
LogFile CreateRunLogFile(const std::string& folder, const std::string& stem, std::string* path,
                         std::string* error) {
    auto fail = [error](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return kNoLogFile;
    };
    if (folder.empty() || !Absolute(folder))
        return fail("no folder for the run log (LOCALAPPDATA is not set)");
    const std::wstring wide = Widen(folder);
    if (!MakeFolders(wide))
        return fail(Reason("cannot create", folder));
    // MakeFolders also accepts a plain file of that name, as "already exists" covers both. The
    // attributes are those of a link itself, not of its target, so a junction shows up here.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return fail("the folder " + folder + " is not a folder of its own");
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string name;
    for (int n = 1; n <= kCollisionLimit && h == INVALID_HANDLE_VALUE; ++n) {
        // Appended piece by piece: GCC 12 warns wrongly (-Wrestrict) on "-" + a string.
        name = stem;
        if (n > 1) {
            name += '-';
            name += std::to_string(n);
        }
        name += ".log";
        // CREATE_NEW tests and creates in one step, so two runs cannot get the same file. Others
        // may read the log while it is open, but not write or delete it.
        h = CreateFileW((wide + L"\\" + Widen(name)).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                        nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Only a taken name is worth another number; any other error would come back each time.
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (h == INVALID_HANDLE_VALUE)
        return fail(Reason("cannot create a run log in", folder));
    RemoveOldRuns(wide, name);
    *path = folder + "\\" + name;
    return reinterpret_cast<LogFile>(h);
}

bool AppendDurably(LogFile file, const std::string& text, std::string* error) {
    const HANDLE h = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER zero{};
    LARGE_INTEGER end{};
    // A move by zero just reports the position, here the end of the last whole line, to which a
    // failed write is cut back.
    const bool known = SetFilePointerEx(h, zero, &end, FILE_CURRENT) != 0;
    size_t done = 0;
    // WriteFile may take only part of the text, so the loop goes on from done; a write of zero
    // bytes counts as failure, or it would never end.
    while (done < text.size()) {
        DWORD written = 0;
        if (!WriteFile(h, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                       nullptr) ||
            written == 0) {
            *error = "Windows error " + std::to_string(GetLastError());
            // No half line stays behind: the file ends with the last line that went in whole.
            if (known && SetFilePointerEx(h, end, nullptr, FILE_BEGIN))
                SetEndOfFile(h);
            return false;
        }
        done += written;
    }
    FlushFileBuffers(h);
    return true;
}

void CloseLogFile(LogFile file) {
    CloseHandle(reinterpret_cast<HANDLE>(file));
}

// The Microsoft localtime_s takes the result first and the time second, the reverse of the C11
// order.
void LocalTime(std::time_t seconds, std::tm* out) {
    localtime_s(out, &seconds);
}

}  // namespace detail
}  // namespace qx::platform
