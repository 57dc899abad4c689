// `qx-recovery --cli` as a user runs it, against qx-gateway-sim on loopback.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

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
    // No Finish to click in a terminal: the console's own success line.
    EXPECT_NE(run.out.find("Status: Critical Recovery was successfull. The gateway is starting "
                           "its new firmware.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("click Finish"), std::string::npos) << run.out;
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

// The firewall advice names the device the run talked to.
TEST_F(RecoveryCliTest, TheAdviceAfterAMissingConnectBackNamesTheDevice) {
    ASSERT_TRUE(m_sim.Start(m_dir.Path(), SimArgs({"--fault", "data-refuse"})));
    const ProgramRun run = RunProgram(Cli({"--device", "127.0.0.1", "--control-port",
                                           std::to_string(m_sim.Port()), "--is-windows6", "0"}),
                                      m_dir.Path(), Environment(), kLimitS);
    EXPECT_EQ(run.status, 7) << run.out << run.err;
    EXPECT_NE(run.err.find("Allow incoming TCP from 127.0.0.1 "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("192.168.0.1"), std::string::npos) << run.err;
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
        {"SIGHUP (the terminal closed) during an upload", SIGHUP,
         "[4] Erase flash segment for binary."},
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

// `qx-recovery --cli | head`: once the reader has gone, the run goes on to its end with its
// writes to stdout failing, instead of dying of SIGPIPE half-way through the flash.
TEST_F(RecoveryCliTest, AReaderThatGoesAwayDoesNotEndTheRun) {
    ASSERT_TRUE(m_sim.Start(m_dir.Path(), SimArgs({})));
    std::vector<std::string> args = {"/bin/bash", "-c",
                                     "set -o pipefail; \"$@\" | head -n 5 >/dev/null", "bash"};
    for (const std::string& a :
         Cli({"--device", "127.0.0.1", "--control-port", std::to_string(m_sim.Port())}))
        args.push_back(a);
    const ProgramRun run = RunProgram(args, m_dir.Path(), Environment(), kLimitS);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_FALSE(ContainerLeft());
    m_sim.Stop();
    const SampleImages images = SampleImages::Make(20000, "1.0.2.0.1-x");
    EXPECT_TRUE(m_sim.Partition(0) == images.firmware) << "mtd0 not written whole";
    EXPECT_TRUE(m_sim.Partition(1) == images.record) << "mtd1 not written whole";
    const auto lines = m_sim.ClientLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "REBOOT");
}

// Settings, a credential file or a lock that cannot be used as given end the start with a
// sentence and their status before the gateway hears anything (a refused credential used to
// end as "Authentication failure" with nothing sent).
TEST_F(RecoveryCliTest, UnusableSettingsOrLocksStopTheStartBeforeAnythingIsSent) {
    const fs::path settings = Home() / ".config" / "qx-recovery" / "qx-recovery.ini";
    const fs::path lock = Home() / ".cache" / "qx-recovery" / "qx-recovery.lock";
    const struct {
        const char* name;
        std::string settings_text;  // empty: no settings file
        std::string credential;     // empty: no --credential-file
        int status;
        const char* text;
    } cases[] = {
        {"unquoted comma", "[General]\nBootCredential=kelp7,x\n", "", 2, "comma"},
        {"empty credential", "[General]\nBootCredential=\n", "", 2, "is empty"},
        {"credential too long", "[General]\nBootCredential=" + std::string(1017, 'k') + "\n", "", 2,
         "longer than 1016"},
        {"IsWindows6 not a number", "[General]\nIsWindows6=yes\n", "", 2, "IsWindows6"},
        {"carriage return in the credential file", "", "kel\rp7\n", 2, "line break"},
        {"settings file is a FIFO", "", "", 2, "is not a regular file"},
        {"lock planted as a link", "", "", 3, "symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.Stop();
        TearDown();
        SetUp();
        fs::remove_all(m_dir.Path() / "flash");
        ASSERT_TRUE(m_sim.Start(m_dir.Path(), SimArgs({})));
        fs::remove(settings);
        fs::remove_all(lock.parent_path());
        fs::create_directories(settings.parent_path());
        if (!c.settings_text.empty())
            WriteWhole(settings, c.settings_text);
        if (std::string(c.name) == "settings file is a FIFO") {
            ASSERT_EQ(mkfifo(settings.c_str(), 0600), 0);
        }
        std::vector<std::string> env;
        if (std::string(c.name) == "lock planted as a link") {
            // No runtime folder: the lock falls back to the cache folder, where a link waits.
            fs::create_directories(lock.parent_path());
            fs::create_symlink(m_dir.Path() / "elsewhere", lock);
            env.push_back("XDG_RUNTIME_DIR=");
        }
        std::vector<std::string> args = {"--device", "127.0.0.1", "--control-port",
                                         std::to_string(m_sim.Port())};
        if (!c.credential.empty()) {
            WriteWhole(m_dir.Path() / "credential", c.credential);
            args.insert(args.end(), {"--credential-file", (m_dir.Path() / "credential").string()});
        }
        const ProgramRun run = RunProgram(Cli(args), m_dir.Path(), Environment(env), kLimitS);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Authentication failure"), std::string::npos) << run.err;
        m_sim.Stop();
        EXPECT_EQ(m_sim.ClientLines(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(m_dir.Path() / "elsewhere"));
    }
}

}  // namespace
