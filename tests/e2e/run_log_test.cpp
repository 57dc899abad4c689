// The run log of whole runs, console and wizard, against qx-gateway-sim: one private file per
// run holding the version, the options, every boot-loader line in and out with its time, each
// task's result and the end state, and nowhere the credential. The debug channel carries the
// same stamped lines (in the wizard through Qt logging categories).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/recovery_e2e_support.h"

using namespace qx::test;

namespace {

// Handed as --time-scale to both the simulator and the program, so the two run at the same pace.
// It is text because it goes straight onto command lines.
constexpr const char* kScale = "0.02";
constexpr int kLimitS = 90;
// Not the default: a mask that only knew "kelp7" would let it through.
constexpr const char* kSecret = "Zq7-secret";

// SetUp runs once per test, not once per table row, so tests that loop over cases stop the
// simulator and clear its leftovers themselves before each run.
class RunLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty path would turn the folders below into relative ones in the current directory.
        // A fatal failure here also keeps the test body from running.
        ASSERT_FALSE(m_dir.Path().empty());
        fs::create_directories(Temp());
        // Temp() doubles as XDG_RUNTIME_DIR, which the XDG base directory rules want open to its
        // owner alone. create_directories leaves the mode to the umask.
        fs::permissions(Temp(), fs::perms::owner_all);
        fs::create_directories(m_dir.Path() / "home");
        SampleImages::Make(20000, "1.0.2.0.1-x").WriteTo(m_dir.Path() / "image", true);
        // The file ends in a newline, but the simulator is given kSecret without one, and the
        // searches for a leak look for the bare text too.
        WriteWhole(m_dir.Path() / "credential", std::string(kSecret) + "\n");
    }
    fs::path Temp() const { return m_dir.Path() / "tmp"; }
    // SetUp does not create this folder. The program has to make it, which is what lets a test
    // check the mode of the log folder below it.
    fs::path State() const { return m_dir.Path() / "state"; }
    fs::path LogFolder() const { return State() / "qx-recovery"; }
    fs::path Report() const { return m_dir.Path() / "board.txt"; }

    // Reads the simulator's port when called, so m_sim must have been started before.
    ProgramRun Run(bool wizard, const std::vector<std::string>& more,
                   const std::vector<std::string>& env_more) {
        const std::string home = (m_dir.Path() / "home").string();
        // Home, configuration, state and runtime folders all lie inside the temporary directory,
        // so a run neither reads nor changes those of the user. The debug settings are set here
        // too, so that none are inherited from the shell.
        std::vector<std::string> env = {"HOME=" + home,
                                        "XDG_CONFIG_HOME=" + home + "/.config",
                                        "XDG_STATE_HOME=" + State().string(),
                                        "XDG_RUNTIME_DIR=" + Temp().string(),
                                        "TMPDIR=" + Temp().string(),
                                        "QT_QPA_PLATFORM=offscreen",
                                        "QX_TEST_USB_IDS=",
                                        "QX_DEBUG=",
                                        "QT_LOGGING_RULES=",
                                        "QX_BOARD_REPORT=" + Report().string()};
        // Appended after the defaults, so a case's "QX_DEBUG=1" follows the "QX_DEBUG=" above. The
        // debug test depends on the later entry being the one that counts.
        env.insert(env.end(), env_more.begin(), env_more.end());
        std::vector<std::string> args = {QX_BIN_DIR "/qx-recovery",
                                         "--device",
                                         "127.0.0.1",
                                         "--control-port",
                                         std::to_string(m_sim.Port()),
                                         "--time-scale",
                                         kScale,
                                         "--image-folder",
                                         (m_dir.Path() / "image").string(),
                                         "--credential-file",
                                         (m_dir.Path() / "credential").string()};
        if (wizard) {
            // Nobody is there to click, so the wizard has to move through its pages and finish by
            // itself.
            args.insert(args.end(), {"--auto-next", "--auto-finish"});
        } else {
            args.push_back("--cli");
        }
        args.insert(args.end(), more.begin(), more.end());
        return RunProgram(args, m_dir.Path(), env, kLimitS);
    }

    // The one log of the run.
    fs::path OnlyLog() const {
        // Counts whatever lies in the folder, so a second log or a stray helper file fails as
        // well. An ASSERT cannot be used in a function that returns a value, hence the empty path,
        // which callers can check for.
        std::vector<fs::path> logs;
        // directory_iterator throws on a folder that does not exist. With this check a run without
        // a log shows up as a count of 0 instead.
        if (fs::exists(LogFolder())) {
            for (const auto& entry : fs::directory_iterator(LogFolder()))
                logs.push_back(entry.path());
        }
        EXPECT_EQ(logs.size(), 1u);
        return logs.empty() ? fs::path() : logs.front();
    }

    TempDir m_dir;
    // Members are destroyed in reverse order, so the simulator goes before m_dir, the directory it
    // was started in. Keep this order.
    SimProcess m_sim;
};

