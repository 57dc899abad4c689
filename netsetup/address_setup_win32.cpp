// The address for a run on Windows: qx-recovery-net-helper.exe, beside this program, holds it
// for the whole run (netsetup/net_helper_win32.h). It is started through the elevation prompt
// (ShellExecuteEx, "runas"), or directly when this process is elevated already. The record in
// %LOCALAPPDATA%\qx-recovery names the adapter while the helper may hold the address there.
#include <winsock2.h>

#include <aclapi.h>
#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "detect/network_check.h"
#include "netsetup/address_setup.h"
#include "netsetup/net_helper_win32.h"
#include "platform/debug_output.h"
#include "platform/files.h"
#include "platform/test_seams.h"
#include "platform/user_folders.h"
#include "platform/win32/wide.h"

namespace qx {
namespace {

using platform::win32::Narrow;
using platform::win32::Widen;

// The prompt itself is inside ShellExecuteEx; after it the helper answers at once.
constexpr DWORD kHelperAnswerMs = 30000;

std::mutex g_mutex;
std::string g_added;  // the adapter the helper holds the address on
HANDLE g_helper = nullptr;
HANDLE g_release = nullptr;

const std::string kAddress = std::string(kComputerAddressText) + "/24";

void WriteRecord(const std::string& name) {
    const std::string path = AddressRecordPath();
    const size_t slash = path.find_last_of('\\');
    if (path.empty() || !platform::MakeOwnFolder(path.substr(0, slash), nullptr))
        return;
    if (std::FILE* f = _wfopen(Widen(path).c_str(), L"wb")) {
        std::fprintf(f, "%s\n", name.c_str());
        std::fflush(f);
        _commit(_fileno(f));
        std::fclose(f);
    }
}

std::string ReadRecord() {
    std::FILE* f = _wfopen(Widen(AddressRecordPath()).c_str(), L"rb");
    if (f == nullptr)
        return {};
    char buffer[512] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    std::string name(buffer, n);
    if (const size_t end = name.find_first_of("\r\n"); end != std::string::npos)
        name.resize(end);
    return name;
}

void DeleteRecord() {
    DeleteFileW(Widen(AddressRecordPath()).c_str());
}

bool HasRecoveryAddress(const std::string& name) {
    for (const auto& i : platform::ListNetworkInterfaces())
        if (i.name == name)
            for (const auto& net : i.ipv4)
                if (net.address == ComputerAddress() && net.prefix == kRecoveryPrefix)
                    return true;
    return false;
}

// Lets the Administrators group wait on (and, for an event, set) object: the helper may run as
// another account, when an administrator's name and password answered the prompt. Nothing
// beyond that access is given.
void GrantAdministrators(HANDLE object, DWORD access) {
    PACL old_acl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &old_acl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return;
    }
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                 0, 0, 0, 0, &administrators)) {
        EXPLICIT_ACCESSW entry{};
        entry.grfAccessPermissions = access;
        entry.grfAccessMode = GRANT_ACCESS;
        entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entry.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
        entry.Trustee.ptstrName = static_cast<LPWSTR>(administrators);
        PACL new_acl = nullptr;
        if (SetEntriesInAclW(1, &entry, old_acl, &new_acl) == ERROR_SUCCESS) {
            SetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            new_acl, nullptr);
            LocalFree(new_acl);
        }
        FreeSid(administrators);
    }
    LocalFree(descriptor);
}

