#pragma once
// Is the gateway attached by USB? The present USB devices' hardware-id texts, in the form
// "USB\VID_xxxx&PID_xxxx&REV_xxxx,USB\VID_xxxx&PID_xxxx", matched case-sensitively.
#include <optional>
#include <string>
#include <vector>

namespace qx {

class UsbDeviceList {
  public:
    UsbDeviceList();  // the present USB devices, or the injected list
    ~UsbDeviceList();
    int Next();                         // 1 when a next device was fetched
    int HardwareIds(std::string* ids);  // the current device's hardware-id text

  private:
    std::vector<std::string> m_ids;
    int m_nIndex = 0;
};

int UsbGatewayAttached();

// One device's hardware-id text from its vendor, product and revision ids: both forms when all
// three are known, the short form without a revision, empty without vendor or product.
std::string FormatHardwareIds(std::optional<unsigned> vendor, std::optional<unsigned> product,
                              std::optional<unsigned> revision);

// Tests: a fixed list of hardware-id texts in place of the system's devices; nullptr ends it.
void InjectUsbDevices(const std::vector<std::string>* ids);

}  // namespace qx
