/*
 * Puts test substitutes in place of the USB device list, the message boxes and the socket start,
 * each only when its seam has a value; the main dialog reads the socket answer as it initialises,
 * so this must run before that.
 */
#include "ui/app_seams.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "detect/usb_device_list.h"
#include "platform/test_seams.h"
#include "platform/ui/message_box.h"
#include "ui/main_dlg.h"

namespace qx {

void ApplyTestSeams() {
    if (const char* ids = platform::TestSeamValue(platform::TestSeam::UsbIds)) {
        // Static, so the pointer handed over below stays valid after the return.
        static std::vector<std::string> devices;
        std::string list = ids;
        size_t start = 0;
        // "a;b;" gives "a", "b" and an empty entry, since start may equal the size; an empty value
        // gives an empty list, which is still injected.
        while (start <= list.size() && !list.empty()) {
            const size_t end = list.find(';', start);
            devices.push_back(list.substr(start, end == std::string::npos ? end : end - start));
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        InjectUsbDevices(&devices);
    }
    if (const char* log = platform::TestSeamValue(platform::TestSeam::MessageLog)) {
        const std::string path = log;
        platform::SetMessageBoxHook([path](const platform::MessageBoxCall& call) {
            std::ofstream out(path, std::ios::app);
            out << "title: " << call.title << "\nicon: " << static_cast<int>(call.icon)
                << "\ntext: " << call.text << "\n--\n";
            return platform::kIdOk;
        });
    }
    if (const char* version = platform::TestSeamValue(platform::TestSeam::SocketStart)) {
        // Base 0 takes 0x0101 and 257 alike; text that is no number gives 0, which the dialog
        // reports as a wrong version.
        const int answer = static_cast<int>(std::strtol(version, nullptr, 0));
        CMainDlg::SetSocketStart([answer] { return answer; });
    }
}

}  // namespace qx
