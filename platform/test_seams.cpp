/*
 * Maps each seam to its environment variable and reads it afresh on every call, so nothing is
 * cached between calls.
 */
#include "platform/test_seams.h"

#include <cstdlib>

namespace qx::platform {

const char* TestSeamName(TestSeam seam) {
    switch (seam) {
        case TestSeam::UsbIds:
            return "QX_TEST_USB_IDS";
        case TestSeam::MessageLog:
            return "QX_TEST_MESSAGE_LOG";
        case TestSeam::ChooseFolder:
            return "QX_TEST_CHOOSE_FOLDER";
        case TestSeam::SocketStart:
            return "QX_TEST_SOCKET_START";
        case TestSeam::BoardReport:
            return "QX_BOARD_REPORT";
        case TestSeam::NetworkGuard:
            return "QX_TEST_NETWORK_GUARD";
        case TestSeam::NetHelperRunas:
            return "QX_TEST_NET_HELPER_RUNAS";
    }
    return "";
}

// The text belongs to the environment: do not free it, and copy it if the environment may change
// meanwhile.
const char* TestSeamValue(TestSeam seam) {
    return std::getenv(TestSeamName(seam));
}

bool TestSeamOn(TestSeam seam) {
    const char* value = TestSeamValue(seam);
    // Only the first character counts: "0" and "01" are off, "1" and even "false" are on.
    return value != nullptr && *value != '\0' && *value != '0';
}

}  // namespace qx::platform
