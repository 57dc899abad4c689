// The tests' one way to start the simulator (tests/support/sim_child.h): ready only once the
// simulator itself says so, a start that fails told as such with the simulator's own words, and
// a stop that ends the process.
#include "tests/support/sim_child.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qx::test {
namespace {

class SimChildTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/qx-sim-child-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    SimChild::Launch Loopback(std::vector<std::string> extra = {}) const {
        SimChild::Launch launch;
        launch.args = {"--address",      "127.0.0.1",   "--control-port",          "0",
                       "--no-discovery", "--flash-dir", (m_dir / "flash").string()};
        launch.args.insert(launch.args.end(), extra.begin(), extra.end());
        launch.ready_file = m_dir / "ready";
        return launch;
    }
    std::filesystem::path m_dir;
};

// The greeting's first bytes from 127.0.0.1:port, "" when nothing answers within 5 s.
std::string Greeting(uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got;
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        pollfd p{s, POLLIN, 0};
        char buf[16] = {};
        if (poll(&p, 1, 5000) == 1) {
            const ssize_t n = recv(s, buf, 3, MSG_WAITALL);
            if (n > 0)
                got.assign(buf, static_cast<size_t>(n));
        }
    }
    close(s);
    return got;
}

// A ready file left by an earlier start in the same folder names a port nobody listens on:
// the start must wait for the simulator's own.
TEST_F(SimChildTest, ReadyOnlyWithThePortsTheSimulatorWrote) {
    {
        std::ofstream stale(m_dir / "ready");
        stale << "control 1\ndiscovery 0\n";
    }
    SimChild sim;
    std::string why;
    ASSERT_TRUE(sim.Start(Loopback(), &why)) << why;
    EXPECT_TRUE(sim.Running());
    EXPECT_NE(sim.ControlPort(), 1);
    EXPECT_EQ(sim.DiscoveryPort(), 0);  // --no-discovery
    EXPECT_EQ(Greeting(sim.ControlPort()), "220");
    sim.Stop();
    EXPECT_FALSE(sim.Running());
    ASSERT_TRUE(WIFEXITED(sim.Status()));  // SIGTERM is the simulator's orderly end
    EXPECT_EQ(WEXITSTATUS(sim.Status()), 0);
}

TEST_F(SimChildTest, AStartThatFailsSaysWhyWithTheSimulatorsWords) {
    SimChild::Launch launch = Loopback({"--no-such-option"});
    launch.capture_output = true;
    SimChild sim;
    std::string why;
    EXPECT_FALSE(sim.Start(launch, &why));
    EXPECT_FALSE(sim.Running());
    EXPECT_NE(why.find("ended before it was ready"), std::string::npos) << why;
    EXPECT_NE(why.find("--no-such-option"), std::string::npos) << why;
    ASSERT_TRUE(WIFEXITED(sim.Status()));
    EXPECT_EQ(WEXITSTATUS(sim.Status()), 2);
    EXPECT_EQ(sim.ControlPort(), 0);
}

// The captured output, each piece stamped when it arrived: the simulator's line about its
// sockets comes after the start and is found by its text.
TEST_F(SimChildTest, CapturedOutputIsStampedWhenItArrives) {
    SimChild::Launch launch = Loopback();
    launch.capture_output = true;
    SimChild sim;
    std::string why;
    ASSERT_TRUE(sim.Start(launch, &why)) << why;
    sim.Stop();  // the output is read to its end
    const std::string line = "control on 127.0.0.1:" + std::to_string(sim.ControlPort());
    EXPECT_NE(sim.Output().find(line), std::string::npos) << sim.Output();
    const SimChild::Clock::time_point when = sim.WhenOutputHad(line);
    EXPECT_NE(when, SimChild::Clock::time_point{});
    EXPECT_GE(when, sim.Spawned());
    EXPECT_EQ(sim.WhenOutputHad("no such text"), SimChild::Clock::time_point{});
}

}  // namespace
}  // namespace qx::test
