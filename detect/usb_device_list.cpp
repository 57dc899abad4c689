#include "detect/usb_device_list.h"

#include <libudev.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace qx {
namespace {
std::mutex g_inject_mutex;
std::optional<std::vector<std::string>> g_injected;

// The four-digit hexadecimal attribute (idVendor, idProduct, bcdDevice), or nothing.
std::optional<unsigned> HexAttribute(udev_device* device, const char* name) {
    const char* text = udev_device_get_sysattr_value(device, name);
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    while (end != nullptr && (*end == '\n' || *end == ' '))
        ++end;
    if (end == nullptr || *end != '\0' || value > 0xFFFF)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

std::string HardwareIdText(udev_device* device) {
    return FormatHardwareIds(HexAttribute(device, "idVendor"), HexAttribute(device, "idProduct"),
                             HexAttribute(device, "bcdDevice"));
}

std::vector<std::string> PresentUsbDevices() {
    std::vector<std::string> ids;
    udev* context = udev_new();
    if (context == nullptr)
        return ids;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    if (enumerate != nullptr && udev_enumerate_add_match_subsystem(enumerate, "usb") >= 0 &&
        udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device") >= 0 &&
        udev_enumerate_scan_devices(enumerate) >= 0) {
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device* device =
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            if (device == nullptr)
                continue;
            ids.push_back(HardwareIdText(device));
            udev_device_unref(device);
        }
    }
    if (enumerate != nullptr)
        udev_enumerate_unref(enumerate);
    udev_unref(context);
    return ids;
}
}  // namespace

UsbDeviceList::UsbDeviceList() {
    {
        std::lock_guard lock(g_inject_mutex);
        if (g_injected) {
            m_ids = *g_injected;
            return;
        }
    }
    m_ids = PresentUsbDevices();
}

UsbDeviceList::~UsbDeviceList() = default;

int UsbDeviceList::Next() {
    if (m_nIndex >= static_cast<int>(m_ids.size()))
        return 0;
    ++m_nIndex;
    return 1;
}

int UsbDeviceList::HardwareIds(std::string* ids) {
    // An empty entry stands for a device whose ids could not be read.
    if (ids == nullptr || m_nIndex == 0 || m_ids[m_nIndex - 1].empty())
        return 0;
    *ids = m_ids[m_nIndex - 1];
    return 1;
}

std::string FormatHardwareIds(std::optional<unsigned> vendor, std::optional<unsigned> product,
                              std::optional<unsigned> revision) {
    if (!vendor || !product)
        return {};
    char text[80];
    if (revision) {
        std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X&REV_%04X,USB\\VID_%04X&PID_%04X",
                      *vendor, *product, *revision, *vendor, *product);
    } else {
        // Without a readable revision the ids still name the device: the gateway must not
        // slip past the check for want of it.
        std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", *vendor, *product);
    }
    return text;
}

int UsbGatewayAttached() {
    UsbDeviceList devices;
    if (!devices.Next())
        return 0;
    do {
        std::string ids;
        devices.HardwareIds(&ids);
        if (ids.find("VID_3F2B&PID_7C05") != std::string::npos ||
            ids.find("Vid_3F2B&Pid_7C05") != std::string::npos) {
            return 1;
        }
    } while (devices.Next());
    return 0;
}

void InjectUsbDevices(const std::vector<std::string>* ids) {
    std::lock_guard lock(g_inject_mutex);
    if (ids != nullptr) {
        g_injected = *ids;
    } else {
        g_injected.reset();
    }
}

}  // namespace qx
