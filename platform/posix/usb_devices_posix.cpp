// USB device ids on Linux, through libudev.
#include <libudev.h>

#include <cstdlib>

#include "platform/usb_devices.h"

namespace qx::platform {
namespace {

// The four-digit hexadecimal attribute (idVendor, idProduct, bcdDevice), or nothing.
std::optional<unsigned> HexAttribute(udev_device* device, const char* name) {
    const char* text = udev_device_get_sysattr_value(device, name);
    if (text == nullptr || *text == '\0')
        return std::nullopt;
    char* end = nullptr;
    // "1a2b" and a newline give 0x1a2b (6699), with end at the newline. The loop below passes over
    // it; anything else left, as in "12zz", means no value.
    const unsigned long value = std::strtoul(text, &end, 16);
    while (end != nullptr && (*end == '\n' || *end == ' '))
        ++end;
    if (end == nullptr || *end != '\0' || value > 0xFFFF)
        return std::nullopt;
    return static_cast<unsigned>(value);
}

}  // namespace

// An empty list means either no devices or a failure in libudev; the caller cannot tell which.
std::vector<UsbDeviceId> PresentUsbDevices() {
    std::vector<UsbDeviceId> ids;
    udev* context = udev_new();
    if (context == nullptr)
        return ids;
    udev_enumerate* enumerate = udev_enumerate_new(context);
    // The subsystem "usb" also holds the interfaces of each device; matching DEVTYPE keeps one
    // entry per device.
    if (enumerate != nullptr && udev_enumerate_add_match_subsystem(enumerate, "usb") >= 0 &&
        udev_enumerate_add_match_property(enumerate, "DEVTYPE", "usb_device") >= 0 &&
        udev_enumerate_scan_devices(enumerate) >= 0) {
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
            udev_device* device =
                udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
            // A device unplugged since the scan can no longer be opened and is left out.
            if (device == nullptr)
                continue;
            ids.push_back({HexAttribute(device, "idVendor"), HexAttribute(device, "idProduct"),
                           HexAttribute(device, "bcdDevice")});
            // The attribute texts belong to the device, so it is released only after they have
            // been turned into numbers.
            udev_device_unref(device);
        }
    }
    if (enumerate != nullptr)
        udev_enumerate_unref(enumerate);
    udev_unref(context);
    return ids;
}

}  // namespace qx::platform
