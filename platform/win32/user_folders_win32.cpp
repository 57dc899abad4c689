// This user's folders on Windows: %LOCALAPPDATA% for state and cache (a folder of the user's
// profile that only the user and the system may enter); no runtime folder, and no sudo.
#include <windows.h>

#include <cstdlib>

#include "platform/user_folders.h"
#include "platform/win32/wide.h"

namespace qx::platform {

std::string UserFolderPath(UserFolder which) {
    if (which == UserFolder::kRuntime)
        return {};
    const wchar_t* base = _wgetenv(L"LOCALAPPDATA");
    if (base == nullptr || *base == L'\0')
        return {};
    std::string folder = win32::Narrow(base);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

std::string RootStateFolder() {
    return {};
}

// Each missing folder is made; none on the way may be a reparse point (a junction or a link).
bool MakeOwnFolder(const std::string& folder, std::string* why) {
    const std::wstring path = win32::Widen(folder);
    for (size_t at = path.find_first_of(L"\\/", 3);; at = path.find_first_of(L"\\/", at + 1)) {
        const std::wstring part = path.substr(0, at);
        if (!part.empty() && !CreateDirectoryW(part.c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS) {
            if (why != nullptr)
                *why = "cannot create " + win32::Narrow(part) + ": Windows error " +
                       std::to_string(GetLastError());
            return false;
        }
        const DWORD attributes = GetFileAttributesW(part.c_str());
        if (at > 3 && (attributes == INVALID_FILE_ATTRIBUTES ||
                       (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                       (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
            if (why != nullptr)
                *why = win32::Narrow(part) + " is not a folder of its own";
            return false;
        }
        if (at == std::wstring::npos)
            return true;
    }
}

}  // namespace qx::platform
