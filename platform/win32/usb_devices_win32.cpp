// USB device ids on Windows, through SetupAPI: each present USB device's first hardware id,
// "USB\VID_xxxx&PID_xxxx&REV_xxxx".
// windows.h first: setupapi.h builds on it.
#include <windows.h>

#include <setupapi.h>

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "platform/usb_devices.h"

namespace qx::platform {
namespace {

// The four hexadecimal digits after key ("VID_") in id, or nothing.
std::optional<unsigned> HexAfter(const std::wstring& id, const wchar_t* key) {
    std::wstring upper = id;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(std::towupper(c));
    const size_t at = upper.find(key);
    if (at == std::wstring::npos || at + std::wcslen(key) + 4 > upper.size())
        return std::nullopt;
    unsigned value = 0;
    for (size_t i = at + std::wcslen(key); i < at + std::wcslen(key) + 4; ++i) {
        const wchar_t c = upper[i];
        const int digit = (c >= L'0' && c <= L'9')   ? c - L'0'
                          : (c >= L'A' && c <= L'F') ? c - L'A' + 10
                                                     : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(digit);
    }
    return value;
}

}  // namespace

std::vector<UsbDeviceId> PresentUsbDevices() {
    std::vector<UsbDeviceId> ids;
    HDEVINFO set = SetupDiGetClassDevsW(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (set == INVALID_HANDLE_VALUE)
        return ids;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
        std::vector<wchar_t> buffer(1024, L'\0');
        DWORD type = 0;
        DWORD size = 0;
        if (!SetupDiGetDeviceRegistryPropertyW(
                set, &device, SPDRP_HARDWAREID, &type, reinterpret_cast<BYTE*>(buffer.data()),
                static_cast<DWORD>((buffer.size() - 2) * sizeof(wchar_t)), &size) ||
            type != REG_MULTI_SZ) {
            ids.push_back({});
            continue;
        }
        // The first of the list is the most specific, with the revision.
        const std::wstring first(buffer.data());
        ids.push_back(
            {HexAfter(first, L"VID_"), HexAfter(first, L"PID_"), HexAfter(first, L"REV_")});
    }
    SetupDiDestroyDeviceInfoList(set);
    return ids;
}

}  // namespace qx::platform
