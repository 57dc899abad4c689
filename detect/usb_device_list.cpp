/*
 * Takes a snapshot of the USB devices' id texts and searches it for the gateway. The constructor
 * fills the list once, from the injected texts if there are any and otherwise from the system;
 * Next then moves a cursor over it and HardwareIds reads the entry under the cursor. Next has to
 * succeed once before HardwareIds can return anything.
 */
#include "detect/usb_device_list.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/usb_devices.h"

namespace qx {
namespace {
std::mutex g_inject_mutex;
std::optional<std::vector<std::string>> g_injected;
}  // namespace

UsbDeviceList::UsbDeviceList() {
    {
        std::lock_guard lock(g_inject_mutex);
        // An injected list that is empty still counts, and stands for a computer without USB
        // devices.
        if (g_injected) {
            m_ids = *g_injected;
            return;
        }
    }
    for (const platform::UsbDeviceId& id : platform::PresentUsbDevices())
        m_ids.push_back(FormatHardwareIds(id.vendor, id.product, id.revision));
}

UsbDeviceList::~UsbDeviceList() = default;

int UsbDeviceList::Next() {
    // m_nIndex is the number of entries fetched, so the current one is at m_nIndex - 1. At the end
    // it stays on the last entry.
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
    // Five ids of four digits make 52 characters and the terminator; even at eight digits each, 73
    // bytes fit.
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
        // A fresh string each time: HardwareIds leaves it untouched when it fails, and an empty
        // one matches nothing.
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
