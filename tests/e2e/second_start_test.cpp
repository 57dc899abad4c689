// qx-recovery as a program, offscreen: a second start raises the running wizard or, where none
// answers, says so in a message box; a display that cannot be reached ends with status 4 and a
// clear text instead of Qt's abort.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/recovery_e2e_support.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using test::ReadWhole;
using test::RunProgram;
using test::TempDir;

const std::string kProgram = std::string(QX_BIN_DIR) + "/qx-recovery";

// What ties the starts of a test together is the runtime folder: they all get the same one from
// Env(), and the lock file and the raise socket lie in it.
class SecondStartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.Path().empty());
        fs::create_directories(Runtime());
        // A runtime directory has to be private to its owner, whatever the umask made of it.
        fs::permissions(Runtime(), fs::perms::owner_all);
    }
    fs::path Runtime() const { return m_dir.Path() / "runtime"; }
    // The program is told through QX_TEST_MESSAGE_LOG to record its message boxes here. The tests
    // take the absence of this file to mean that no box was shown.
    fs::path MessageLog() const { return m_dir.Path() / "messages.txt"; }
    std::vector<std::string> Env() const {
        return {"QT_QPA_PLATFORM=offscreen",
                "XDG_RUNTIME_DIR=" + Runtime().string(),
                "XDG_CONFIG_HOME=" + (m_dir.Path() / "config").string(),
                "QX_TEST_USB_IDS=",
                "QX_TEST_MESSAGE_LOG=" + MessageLog().string(),
                "LSAN_OPTIONS=suppressions=" QX_SOURCE_DIR "/tests/e2e/wizard_lsan.supp"};
    }
    // Gives each started program a working directory of its own, so that output and screenshots of
    // two starts do not mix.
    fs::path Scratch(const std::string& name) const {
        const fs::path path = m_dir.Path() / name;
        fs::create_directories(path);
        return path;
    }

    TempDir m_dir;
};

TEST_F(SecondStartTest, RaisesTheRunningWizardAndEndsWithoutAWindowOfItsOwn) {
    const fs::path first_dir = Scratch("first");
    // Returns while the program is still running, unlike RunProgram, because the first wizard must
    // be alive during the second start.
    const pid_t first = test::StartProgram({kProgram, "--screenshot-dir", first_dir.string()},
                                           first_dir, Env(), first_dir / "out", first_dir / "err");
    ASSERT_GT(first, 0);
    bool shown = false;
    // Polls up to 3000 times with 10 ms between, so for at least 30 s. The page's screenshot shows
    // that the first wizard is up; without this wait the second start would race it.
    for (int i = 0; i < 3000 && !shown; ++i) {
        shown = fs::exists(first_dir / "page_133.png");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(shown) << ReadWhole(first_dir / "err");

    const fs::path second_dir = Scratch("second");
    const test::ProgramRun second =
        RunProgram({kProgram, "--screenshot-dir", second_dir.string()}, second_dir, Env(), 60);
    // The first wizard is ended and reaped before the checks. Its exit status is needed below, and
    // the second start has already finished by then.
    kill(first, SIGTERM);
    int status = 0;
    waitpid(first, &status, 0);

    EXPECT_EQ(second.status, 3) << second.err;
    EXPECT_NE(second.err.find("already running; its window was raised"), std::string::npos)
        << second.err;
    // The same file whose appearance marked the first wizard as shown.
    EXPECT_FALSE(fs::exists(second_dir / "page_133.png")) << "the second start showed a page";
    EXPECT_FALSE(fs::exists(MessageLog())) << ReadWhole(MessageLog());
    // WIFEXITED is true just for a normal exit, so a wizard killed outright by SIGTERM would fail
    // here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "the first ended " << status;
    EXPECT_FALSE(fs::exists(Runtime() / "qx-recovery.raise")) << "the raise socket stayed";
}

TEST_F(SecondStartTest, WhereNoWizardAnswersAMessageBoxSaysOneIsRunning) {
    // The lock is held (as by a console run) but nothing listens for a raise.
    const int lock = open((Runtime() / "qx-recovery.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    // An flock lock belongs to this open file, so it also conflicts with a separate open of the
    // same path by the program. LOCK_NB makes a lock already taken fail at once instead of hanging
    // the test.
    ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

    const test::ProgramRun wizard = RunProgram({kProgram}, Scratch("wizard"), Env(), 60);
    EXPECT_EQ(wizard.status, 3) << wizard.err;
    const std::string messages = ReadWhole(MessageLog());
    EXPECT_NE(messages.find("is already running"), std::string::npos) << messages;
    EXPECT_NE(messages.find("title: Vendrolix QX Critical Recovery Utility"), std::string::npos);

    // A console start says it on stderr only.
    fs::remove(MessageLog());
    const test::ProgramRun console = RunProgram({kProgram, "--cli"}, Scratch("cli"), Env(), 60);
    EXPECT_EQ(console.status, 3);
    EXPECT_NE(console.err.find("another qx-recovery is already running"), std::string::npos);
    // The file from the wizard start was removed before this run, so its absence now says
    // something about the console alone.
    EXPECT_FALSE(fs::exists(MessageLog()));
    // Closing releases the lock, which had to last through both starts.
    close(lock);
}

// An X display number with no server behind it.
std::string UnusedXDisplay() {
    for (int n = 87; n < 200; ++n) {
        // Either the socket or the lock file is enough to treat a number as taken. If all from 87
        // to 199 are, the last one is returned regardless.
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            return ":" + std::to_string(n);
        }
    }
    return ":199";
}

struct DisplayCase {
    const char* name;
    std::vector<std::string> env;
};
// googletest finds this by its name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const DisplayCase& c, std::ostream* out) {
    *out << c.name;
}

class UnreachableDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(UnreachableDisplayTest, EndsWithStatusFourAndSaysWhy) {
    TempDir dir;
    fs::create_directories(dir.Path() / "runtime");
    fs::permissions(dir.Path() / "runtime", fs::perms::owner_all);
    // Overrides what the desktop session running the tests would pass on, since a display that can
    // be reached would let the wizard open.
    std::vector<std::string> env = {"QT_QPA_PLATFORM=",
                                    "DISPLAY=",
                                    "WAYLAND_DISPLAY=",
                                    "XDG_SESSION_TYPE=",
                                    "QX_TEST_USB_IDS=",
                                    "XDG_RUNTIME_DIR=" + (dir.Path() / "runtime").string(),
                                    "XDG_CONFIG_HOME=" + (dir.Path() / "config").string()};
    // The case's entries follow the blank ones and are meant to win: DISPLAY is listed first as
    // empty, then for example as ":87".
    env.insert(env.end(), GetParam().env.begin(), GetParam().env.end());
    const test::ProgramRun run = RunProgram({kProgram}, dir.Path(), env, 60);
    // An abort inside Qt would end the process by a signal and not give this status.
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_NE(run.err.find("qx-recovery: cannot open the wizard's window: the display cannot be "
                           "reached"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("--cli"), std::string::npos);
}

// The display number is picked when googletest registers the tests, before the first one runs. The
// case names become part of the test names, so they must be unique and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(
    Displays, UnreachableDisplayTest,
    ::testing::Values(DisplayCase{"XWithoutServer", {"DISPLAY=" + UnusedXDisplay()}},
                      DisplayCase{"WaylandWithoutCompositor",
                                  {"QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=qx-no-compositor"}},
                      DisplayCase{"WaylandSessionFallingBackToNoX",
                                  {"XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=qx-no-compositor"}},
                      DisplayCase{"PlatformPluginMissing", {"QT_QPA_PLATFORM=qx-no-such-plugin"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qx