// A final newline adds no empty element: "a\nb\n" gives two lines, and back() is the last real
// one. Text without the final newline gives the same result, so half a line cannot be noticed
// here.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// lstat does not follow a symbolic link, so a link in place of the log would show its own mode.
// The mask keeps the setuid, setgid and sticky bits, and any of them would break the comparison.
// If lstat fails, the zeroed struct gives mode 0, which matches neither expected value.
mode_t Mode(const fs::path& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(RunLogTest, EachRunLeavesOnePrivateLogOfWhatHappenedWithoutTheCredential) {
    // Each row is a whole run: extra simulator options, extra program options, the expected exit
    // status, and text the log must contain.
    const struct {
        const char* name;
        bool wizard;
        std::vector<std::string> sim_args;
        std::vector<std::string> app_args;
        int status;
        std::vector<std::string> holds;  // in the log, in this order
    } cases[] = {
        {"console, recovered",
         false,
         {},
         {},
         0,
         {"run       qx-recovery " QX_TEST_VERSION ", console", "arguments: --device 127.0.0.1",
          "credential from the file", "plan      Image folder: ", "fw.img -> mtd0 as fw.img",
          "link      < 220 ", "link      > USER ****", "link      > PASS ****", "link      < 230 ",
          "task 1 Check communication with device.: Complete", "link      > STOR fw.img mtd0",
          "task 3 Transfer image file to flash.: Complete", "link      > REBOOT",
          "status: Critical Recovery was successfull. The gateway is starting its new firmware.",
          "recovery run completed", "end state: recovered, exit status 0"}},
        {"console, an upload fails",
         false,
         {"--fault", "data-refuse"},
         {"--is-windows6", "0"},
         7,
         {"qx-recovery " QX_TEST_VERSION ", console", "> PASS ****", "> STOR fw.img mtd0",
          "task 3 Transfer image file to flash.: FAILED",
          "status: Failed to erase flash memory. Critical recovery failed",
          "recovery run failed: an upload failed",
          "failed: Transfer image file to flash. FAILED: Failed to erase flash memory.",
          "end state: failed, exit status 7"}},
        {"wizard, recovered",
         true,
         {},
         {},
         0,
         {"qx-recovery " QX_TEST_VERSION ", wizard", "arguments: --device",
          "plan      Image folder: ", "> USER ****", "< 230 ",
          "task 7 Transfer new configuration to flash.: Complete", "> REBOOT",
          "recovery run completed", "end state: ended with Finish, exit status 0"}},
        {"wizard, the credential refused",
         true,
         {"--credential", "other"},
         {},
         1,
         {"qx-recovery " QX_TEST_VERSION ", wizard", "> USER ****", "> PASS ****", "< 530",
          "task 1 Check communication with device.: FAILED",
          "status: Authentication failure ! Critical recovery failed !",
          "end state: ended with Cancel, exit status 1"}},
    };
    // regex_match has to cover the whole line, so a blank line or an unstamped continuation line
    // fails. The category is padded to a fixed column: "link" is followed by six spaces,
    // "discovery" by one, hence the " +".
    const std::regex stamped(
        R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (link|discovery|plan|network|run) +\S.*)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulator stops before its files are removed. The old state folder has to go because
        // OnlyLog() accepts exactly one file, and the flash contents and sim.ready must not be
        // taken for those of the next simulator. In the first case there is nothing to remove,
        // which is no error for these calls.
        m_sim.Stop();
        fs::remove_all(State());
        fs::remove_all(m_dir.Path() / "flash");
        fs::remove(m_dir.Path() / "sim.ready");
        std::vector<std::string> sim_args = {"--no-discovery", "--time-scale", kScale,
                                             "--credential", kSecret};
        // The row's options come last. The refused case passes a second --credential, "other",
        // after kSecret and relies on it being the one the simulator uses.
        sim_args.insert(sim_args.end(), c.sim_args.begin(), c.sim_args.end());
        ASSERT_TRUE(m_sim.Start(m_dir.Path(), sim_args));
        const ProgramRun run = Run(c.wizard, c.app_args, {});
        EXPECT_EQ(run.status, c.status) << run.out << run.err;

        const fs::path log = OnlyLog();
        // This ends the whole test, so the rows after a run without a log are not tried.
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(Mode(log), 0600u);
        // The state folder was deleted before the run, so the program itself created this one and
        // must have set the mode. A common umask of 022 would otherwise give 0755.
        EXPECT_EQ(Mode(LogFolder()), 0700u);
        const std::string text = ReadWhole(log);
        EXPECT_EQ(text.find(kSecret), std::string::npos) << text;
        const std::vector<std::string> lines = Lines(text);
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines)
            EXPECT_TRUE(std::regex_match(line, stamped)) << line;
        // Each search starts where the last match began, which proves the order. Because it does
        // not start behind that match, two equal neighbours in the list would both match the same
        // place, so the list cannot count repeats. A text that is not found leaves the position
        // alone, and the ones after it are still looked for.
        size_t at = 0;
        for (const std::string& part : c.holds) {
            const size_t found = text.find(part, at);
            EXPECT_NE(found, std::string::npos) << "'" << part << "' after " << at << "\n" << text;
            if (found != std::string::npos)
                at = found;
        }
        // Nothing may be logged after the end state, so finding it somewhere in the text would not
        // be enough.
        EXPECT_NE(lines.back().find("end state: "), std::string::npos) << lines.back();
        // The end names the log: the console's last line, the wizard's "Show log".
        if (c.wizard) {
            // The newline at the end of the searched text makes the path match to its last
            // character.
            EXPECT_NE(ReadWhole(Report()).find("log offered: " + log.string() + "\n"),
                      std::string::npos)
                << ReadWhole(Report());
        } else {
            const std::vector<std::string> out = Lines(run.out);
            ASSERT_FALSE(out.empty());
            EXPECT_EQ(out.back(), "Run log: " + log.string());
            // This wording belongs to the wizard. A console user has no such button, so neither
            // the output nor the log may mention it.
            EXPECT_EQ(run.out.find("click Finish"), std::string::npos) << run.out;
            EXPECT_EQ(text.find("click Finish"), std::string::npos) << text;
        }
        EXPECT_EQ((run.out + run.err).find(kSecret), std::string::npos);
    }
}

