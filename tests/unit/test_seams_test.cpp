// The environment's test seams, read in platform/test_seams: each seam reads its own variable
// (a swapped or misspelt name would silently switch off a test's redirection), and a switch is
// on exactly when the call sites always took it to be.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/test_seams.h"

namespace qx::platform {
namespace {

const std::vector<std::pair<TestSeam, std::string>> kSeams = {
    {TestSeam::UsbIds, "QX_TEST_USB_IDS"},
    {TestSeam::MessageLog, "QX_TEST_MESSAGE_LOG"},
    {TestSeam::ChooseFolder, "QX_TEST_CHOOSE_FOLDER"},
    {TestSeam::SocketStart, "QX_TEST_SOCKET_START"},
    {TestSeam::BoardReport, "QX_BOARD_REPORT"},
    {TestSeam::NetworkGuard, "QX_TEST_NETWORK_GUARD"},
    {TestSeam::NetHelperRunas, "QX_TEST_NET_HELPER_RUNAS"},
};

// Clears every seam's variable for the test and puts back what the environment held (CTest
// sets QX_TEST_NETWORK_GUARD for every test).
class TestSeamsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const auto& [seam, name] : kSeams) {
            const char* value = std::getenv(name.c_str());
            m_saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name.c_str());
        }
    }
    void TearDown() override {
        for (size_t i = 0; i < kSeams.size(); ++i) {
            if (m_saved[i])
                setenv(kSeams[i].second.c_str(), m_saved[i]->c_str(), 1);
            else
                unsetenv(kSeams[i].second.c_str());
        }
    }

  private:
    std::vector<std::optional<std::string>> m_saved;
};

TEST_F(TestSeamsTest, EachSeamReadsItsOwnVariableAndNoOther) {
    for (const auto& [seam, name] : kSeams) {
        SCOPED_TRACE(name);
        EXPECT_EQ(TestSeamName(seam), name);
        EXPECT_EQ(TestSeamValue(seam), nullptr);
        setenv(name.c_str(), ("value of " + name).c_str(), 1);
        for (const auto& [other, other_name] : kSeams) {
            const char* value = TestSeamValue(other);
            if (other == seam) {
                ASSERT_NE(value, nullptr);
                EXPECT_EQ(std::string(value), "value of " + name);
            } else {
                EXPECT_EQ(value, nullptr) << other_name << " sees " << name;
            }
        }
        unsetenv(name.c_str());
    }
}

// Set but empty is not unset: QX_TEST_USB_IDS="" means "no device", QX_TEST_CHOOSE_FOLDER=""
// means "cancelled".
TEST_F(TestSeamsTest, AnEmptyValueIsSetAndLeftAsItIs) {
    setenv("QX_TEST_USB_IDS", "", 1);
    ASSERT_NE(TestSeamValue(TestSeam::UsbIds), nullptr);
    EXPECT_STREQ(TestSeamValue(TestSeam::UsbIds), "");
    setenv("QX_TEST_USB_IDS", "USB\\VID_1234&PID_5678;USB\\VID_0001", 1);
    EXPECT_STREQ(TestSeamValue(TestSeam::UsbIds), "USB\\VID_1234&PID_5678;USB\\VID_0001");
}

TEST_F(TestSeamsTest, ASwitchIsOnWhenSetNotEmptyAndNotBeginningWithZero) {
    const struct {
        const char* value;  // nullptr: unset
        bool on;
    } cases[] = {
        {nullptr, false}, {"", false},   {"0", false}, {"00", false}, {"0x1", false},
        {"1", true},      {"yes", true}, {"10", true}, {" 0", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("unset"));
        if (c.value)
            setenv("QX_TEST_NETWORK_GUARD", c.value, 1);
        else
            unsetenv("QX_TEST_NETWORK_GUARD");
        EXPECT_EQ(TestSeamOn(TestSeam::NetworkGuard), c.on);
        EXPECT_FALSE(TestSeamOn(TestSeam::NetHelperRunas));
    }
}

}  // namespace
}  // namespace qx::platform
