// `qx-recovery --cli` as a user runs it, against qx-gateway-sim on loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/recovery_e2e_support.h"
#include "tests/support/udp_helpers.h"

using namespace qx::test;

namespace {

constexpr const char* kScale = "0.01";
constexpr int kLimitS = 60;

class RecoveryCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        fs::create_directories(Home());
        // A runtime folder of the test's own: the single-instance lock and the container live
        // there, apart from any other run on this machine.
        fs::create_directories(Temp());
        fs::permissions(Temp(), fs::perms::owner_all);
        SampleImages::Make(20000, "1.0.2.0.1-x").WriteTo(m_dir.Path() / "image", true);
    }

    fs::path Home() const { return m_dir.Path() / "home"; }
    fs::path Temp() const { return m_dir.Path() / "tmp"; }

    // No settings file of the user's, the container folder where the test can see it.
    std::vector<std::string> Environment(std::vector<std::string> more = {}) const {
        std::vector<std::string> env = {"HOME=" + Home().string(),
                                        "XDG_CONFIG_HOME=" + (Home() / ".config").string(),
                                        "XDG_RUNTIME_DIR=" + Temp().string(),
                                        "TMPDIR=" + Temp().string(),
                                        "QX_TEST_USB_IDS=",
                                        "QX_DEBUG="};
        env.insert(env.end(), more.begin(), more.end());
        return env;
    }

    std::vector<std::string> Cli(std::vector<std::string> more) const {
        std::vector<std::string> args = {
            QX_BIN_DIR "/qx-recovery",        "--cli", "--time-scale", kScale, "--image-folder",
            (m_dir.Path() / "image").string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    std::vector<std::string> SimArgs(std::vector<std::string> more) const {
        std::vector<std::string> args = {"--no-discovery", "--time-scale", kScale};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The container's private folder.
    bool ContainerLeft() const {
        for (const auto& entry : fs::directory_iterator(Temp())) {
            if (entry.path().filename().string().rfind("qx-recovery-", 0) == 0)
                return true;
        }
        return false;
    }

    TempDir m_dir;
    SimProcess m_sim;
};

TEST_F(RecoveryCliTest, RecoversTheGatewayFoundByDiscovery) {
    // The gateway on a loopback address of its own; the request goes there instead of a real
    // broadcast.
    ASSERT_TRUE(m_sim.Start(
        m_dir.Path(),
        {"--time-scale", kScale, "--discovery-bind", "127.0.0.2", "--discovery-port", "0"},
        "127.0.0.2"));
    const ProgramRun run =
        RunProgram(Cli({"--control-port", std::to_string(m_sim.Port()), "--discovery-port",
                        std::to_string(m_sim.DiscoveryPort()), "--broadcast-address", "127.0.0.2",
                        "--local-address", "127.0.0.1"}),
                   m_dir.Path(), Environment(), kLimitS);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Gateway found at 127.0.0.2"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Reboot.                                  Complete"), std::string::npos);
    EXPECT_NE(run.out.find("Status: Critical Recovery was successfull. Please click Finish"),
              std::string::npos);
    EXPECT_TRUE(run.err.empty()) << run.err;
    EXPECT_FALSE(ContainerLeft());
    m_sim.Stop();
    const auto lines = m_sim.ClientLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "REBOOT");
}