// A stop signal in the middle of an erase closes the wizard as Cancel would (exit 1), and its
// log says what ended it.
TEST_F(RunLogTest, AWizardStoppedBySignalSaysSoInItsEndState) {
    // The long erase keeps the upload unfinished while the signal is on its way. With a quick one
    // the run could be over first.
    ASSERT_TRUE(m_sim.Start(m_dir.Path(), {"--no-discovery", "--time-scale", kScale, "--credential",
                                           kSecret, "--erase-ms", "20000"}));
    // The signal goes out once the program's stderr holds the upload command. That line gets there
    // through the debug channel, so QX_DEBUG=1 in the environment below is needed for the trigger.
    SignalPlan plan;
    plan.signal = SIGTERM;
    plan.when_output_has = "> STOR ";
    plan.watch = m_dir.Path() / "program.err";
    const std::string home = (m_dir.Path() / "home").string();
    // Spelled out instead of calling Run(), which takes no signal plan and would add --auto-finish
    // to a wizard run.
    const ProgramRun run =
        RunProgram({QX_BIN_DIR "/qx-recovery", "--device", "127.0.0.1", "--control-port",
                    std::to_string(m_sim.Port()), "--time-scale", kScale, "--image-folder",
                    (m_dir.Path() / "image").string(), "--credential-file",
                    (m_dir.Path() / "credential").string(), "--auto-next"},
                   m_dir.Path(),
                   {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                    "XDG_STATE_HOME=" + State().string(), "XDG_RUNTIME_DIR=" + Temp().string(),
                    "TMPDIR=" + Temp().string(), "QT_QPA_PLATFORM=offscreen",
                    "QX_TEST_USB_IDS=", "QX_DEBUG=1", "QT_LOGGING_RULES="},
                   kLimitS, plan);
    // If the trigger text never came, the exit status says nothing about signals, so the test ends
    // here.
    ASSERT_TRUE(run.signal_sent) << run.err;
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string text = ReadWhole(OnlyLog());
    EXPECT_NE(text.find("stop signal SIGTERM: the wizard closes"), std::string::npos) << text;
    const std::vector<std::string> lines = Lines(text);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("end state: stopped by SIGTERM, exit status 1"), std::string::npos)
        << lines.back();
    // Cancel also exits with 1, so the status cannot tell the two apart. The log has to.
    EXPECT_EQ(text.find("ended with Cancel"), std::string::npos) << text;
}

