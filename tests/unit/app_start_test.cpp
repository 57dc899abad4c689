// The application's start, in process, for the command lines that end before the instance lock
// (on Linux: the Windows start reads the process's own command line, not argv):
// the test seams hold for all of them (a seam holds for everything the program does, a message
// box about a bad command line and the interface list included), with each line's status.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "detect/usb_device_list.h"
#include "ui/recovery_app.h"

namespace qx {
namespace {

void SetVariable(const char* name, const char* value) {
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

int RunWith(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "qx-recovery");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    return CRecoveryApp().Run(static_cast<int>(arguments.size()), argv.data());
}

TEST(AppStartTest, TheSeamsHoldBeforeAnyCommandLineEnds) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {{"--list-interfaces"}, kExitFinished},
        {{"--list-interfaces", "--cli"}, kExitFinished},
        {{"--nonsense"}, kExitBadOptions},
        {{"--control-port", "0"}, kExitBadOptions},
        {{"--help"}, kExitFinished},
        {{"--version"}, kExitFinished},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        InjectUsbDevices(nullptr);
        SetVariable("QX_TEST_USB_IDS", "USB\\VID_3F2B&PID_7C05&REV_0100,USB\\VID_3F2B&PID_7C05");
        EXPECT_EQ(RunWith(c.arguments), c.status);
        EXPECT_EQ(UsbGatewayAttached(), 1) << "the USB seam was not applied";
        InjectUsbDevices(nullptr);
        SetVariable("QX_TEST_USB_IDS", nullptr);
    }
}

}  // namespace
}  // namespace qx
