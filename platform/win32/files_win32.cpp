// Files and folders on Windows, through the wide API with UTF-8 paths: only regular disk files
// open (CON, NUL, pipes and other devices do not), folder walks that never enter a reparse point
// unless asked to describe its target, a private folder with an owner-only access list.
// windows.h first: the others build on it.
#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <memory>
#include <random>

#include "platform/files.h"
#include "platform/win32/token.h"
#include "platform/win32/wide.h"

namespace qx::platform {
namespace {

using win32::Narrow;
using win32::Widen;

constexpr uint64_t kEpochIn100ns = 116444736000000000ull;

struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

uint64_t Nanoseconds(const FILETIME& t) {
    const uint64_t ticks = uint64_t{t.dwHighDateTime} << 32 | t.dwLowDateTime;
    return ticks > kEpochIn100ns ? (ticks - kEpochIn100ns) * 100 : 0;
}

// A path the file calls take whatever its length: past the system's old limit of MAX_PATH
// (less room for a name in a folder) only in the \\?\ form, which must be absolute and in
// backslashes. Shorter paths stay as given, so that texts and devices behave as usual.
std::wstring LongPath(const std::string& path) {
    std::wstring w = Widen(path);
    constexpr size_t kOldLimit = MAX_PATH - 12;
    if (w.size() < kOldLimit || w.rfind(L"\\\\?\\", 0) == 0 || w.rfind(L"\\\\.\\", 0) == 0)
        return w;
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return w;
    std::wstring full(n, L'\0');
    const DWORD got = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (got == 0 || got >= n)
        return w;
    full.resize(got);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

// Without trailing separators, except where that would change the meaning ("C:\").
std::wstring Trimmed(const std::string& path) {
    std::wstring w = LongPath(path);
    while (w.size() > 1 && (w.back() == L'\\' || w.back() == L'/') && w[w.size() - 2] != L':')
        w.pop_back();
    return w;
}

HANDLE OpenForStatus(const std::wstring& path, bool follow) {
    return CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
}

bool StatusOfHandle(HANDLE h, bool link_itself, EntryStatus* out) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h, &info)) {
        // A device (NUL, a console, a pipe) tells nothing of itself: it is there, and no file.
        if (GetFileType(h) == FILE_TYPE_DISK || GetFileType(h) == FILE_TYPE_UNKNOWN)
            return false;
        *out = EntryStatus{};
        return true;
    }
    EntryStatus s;
    if (link_itself && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        s.kind = EntryKind::kLink;
    else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        s.kind = EntryKind::kFolder;
    else if (GetFileType(h) == FILE_TYPE_DISK)
        s.kind = EntryKind::kRegular;
    s.size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
    s.created_ns = Nanoseconds(info.ftCreationTime);
    s.written_ns = Nanoseconds(info.ftLastWriteTime);
    s.attributes = info.dwFileAttributes;
    s.id = {info.dwVolumeSerialNumber, uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
    *out = s;
    return true;
}

// A name the system takes for a device wherever it stands (CON, NUL, COM1, ...): the full
// path of it is the device's, under \\.\.
bool NamesDevice(const std::wstring& path) {
    wchar_t full[64];
    const DWORD n = GetFullPathNameW(path.c_str(), 64, full, nullptr);
    return n > 4 && n < 64 && std::wstring(full, 4) == L"\\\\.\\";
}

bool StatusOfPath(const std::wstring& path, bool follow, EntryStatus* out) {
    if (NamesDevice(path)) {
        // Never opened: opening a device may act on it (a serial port raises its lines).
        *out = EntryStatus{};
        return true;
    }
    if (Handle h(OpenForStatus(path, follow)); h.get() != INVALID_HANDLE_VALUE)
        return StatusOfHandle(h.get(), !follow, out);
    if (!follow)
        return false;
    // A link whose target is missing: described itself, and marked.
    Handle link(OpenForStatus(path, false));
    if (link.get() == INVALID_HANDLE_VALUE || !StatusOfHandle(link.get(), true, out))
        return false;
    out->unresolved = out->kind == EntryKind::kLink;
    return true;
}

std::wstring UserSid() {
    return win32::TokenSidText(TokenUser);
}

bool SameSid(PSID sid, const std::wstring& text) {
    LPWSTR mine = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &mine))
        return false;
    const bool same = text == mine;
    LocalFree(mine);
    return same;
}

}  // namespace