// The helper with these arguments, elevated; its process, or nullptr with the reason.
HANDLE StartHelper(const std::vector<std::string>& arguments, std::string* why) {
    const std::wstring helper = Widen(NetHelperPath());
    if (GetFileAttributesW(helper.c_str()) == INVALID_FILE_ATTRIBUTES) {
        *why = "the network helper " + NetHelperPath() + " is missing";
        return nullptr;
    }
    const std::wstring parameters = HelperParameters(arguments);
    // Tests under wine, where every process is elevated, take the prompt's way too.
    const char* ask = platform::TestSeamValue(platform::TestSeam::NetHelperRunas);
    const bool elevated = platform::MayChangeAddresses() && (ask == nullptr || *ask != '1');
    platform::DebugOutput(platform::LogCategory::Network,
                          "network helper: " + Narrow(parameters) +
                              (elevated ? "" : " (through the elevation prompt)"));
    if (elevated) {
        std::wstring line = L"\"" + helper + L"\" " + parameters;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(helper.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                            nullptr, nullptr, &startup, &process)) {
            *why = "the network helper could not be started (Windows error " +
                   std::to_string(GetLastError()) + ")";
            return nullptr;
        }
        CloseHandle(process.hThread);
        return process.hProcess;
    }
    // The shell may hand the verb to COM objects: it wants an apartment on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = helper.c_str();
    info.lpParameters = parameters.c_str();
    info.nShow = SW_HIDE;
    const bool started = ShellExecuteExW(&info) != 0;
    const DWORD error = GetLastError();
    if (SUCCEEDED(com))
        CoUninitialize();
    if (!started || info.hProcess == nullptr) {
        *why = error == ERROR_CANCELLED ? "the administrator prompt was declined"
                                        : "the network helper could not be started (Windows "
                                          "error " +
                                              std::to_string(error) + ")";
        return nullptr;
    }
    return info.hProcess;
}

// The helper's exit status, or -1 when it did not end in time.
int WaitForHelper(HANDLE process) {
    DWORD code = 0;
    if (WaitForSingleObject(process, kHelperAnswerMs) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process, &code)) {
        return -1;
    }
    return static_cast<int>(code);
}

std::string HelperFailure(int status, const std::string& name) {
    switch (status) {
        case kHelperNoSuchInterface:
            return "there is no adapter " + name;
        case kHelperRefused:
            return name + " is the loopback adapter or not up";
        case kHelperNotAsked:
            return "the network helper could not reach this program";
        case kHelperNotPermitted:
            return "Windows did not permit it";
        case -1:
            return "the network helper did not answer";
        default:
            return "the network helper ended with status " + std::to_string(status);
    }
}

std::string ByHand(const std::string& name) {
    return "in a command prompt run as administrator: netsh interface ipv4 delete address \"" +
           name + "\" " + kComputerAddressText;
}

void CloseHelper() {
    for (HANDLE* h : {&g_helper, &g_release}) {
        if (*h != nullptr)
            CloseHandle(*h);
        *h = nullptr;
    }
}

// Starts the helper's hold on name and waits for its answer. With g_mutex held.
SetupResult HoldLocked(const std::string& name) {
    SetupResult result;
    const DWORD pid = GetCurrentProcessId();
    HANDLE added = CreateEventW(nullptr, TRUE, FALSE, HelperEventName(pid, kHelperAdded).c_str());
    const bool added_fresh = added != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    g_release = CreateEventW(nullptr, TRUE, FALSE, HelperEventName(pid, kHelperRelease).c_str());
    const bool release_fresh = g_release != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
    std::string why;
    int status = -1;
    if (!added_fresh || !release_fresh) {
        why = "its events could not be made";
    } else {
        GrantAdministrators(added, EVENT_MODIFY_STATE | SYNCHRONIZE);
        GrantAdministrators(g_release, SYNCHRONIZE);
        GrantAdministrators(GetCurrentProcess(), SYNCHRONIZE);
        // Recorded first: the helper may hold the address from here on.
        WriteRecord(name);
        g_helper = StartHelper({"hold", name, std::to_string(pid)}, &why);
        if (g_helper != nullptr) {
            const HANDLE answers[] = {added, g_helper};
            const DWORD which = WaitForMultipleObjects(2, answers, FALSE, kHelperAnswerMs);
            if (which == WAIT_OBJECT_0) {
                g_added = name;
                result.ok = result.added = true;
                result.text =
                    "Added " + kAddress + " to " + name + "; it is removed when the run ends.";
            } else {
                // A helper that answers late lets go of the address at once.
                SetEvent(g_release);
                DWORD code = 0;
                status = which == WAIT_OBJECT_0 + 1 && GetExitCodeProcess(g_helper, &code)
                             ? static_cast<int>(code)
                             : -1;
            }
        }
    }
    if (added != nullptr)
        CloseHandle(added);
    if (!result.added) {
        CloseHelper();
        DeleteRecord();
        if (status == kHelperNothingToDo) {
            result.ok = true;
            result.text = name + " has " + kAddress + " already; it is left as it is.";
        } else {
            result.text = "Could not add " + kAddress + " to " + name + ": " +
                          (why.empty() ? HelperFailure(status, name) : why) + ".";
        }
    }
    platform::DebugOutput(platform::LogCategory::Network, "" + result.text);
    return result;
}

}  // namespace

