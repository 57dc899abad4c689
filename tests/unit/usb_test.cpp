// The USB attachment check over an injected device list, and the system's own list.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "detect/usb_device_list.h"

namespace qx {
namespace {

// Feeds hardware-id strings to the gateway check through InjectUsbDevices, then tests how such
// strings are built, how the list steps through devices, and what the machine's own devices look
// like. One string stands for one device, and an empty one for a device whose ids could not be
// read. An injected list stays in force until nullptr brings back the system's own, so tests that
// inject one must reset it before they end.
struct UsbCase {
    const char* name;
    std::vector<std::string> devices;
    int attached;
};

class UsbMatchTest : public ::testing::TestWithParam<UsbCase> {
  protected:
    // Runs after a failed check too, so no later test sees this case's list.
    void TearDown() override { InjectUsbDevices(nullptr); }
};

TEST_P(UsbMatchTest, OnlyTheTwoFormsOfTheGatewayIdsMatch) {
    InjectUsbDevices(&GetParam().devices);
    EXPECT_EQ(UsbGatewayAttached(), GetParam().attached);
}

// The digits must be upper case, while the prefixes may be VID_/PID_ or Vid_/Pid_. The pair may
// follow other text, as after "USB\ROOT,", but a comma between its halves breaks it. An empty
// entry does not end the search.
INSTANTIATE_TEST_SUITE_P(
    Devices, UsbMatchTest,
    ::testing::Values(
        UsbCase{
            "UpperCaseWithRevision", {"USB\\VID_3F2B&PID_7C05&REV_0100,USB\\VID_3F2B&PID_7C05"}, 1},
        UsbCase{"MixedCase", {"USB\\Vid_3F2B&Pid_7C05&Rev_0001"}, 1},
        UsbCase{"LowerCase", {"USB\\vid_3f2b&pid_7c05&rev_0100,USB\\vid_3f2b&pid_7c05"}, 0},
        UsbCase{"SplitAcrossEntries", {"USB\\VID_3F2B,PID_7C05"}, 0},
        UsbCase{"SplitByTheJoiningComma", {"USB\\ROOT,VID_3F2B&PID_7C05"}, 1},
        UsbCase{"NoDevices", {}, 0},
        UsbCase{"OtherVendorDigit", {"USB\\VID_3F2C&PID_7C05&REV_0100,USB\\VID_3F2C&PID_7C05"}, 0},
        UsbCase{"OtherProductDigit", {"USB\\VID_3F2B&PID_7C04&REV_0100,USB\\VID_3F2B&PID_7C04"}, 0},
        UsbCase{"UnreadableDeviceFirst",
                {"", "USB\\VID_1D6B&PID_0002&REV_0601,USB\\VID_1D6B&PID_0002",
                 "USB\\VID_3F2B&PID_7C05&REV_0100,USB\\VID_3F2B&PID_7C05"},
                1},
        UsbCase{"OnlyOtherDevices",
                {"USB\\VID_1D6B&PID_0002&REV_0601,USB\\VID_1D6B&PID_0002",
                 "USB\\VID_046D&PID_C52B&REV_1211,USB\\VID_046D&PID_C52B"},
                0}),
    [](const auto& info) { return std::string(info.param.name); });

// Vendor and product are both required, otherwise the text is empty; without a revision only the
// short form is left. Numbers are padded to four upper-case digits: 0x2 becomes 0002 and 0x601
// becomes 0601.
TEST(UsbDeviceListTest, HardwareIdsAreBuiltFromWhatCanBeRead) {
    struct Case {
        std::optional<unsigned> vendor, product, revision;
        const char* text;
    } cases[] = {
        {0x3F2B, 0x7C05, 0x0100, "USB\\VID_3F2B&PID_7C05&REV_0100,USB\\VID_3F2B&PID_7C05"},
        {0x1d6b, 0x2, 0x601, "USB\\VID_1D6B&PID_0002&REV_0601,USB\\VID_1D6B&PID_0002"},
        {0x3F2B, 0x7C05, std::nullopt, "USB\\VID_3F2B&PID_7C05"},
        {std::nullopt, 0x7C05, 0x0100, ""},
        {0x3F2B, std::nullopt, 0x0100, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatHardwareIds(c.vendor, c.product, c.revision), c.text);
    // The short form still counts as the gateway.
    const std::vector<std::string> devices{FormatHardwareIds(0x3F2B, 0x7C05, std::nullopt)};
    InjectUsbDevices(&devices);
    EXPECT_EQ(UsbGatewayAttached(), 1);
    // The injected vector is local, so the reset has to come before it goes out of scope.
    InjectUsbDevices(nullptr);
}

TEST(UsbDeviceListTest, StepsThroughTheDevicesAndReportsUnreadableIds) {
    const std::vector<std::string> devices{"USB\\VID_0001&PID_0002&REV_0003,USB\\VID_0001&PID_0002",
                                           ""};
    InjectUsbDevices(&devices);
    UsbDeviceList list;
    std::string ids = "untouched";
    EXPECT_EQ(list.HardwareIds(&ids), 0) << "no current device before the first Next";
    ASSERT_EQ(list.Next(), 1);
    EXPECT_EQ(list.HardwareIds(&ids), 1);
    EXPECT_EQ(ids, devices[0]);
    // An unreadable device is still a step: Next answers 1 and only HardwareIds answers 0. A loop
    // must therefore end on Next.
    ASSERT_EQ(list.Next(), 1);
    EXPECT_EQ(list.HardwareIds(&ids), 0);
    EXPECT_EQ(ids, devices[0]) << "a failed read leaves the text unchanged";
    EXPECT_EQ(list.Next(), 0);
    // Asked twice, as the end of the list has to be lasting.
    EXPECT_EQ(list.Next(), 0);
    InjectUsbDevices(nullptr);
}

TEST(UsbDeviceListTest, TheSystemsDevicesAreInTheMatchedForm) {
    InjectUsbDevices(nullptr);
    UsbDeviceList list;
    int devices = 0;
    // The bound ends the loop even if Next never answers 0.
    while (list.Next() && devices < 1000) {
        ++devices;
        std::string ids;
        if (!list.HardwareIds(&ids))
            continue;
        // USB\VID_xxxx&PID_xxxx&REV_xxxx,USB\VID_xxxx&PID_xxxx with upper-case digits
        ASSERT_EQ(ids.size(), 56u) << ids;
        EXPECT_EQ(ids.substr(0, 8), "USB\\VID_") << ids;
        // Offsets add up from the parts: 8 + 4 digits gives 12, 12 + 5 + 4 gives 21, and 21 + 5 +
        // 4 gives 30 for the comma.
        EXPECT_EQ(ids.substr(12, 5), "&PID_") << ids;
        EXPECT_EQ(ids.substr(21, 5), "&REV_") << ids;
        EXPECT_EQ(ids.substr(30, 9), ",USB\\VID_") << ids;
        // Seventeen characters reach through "&PID_", so both forms must name the same vendor.
        EXPECT_EQ(ids.substr(31, 17), ids.substr(0, 17)) << ids;
        EXPECT_EQ(ids.find_first_of("abcdef"), std::string::npos) << ids;
    }
    // Without devices the loop checked nothing, so the test is reported as skipped, not passed.
    if (devices == 0)
        GTEST_SKIP() << "this machine shows no USB devices";
}

}  // namespace
}  // namespace qx
