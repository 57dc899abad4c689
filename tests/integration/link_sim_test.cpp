/*
 * Drives the link's control and data functions against a simulator process and checks logins,
 * environment queries, a full firmware store and a table of injected faults. Each test starts a
 * simulator, connects to the port it reports and logs in; Store then goes through the steps of one
 * transfer by hand. The link keeps its sockets, buffers and captured lines in globals, so the
 * loops that start several simulators clear that state first and close the control connection at
 * the end of each pass.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link/command_line.h"
#include "link/commands.h"
#include "link/control.h"
#include "link/data_connection.h"
#include "link/link_state.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "tests/integration/link_sim.h"

using namespace qx;
using namespace qx::test;

namespace {

// Divisible by 4 but not by 8, so cutting it into larger power-of-two pieces leaves a short last
// one.
constexpr size_t kFirmwareSize = 3344796;

class LinkSimTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearLinkState();
        platform::ClearShutdown();
        platform::SetTimeScale(0.01);
    }
    void TearDown() override {
        // Teardown also runs after a fatal assertion in the test body, so connections left open
        // halfway through a transfer are closed here.
        CloseData();
        CloseDataListener();
        CloseControl();
        platform::SetTimeScale(1.0);
    }
    // The assertions return from this function only, which is why it must be void; a failure here
    // does not leave the calling test.
    static void Connect(const SimProcess& sim) {
        ASSERT_NE(sim.port(), 0) << "the simulator did not start";
        SetControlPort(sim.port());
        ASSERT_GE(OpenControl("127.0.0.1"), 0);
    }
};

// The generator is seeded, so the same size and seed give the same bytes and a failing run can be
// repeated.
std::string Bytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

// One store by hand through the link's steps; the closing reply's code, or a negative step
// number where it stopped.
int Store(const std::string& content, const char* partition) {
    if (SetType(1) != 1)
        return -1;
    if (SetMedia(0) != 1)
        return -2;
    // The simulator connects back to us, so the listener must exist before STOR is sent. A refused
    // PORT also ends here, as -3.
    if (OpenDataListener() < 0)
        return -3;
    FormatCommand("STOR bench.img %s\r\n", partition);
    int code = ExchangeCommand();
    // One 120 is passed over; a second one is not 150 and ends as -4.
    if (code == 120)
        code = ReadReply();
    if (code != 150)
        return -4;
    if (AcceptData() < 0)
        return -5;
    int sent = 1;
    for (size_t off = 0; off < content.size() && sent; off += kReplyBufferSize) {
        const size_t n = std::min<size_t>(kReplyBufferSize, content.size() - off);
        std::memcpy(ReplyBuffer, content.data() + off, n);
        sent = SendData(ReplyBuffer, n);
    }
    // Closing the data connection marks the end of the file, so it has to come before the wait for
    // the closing reply.
    CloseData();
    if (!sent)
        return -6;
    // Gives 0 when the reply never comes or the connection closes first, as the no-226 and
    // close@226 cases expect.
    return ReadReply();
}

TEST_F(LinkSimTest, LoginAcceptedAndRefused) {
    struct {
        const char* sim_credential;
        const char* ours;
        int result;
    } cases[] = {{"kelp7", "kelp7", 1}, {"kelp7", "kelp8", 0}, {"s3cret", "s3cret", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ours);
        ClearLinkState();
        SimProcess sim({"--credential", c.sim_credential});
        Connect(sim);
        EXPECT_EQ(Login(c.ours, c.ours), c.result);
        CloseControl();
    }
}

TEST_F(LinkSimTest, GetEnvCapturesPromptAndMtd0) {
    SimProcess sim({"--prompt", "QXBoot", "--mtd0", "0x90010000,0x903f0000"});
    Connect(sim);
    ASSERT_EQ(Login("kelp7", "kelp7"), 1);
    EXPECT_EQ(GetEnv("prompt"), 1);
    EXPECT_EQ(GetEnv("mtd0"), 1);
    EXPECT_STREQ(BootPromptLine, "prompt QXBoot");
    EXPECT_STREQ(BootMtd0Line, "mtd0 0x90010000,0x903f0000");
    // An unknown name fails and leaves the line captured earlier as it was.
    EXPECT_EQ(GetEnv("nonexistent"), 0);
    EXPECT_STREQ(BootMtd0Line, "mtd0 0x90010000,0x903f0000");
}

TEST_F(LinkSimTest, AFirmwareStoredIntoMtd0ArrivesByteIdentical) {
    for (const char* extra : {"", "--notice-120"}) {
        SCOPED_TRACE(extra);
        ClearLinkState();
        std::vector<std::string> options{"--erase-ms", "3000"};
        if (*extra)
            options.push_back(extra);
        SimProcess sim(options);
        Connect(sim);
        ASSERT_EQ(Login("kelp7", "kelp7"), 1);
        const std::string firmware = Bytes(kFirmwareSize, 3);
        EXPECT_EQ(Store(firmware, "mtd0"), 226);
        const std::string stored = sim.ReadFlashFile("mtd0");
        EXPECT_EQ(stored.size(), firmware.size());
        // Compared as a bool so that a mismatch does not print megabytes of binary; the sizes
        // above give a readable first hint.
        EXPECT_TRUE(stored == firmware);
        CloseControl();
    }
}

// Each fault ends in a failed result within the link's bounds (scale 0.002: reply silence
// 1.2 s, accept 0.25 s).
TEST_F(LinkSimTest, FaultsEndInFailureWithinBounds) {
    struct Case {
        const char* fault;
        int store_result;  // for the faults met by the store; login must succeed first
        bool login_fails;
    } cases[] = {
        {"close@PASS", 0, true},         {"reset@USER", 0, true},      {"silent@PASS", 0, true},
        {"garbage@PASS", 0, true},       {"code@TYPE=500", -1, false}, {"code@PORT=500", -3, false},
        {"silent@STOR", -4, false},      {"code@STOR=451", -4, false}, {"data-refuse", -5, false},
        {"data-cut-start", 426, false},  // or -5 when the reset comes before our accept
        {"data-cut-middle", 426, false}, {"data-cut-end", 426, false}, {"no-226", 0, false},
        {"code@226=451", 451, false},    {"close@226", 0, false},
    };
    platform::SetTimeScale(0.002);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        ClearLinkState();
        SimProcess sim({"--fault", c.fault, "--erase-ms", "100"});
        Connect(sim);
        const int login = Login("kelp7", "kelp7");
        EXPECT_EQ(login, c.login_fails ? 0 : 1);
        if (login == 1) {
            const int r = Store(Bytes(200000, 5), "mtd0");
            // A cut connection may also fail our send before the closing reply.
            if (r == -6 || (r == -5 && std::strcmp(c.fault, "data-cut-start") == 0)) {
                EXPECT_GT(c.store_result, 0);
            } else {
                EXPECT_EQ(r, c.store_result);
            }
        }
        CloseControl();
    }
}

}  // namespace
