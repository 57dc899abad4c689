// qx-recovery-net-helper.exe: the one elevated step of the recovery on Windows (the commands in
// netsetup/net_helper_win32.h). It takes only 192.168.0.99/24, only on an adapter that is not
// loopback (and, to add, is up), removes only an address set by hand with that prefix, and
// reads no environment and no file.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "detect/network_check.h"
#include "netsetup/address_setup.h"
#include "netsetup/net_helper_win32.h"
#include "platform/network_interfaces.h"
#include "platform/win32/wide.h"

namespace {

using qx::platform::AddressChange;

int Usage() {
    std::fprintf(stderr, "usage: %s hold NAME PID | remove NAME\n", qx::kNetHelperExe);
    return qx::kHelperUsage;
}

std::vector<std::string> Arguments() {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 1; wide != nullptr && i < count; ++i)
        out.push_back(qx::platform::win32::Narrow(wide[i]));
    LocalFree(wide);
    return out;
}

// A process id as the program writes it: decimal digits only, not 0.
bool ParsePid(const std::string& text, DWORD* pid) {
    if (text.empty() || text.size() > 10 || text.front() == '0')
        return false;
    unsigned long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 0xFFFFFFFFull)
        return false;
    *pid = static_cast<DWORD>(value);
    return true;
}

// The adapter's state as the helper checks it before anything is changed.
int CheckAdapter(const std::string& name, bool must_be_up) {
    for (const auto& i : qx::platform::ListNetworkInterfaces()) {
        if (i.name != name)
            continue;
        if (i.loopback || (must_be_up && !i.up)) {
            std::fprintf(stderr, "%s: %s is %s\n", qx::kNetHelperExe, name.c_str(),
                         i.loopback ? "the loopback adapter" : "not up");
            return qx::kHelperRefused;
        }
        return qx::kHelperDone;
    }
    std::fprintf(stderr, "%s: no adapter %s\n", qx::kNetHelperExe, name.c_str());
    return qx::kHelperNoSuchInterface;
}

int Remove(const std::string& name) {
    std::string why;
    return qx::HelperStatus(
        qx::platform::RemoveIpv4Address(name, qx::ComputerAddress(), qx::kRecoveryPrefix, &why),
        qx::kNetHelperExe, "remove", why);
}

// Everything it waits on is opened before the address is added: a caller that is not the
// program waiting for it gets nothing changed.
int Hold(const std::string& name, DWORD pid) {
    HANDLE program = OpenProcess(SYNCHRONIZE, FALSE, pid);
    HANDLE added =
        OpenEventW(EVENT_MODIFY_STATE, FALSE, qx::HelperEventName(pid, qx::kHelperAdded).c_str());
    HANDLE release =
        OpenEventW(SYNCHRONIZE, FALSE, qx::HelperEventName(pid, qx::kHelperRelease).c_str());
    int status = qx::kHelperNotAsked;
    if (program == nullptr || added == nullptr || release == nullptr) {
        std::fprintf(stderr, "%s: process %lu is not waiting for the address\n", qx::kNetHelperExe,
                     static_cast<unsigned long>(pid));
    } else if (status = CheckAdapter(name, true); status == qx::kHelperDone) {
        std::string why;
        status = qx::HelperStatus(
            qx::platform::AddIpv4Address(name, qx::ComputerAddress(), qx::kRecoveryPrefix, &why),
            qx::kNetHelperExe, "add", why);
        if (status == qx::kHelperDone) {
            SetEvent(added);
            const HANDLE ends[] = {release, program};
            WaitForMultipleObjects(2, ends, FALSE, INFINITE);
            status = Remove(name);
            if (status == qx::kHelperNothingToDo || status == qx::kHelperNoSuchInterface)
                status = qx::kHelperDone;  // gone already: what was held is not there any more
        }
    }
    for (HANDLE h : {program, added, release})
        if (h != nullptr)
            CloseHandle(h);
    return status;
}

}  // namespace

int main() {
    const std::vector<std::string> args = Arguments();
    if (args.empty() || !qx::platform::ValidInterfaceName(args.size() > 1 ? args[1] : ""))
        return Usage();
    DWORD pid = 0;
    if (args[0] == "hold" && args.size() == 3 && ParsePid(args[2], &pid))
        return Hold(args[1], pid);
    if (args[0] == "remove" && args.size() == 2) {
        const int status = CheckAdapter(args[1], false);
        return status == qx::kHelperDone ? Remove(args[1]) : status;
    }
    return Usage();
}
