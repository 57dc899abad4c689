/*
 * Runs the recovery sequence against a faked boot-loader link and a recording screen, and checks
 * the commands, uploads, row texts and statuses that result. The fakes write into the view's own
 * log, so one list holds the order of commands and screen changes. A test puts files into a
 * temporary image folder, scripts replies and failures in g_fake, and lets Run prepare and carry
 * out the recovery. Much of the state is process-wide, so SetUp and TearDown clear it, and the
 * tables that run the whole sequence call both before each case. The last test covers the choice
 * of the image folder instead.
 */
#include "recovery/recovery_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "image/container.h"
#include "image/version_probe.h"
#include "link/link_state.h"
#include "platform/files.h"
#include "platform/shutdown.h"
#include "platform/time_scale.h"
#include "recovery/image_plan.h"
#include "recovery/stage_table.h"
#include "tests/support/recording_view.h"
#include "tests/unit/image_temp_dir.h"

namespace fs = std::filesystem;
using namespace qx;
using qx::test::RecordingView;

namespace {

// A boot-loader link that records what the run asks of it, in the view's call log so that
// commands and screen changes can be compared in one order.
struct FakeLink {
    // Not owned, and dereferenced by Note without a check, so it has to be set before any fake is
    // called. SetUp points it at the fixture's view; a test may point it at a view of its own.
    RecordingView* view = nullptr;
    std::string root;                 // shown as <root> in the log
    std::string prompt_reply;         // the line GetEnv "prompt" captures; empty: none
    std::vector<int> upload_results;  // per upload call, in order; missing ones succeed
    // Index of the next entry of upload_results. All three upload fakes share it, so the
    // pre-upload of the version 6 branch takes an entry too. An upload that stops the run is not
    // counted.
    size_t uploads = 0;
    bool stop_in_upload = false;  // the next upload requests shutdown and fails
    // The reboot command itself still reports success; the shutdown is already requested when the
    // sequence begins to wait for the reboot.
    bool stop_at_reboot = false;
};
// The fakes are free functions without a context argument, so what they work on has to be global.
// SetUp replaces the whole object, which means a test must script it after SetUp, not before.
FakeLink g_fake;

// Passes the bare event on; in the log it appears with "> " in front, which is how Commands tells
// it from a screen change.
void Note(const std::string& event) {
    g_fake.view->Note(event);
}

// The local path below the root in '/' form, as the expectations write it; a path that mixes
// in the other separator where the system's is the backslash is marked, so that it never
// matches.
std::string Shown(const char* path) {
    // A path that does not start with the root is returned unchanged, so it shows up in full in a
    // failed comparison.
    std::string p = path;
    if (!g_fake.root.empty() && p.rfind(g_fake.root, 0) == 0) {
        std::string below = p.substr(g_fake.root.size());
        if (platform::kPathSeparator != '/') {
            // The mix has to be looked for before the replacement below, which would hide it. With
            // a backslash as the system's separator, "\sub/fw.img" below the root ends as
            // "<root>(mixed separators)/sub/fw.img", which no expectation contains.
            if (below.find('/') != std::string::npos)
                below = "(mixed separators)" + below;
            std::replace(below.begin(), below.end(), platform::kPathSeparator, '/');
        }
        p = "<root>" + below;
    }
    return p;
}

int FakeSetType(int mode) {
    Note("TYPE " + std::to_string(mode));
    return 1;
}
int FakeSetMedia(int medium) {
    Note("MEDIA " + std::to_string(medium));
    return 1;
}
int FakeGetEnv(const char* name) {
    Note(std::string("GETENV ") + name);
    // Only "prompt" is answered; "mtd0" is logged and leaves the captured line alone. An empty
    // reply also leaves BootPromptLine as it was, so a test that reuses the buffer has to clear
    // it. A reply longer than the buffer is cut to fit, with its terminator.
    if (std::strcmp(name, "prompt") == 0 && !g_fake.prompt_reply.empty()) {
        std::snprintf(BootPromptLine, sizeof BootPromptLine, "%s", g_fake.prompt_reply.c_str());
    }
    return 1;
}
int FakeSetEnv(const char* name, const char* value) {
    Note(std::string("SETENV ") + name + "," + value);
    return 1;
}
int FakeReboot() {
    Note("REBOOT");
    if (g_fake.stop_at_reboot)
        platform::RequestShutdown();
    return 1;
}
// Shared body of the upload fakes. It logs first and decides the result afterwards, so a failing
// or stopping upload is in the log as well. The kind is read from CurrentKind at the moment of the
// call, not passed in: the record image gives "FLASH kind 2 1 <root>/rec.bin rec.bin 1 0".
int Upload(const char* what, int mode, const char* local, const char* remote, int read_mode,
           int second_pass) {
    Note(std::string(what) + " kind " + std::to_string(CurrentKind.load()) + " " +
         std::to_string(mode) + " " + Shown(local) + " " + remote + " " +
         std::to_string(read_mode) + " " + std::to_string(second_pass));
    // Leaves before the counter moves, so the requested stop, not a scripted result, ends the run.
    if (g_fake.stop_in_upload) {
        platform::RequestShutdown();
        return 0;
    }
    const size_t n = g_fake.uploads++;
    // Calls beyond the scripted list succeed. With {1, 1, 0} the third upload fails and a fourth
    // would succeed again.
    return n < g_fake.upload_results.size() ? g_fake.upload_results[n] : 1;
}
// Logged as the expectations write an upload: mode 2 for a configuration, 1 otherwise; then
// the read mode, always 1, and the pass.
int FakeFlash(UploadEvents&, const FlashTarget& t, const char* l, const char* r) {
    return Upload("FLASH", t.configuration ? 2 : 1, l, r, 1, t.second_pass);
}
int FakePre(UploadEvents&, const FlashTarget& t, const char* l, const char* r) {
    return Upload("PRE", t.configuration ? 2 : 1, l, r, 1, t.second_pass);
}
// A memory upload has no FlashTarget, so the mode and the pass in its log line are fixed at 1 and
// 0.
int FakeMemory(UploadEvents&, const char* l, const char* r) {
    return Upload("MEMORY", 1, l, r, 1, 0);
}

// Filled by position, so the order must follow the members of RecoveryLink. FakeFlash and FakePre
// have the same signature, as do FakeSetType and FakeSetMedia; swapping such a pair would still
// compile and only show in the logged words.
const RecoveryLink kFakeLink{&FakeSetType, &FakeSetMedia, &FakeGetEnv, &FakeSetEnv,
                             &FakeReboot,  &FakeFlash,    &FakePre,    &FakeMemory};

// The commands and uploads of a call log, without the screen changes.
std::vector<std::string> Commands(const std::vector<std::string>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
        // rfind with position 0 tests the prefix only; a "> " later in a status text does not make
        // the entry a command.
        if (c.rfind("> ", 0) == 0)
            out.push_back(c.substr(2));
    }
    return out;
}