std::string NetHelperPath() {
    return platform::ProgramFolder() + "\\" + kNetHelperExe;
}

std::string AddressRecordPath() {
    const std::string base = platform::UserFolderPath(platform::UserFolder::kState);
    return base.empty() ? std::string() : base + "\\qx-recovery\\added-address";
}

SetupResult SetUpComputerAddress(const std::string& name, bool) {
    if (!platform::ValidInterfaceName(name))
        return SetupResult{false, false, "\"" + name + "\" is no adapter name."};
    std::lock_guard lock(g_mutex);
    if (!g_added.empty())
        return SetupResult{g_added == name, false,
                           "The address was already added to " + g_added + "."};
    return HoldLocked(name);
}

// There is no NetworkManager on Windows.
bool AddedThroughNetworkManager() {
    return false;
}

std::string AddedAddressInterface() {
    std::lock_guard lock(g_mutex);
    return g_added;
}

// The hold is let go of (the address is not there any more) and taken again: one more prompt
// where this process is not elevated.
SetupResult ReAddComputerAddress() {
    std::lock_guard lock(g_mutex);
    if (g_added.empty())
        return SetupResult{false, false, "No address was added in this run."};
    const std::string name = g_added;
    SetEvent(g_release);
    WaitForHelper(g_helper);
    CloseHelper();
    g_added.clear();
    return HoldLocked(name);
}

std::string RemoveComputerAddress() {
    std::lock_guard lock(g_mutex);
    if (g_added.empty())
        return {};
    SetEvent(g_release);
    const int status = WaitForHelper(g_helper);
    std::string text;
    if (status == kHelperDone) {
        DeleteRecord();
        platform::DebugOutput(platform::LogCategory::Network,
                              "removed " + kAddress + " from " + g_added);
    } else {
        text = "Could not remove " + kAddress + " from " + g_added + ": " +
               HelperFailure(status, g_added) + "; it is removed at the next start.";
        platform::DebugOutput(platform::LogCategory::Network, "" + text);
    }
    CloseHelper();
    g_added.clear();
    return text;
}

std::string RemoveLeftoverAddress(bool) {
    const std::string name = ReadRecord();
    // The helper removes the address itself when the run ends, however it ends: only a helper
    // that was ended too leaves it, and a restart takes it away.
    if (!platform::ValidInterfaceName(name) || !HasRecoveryAddress(name)) {
        DeleteRecord();
        return {};
    }
    std::string why;
    int status = -1;
    if (HANDLE helper = StartHelper({"remove", name}, &why)) {
        status = WaitForHelper(helper);
        CloseHandle(helper);
    }
    std::string text;
    if (status == kHelperDone) {
        text = "Removed " + kAddress + " from " + name + ", left behind by an earlier run.";
        DeleteRecord();
    } else if (status == kHelperNothingToDo || status == kHelperNoSuchInterface) {
        DeleteRecord();
    } else {
        text =
            "An earlier run left " + kAddress + " on " + name +
            " and it could not be removed: " + (why.empty() ? HelperFailure(status, name) : why) +
            ". Remove it " + ByHand(name);
    }
    if (!text.empty())
        platform::DebugOutput(platform::LogCategory::Network, "" + text);
    return text;
}

}  // namespace qx
