// The wizard itself, offscreen, against qx-gateway-sim: Next pressed by the program, the
// recovery page's login and sequence on their workers, Finish or Cancel pressed once in view,
// and closing in the middle of a run. The page writes its board to QX_BOARD_REPORT as it goes.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "tests/e2e/recovery_e2e_support.h"

using namespace qx::test;

namespace {

constexpr const char* kScale = "0.02";
constexpr int kLimitS = 90;
constexpr int kExitFinished = 0;
constexpr int kExitCancelled = 1;

class RecoveryWizardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        Fresh();
    }
    // A new case: empty folders, the sample image folder with small images.
    void Fresh() {
        m_sim.Stop();
        for (const auto& entry : fs::directory_iterator(m_dir.Path()))
            fs::remove_all(entry);
        // A runtime folder of the test's own: the single-instance lock and the container live
        // there, apart from any other run on this machine.
        fs::create_directories(Temp());
        fs::permissions(Temp(), fs::perms::owner_all);
        fs::create_directories(m_dir.Path() / "home");
        SampleImages::Make(20000, "1.0.2.0.1-x").WriteTo(m_dir.Path() / "image", true);
    }
    fs::path Temp() const { return m_dir.Path() / "tmp"; }
    fs::path Report() const { return m_dir.Path() / "board.txt"; }

    std::vector<std::string> Environment() const {
        const std::string home = (m_dir.Path() / "home").string();
        return {"HOME=" + home,
                "XDG_CONFIG_HOME=" + home + "/.config",
                "XDG_RUNTIME_DIR=" + Temp().string(),
                "TMPDIR=" + Temp().string(),
                "QT_QPA_PLATFORM=offscreen",
                "QX_TEST_USB_IDS=",
                "QX_BOARD_REPORT=" + Report().string()};
    }

    ProgramRun RunWizard(const std::vector<std::string>& more, const char* scale,
                         const SignalPlan& plan = {}, int limit_s = kLimitS) {
        std::vector<std::string> args = {
            QX_BIN_DIR "/qx-recovery",         "--device",     "127.0.0.1", "--control-port",
            std::to_string(m_sim.Port()),      "--time-scale", scale,       "--image-folder",
            (m_dir.Path() / "image").string(), "--auto-next"};
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(args, m_dir.Path(), Environment(), limit_s, plan);
    }

    // The container's private folder (Qt may keep a runtime folder of its own beside it).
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

std::string RowLine(int row, const char* state) {
    char line[32];
    std::snprintf(line, sizeof line, "[%d] %-13s ", row, state);
    return line;
}

