// What the program and the network helper share on Windows (netsetup/net_helper_win32.h).
#include "netsetup/net_helper_win32.h"

#include "platform/win32/wide.h"

namespace qx {

std::wstring HelperEventName(unsigned long pid, const char* what) {
    return L"Local\\qx-recovery-net-helper-" + std::to_wstring(pid) + L"-" +
           platform::win32::Widen(what);
}

std::wstring HelperParameters(const std::vector<std::string>& arguments) {
    std::wstring line;
    for (const std::string& a : arguments)
        line += (line.empty() ? L"\"" : L" \"") + platform::win32::Widen(a) + L"\"";
    return line;
}

}  // namespace qx