// Compares whole entries and gives the first match, or -1 for none. The result is signed so that
// positions can be compared with each other and with 0.
ptrdiff_t IndexOf(const std::vector<std::string>& calls, const std::string& call) {
    auto it = std::find(calls.begin(), calls.end(), call);
    return it == calls.end() ? -1 : it - calls.begin();
}

// Gives a test its own image folder, a cleared process state and a link that counts as open. The
// table tests reuse one fixture object for many runs, so SetUp and TearDown must work when called
// repeatedly and in turn; nothing may rely on the members being freshly constructed.
class RecoverySequenceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::ClearShutdown();
        ClearLinkState();
        ClearRecoveryState();
        ClearVersionFlags();
        // Waits such as the one after the reboot command would otherwise take their real length in
        // each run. The scale is process-wide, so TearDown puts 1.0 back.
        platform::SetTimeScale(0.001);
        // The random number keeps apart test processes that run at the same time, and also the
        // repeated SetUp calls within one test, where the test's name stays the same.
        m_dir = fs::temp_directory_path() /
                ("qx-recovery-test-" + std::to_string(std::random_device()()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // create_directory returns false for a folder that already exists, so a leftover folder
        // with old files fails the test instead of mixing into it.
        ASSERT_TRUE(fs::create_directory(m_dir));
        m_oldCwd = fs::current_path();
        fs::current_path(m_dir);
        fs::create_directory(m_dir / "image");
        SetImageFolder((m_dir / "image").string());
        // Needed because the same view serves all cases of a table; without it, rows, statuses and
        // calls of the previous run would be compared again.
        m_view.Reset();
        g_fake = FakeLink{};
        g_fake.view = &m_view;
        g_fake.root = (m_dir / "image").string();
        // Stands in for the login that a real run has behind it. It must come after
        // ClearLinkState, which resets the link's state.
        LinkOpen.store(1);
    }
    void TearDown() override {
        // A checked plan holds its files open; Windows deletes no open file.
        ForgetImagePlan();
        // The process has to leave the folder before it is removed, since Windows does not delete
        // a process's current directory.
        fs::current_path(m_oldCwd);
        fs::remove_all(m_dir);
        RemoveContainerPath();
        // A test may have requested shutdown through the fakes; left set, it would reach whatever
        // test runs next in this process.
        platform::ClearShutdown();
        platform::SetTimeScale(1.0);
        ClearRecoveryState();
    }

    // Takes a path below the image folder in '/' form and creates missing subfolders. An existing
    // file is replaced, which lets a test write the standard folder first and then swap its
    // configuration. The stream is a temporary, so the file is closed when the statement ends and
    // the run sees its full content.
    void Write(const std::string& relative, const std::string& content) {
        const fs::path p = m_dir / "image" / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // The usual folder: firmware, record image, configuration (version 2: no defaults).
    void WriteStandardFolder(bool small_images) {
        Write("fw.img", "hsqs firmware");
        Write("rec.bin", "\x42\xFA\xED\xFE record");
        Write("config.xml", "<?xml version=\"1.0\"?>\n<config version=\"1.0.2.0.1-x\">\n");
        if (small_images) {
            Write("nsp.sma", "hsqs nsp");
            Write("ker.sma", "hsqs ker");
        }
    }
    // The order matters: PrepareRecovery reads the setting to decide whether to probe the boot
    // loader, and the run then depends on what the preparation stored. Files and g_fake have to be
    // ready before the call. Returns the run's kRun... result.
    int Run(int windows6) {
        SetWindows6Setting(windows6);
        PrepareRecovery(kFakeLink);
        return RunRecovery(m_view, kFakeLink);
    }

    fs::path m_dir;
    fs::path m_oldCwd;
    RecordingView m_view;
};

// "prompt" is six characters long, so index 6 is where the separator normally stands. In "prompt
// Adam2_extra" the first space is cut, the other two are skipped, and the rest starts with
// "Adam2": memory boot. In "promptAdam2" the cut leaves "dam2", which does not match.
TEST(RecoveryPromptRule, Table) {
    const struct {
        const char* line;
        bool memory;
    } cases[] = {
        {"prompt Adam2", true},
        {"prompt   Adam2_extra", true},  // spaces skipped, whatever follows does not matter
        {"prompt=Adam2", true},          // index 6 is cut whatever it holds
        {"prompt\tAdam2", true},         // the tab is the separator, cut like any other
        {"prompt \tAdam2", false},       // only spaces are skipped after it
        {"prompt  \tAdam2", false},
        {"prompt adam2", false},  // letter case as given
        {"prompt ADAM2", false},
        {"prompt Adam", false},
        {"prompt QXBoot", false},
        {"promptAdam2", false},  // the cut at index 6 takes the 'A'
        {"prompt", false},       // no value at all
        {"", false},             // never captured
        {"Prompt Adam2", false},
        {"mtd0 Adam2", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PromptSelectsMemoryBoot(c.line), c.memory) << c.line;
}

// The prompt counts only when the version 6 branch is taken. With setting 0 a start value of 1 is
// overridden, no probe is sent and memory boot is off even though the scripted prompt names Adam2.
// With no setting (-1) the start value decides alone.
TEST_F(RecoverySequenceTest, PrepareProbesOnlyOnTheVersion6Branch) {
    const struct {
        int setting;   // -1: not set here, IsWindows6 keeps what the start put in
        int at_start;  // IsWindows6 before
        const char* prompt;
        std::vector<std::string> commands;
        int windows6;
        int memory;
    } cases[] = {
        {1, 0, "prompt   Adam2", {"GETENV prompt", "GETENV mtd0"}, 1, 1},
        {1, 1, "prompt \tAdam2", {"GETENV prompt", "GETENV mtd0"}, 1, 0},
        {1, 1, "", {"GETENV prompt", "GETENV mtd0"}, 1, 0},
        {0, 1, "prompt Adam2", {}, 0, 0},
        {-1, 0, "prompt Adam2", {}, 0, 0},
        {-1, 1, "prompt Adam2", {"GETENV prompt", "GETENV mtd0"}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting) + " " + std::to_string(c.at_start) + " " + c.prompt);
        // A new view for each case, so the log holds nothing but this preparation. The link has to
        // be pointed at it as well, since it logs through g_fake.view.
        RecordingView view;
        g_fake.view = &view;
        g_fake.prompt_reply = c.prompt;
        // FakeGetEnv writes nothing for an empty reply, so the line of the previous case would
        // still be in the buffer when this one begins.
        std::memset(BootPromptLine, 0, sizeof BootPromptLine);
        UseMemoryBoot.store(1);
        ClearRecoveryState();
        // Stored after ClearRecoveryState, so that clearing cannot undo the start value, and
        // before the optional setting, which is meant to override it.
        IsWindows6.store(c.at_start);
        if (c.setting >= 0)
            SetWindows6Setting(c.setting);
        PrepareRecovery(kFakeLink);
        EXPECT_EQ(IsWindows6.load(), c.windows6);
        EXPECT_EQ(UseMemoryBoot.load(), c.memory);
        EXPECT_EQ(Commands(view.Calls()), c.commands);
        EXPECT_NE(ContainerPath[0], '\0');
        EXPECT_EQ(std::string(ContainerPath).find("vendrolixtmp"), std::string::npos);
        EXPECT_EQ(Commands(view.Calls()).size(), view.Calls().size())
            << "the probes leave the board";
    }
}

// Covers both branches with and without the small images. The version 6 branch pre-uploads the
// configuration before the firmware, logged with pass 1 and still under kind 0, and later sends it
// once. The other branch has no pre-upload and sends the configuration twice, passes 0 and 1,
// under one TYPE and MEDIA pair. Memory boot changes only the firmware stage, which then uses
// MEDIA 1 and the memory upload.
TEST_F(RecoverySequenceTest, StagePlanForEachBranch) {
    const std::string fw = "<root>/fw.img fw.img 1 0";
    const std::string bin = "<root>/rec.bin rec.bin 1 0";
    // Ends in a space because the pass is appended in the table: xml + "0" for the first pass, xml
    // + "1" for the second.
    const std::string xml = "<root>/config.xml config.xml 1 ";
    const std::vector<std::string> pre = {"TYPE 1", "MEDIA 0",
                                          "PRE kind 0 2 <root>/config.xml config.xml 1 1"};
    const std::vector<std::string> small1 = {"TYPE 1", "MEDIA 0",
                                             "FLASH kind 1 1 <root>/nsp.sma nsp.sma 1 0"};
    const std::vector<std::string> small3 = {"TYPE 1", "MEDIA 0",
                                             "FLASH kind 3 1 <root>/ker.sma ker.sma 1 0"};
    // Flattens the groups in the order given, so the table can name the repeated groups while the
    // comparison still covers the complete command list.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (const auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char* name;
        int windows6;
        const char* prompt;
        bool small_images;
        std::vector<std::string> commands;
    } cases[] = {
        {"6, flash, small", 1, "prompt QXBoot", true,
         join({{"GETENV prompt", "GETENV mtd0"},
               pre,
               {"TYPE 1", "MEDIA 0", "FLASH kind 0 1 " + fw},
               small1,
               {"TYPE 1", "MEDIA 0", "FLASH kind 2 1 " + bin},
               small3,
               {"TYPE 1", "MEDIA 0", "FLASH kind 4 2 " + xml + "0", "REBOOT"}})},
        {"6, memory, none", 1, "prompt Adam2", false,
         join({{"GETENV prompt", "GETENV mtd0"},
               pre,
               {"TYPE 1", "MEDIA 1", "MEMORY kind 0 1 " + fw},
               {"TYPE 1", "MEDIA 0", "FLASH kind 2 1 " + bin},
               {"TYPE 1", "MEDIA 0", "FLASH kind 4 2 " + xml + "0", "REBOOT"}})},
        {"6, memory, small", 1, "prompt  Adam2", true,
         join({{"GETENV prompt", "GETENV mtd0"},
               pre,
               {"TYPE 1", "MEDIA 1", "MEMORY kind 0 1 " + fw},
               small1,
               {"TYPE 1", "MEDIA 0", "FLASH kind 2 1 " + bin},
               small3,
               {"TYPE 1", "MEDIA 0", "FLASH kind 4 2 " + xml + "0", "REBOOT"}})},
        {"not 6, small", 0, "prompt Adam2", true,
         join({{"TYPE 1", "MEDIA 0", "FLASH kind 0 1 " + fw},
               small1,
               {"TYPE 1", "MEDIA 0", "FLASH kind 2 1 " + bin},
               small3,
               {"TYPE 1", "MEDIA 0", "FLASH kind 4 2 " + xml + "0", "FLASH kind 4 2 " + xml + "1",
                "REBOOT"}})},
        {"not 6, none", 0, "", false,
         join({{"TYPE 1", "MEDIA 0", "FLASH kind 0 1 " + fw},
               {"TYPE 1", "MEDIA 0", "FLASH kind 2 1 " + bin},
               {"TYPE 1", "MEDIA 0", "FLASH kind 4 2 " + xml + "0", "FLASH kind 4 2 " + xml + "1",
                "REBOOT"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Ends the state left by the fixture or by the previous case before a new one is made. The
        // prompt must be scripted after SetUp, which resets g_fake.
        TearDown();
        SetUp();
        WriteStandardFolder(c.small_images);
        g_fake.prompt_reply = c.prompt;
        EXPECT_EQ(Run(c.windows6), kRunCompleted);
        EXPECT_EQ(Commands(m_view.Calls()), c.commands);
        EXPECT_EQ(RestoreDefaults.load(), 0);
        EXPECT_EQ(m_view.status, kTextSucceeded);
    }
}

// The small images count only as a pair: with nsp.sma there and ker.sma missing, neither kind 1
// nor kind 3 is sent, and the run still completes.
TEST_F(RecoverySequenceTest, OneSmallImageAloneSkipsBothSmallStages) {
    WriteStandardFolder(false);
    Write("nsp.sma", "hsqs nsp");
    EXPECT_EQ(Run(0), kRunCompleted);
    for (const auto& c : Commands(m_view.Calls())) {
        EXPECT_EQ(c.find(".sma"), std::string::npos) << c;
    }
}

TEST_F(RecoverySequenceTest, SuccessfulRunEndsWithFinishAfterTheRebootWait) {
    WriteStandardFolder(true);
    ASSERT_EQ(Run(0), kRunCompleted);
    // The erase rows and the transfer rows' bold text belong to the uploads (faked here);
    // the sequence starts every erase row and settles the transfer rows and rows 6 and 8.
    for (int row : {3, 5, 6, 7, 8})
        EXPECT_EQ(m_view.Text(row), "Complete") << row;
    for (int row : {2, 4, 6, 8})
        EXPECT_TRUE(m_view.cells[row][1].bold) << row;
    for (int row : {3, 5, 7, 8})
        EXPECT_FALSE(m_view.row_enabled[row]) << row;
    EXPECT_TRUE(m_view.row_enabled[6]) << "row 6 is completed by the final steps without greying";
    for (int row : {3, 5, 6, 7, 8})
        EXPECT_FALSE(m_view.cells[row][0].progress_shown) << row;
    EXPECT_EQ(m_view.Text(0), "Not Complete") << "rows 0 and 1 belong to the page's start";
    EXPECT_FALSE(m_view.cancel_shown);
    EXPECT_TRUE(m_view.finish_shown);
    EXPECT_TRUE(m_view.finish_enabled);
    // Timer 7 runs only for the reboot wait; the count shows that it is no longer registered once
    // the run has ended.
    EXPECT_EQ(m_view.timers.count(7), 0u);

    const auto calls = m_view.Calls();
    const auto reboot = IndexOf(calls, "> REBOOT");
    ASSERT_GE(reboot, 0);
    EXPECT_LT(IndexOf(calls, "finish enabled 0"), reboot);
    EXPECT_LT(IndexOf(calls, "timer 7 333"), reboot);
    EXPECT_LT(IndexOf(calls, "status Rebooting..."), reboot);
    EXPECT_GT(IndexOf(calls, "finish enabled 1"), reboot);
    EXPECT_GT(IndexOf(calls, "kill 7"), reboot);
    EXPECT_EQ(m_view.statuses.back(), kTextSucceeded);
    // One erase status per stage, kinds 0 to 4. The run makes six uploads, because the
    // configuration goes out twice on this branch, but its second pass does not announce another
    // erase.
    EXPECT_EQ(std::count(m_view.statuses.begin(), m_view.statuses.end(), kTextErasing), 5);
}

// A stage looks for its file when its turn comes, so earlier stages may already have been
// uploaded. With no *.bin the firmware has gone out and the run fails on row 4. Firmware, record
// image and configuration report on rows 2, 4 and 6.
TEST_F(RecoverySequenceTest, SearchFailuresEndTheRunOnTheStagesEraseRow) {
    const struct {
        const char* name;
        // Relative names with their contents. The overlong name has 250 + 4 = 254 characters as a
        // file name, within the 255 that common file systems allow, and 258 together with its
        // subfolder.
        std::vector<std::pair<std::string, std::string>> files;
        int result;
        int failed_row;
        std::string text;
        std::string detail;  // what the console adds: folder, pattern, names found
    } cases[] = {
        {"no bin",
         {{"fw.img", "hsqs"}, {"config.xml", "<?xml"}},
         kRunNoFile,
         4,
         kTextNoFile,
         "pattern *.bin, found: nothing"},
        {"no img",
         {{"rec.bin", "\x42\xFA\xED\xFE"}, {"config.xml", "<?xml"}},
         kRunNoFile,
         2,
         kTextNoFile,
         ""},
        {"two img, one in a subfolder",
         {{"fw.img", "hsqs"}, {"sub/other.img", "hsqs"}, {"rec.bin", "x"}, {"config.xml", "<?x"}},
         kRunMultipleFiles,
         2,
         kTextMultipleFiles,
         "pattern *.img, found: sub/other.img, fw.img"},
        {"two xml",
         {{"fw.img", "hsqs"}, {"rec.bin", "x"}, {"config.xml", "<?x"}, {"cfg/more.xml", "<?x"}},
         kRunMultipleFiles,
         6,
         kTextMultipleFiles,
         ""},
        {"the only match's name is longer than the boot loader's name buffer",
         {{"fw.img", "hsqs"}, {"rec.bin", "x"}, {"sub/" + std::string(250, 'c') + ".xml", "<?x"}},
         kRunNoFile,
         6,
         kTextNoFile,
         ""},
        {"the only match cannot be named to the boot loader",
         {{"fw.img", "hsqs"}, {"a\\b.bin", "x"}, {"config.xml", "<?x"}},
         kRunNoFile,
         4,
         kTextNoFile,
         ""},
        {"an unnamable match beside a usable one still counts",
         {{"fw.img", "hsqs"}, {"a\\b.bin", "x"}, {"rec.bin", "x"}, {"config.xml", "<?x"}},
         kRunMultipleFiles,
         4,
         kTextMultipleFiles,
         ""},
        // STOR carries a name and a partition as words: the name must be changed by the user.
        {"a name with a space",
         {{"fw (1).img", "hsqs"}, {"rec.bin", "x"}, {"config.xml", "<?x"}},
         kRunNoFile,
         2,
         BadNameText("fw (1).img"),
         "pattern *.img, found: fw (1).img"},
    };
    // Where '\' separates folders (Windows), no file name holds one.
    const bool backslash_in_names = !fs::path("a\\b").has_parent_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool needs_backslash = std::any_of(c.files.begin(), c.files.end(), [](const auto& f) {
            return f.first.find('\\') != std::string::npos;
        });
        // Where the backslash separates folders, "a\b.bin" would become b.bin in a folder a, an
        // ordinary usable match, and the case would test something else.
        if (needs_backslash && !backslash_in_names)
            continue;
        TearDown();
        SetUp();
        for (const auto& [name, content] : c.files)
            Write(name, content);
        // Setting 0 keeps the pre-upload out of the run. It is logged as kind 0 as well and would
        // be mistaken for a firmware upload in the check further down.
        EXPECT_EQ(Run(0), c.result);
        EXPECT_EQ(m_view.Text(c.failed_row), "FAILED");
        EXPECT_EQ(m_view.status, c.text);
        // The found names in the system's own separator.
        std::string detail = c.detail;
        std::replace(detail.begin(), detail.end(), '/', platform::kPathSeparator);
        // A case without a detail still has the folder part checked. For "no bin" the text must
        // contain "folder <root>, pattern *.bin, found: nothing", with the real folder in place of
        // <root>.
        EXPECT_NE(SearchFailureDetail().find("folder " + g_fake.root + ", " + detail),
                  std::string::npos)
            << SearchFailureDetail();
        EXPECT_TRUE(m_view.cancel_enabled);
        const auto commands = Commands(m_view.Calls());
        EXPECT_EQ(IndexOf(commands, "REBOOT"), -1);
        // Nothing is uploaded in the failing stage or after it.
        const int kind_of_row = c.failed_row == 2 ? 0 : c.failed_row == 4 ? 2 : 4;
        for (const auto& cmd : commands) {
            EXPECT_EQ(cmd.find("kind " + std::to_string(kind_of_row)), std::string::npos) << cmd;
        }
    }
}

// On this branch nothing is uploaded ahead of the firmware, so with both small images the index of
// an upload equals its kind for the first four. Kind 4 is left out because a failed configuration
// upload does not end the run.
TEST_F(RecoverySequenceTest, FailedImageUploadEndsWithMinusOne) {
    const struct {
        int failing_upload;  // index among the upload calls of a run with small images
        int kind;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        TearDown();
        SetUp();
        WriteStandardFolder(true);
        // Resets the whole script, then one entry is turned into a failure, so each case has
        // exactly one failing upload.
        g_fake.upload_results.assign(5, 1);
        g_fake.upload_results[c.failing_upload] = 0;
        EXPECT_EQ(Run(0), kRunUploadFailed);
        EXPECT_EQ(CurrentKind.load(), c.kind);
        EXPECT_EQ(m_view.Text(StageOf(c.kind).transfer_row), "FAILED");
        EXPECT_TRUE(m_view.cancel_enabled);
        // The failing upload is the last one: neither a retry nor a later stage may follow. For
        // failing_upload 2 the count is 3.
        EXPECT_EQ(g_fake.uploads, static_cast<size_t>(c.failing_upload + 1));
        EXPECT_EQ(IndexOf(Commands(m_view.Calls()), "REBOOT"), -1);
    }
}

// The results are read in upload order, without small images. {1, 1, 0} outside version 6 is
// firmware, record image and a failing first pass, after which no second pass is sent. In the
// version 6 branch the same position is the record image, because the pre-upload takes the first
// entry; {0, 1, 1, 0} shows that a failed pre-upload does not end the run.
TEST_F(RecoverySequenceTest, FailedConfigurationUploadAsksForDefaultsAndStillReboots) {
    const struct {
        const char* name;
        int windows6;
        std::vector<int> results;  // pre-upload (branch 6), fw, bin, config pass(es)
        size_t config_passes;
    } cases[] = {
        {"not 6, first pass fails", 0, {1, 1, 0}, 1},
        {"not 6, second pass fails", 0, {1, 1, 1, 0}, 2},
        {"6, the one pass fails", 1, {1, 1, 1, 0}, 1},
        {"6, pre-upload fails too", 1, {0, 1, 1, 0}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteStandardFolder(false);
        g_fake.upload_results = c.results;
        EXPECT_EQ(Run(c.windows6), kRunCompleted);
        // The full stop tells this ending from a normal one: row 7 reads "Complete" when the
        // configuration upload succeeded.
        EXPECT_EQ(m_view.Text(7), "Complete.");
        EXPECT_FALSE(m_view.row_enabled[7]);
        EXPECT_EQ(RestoreDefaults.load(), 1);
        const auto commands = Commands(m_view.Calls());
        const auto defaults = IndexOf(commands, "SETENV defaults,1");
        // Must hold before the order is compared, because a missing command gives -1, which is
        // less than any position.
        ASSERT_GE(defaults, 0);
        EXPECT_LT(defaults, IndexOf(commands, "REBOOT"));
        EXPECT_EQ(
            std::count_if(commands.begin(), commands.end(),
                          [](const std::string& s) { return s.rfind("FLASH kind 4", 0) == 0; }),
            static_cast<long>(c.config_passes));
        EXPECT_EQ(m_view.status, kTextSucceeded);
    }
}

// A configuration far larger than any the gateway holds is refused with its own text before
// its container would be built: config.xml before anything is sent, another *.xml at stage 4.
TEST_F(RecoverySequenceTest, AnOversizedConfigurationIsRefusedBeforeItIsCopied) {
    const struct {
        const char* name;
        const char* file;
        long long size;
        int result;
        std::vector<std::string> uploads;  // kinds uploaded, in order
    } cases[] = {
        {"config.xml over the limit",
         "config.xml",
         kMaxConfigurationBytes + 1,
         kRunUploadFailed,
         {}},
        {"another xml over the limit",
         "cfg/other.xml",
         kMaxConfigurationBytes + 1,
         kRunUploadFailed,
         {"kind 0", "kind 2"}},
        {"exactly at the limit",
         "config.xml",
         kMaxConfigurationBytes,
         kRunCompleted,
         {"kind 0", "kind 2", "kind 4", "kind 4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Write("fw.img", "hsqs firmware");
        Write("rec.bin", "\x42\xFA\xED\xFE record");
        Write(c.file, "<?xml version=\"1.0\"?>\n");
        // Grows the file without writing its content; the added bytes read as zeros. The short XML
        // head written before stays at the front.
        fs::resize_file(m_dir / "image" / c.file, static_cast<uintmax_t>(c.size));
        EXPECT_EQ(Run(0), c.result);
        std::vector<std::string> uploads;
        for (const auto& cmd : Commands(m_view.Calls())) {
            // "FLASH " and "kind N" are six characters each, so "FLASH kind 2 1 ..." yields "kind
            // 2". At the limit the configuration appears twice, once for each pass.
            if (cmd.rfind("FLASH ", 0) == 0)
                uploads.push_back(cmd.substr(6, 6));
        }
        EXPECT_EQ(uploads, c.uploads);
        if (c.result == kRunUploadFailed) {
            EXPECT_EQ(m_view.Text(6), "FAILED");
            EXPECT_EQ(m_view.status, kTextConfigTooLarge);
            EXPECT_TRUE(m_view.cancel_enabled);
            EXPECT_EQ(IndexOf(Commands(m_view.Calls()), "REBOOT"), -1);
        }
    }
}

// All uploads succeed here, so the request for defaults comes from the configuration's version
// alone, and row 7 ends with the plain "Complete".
TEST_F(RecoverySequenceTest, VersionThreeConfigurationAsksForDefaults) {
    WriteStandardFolder(false);
    Write("config.xml", "<?xml version=\"1.0\"?>\n<config version=\"A1-4.1.3.0.2-rc\">\n");
    EXPECT_EQ(Run(1), kRunCompleted);
    const auto commands = Commands(m_view.Calls());
    EXPECT_GE(IndexOf(commands, "SETENV defaults,1"), 0);
    EXPECT_EQ(m_view.Text(7), "Complete");
}

// The local path keeps its folders as they are on disk, while the name given to the boot loader is
// relative to the image folder and uses backslashes on every system. A configuration in a
// subfolder follows the same rule.
TEST_F(RecoverySequenceTest, RemoteNamesAreRelativeWithBackslashes) {
    Write("fw.img", "hsqs");
    Write("bins/deeper/rec.bin", "x");
    Write("cfg/config.xml", "<?xml");
    EXPECT_EQ(Run(0), kRunCompleted);
    const auto commands = Commands(m_view.Calls());
    EXPECT_GE(
        IndexOf(commands, "FLASH kind 2 1 <root>/bins/deeper/rec.bin bins\\deeper\\rec.bin 1 0"),
        0);
    EXPECT_GE(IndexOf(commands, "FLASH kind 4 2 <root>/cfg/config.xml cfg\\config.xml 1 0"), 0);
}

// After the image plan's check the run takes what the check found, whatever the folder holds
// by then: the small images as they were, the version that was read, and at each stage the
// file the plan named (the uploads then compare the file itself). Where the system keeps a
// checked file from being changed while it is open (Windows), changing it must fail.
TEST_F(RecoverySequenceTest, UnderAPlanTheRunTakesWhatTheCheckFound) {
    using Arrange = std::error_code (*)(const fs::path& image);
    const struct {
        const char* name;
        const char* version;  // of config.xml at the check
        bool small_images;    // at the check
        // True when the change touches a file that the check holds open. Adding files does not, so
        // that case runs on every system.
        bool changes_kept_file;
        Arrange arrange;  // after the check
        int result;
        std::string status;
        std::vector<std::string> sent;    // uploads and commands that must be there
        std::vector<std::string> absent;  // parts of commands that must not be
    } cases[] = {
        {"nothing changed",
         "1.0.2.0.1-x",
         false,
         false,
         [](const fs::path&) { return std::error_code(); },
         kRunCompleted,
         kTextSucceeded,
         {"FLASH kind 0 1 <root>/fw.img fw.img 1 0", "REBOOT"},
         {"SETENV"}},
        {"the firmware renamed",
         "1.0.2.0.1-x",
         false,
         true,
         [](const fs::path& image) {
             // After the rename fw2.img is the only *.img, so a plain search would accept it. The
             // plan named fw.img, and the run refuses the newcomer by name before any firmware
             // goes out.
             std::error_code error;
             fs::rename(image / "fw.img", image / "fw2.img", error);
             return error;
         },
         kRunNoFile,
         NotPlannedText("fw2.img"),
         {},
         {"kind 0", "REBOOT"}},
        {"the binary renamed",
         "1.0.2.0.1-x",
         false,
         true,
         [](const fs::path& image) {
             std::error_code error;
             fs::rename(image / "rec.bin", image / "new.bin", error);
             return error;
         },
         kRunNoFile,
         NotPlannedText("new.bin"),
         {"FLASH kind 0 1 <root>/fw.img fw.img 1 0"},
         {"kind 2", "REBOOT"}},
        {"small images removed",
         "1.0.2.0.1-x",
         true,
         true,
         [](const fs::path& image) {
             // The second file is removed only if the first removal worked, so the error returned
             // is that of the first failure. The faked uploads only log names, which lets the run
             // send both images although they are gone.
             std::error_code error;
             fs::remove(image / "nsp.sma", error);
             if (!error)
                 fs::remove(image / "ker.sma", error);
             return error;
         },
         kRunCompleted,
         kTextSucceeded,
         {"FLASH kind 1 1 <root>/nsp.sma nsp.sma 1 0", "FLASH kind 3 1 <root>/ker.sma ker.sma 1 0"},
         {}},
        {"small images added",
         "1.0.2.0.1-x",
         false,
         false,
         [](const fs::path& image) {
             std::ofstream(image / "nsp.sma", std::ios::binary) << "hsqs nsp";
             std::ofstream(image / "ker.sma", std::ios::binary) << "hsqs ker";
             return std::error_code();
         },
         kRunCompleted,
         kTextSucceeded,
         {"REBOOT"},
         {".sma"}},
        {"a version that asked for defaults rewritten",
         "A1-4.1.3.0.2-rc",
         false,
         true,
         [](const fs::path& image) {
             std::ofstream out(image / "config.xml", std::ios::binary | std::ios::trunc);
             out << "<?xml version=\"1.0\"?>\n<config version=\"1.0.2.0.1-x\">\n";
             // Closing flushes the buffer, so the stream's state afterwards covers a failed open
             // as well as a failed write. Where the file is locked the open fails and this returns
             // permission_denied.
             out.close();
             return out ? std::error_code() : std::make_error_code(std::errc::permission_denied);
         },
         kRunCompleted,
         kTextSucceeded,
         {"SETENV defaults,1", "REBOOT"},
         {}},
        {"a version rewritten to ask for defaults",
         "1.0.2.0.1-x",
         false,
         true,
         [](const fs::path& image) {
             std::ofstream out(image / "config.xml", std::ios::binary | std::ios::trunc);
             out << "<?xml version=\"1.0\"?>\n<config version=\"A1-4.1.3.0.2-rc\">\n";
             out.close();
             return out ? std::error_code() : std::make_error_code(std::errc::permission_denied);
         },
         kRunCompleted,
         kTextSucceeded,
         {"REBOOT"},
         {"SETENV"}},
    };
    // Where '\' separates folders (Windows), an open image file is shared for reading only.
    const bool kept_files_locked = fs::path("a\\b").has_parent_path();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteStandardFolder(c.small_images);
        Write("config.xml",
              std::string("<?xml version=\"1.0\"?>\n<config version=\"") + c.version + "\">\n");
        // The check has to see the finished folder and come before the change. It leaves its plan
        // in force for the run until ForgetImagePlan in TearDown, which also lets go of the files.
        const ImagePlan plan = CheckImagePlan({g_fake.root, "test", {}}, 0);
        ASSERT_EQ(plan.Status(), kPlanReady) << ProblemsText(plan);
        const std::error_code error = c.arrange(m_dir / "image");
        // Here the refused change is the expected result, and there is no altered folder to run
        // with, so the case ends. Elsewhere the change must succeed, or the run would prove
        // nothing.
        if (kept_files_locked && c.changes_kept_file) {
            EXPECT_TRUE(error) << "a checked file changed while it was kept open";
            continue;
        }
        ASSERT_FALSE(error) << error.message();
        EXPECT_EQ(Run(0), c.result);
        EXPECT_EQ(m_view.status, c.status);
        const auto commands = Commands(m_view.Calls());
        for (const std::string& sent : c.sent)
            EXPECT_GE(IndexOf(commands, sent), 0) << sent;
        for (const std::string& absent : c.absent) {
            for (const std::string& command : commands)
                EXPECT_EQ(command.find(absent), std::string::npos) << command;
        }
        if (c.result == kRunNoFile) {
            // The first entry of absent names the stage that failed, so its place in the list
            // matters: "kind 0" stands for row 2, and "kind 2" for row 4.
            EXPECT_EQ(m_view.Text(c.absent[0] == "kind 0" ? 2 : 4), "FAILED");
        }
    }
}

TEST_F(RecoverySequenceTest, AStopEndsTheRunWithoutTouchingTheViewAgain) {
    const struct {
        const char* name;
        bool in_upload;
        bool at_reboot;
    } cases[] = {{"during an upload", true, false}, {"during the reboot wait", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        WriteStandardFolder(false);
        g_fake.stop_in_upload = c.in_upload;
        g_fake.stop_at_reboot = c.at_reboot;
        EXPECT_EQ(Run(0), kRunStopped);
        const auto calls = m_view.Calls();
        ASSERT_FALSE(calls.empty());
        // Upload and reboot are logged before the fakes request the shutdown, so a last entry that
        // is a command proves that no screen call came after the stop. For the first case it is
        // the firmware's FLASH line, for the second REBOOT.
        EXPECT_EQ(calls.back().rfind("> ", 0), 0u) << "last: " << calls.back();
        EXPECT_FALSE(m_view.finish_enabled);
        EXPECT_NE(m_view.status, kTextSucceeded);
    }
}

}  // namespace

namespace qx {
namespace {

// This user's data folder is looked in after "image" beside the program, in the system's own
// place (%LOCALAPPDATA% on Windows, $XDG_DATA_HOME elsewhere) and in the system's own form of
// path: one separator throughout, as texts show it.
TEST(ImageFolderPlaces, BesideTheProgramThenTheUsersDataFolder) {
    test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The folder's path is taken as UTF-8. Built from plain char, it would be read in the system's
    // code page on Windows, and a name outside ASCII could point elsewhere.
    std::filesystem::path base(std::u8string(dir.path().begin(), dir.path().end()));
    // Turns '/' into the system's separator, so the expected strings built from this path hold
    // only one kind.
    base.make_preferred();
    const std::string native = base.string();
#ifdef _WIN32
    const char* variable = "LOCALAPPDATA";
#else
    const char* variable = "XDG_DATA_HOME";
#endif
    const char* saved = std::getenv(variable);
    // Copied at once, because changing the environment may invalidate the text that getenv points
    // to. The pointer is used later only to tell an unset variable from an empty one.
    const std::string keep = saved != nullptr ? saved : "";
    const std::string data = native + platform::kPathSeparator + "data";
#ifdef _WIN32
    _putenv_s(variable, data.c_str());
#else
    setenv(variable, data.c_str(), 1);
#endif
    // Read while the variable is changed, and the old value is put back before the first
    // assertion, since a failing ASSERT leaves the test at once and would leave the change behind.
    const std::vector<platform::DataFolder> folders = platform::DataFolders();
#ifdef _WIN32
    // On Windows an empty value removes the variable, so one that was not set before is unset
    // again without a separate branch.
    _putenv_s(variable, keep.c_str());
#else
    if (saved != nullptr)
        setenv(variable, keep.c_str(), 1);
    else
        unsetenv(variable);
#endif
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front().folder, data);

    const std::string program =
        native + platform::kPathSeparator + "bin" + platform::kPathSeparator;
    const std::string beside = program + "image";
    const std::string mine =
        data + platform::kPathSeparator + "qx-recovery" + platform::kPathSeparator + "image";
    // The parent folders exist but neither has an "image" folder yet, so the first lookup finds
    // nothing and reports the places it tried, in order.
    std::filesystem::create_directories(base / "bin");
    std::filesystem::create_directories(base / "data" / "qx-recovery");
    const char other = platform::kPathSeparator == '/' ? '\\' : '/';

    ImageFolderChoice none = ResolveImageFolder("", "", program, folders);
    ASSERT_GE(none.looked_in.size(), 2u);
    EXPECT_EQ(none.looked_in[0], beside);
    EXPECT_EQ(none.looked_in[1], mine);
    for (const std::string& place : none.looked_in)
        EXPECT_EQ(place.find(other), std::string::npos) << place;

    // The user's folder is made first and is chosen while it is alone. Once the one beside the
    // program exists too, the choice moves there, which shows the precedence rather than just the
    // presence of either.
    std::filesystem::create_directories(base / "data" / "qx-recovery" / "image");
    EXPECT_EQ(ResolveImageFolder("", "", program, folders).folder, mine);
    std::filesystem::create_directories(base / "bin" / "image");
    EXPECT_EQ(ResolveImageFolder("", "", program, folders).folder, beside);
    // The program's own folder, as the run takes it, ends in the same separator.
    EXPECT_EQ(ProgramFolderWithSeparator().back(), platform::kPathSeparator);
}

}  // namespace
}  // namespace qx