TEST_F(RecoveryCliTest, FailuresEndWithTheirStatusAndText) {
    const struct {
        const char* name;
        std::vector<std::string> sim_args;  // empty with no_sim: nothing listens
        bool no_sim;
        std::vector<std::string> remove;
        std::vector<std::string> env;
        std::vector<std::string> cli_args;
        int status;
        std::string text;
    } cases[] = {
        {"no bin",
         {},
         false,
         {"rec.bin"},
         {},
         {},
         9,
         "No image file found under image directory. Please check your files then try again.\n"
         "  folder: "},
        {"credential refused",
         {"--credential", "other"},
         false,
         {},
         {},
         {},
         6,
         "Authentication failure ! Critical recovery failed !"},
        {"nothing listening",
         {},
         true,
         {},
         {},
         {},
         6,
         "Communication failure ! Critical recovery failed !"},
        // Without the pre-upload, whose refused data connection would fail stage 0 earlier.
        {"data connection refused",
         {"--fault", "data-refuse"},
         false,
         {},
         {},
         {"--is-windows6", "0"},
         7,
         "Transfer image file to flash. FAILED: Failed to erase flash memory. Critical recovery "
         "failed"},
        {"attached by USB",
         {},
         false,
         {},
         {"QX_TEST_USB_IDS=USB\\VID_3F2B&PID_7C05&REV_0100,"
          "USB\\VID_3F2B&PID_7C05"},
         {},
         4,
         "through an USB cable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.Stop();
        TearDown();
        SetUp();
        for (const auto& name : c.remove)
            fs::remove(m_dir.Path() / "image" / name);
        uint16_t port = 1;  // nothing listens on a privileged port we never bind
        if (!c.no_sim) {
            fs::remove(m_dir.Path() / "sim.ready");
            fs::remove_all(m_dir.Path() / "flash");
            ASSERT_TRUE(m_sim.Start(m_dir.Path(), SimArgs(c.sim_args)));
            port = m_sim.Port();
        }
        std::vector<std::string> args = {"--device", "127.0.0.1", "--control-port",
                                         std::to_string(port)};
        args.insert(args.end(), c.cli_args.begin(), c.cli_args.end());
        const ProgramRun run = RunProgram(Cli(args), m_dir.Path(), Environment(c.env), kLimitS);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
        EXPECT_FALSE(ContainerLeft());
    }
}

// Nobody answers: the limit ends the wait at any pace, also when it has passed before a run
// has even started (at scale 0 every run starts after it).
TEST_F(RecoveryCliTest, DiscoveryWithoutAnAnswerEndsAtItsLimit) {
    for (const char* scale : {"0", "0.0001", "0.001"}) {
        SCOPED_TRACE(scale);
        const uint16_t port = FreeUdpPort("127.0.0.1");
        ASSERT_NE(port, 0);
        const std::vector<std::string> args = {QX_BIN_DIR "/qx-recovery",
                                               "--cli",
                                               "--time-scale",
                                               scale,
                                               "--image-folder",
                                               (m_dir.Path() / "image").string(),
                                               "--discovery-port",
                                               std::to_string(port),
                                               "--broadcast-address",
                                               "127.0.0.9",
                                               "--local-address",
                                               "127.0.0.1"};
        const ProgramRun run = RunProgram(args, m_dir.Path(), Environment(), 20);
        EXPECT_EQ(run.status, 5) << run.out << run.err;
        EXPECT_NE(run.err.find("Failed to detect reset event !"), std::string::npos) << run.err;
    }
}

TEST_F(RecoveryCliTest, SignalsStopTheRunCleanly) {
    const struct {
        const char* name;
        int signal;
        const char* moment;
    } cases[] = {
        {"SIGINT during an upload", SIGINT, "[4] Erase flash segment for binary."},
        {"SIGTERM during the reboot wait", SIGTERM, "Status: Rebooting..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.Stop();
        fs::remove(m_dir.Path() / "sim.ready");
        ASSERT_TRUE(m_sim.Start(m_dir.Path(), SimArgs({})));
        // A slower pace than the other cases, so that the moment is followed by waits of
        // hundreds of milliseconds, which the stop must cut short.
        std::vector<std::string> args =
            Cli({"--device", "127.0.0.1", "--control-port", std::to_string(m_sim.Port())});
        args[3] = "0.05";
        const ProgramRun run = RunProgram(args, m_dir.Path(), Environment(), kLimitS,
                                          SignalPlan{c.signal, c.moment, 100, {}});
        EXPECT_EQ(run.status, 130) << run.out << run.err;
        EXPECT_FALSE(ContainerLeft());
        EXPECT_EQ(run.out.find("successfull"), std::string::npos);
    }
}

}  // namespace
