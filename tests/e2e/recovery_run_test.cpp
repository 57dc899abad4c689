// The whole recovery after discovery (board start, login, probes, stages, reboot) in this
// process, with the real link, against qx-gateway-sim on loopback at a small time scale.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "image/container.h"
#include "image/version_probe.h"
#include "link/control.h"
#include "link/link_state.h"
#include "platform/shutdown.h"
#include "platform/socket.h"
#include "platform/time_scale.h"
#include "recovery/login_stage.h"
#include "recovery/recovery_sequence.h"
#include "tests/e2e/recovery_e2e_support.h"
#include "tests/support/recording_view.h"

using namespace qx;
using namespace qx::test;
using namespace std::chrono;

namespace {

// StartSim hands this same value to the simulator, so the waits on both sides shrink together. If
// one side changed alone, a bound here could run out before the other side answers.
constexpr double kScale = 0.01;
const std::string kVersionCurrent = "1.0.2.0.1-x";   // neither old nor asking for defaults
const std::string kVersionOld = "1.0.1.0.1-x";       // OldConfigVersion stays 1
const std::string kVersionDefaults = "1.0.3.0.1-x";  // RestoreDefaults

// Written out in full and compared word for word with the status line in the refused data
// connection case, so a change of wording fails that case.
constexpr const char* kEraseFailed = "Failed to erase flash memory. Critical recovery failed";

// The result counts only when login is 0. After a failed login Run returns before RunRecovery is
// called, and result keeps its initial 0.
struct RunEnd {
    int login = 0;
    int result = 0;
};

// The link, the shutdown flag and the recovery state are shared by the whole process, not owned by
// the fixture. Both SetUp and TearDown therefore reset them, and the table tests call the pair by
// hand so that each case starts as a separate test would.
class RecoveryRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ClearAll();
        ASSERT_FALSE(m_dir.Path().empty());
        // Every case starts from an empty folder (a table runs several in one test).
        for (const auto& entry : fs::directory_iterator(m_dir.Path()))
            fs::remove_all(entry);
        m_view.Reset();
        // Saved before the change of folder below. A second SetUp without a TearDown in between
        // would save the temporary folder here, and the original one would be lost.
        m_oldCwd = fs::current_path();
        fs::current_path(m_dir.Path());
        SetImageFolder((m_dir.Path() / "image").string());
        platform::SetTimeScale(kScale);
    }
    // The simulator is stopped first, while its folder is still there. The scale goes back to 1.0
    // because some cases set their own, and it would otherwise carry over into the next test of
    // this process.
    void TearDown() override {
        m_sim.Stop();
        fs::current_path(m_oldCwd);
        ClearAll();
        platform::SetTimeScale(1.0);
    }
    // Clearing the shutdown flag matters most after AStopEndsTheRunPromptly, which leaves a stop
    // request set that the next run would meet at its start.
    static void ClearAll() {
        CloseControl();
        RemoveContainerPath();
        platform::ClearShutdown();
        ClearLinkState();
        ClearRecoveryState();
        ClearVersionFlags();
    }

    // The simulator with its delays at the same scale as ours.
    void StartSim(std::vector<std::string> extra = {}) {
        extra.insert(extra.end(), {"--no-discovery", "--time-scale", std::to_string(kScale)});
        ASSERT_TRUE(m_sim.Start(m_dir.Path(), extra));
        // Read only after the start has succeeded, so that the link connects to the port this
        // simulator instance really uses.
        SetControlPort(m_sim.Port());
    }

    // Goes through the steps in order on the calling thread and blocks until the run ends. The
    // control port must be set before, by StartSim or by SetControlPort. A windows6 of 1 takes the
    // version 6 branch, 0 the other.
    RunEnd Run(int windows6) {
        std::snprintf(DeviceAddress, sizeof DeviceAddress, "127.0.0.1");
        SetWindows6Setting(windows6);
        RunEnd end;
        StartRecoveryBoard(m_view);
        end.login = LoginStage(m_view);
        if (end.login != 0)
            return end;
        PrepareRecovery();
        end.result = RunRecovery(m_view);
        return end;
    }

    fs::path Image() const { return m_dir.Path() / "image"; }
    // The configuration partitions hold the file in its container, not the plain config.xml, so
    // expected contents must pass through here before they are compared.
    std::string Wrap(const std::string& payload) {
        return Wrapped(payload, m_dir.Path() / "scratch");
    }

    // Members are destroyed in reverse order, so the simulator goes before the folder it works in.
    // Keep m_dir first.
    TempDir m_dir;
    fs::path m_oldCwd;
    SimProcess m_sim;
    RecordingView m_view;
};

