// The single-instance lock on Windows: a named mutex of the user's session, held (and its
// handle kept open) until the process ends; the system lets it go when the process dies.
#include <windows.h>

#include "platform/instance_lock.h"
#include "platform/win32/token.h"
#include "platform/win32/wide.h"

namespace qx::platform {

std::string ExecutableBaseName() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD n = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size())
            break;
        path.resize(path.size() * 2);
    }
    if (n == 0 || n >= path.size())
        return "qx-recovery";
    path.resize(n);
    std::string name = win32::Narrow(path.substr(path.find_last_of(L"\\/") + 1));
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

// The user's SID in the name: any process of the session may make a named object first, and
// one of another user's could otherwise keep every start out.
std::string InstanceLockPath(const std::string& name) {
    const std::wstring sid = win32::TokenSidText(TokenUser);
    return "Local\\qx-recovery-" + (sid.empty() ? std::string() : win32::Narrow(sid) + "-") + name;
}

InstanceLock AcquireInstanceLock(const std::string& path, std::string* why) {
    // A mutex name holds no backslash after its namespace.
    if (path.empty() || path.find('\\', path.find('\\') + 1) != std::string::npos) {
        if (why != nullptr)
            *why = "cannot take the single-instance lock: no usable name";
        return InstanceLock::Unavailable;
    }
    HANDLE mutex = CreateMutexW(nullptr, FALSE, win32::Widen(path).c_str());
    if (mutex == nullptr) {
        if (why != nullptr)
            *why = "cannot take the single-instance lock " + path + ": Windows error " +
                   std::to_string(GetLastError());
        return InstanceLock::Unavailable;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return InstanceLock::HeldElsewhere;
    }
    return InstanceLock::Acquired;  // the handle stays open for the life of the process
}

// An event of the same session and name beside the mutex; it goes with the process.
void MarkInstanceRaisable(const std::string& path) {
    [[maybe_unused]] HANDLE kept =
        CreateEventW(nullptr, TRUE, FALSE, win32::Widen(path + "-raisable").c_str());
}

bool InstanceRaisable(const std::string& path) {
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, win32::Widen(path + "-raisable").c_str());
    if (event == nullptr)
        return false;
    CloseHandle(event);
    return true;
}

}  // namespace qx::platform