std::FILE* OpenRegularFile(const char* path, FileAccess access, const char* mode) {
    if (path == nullptr || *path == '\0')
        return nullptr;
    const std::wstring wide = LongPath(path);
    const bool write = access == FileAccess::kWriteNew;
    const bool no_link = access != FileAccess::kRead;
    if (no_link) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
            return nullptr;
        }
    }
    // Others may read beside us but never write, rename or delete: an image must not change
    // between its check and its last block sent.
    HANDLE h =
        CreateFileW(wide.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ, nullptr,
                    write ? CREATE_ALWAYS : OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | (no_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return nullptr;
    // Devices (CON, NUL, COM1, pipes) answer with another type; folders do not open at all
    // without FILE_FLAG_BACKUP_SEMANTICS.
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        (no_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        CloseHandle(h);
        return nullptr;
    }
    const int fd =
        _open_osfhandle(reinterpret_cast<intptr_t>(h), (write ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return nullptr;
    }
    // Always binary: a text-mode stream would change line ends, and with them sizes and sums.
    std::string binary = mode != nullptr ? mode : (write ? "w" : "r");
    if (binary.find('b') == std::string::npos)
        binary += 'b';
    std::FILE* f = _fdopen(fd, binary.c_str());
    if (f == nullptr)
        _close(fd);
    return f;
}

int64_t OpenFileSize(std::FILE* f) {
    if (f == nullptr)
        return -1;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    LARGE_INTEGER size{};
    if (h == INVALID_HANDLE_VALUE || !GetFileSizeEx(h, &size) || size.QuadPart < 0)
        return -1;
    return size.QuadPart;
}

Listing ListFolder(const std::string& folder, bool follow, std::vector<FolderEntry>* out) {
    std::wstring base = LongPath(folder);
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/')
        base += L'\\';
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileExW((base + L"*").c_str(), FindExInfoBasic, &data,
                                   FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Listing::kListed : Listing::kUnlistable;
    Listing result = Listing::kListed;
    for (;;) {
        FolderEntry entry{Narrow(data.cFileName), {}};
        if (StatusOfPath(base + data.cFileName, follow, &entry.status))
            out->push_back(std::move(entry));
        if (!FindNextFileW(find, &data)) {
            if (GetLastError() != ERROR_NO_MORE_FILES)
                result = Listing::kBroken;
            break;
        }
    }
    FindClose(find);
    return result;
}

bool PathStatus(const std::string& path, bool follow, EntryStatus* status) {
    return StatusOfPath(Trimmed(path), follow, status);
}

bool OpenFileStatus(std::FILE* f, EntryStatus* status) {
    if (f == nullptr)
        return false;
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    return h != INVALID_HANDLE_VALUE && StatusOfHandle(h, false, status);
}

bool FolderListable(const std::string& path) {
    WIN32_FIND_DATAW data{};
    std::wstring pattern = Trimmed(path);
    pattern += (pattern.empty() || pattern.back() == L'\\') ? L"*" : L"\\*";
    HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    FindClose(find);
    return true;
}

bool RemoveFile(const std::string& path) {
    return DeleteFileW(LongPath(path).c_str()) != 0;
}

bool RemoveFolder(const std::string& path) {
    return RemoveDirectoryW(LongPath(path).c_str()) != 0;
}

std::string MakePrivateFolder() {
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    const std::wstring sid = UserSid();
    if (n == 0 || n > MAX_PATH || sid.empty())
        return {};
    // Protected (nothing inherited), full access for this user and nobody else.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return {};
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    std::random_device random;
    std::string made;
    for (int attempt = 0; attempt < 100 && made.empty(); ++attempt) {
        wchar_t name[32];
        swprintf(name, 32, L"qx-recovery-%08x", static_cast<unsigned>(random()));
        const std::wstring folder = std::wstring(temp) + name;
        if (CreateDirectoryW(folder.c_str(), &attributes))
            made = Narrow(folder);
        else if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    LocalFree(descriptor);
    return made;
}

bool PrivateFolderStillOurs(const std::string& folder) {
    if (folder.empty())
        return false;
    const std::wstring wide = Widen(folder);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return false;
    }
    const std::wstring sid = UserSid();
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sid.empty() ||
        GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    // Owned by this user (or, elevated, by the token's owner, the Administrators group, which
    // new objects get then), and no entry that lets anyone else in (the system itself, which
    // may enter everything anyway, aside: wine lists it beside the user).
    const std::wstring token_owner = win32::TokenSidText(TokenOwner);
    bool ours = (SameSid(owner, sid) || (!token_owner.empty() && SameSid(owner, token_owner))) &&
                dacl != nullptr;
    for (DWORD i = 0; ours && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) {
            ours = false;
            break;
        }
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            ours = SameSid(&allowed->SidStart, sid) || SameSid(&allowed->SidStart, L"S-1-5-18");
        } else if (header->AceType != ACCESS_DENIED_ACE_TYPE) {
            ours = false;
        }
    }
    LocalFree(descriptor);
    return ours;
}

std::string ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 6; ++attempt) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            const size_t slash = path.find_last_of(L"\\/");
            return slash == std::wstring::npos ? std::string() : Narrow(path.substr(0, slash));
        }
        path.resize(path.size() * 2);
    }
    return {};
}

std::vector<DataFolder> DataFolders() {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || *local == L'\0')
        return {};
    std::string folder = Narrow(local);
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return {{folder, "%LOCALAPPDATA%"}};
}

std::vector<std::string> ConfigFolders() {
    const wchar_t* roaming = _wgetenv(L"APPDATA");
    if (roaming == nullptr || *roaming == L'\0')
        return {};
    return {Narrow(roaming)};
}

}  // namespace qx::platform