// Each stage's commands as the boot loader sees them.
std::vector<std::string> Stage(const std::string& media, const std::string& stor) {
    // PORT stands without an argument because the lines are compared in that form. Stage("FLSH",
    // "STOR rec.bin mtd1") gives TYPE I, MEDIA FLSH, PORT, STOR rec.bin mtd1.
    return {"TYPE I", "MEDIA " + media, "PORT", stor};
}

// The eight rows are all combinations of windows6, prompt and small images. The old and the
// defaults version each appear once with windows6 1 and once with 0, so both branches meet them.
TEST_F(RecoveryRunTest, EveryBranchWritesExactlyWhatShips) {
    const struct {
        const char* name;
        int windows6;
        bool adam2_prompt;
        bool small_images;
        std::string version;
    } cases[] = {
        {"6, flash, small", 1, false, true, kVersionCurrent},
        {"6, flash, none, defaults", 1, false, false, kVersionDefaults},
        {"6, memory, small", 1, true, true, kVersionCurrent},
        {"6, memory, none, old config", 1, true, false, kVersionOld},
        {"not 6, flash, small, old config", 0, false, true, kVersionOld},
        {"not 6, flash, none", 0, false, false, kVersionCurrent},
        {"not 6 ignores the memory prompt, small", 0, true, true, kVersionDefaults},
        {"not 6 ignores the memory prompt, none", 0, true, false, kVersionCurrent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // gtest has already run SetUp for the first row, so each pass first undoes the previous
        // setup and then makes a new one.
        TearDown();
        SetUp();
        const SampleImages images = SampleImages::Make(40000, c.version);
        images.WriteTo(Image(), c.small_images);
        std::vector<std::string> sim_args;
        if (c.adam2_prompt)
            sim_args = {"--prompt", "Adam2"};
        StartSim(sim_args);
        // Both conditions are needed. With windows6 0 the prompt is not even asked for, so the
        // Adam2 simulator must still get its firmware through flash.
        const bool memory = c.adam2_prompt && c.windows6 == 1;
        // The flash writer runs in the simulator's emulator at its own speed; the wait for its
        // last line scales with us, so give it room (a sanitizer build is many times slower).
        if (memory)
            platform::SetTimeScale(0.1);
        const bool defaults = c.version == kVersionDefaults;
        const bool old = c.version == kVersionOld;

        const RunEnd end = Run(c.windows6);
        ASSERT_EQ(end.login, 0);
        EXPECT_EQ(end.result, kRunCompleted);
        // Stopped before the transcript and the partitions are read, so that nothing is still
        // being written to them.
        m_sim.Stop();

        // The simulator keeps the password out of its transcript.
        std::vector<std::string> expected = {"USER kelp7", "PASS ****"};
        // Builds the expected transcript in the order of the run. For "6, flash, none, defaults"
        // that is 2 login lines, 2 GETENV, four stages of 4 lines, SETENV and REBOOT, 22 lines in
        // all.
        auto add = [&](const std::vector<std::string>& part) {
            expected.insert(expected.end(), part.begin(), part.end());
        };
        // Version 6 writes the mtd3 copy of the configuration before the firmware. The other
        // branch writes it last, after the mtd4 copy.
        if (c.windows6 == 1) {
            add({"GETENV prompt", "GETENV mtd0"});
            add(Stage("FLSH", "STOR config.xml mtd3"));
        }
        // In memory mode the STOR names no partition, yet the firmware must still end up in
        // partition 0, as checked below.
        add(memory ? Stage("SDRM", "STOR fw.img") : Stage("FLSH", "STOR fw.img mtd0"));
        if (c.small_images)
            add(Stage("FLSH", "STOR nsp.sma mtd5"));
        add(Stage("FLSH", "STOR rec.bin mtd1"));
        if (c.small_images)
            add(Stage("FLSH", "STOR ker.sma mtd6"));
        add(Stage("FLSH", "STOR config.xml mtd4"));
        // No TYPE or MEDIA here: this upload follows the mtd4 stage directly and keeps its
        // settings, needing only a new data connection.
        if (c.windows6 == 0)
            add({"PORT", "STOR config.xml mtd3"});
        if (defaults)
            add({"SETENV defaults,1"});
        add({"REBOOT"});
        // Comparing the whole list also catches an extra, a repeated or a swapped command, which a
        // search for single lines would let through.
        EXPECT_EQ(m_sim.ClientLines(), expected);

        if (memory) {
            // On the memory path the partition may be longer than the image, so only its beginning
            // is compared. A partition that is too short still fails, since substr then returns
            // fewer bytes.
            EXPECT_EQ(m_sim.Partition(0).substr(0, images.firmware.size()), images.firmware);
        } else {
            EXPECT_EQ(m_sim.Partition(0), images.firmware);
        }
        EXPECT_EQ(m_sim.Partition(1), images.record);
        EXPECT_EQ(m_sim.Partition(3), Wrap(images.config));
        // With an old configuration the STOR to mtd4 is sent all the same, but what arrives is
        // 1024 bytes of 0xFF in place of the wrapped file.
        EXPECT_EQ(m_sim.Partition(4), old ? std::string(1024, '\xFF') : Wrap(images.config));
        EXPECT_EQ(m_sim.Partition(5), c.small_images ? images.nsp : "<missing>");
        EXPECT_EQ(m_sim.Partition(6), c.small_images ? images.ker : "<missing>");
        EXPECT_EQ(m_sim.Partition(2), "<missing>");

        // Every row ends as "Complete", also when the small images are absent and their stages
        // sent nothing.
        EXPECT_EQ(m_view.Column0(), std::vector<std::string>(9, "Complete"));
        for (int row = 0; row < 9; ++row) {
            EXPECT_TRUE(m_view.cells[row][1].bold) << row;
            EXPECT_FALSE(m_view.cells[row][0].progress_shown) << row;
        }
        EXPECT_EQ(m_view.status, kTextSucceeded);
        EXPECT_FALSE(m_view.cancel_shown);
        EXPECT_TRUE(m_view.finish_shown);
        EXPECT_TRUE(m_view.finish_enabled);
        // The container lived only during the run.
        EXPECT_FALSE(fs::exists(ContainerPath));
    }
}

TEST_F(RecoveryRunTest, FailuresEndWhereTheUserSeesThem) {
    // The header still carries a readable version, so the run gets past the version check. The
    // 70000 blanks after it only make the file too large.
    const std::string big_config =
        "<?xml version=\"1.0\"?>\n<config version=\"1.0.2.0.1-x\">\n" + std::string(70000, ' ');
    const struct {
        const char* name;
        int windows6;
        // The fault in "configuration upload fails" names the third 226. With windows6 0 and no
        // small images, fw.img and rec.bin are uploads one and two, so the third is the
        // configuration for mtd4.
        std::vector<std::string> sim_args;
        // Paths are relative to the image folder. The "two img" case puts its second image in a
        // subfolder, which shows that the search for images goes below the top level.
        std::vector<std::pair<std::string, std::string>> files;  // over the sample folder
        std::vector<std::string> remove;
        int result;
        std::vector<std::pair<int, std::string>> rows;  // row, column-0 text
        const char* status;
        bool rebooted;
    } cases[] = {
        {"no bin",
         1,
         {},
         {},
         {"rec.bin"},
         kRunNoFile,
         {{4, "FAILED"}, {3, "Complete"}},
         kTextNoFile,
         false},
        {"two img",
         0,
         {},
         {{"sub/second.img", "hsqs"}},
         {},
         kRunMultipleFiles,
         {{2, "FAILED"}, {3, "Not Complete"}},
         kTextMultipleFiles,
         false},
        {"STOR answered with an error",
         0,
         {"--fault", "code@STOR=553"},
         {},
         {},
         kRunUploadFailed,
         {{2, "FAILED"}, {3, "FAILED"}, {4, "Not Complete"}},
         kTextErasing,
         false},
        {"data connection refused",
         0,
         {"--fault", "data-refuse"},
         {},
         {},
         kRunUploadFailed,
         {{2, "Complete"}, {3, "FAILED"}},
         kEraseFailed,
         false},
        {"two-byte firmware",
         1,
         {},
         {{"fw.img", "hs"}},
         {},
         kRunUploadFailed,
         {{2, "FAILED"}, {3, "FAILED"}},
         kTextErasing,
         false},
        {"configuration upload fails",
         0,
         {"--fault", "code@226#3=451"},
         {},
         {},
         kRunCompleted,
         {{6, "Complete"}, {7, "Complete."}, {8, "Complete"}},
         kTextSucceeded,
         true},
        {"configuration over the cap, 6",
         1,
         {},
         {{"config.xml", big_config}},
         {},
         kRunCompleted,
         {{7, "Complete."}, {8, "Complete"}},
         kTextSucceeded,
         true},
        {"configuration over the cap, not 6",
         0,
         {},
         {{"config.xml", big_config}},
         {},
         kRunCompleted,
         {{7, "Complete."}, {8, "Complete"}},
         kTextSucceeded,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SampleImages::Make(5000, kVersionCurrent).WriteTo(Image(), false);
        // Written after the sample set, so an entry with the same name, such as config.xml,
        // replaces the sample file.
        for (const auto& [name, content] : c.files)
            WriteWhole(Image() / name, content);
        for (const auto& name : c.remove)
            fs::remove(Image() / name);
        StartSim(c.sim_args);

        const RunEnd end = Run(c.windows6);
        ASSERT_EQ(end.login, 0);
        EXPECT_EQ(end.result, c.result);
        for (const auto& [row, text] : c.rows)
            EXPECT_EQ(m_view.Text(row), text) << row;
        EXPECT_EQ(m_view.status, c.status);
        m_sim.Stop();
        const auto lines = m_sim.ClientLines();
        const bool rebooted = std::find(lines.begin(), lines.end(), "REBOOT") != lines.end();
        EXPECT_EQ(rebooted, c.rebooted);
        if (c.result == kRunCompleted) {
            // A configuration that did not arrive asks for factory defaults before the reboot.
            auto defaults = std::find(lines.begin(), lines.end(), "SETENV defaults,1");
            ASSERT_NE(defaults, lines.end());
            // A missing REBOOT would count as the position past the end and let this comparison
            // pass. The rebooted check above covers that case.
            EXPECT_LT(defaults - lines.begin(),
                      std::find(lines.begin(), lines.end(), "REBOOT") - lines.begin());
            EXPECT_FALSE(m_view.cancel_shown);
        } else {
            EXPECT_TRUE(m_view.cancel_enabled);
            EXPECT_FALSE(m_view.finish_shown);
        }
    }
}

TEST_F(RecoveryRunTest, LoginFailuresShowTheirText) {
    // A port that nothing listens on: bound once by us and closed again.
    const platform::Socket probe = platform::TcpSocket();
    // Port 0 lets the system choose a free port, and LocalAddress then tells which one it was.
    ASSERT_EQ(platform::Bind(probe, platform::MakeAddress(platform::Ipv4("127.0.0.1"), 0)), 1);
    platform::Endpoint bound;
    ASSERT_EQ(platform::LocalAddress(probe, &bound), 1);
    const uint16_t free_port = bound.port;
    platform::CloseSocket(probe);

    const struct {
        const char* name;
        bool sim;
        std::vector<std::string> sim_args;
        const char* status;
    } cases[] = {
        {"nothing listening", false, {}, kTextCommunicationFailure},
        {"credential refused", true, {"--credential", "other"}, kTextAuthenticationFailure},
        {"PASS answered with garbage",
         true,
         {"--fault", "garbage@PASS"},
         kTextAuthenticationFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SampleImages::Make(5000, kVersionCurrent).WriteTo(Image(), false);
        if (c.sim) {
            StartSim(c.sim_args);
        } else {
            SetControlPort(free_port);
        }
        const RunEnd end = Run(1);
        EXPECT_EQ(end.login, -1);
        EXPECT_EQ(m_view.Text(1), "FAILED");
        EXPECT_FALSE(m_view.cells[1][0].progress_shown);
        // Timer 0 is started during the login, so the failure path has to remove it as well as
        // hide the bar of row 1.
        EXPECT_EQ(m_view.timers.count(0), 0u);
        EXPECT_TRUE(m_view.cancel_enabled);
        EXPECT_EQ(m_view.status, c.status);
        EXPECT_EQ(ControlSocket.load(), -1) << "the connection is closed after a failure";
    }
}

// A stop request at a given moment ends the run soon; the sequence changes nothing on the
// board after it (an upload cut short may still mark its own erase row).
TEST_F(RecoveryRunTest, AStopEndsTheRunPromptly) {
    const struct {
        const char* name;
        std::vector<std::string> sim_args;
        double scale;          // until the moment; from then on 1, so that the wait is long
        const char* wait_for;  // a line of the view's call log that marks the moment
        int delay_ms;          // from the moment to the stop
    } cases[] = {
        {"during the login", {"--fault", "silent@PASS"}, 1.0, "timer 0 500", 300},
        {"during an upload's erase", {"--erase-ms", "600000"}, 1.0, "timer 1 400", 1500},
        {"during the reboot wait", {}, kScale, "status Rebooting...", 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        SampleImages::Make(5000, kVersionCurrent).WriteTo(Image(), false);
        StartSim(c.sim_args);
        platform::SetTimeScale(c.scale);
        // Ends the stopper's polling when the run finishes without reaching the moment. Otherwise
        // the join could wait for all 6000 rounds of 10 ms, about a minute.
        std::atomic<bool> done{false};
        std::atomic<size_t> calls_at_stop{0};
        // Run blocks the test's own thread until the run is over, so the stop has to come from a
        // second one that follows the view's call log.
        std::thread stopper([&] {
            for (int i = 0; i < 6000 && !done.load(); ++i) {
                const auto calls = m_view.Calls();
                if (std::find(calls.begin(), calls.end(), c.wait_for) != calls.end()) {
                    // Changed before the sleep, so that delay_ms passes while the run's wait is at
                    // full length. At 0.01 the reboot wait could be over before the stop arrives.
                    platform::SetTimeScale(1.0);
                    std::this_thread::sleep_for(milliseconds(c.delay_ms));
                    // Counted before the request, so a call made between the two lines is treated
                    // as coming after the stop and none escapes the check.
                    calls_at_stop.store(m_view.CallCount());
                    platform::RequestShutdown();
                    return;
                }
                std::this_thread::sleep_for(milliseconds(10));
            }
        });
        const RunEnd end = Run(0);
        done.store(true);
        stopper.join();
        // The stopper requests the shutdown only after it has seen the awaited line, so an unset
        // flag means that line never appeared.
        ASSERT_TRUE(platform::ShutdownRequested()) << "the moment never came";
        EXPECT_TRUE(end.login == -1 || end.result == kRunStopped);
        const auto calls = m_view.Calls();
        for (size_t i = calls_at_stop.load(); i < calls.size(); ++i) {
            for (const char* later : {"show ", "status ", "bold ", "text 3,0", "finish"}) {
                // rfind with position 0 matches only at the start of the text. "status
                // Rebooting..." gives 0 for "status " and fails, while "timer 1 400" gives npos
                // for every prefix and passes.
                EXPECT_NE(calls[i].rfind(later, 0), 0u) << calls[i];
            }
        }
        EXPECT_FALSE(m_view.finish_enabled);
    }
}

}  // namespace