// --debug writes the log's own lines: the same stamps, the same texts. In the wizard they go
// through the categories qx.link, qx.run, ..., which QT_LOGGING_RULES chooses among.
TEST_F(RunLogTest, TheDebugChannelCarriesTheLogsLines) {
    // The rows cover the console's plain channel and the wizard's categories: all switched on, one
    // switched off by a rule although QX_DEBUG is set, and one switched on by a rule alone.
    const struct {
        const char* name;
        bool wizard;
        std::vector<std::string> env;
        std::string prefix;   // of a debug line on stderr
        std::string absent;   // no stderr line holds this ("": no such check)
        std::string present;  // some stderr line holds this
    } cases[] = {
        {"console", false, {"QX_DEBUG=1"}, "qx: ", "qx.link", "link > USER ****"},
        {"wizard, all categories", true, {"QX_DEBUG=1"}, "qx.", "", "qx.link: "},
        {"wizard, link switched off by the rules",
         true,
         {"QX_DEBUG=1", "QT_LOGGING_RULES=qx.link.debug=false"},
         "qx.",
         "qx.link",
         "qx.run: "},
        {"wizard, only the rules",
         true,
         {"QT_LOGGING_RULES=qx.run.debug=true"},
         "qx.",
         "qx.link",
         "qx.run: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same clean start as in the test above: one log per run, and nothing left from the
        // previous simulator.
        m_sim.Stop();
        fs::remove_all(State());
        fs::remove_all(m_dir.Path() / "flash");
        fs::remove(m_dir.Path() / "sim.ready");
        ASSERT_TRUE(m_sim.Start(
            m_dir.Path(), {"--no-discovery", "--time-scale", kScale, "--credential", kSecret}));
        const ProgramRun run = Run(c.wizard, {}, c.env);
        EXPECT_EQ(run.status, 0) << run.err;
        const fs::path log = OnlyLog();
        ASSERT_FALSE(log.empty());
        const std::string text = ReadWhole(log);
        EXPECT_NE(run.err.find(c.present), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(kSecret), std::string::npos);
        int debug_lines = 0;
        for (const std::string& line : Lines(run.err)) {
            // rfind from position 0 matches at the start of the line or not at all. Other output
            // on stderr is passed over.
            if (line.rfind(c.prefix, 0) != 0)
                continue;
            ++debug_lines;
            if (!c.absent.empty()) {
                EXPECT_EQ(line.find(c.absent), std::string::npos) << line;
            }
            // "qx: STAMP CATEGORY TEXT" or "qx.CATEGORY: STAMP TEXT": the stamp and the text
            // stand in the log as one line.
            const std::regex debug_line(c.wizard ? R"(qx\.(\w+): (\S+ \S+) (.*))"
                                                 : R"(qx: (\S+ \S+) (\w+) (.*))");
            std::smatch m;
            ASSERT_TRUE(std::regex_match(line, m, debug_line)) << line;
            // The two formats hold the same parts in a different order: the wizard's has the
            // category first, the console's the stamp.
            const std::string stamp = c.wizard ? m[2].str() : m[1].str();
            const std::string category = c.wizard ? m[1].str() : m[2].str();
            char head[64];
            // Rebuilds the log's column layout, since debug lines are not padded: "link" becomes
            // "link" and six spaces, five of padding and one separator. A 23-character stamp makes
            // 34 characters in all, well within the buffer, and snprintf would cut a longer one
            // short rather than overrun.
            std::snprintf(head, sizeof head, "%s %-9s ", stamp.c_str(), category.c_str());
            // The added newline requires the log line to end where the debug line does, so a
            // shortened text fails.
            EXPECT_NE(text.find(head + m[3].str() + "\n"), std::string::npos) << line;
        }
        // Without a minimum, a run that printed no debug lines at all would pass the loop
        // unchecked.
        EXPECT_GT(debug_lines, 5) << run.err;
        if (c.wizard) {
            EXPECT_EQ(run.err.find("qx: "), std::string::npos) << "all through the categories";
        }
    }
}

// A full disk under the log: the recovery goes on and ends as it would, the console says once
// that the log cannot be written, and the last line names the log as incomplete. The file ends
// with a whole line.
TEST_F(RunLogTest, AFullDiskUnderTheLogIsReportedOnceAndTheRecoveryGoesOn) {
    // Without root the mount would fail for reasons that have nothing to do with the log, so the
    // test counts as skipped, not failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a small file system";
    fs::create_directories(State());
    ASSERT_EQ(mount("tmpfs", State().c_str(), "tmpfs", 0, "size=16k,mode=0700"), 0)
        << std::strerror(errno);
    // Unmounts on every way out, including a failed ASSERT, and before the fixture's temporary
    // directory is destroyed. MNT_DETACH lets the unmount succeed even if a file there is still
    // open.
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{State()};
    // Written after the mount, as otherwise it would lie hidden beneath it and take no room. With
    // 4 KiB pages the 10 KiB fill three of the four pages in 16k, which leaves 4096 bytes: enough
    // to begin a log, not to finish it.
    WriteWhole(State() / "filler", std::string(10 * 1024, 'f'));
    ASSERT_TRUE(m_sim.Start(m_dir.Path(),
                            {"--no-discovery", "--time-scale", kScale, "--credential", kSecret}));
    const ProgramRun run = Run(false, {}, {});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const fs::path log = OnlyLog();
    ASSERT_FALSE(log.empty());
    const std::string notice =
        "qx-recovery: the run log " + log.string() + " cannot be written (No space left on device)";
    const size_t first = run.err.find(notice);
    EXPECT_NE(first, std::string::npos) << run.err;
    // Searches again from just behind the first hit. If there was none, npos + 1 wraps to 0 and
    // the search simply repeats without a result, so only the check above fails.
    EXPECT_EQ(run.err.find(notice, first + 1), std::string::npos) << "told once\n" << run.err;
    const std::vector<std::string> out = Lines(run.out);
    ASSERT_FALSE(out.empty());
    // The text between the two checked parts names where the gap begins. It differs from run to
    // run, so it is not compared.
    EXPECT_EQ(out.back().rfind("Run log (incomplete: the lines from ", 0), 0u) << out.back();
    EXPECT_NE(out.back().find(" on are missing: No space left on device): " + log.string()),
              std::string::npos)
        << out.back();
    EXPECT_NE(run.out.find("Critical Recovery was successfull"), std::string::npos) << run.out;
    const std::string text = ReadWhole(log);
    ASSERT_FALSE(text.empty());
    // Looked up in the raw text because Lines() would hide a missing final newline.
    EXPECT_EQ(text.back(), '\n') << "no half line at the end";
    EXPECT_EQ(text.find("end state: "), std::string::npos) << "no room for the end either";
}

}  // namespace