TEST_F(RecoveryWizardTest, RunsToFinishOrCancel) {
    const struct {
        const char* name;
        std::vector<std::string> sim_args;
        std::vector<std::string> app_args;
        std::vector<std::string> remove;
        int status;
        std::vector<std::pair<int, const char*>> rows;
        std::string text;
        std::string results;
    } cases[] = {
        {"version 6 branch",
         {},
         {"--is-windows6", "1"},
         {},
         kExitFinished,
         {{0, "Complete"}, {1, "Complete"}, {3, "Complete"}, {7, "Complete"}, {8, "Complete"}},
         "Critical Recovery was successfull. Please click Finish",
         "login: 0\nrun: 1\n"},
        {"other branch, memory prompt ignored",
         {"--prompt", "Adam2"},
         {"--is-windows6", "0"},
         {},
         kExitFinished,
         {{2, "Complete"}, {6, "Complete"}, {8, "Complete"}},
         "Critical Recovery was successfull. Please click Finish",
         "login: 0\nrun: 1\n"},
        {"memory path",
         {"--prompt", "Adam2"},
         {"--is-windows6", "1"},
         {},
         kExitFinished,
         {{2, "Complete"}, {3, "Complete"}, {8, "Complete"}},
         "Critical Recovery was successfull. Please click Finish",
         "login: 0\nrun: 1\n"},
        {"login refused",
         {"--credential", "other"},
         {},
         {},
         kExitCancelled,
         {{1, "FAILED"}, {2, "Not Complete"}},
         "Authentication failure ! Critical recovery failed !",
         "login: -1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        for (const auto& name : c.remove)
            fs::remove(m_dir.Path() / "image" / name);
        std::vector<std::string> sim_args = {"--no-discovery", "--time-scale", kScale};
        sim_args.insert(sim_args.end(), c.sim_args.begin(), c.sim_args.end());
        ASSERT_TRUE(m_sim.Start(m_dir.Path(), sim_args));
        std::vector<std::string> app_args = {"--auto-finish"};
        app_args.insert(app_args.end(), c.app_args.begin(), c.app_args.end());
        const ProgramRun run = RunWizard(app_args, kScale);
        EXPECT_EQ(run.status, c.status) << run.err;
        const std::string report = ReadWhole(Report());
        for (const auto& [row, state] : c.rows) {
            EXPECT_NE(report.find(RowLine(row, state)), std::string::npos) << row << "\n" << report;
        }
        EXPECT_NE(report.find("status: " + c.text + "\n"), std::string::npos) << report;
        EXPECT_NE(report.find(c.results), std::string::npos) << report;
        EXPECT_FALSE(ContainerLeft());
    }
}

// Closing the wizard at any moment ends the program promptly and cleanly: no crash, no hang,
// the page's workers joined (its report is written as it goes), no container left behind.
TEST_F(RecoveryWizardTest, ClosingAtAnyMomentEndsCleanly) {
    const struct {
        const char* name;
        std::vector<std::string> sim_args;
        const char* moment;  // a line of the gateway's transcript
        int signal;
        int delay_ms;
        const char* not_reached;  // a line the run must not have got to
    } cases[] = {
        {"during the login", {"--fault", "silent@PASS"}, "> PASS", SIGTERM, 1200, "> GETENV"},
        {"during an upload",
         {"--erase-ms", "600000"},
         "> STOR fw.img mtd0",
         SIGINT,
         150,
         "> STOR rec"},
        {"during the reboot wait", {}, "> REBOOT", SIGTERM, 150, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        std::vector<std::string> sim_args = {"--no-discovery", "--time-scale", kScale};
        sim_args.insert(sim_args.end(), c.sim_args.begin(), c.sim_args.end());
        ASSERT_TRUE(m_sim.Start(m_dir.Path(), sim_args));
        // A slower pace than the other cases: the moment is followed by a wait of seconds.
        const ProgramRun run = RunWizard(
            {}, "0.05",
            SignalPlan{c.signal, c.moment, c.delay_ms, m_sim.FlashDir() / "transcript.txt"});
        EXPECT_TRUE(run.signal_sent) << "the moment never came";
        EXPECT_EQ(run.status, kExitCancelled) << run.err;
        const std::string report = ReadWhole(Report());
        EXPECT_NE(report.find("status: "), std::string::npos) << report;
        EXPECT_EQ(report.find("successfull"), std::string::npos) << report;
        if (c.delay_ms > 1000) {
            // The page as it starts: row 0 done from the outset, row 1's bar moved by the
            // 500 ms timer, the rest untouched.
            EXPECT_NE(report.find("[0] Complete      Check boot loader. [bold, greyed]\n"),
                      std::string::npos)
                << report;
            EXPECT_EQ(report.find("[1] bar 0 "), std::string::npos) << report;
            EXPECT_NE(report.find("[1] bar "), std::string::npos) << report;
            EXPECT_NE(report.find("[8] Not Complete  Reboot.\n"), std::string::npos) << report;
            EXPECT_NE(report.find("status: Connecting to Vendrolix QX....\n"), std::string::npos);
        }
        EXPECT_FALSE(ContainerLeft());
        m_sim.Stop();
        if (*c.not_reached != '\0') {
            EXPECT_EQ(ReadWhole(m_sim.FlashDir() / "transcript.txt").find(c.not_reached),
                      std::string::npos);
        }
    }
}

// The two probes wait for the boot loader's answers up to the reply bound each (30 s at this
// scale). The window must serve its events meanwhile: a close (SIGTERM reaches the wizard as
// an event) takes effect at once, not after the probes gave up. A window blocked by the probes
// would take both bounds, a minute, to see the close: the run is ended as hung after half of
// that, a hang guard many times what the close takes.
TEST_F(RecoveryWizardTest, TheWindowServesItsEventsWhileTheProbesWait) {
    ASSERT_TRUE(m_sim.Start(m_dir.Path(), {"--no-discovery", "--fault", "silent@GETENV:prompt"}));
    const ProgramRun run = RunWizard(
        {"--is-windows6", "1"}, "1",
        SignalPlan{SIGTERM, "> GETENV prompt", 300, m_sim.FlashDir() / "transcript.txt"}, 30);
    EXPECT_TRUE(run.signal_sent) << "the probe never went out";
    EXPECT_EQ(run.status, kExitCancelled) << "hung, or " << run.err;
    m_sim.Stop();
    EXPECT_EQ(ReadWhole(m_sim.FlashDir() / "transcript.txt").find("> STOR"), std::string::npos);
    EXPECT_FALSE(ContainerLeft());
}

}  // namespace
