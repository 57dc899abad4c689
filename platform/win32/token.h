#pragma once
// The process token's user and owner as text, for the back ends that name or check objects of
// the user's. Not for use outside platform/win32/.
#include <windows.h>

#include <sddl.h>

#include <string>
#include <vector>

namespace qx::platform::win32 {

// kind TokenUser: the user ("S-1-5-21-..."); TokenOwner: the owner the objects this process
// makes are given, in an elevated process the Administrators group. Empty when unknown.
inline std::wstring TokenSidText(TOKEN_INFORMATION_CLASS kind) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, kind, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    const bool got = size != 0 && GetTokenInformation(token, kind, buffer.data(), size, &size);
    CloseHandle(token);
    if (!got)
        return {};
    PSID sid = nullptr;
    if (kind == TokenUser)
        sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    else if (kind == TokenOwner)
        sid = reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    LPWSTR text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text))
        return {};
    std::wstring result = text;
    LocalFree(text);
    return result;
}

}  // namespace qx::platform::win32
