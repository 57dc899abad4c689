#pragma once
// The USB devices present on the computer, by their ids (what the system knows of each).
#include <optional>
#include <vector>

namespace qx::platform {

struct UsbDeviceId {
    std::optional<unsigned> vendor;
    std::optional<unsigned> product;
    std::optional<unsigned> revision;
};

// Every present USB device, in the system's order; empty when the system cannot tell.
std::vector<UsbDeviceId> PresentUsbDevices();

}  // namespace qx::platform
