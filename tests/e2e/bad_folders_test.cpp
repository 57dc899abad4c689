// Image folders a user might really have, against the simulated gateway: missing, doubled,
// empty and short files, unknown magic, a configuration over the cap, awkward names, symbolic
// links, and files that cannot be read (a FIFO never opens, so it must count as a file that
// does not open rather than hang the run). A folder that would fail a stage part-way is
// refused by the image plan before anything reaches the gateway, in both front ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/reliability_support.h"

using namespace qx::test;

namespace {

constexpr double kScale = 0.005;

// The console's success line: a terminal has no Finish to click.
constexpr const char* kSucceeded =
    "Critical Recovery was successfull. The gateway is starting its new firmware.";
constexpr const char* kErasing = "Erasing Flash...";
constexpr const char* kNoFile =
    "No image file found under image directory. Please check your files then try again.";
constexpr const char* kMultiple =
    "Multiple image files found under image directory. Please check your files then try again.";
constexpr const char* kImageRow = "Erase flash segment for image.";
constexpr const char* kBinaryRow = "Erase flash segment for binary.";
constexpr const char* kConfigRow = "Erase flash segment for configuration.";

// What a folder holds beyond (or instead of) the sample: the rig's folder and the images as
// they will be sent, which a case may change.
using Arrange = void (*)(RunRig& rig, SentImages& sent);

struct FolderCase {
    const char* name;
    int windows6;
    Arrange arrange;
    int exit;
    const char* board;  // column 0 of rows 0..8 (see StateLetter)
    const char* status;
    std::string failure;            // after "qx-recovery: " on stderr; "" on success
    const char* written;            // partitions holding exactly what was sent
    bool defaults;                  // SETENV defaults,1 before the reboot
    std::vector<std::string> stor;  // STOR lines that must have been sent
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

void Remove(RunRig& rig, const char* name) {
    fs::remove(rig.Image() / name);
}

void Fifo(RunRig& rig, const char* name) {
    fs::remove(rig.Image() / name);
    ASSERT_EQ(mkfifo((rig.Image() / name).c_str(), 0600), 0);
}

const std::string kBigConfig = "<?xml version=\"1.0\"?>\n<config version=\"1.0.2.0.1-x\">\n" +
                               std::string(70000, ' ') + "\n</config>\n";

// Folders the image plan refuses: nothing at all reaches the gateway.
struct RefusedCase {
    const char* name;
    int windows6;
    Arrange arrange;
    int exit;                        // the console's status; 0: the plan holds, the run goes on
    std::vector<std::string> texts;  // what the problem names
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kNone = "No image file found under image directory";
const std::string kTwo = "Multiple image files found under image directory";

const RefusedCase kRefused[] = {
    {"no firmware image",
     1,
     [](RunRig& r, SentImages&) { Remove(r, "fw.img"); },
     9,
     {kNone, "pattern: *.img\n  found: nothing"}},
    {"no binary",
     0,
     [](RunRig& r, SentImages&) { Remove(r, "rec.bin"); },
     9,
     {kNone, "pattern: *.bin"}},
    {"no configuration",
     1,
     [](RunRig& r, SentImages&) { Remove(r, "config.xml"); },
     9,
     {kNone, "pattern: *.xml"}},
    {"second firmware image in a sub-folder",
     0,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "sub" / "second.img", "hsqs1234"); },
     8,
     {kTwo, "found: sub/second.img, fw.img"}},
    {"two binaries side by side",
     1,
     [](RunRig& r, SentImages& s) { WriteWhole(r.Image() / "a.bin", s.images.record); },
     8,
     {kTwo, "found: a.bin, rec.bin"}},
    {"a stray xml beside config.xml",
     0,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "release-notes.xml", "<?xml?>"); },
     8,
     {kTwo, "found: config.xml, release-notes.xml"}},
    {"empty firmware",
     1,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "fw.img", ""); },
     9,
     {"fw.img cannot be used: it holds fewer than four bytes"}},
    {"two-byte binary",
     1,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "rec.bin", "\x42\xFA"); },
     9,
     {"rec.bin cannot be used: it holds fewer than four bytes"}},
    {"firmware of unknown magic",
     0,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "fw.img", "<!DOCTYPE html>"); },
     9,
     {"fw.img cannot be used: its first four bytes"}},
    {"binary of unknown magic",
     0,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "rec.bin", "\x42\xFA\xED\xFF.."); },
     9,
     {"rec.bin cannot be used: its first four bytes"}},
    {"firmware too large for the memory boot image",
     1,
     [](RunRig& r, SentImages&) {
         WriteWhole(r.Image() / "fw.img", "hsqs" + std::string(3342336, 'f'));
     },
     9,
     {"more than the memory boot image can carry"}},
    // The memory path's data area holds exactly 3,342,336 bytes.
    {"firmware that just fills the memory boot image",
     1,
     [](RunRig& r, SentImages& s) {
         s.images.firmware = "hsqs" + std::string(3342336 - 4, 'f');
         WriteWhole(r.Image() / "fw.img", s.images.firmware);
     },
     0,
     {}},
    {"firmware one byte over the memory boot image",
     1,
     [](RunRig& r, SentImages&) {
         WriteWhole(r.Image() / "fw.img", "hsqs" + std::string(3342337 - 4, 'f'));
     },
     9,
     {"3342337 bytes, more than the memory boot image can carry"}},
    // Two problems: the status is that of the first in stage order.
    {"two firmware images, then no binary",
     1,
     [](RunRig& r, SentImages&) {
         WriteWhole(r.Image() / "sub" / "second.img", "hsqs1234");
         Remove(r, "rec.bin");
     },
     8,
     {kTwo, kNone, "pattern: *.bin\n  found: nothing"}},
    {"no firmware, then a stray xml",
     0,
     [](RunRig& r, SentImages&) {
         Remove(r, "fw.img");
         WriteWhole(r.Image() / "release-notes.xml", "<?xml?>");
     },
     9,
     {kNone, kTwo, "found: config.xml, release-notes.xml"}},
    // The boot loader reads "STOR name partition" as words.
    {"a second download's name",
     1,
     [](RunRig& r, SentImages&) { fs::rename(r.Image() / "fw.img", r.Image() / "fw (1).img"); },
     9,
     {"\"fw (1).img\" holds a space", "rename it"}},
    {"configuration in a folder with a space",
     0,
     [](RunRig& r, SentImages&) {
         fs::create_directories(r.Image() / "cfg dir");
         fs::rename(r.Image() / "config.xml", r.Image() / "cfg dir" / "config.xml");
     },
     9,
     {"\"cfg dir/config.xml\" holds a space"}},
    {"a name longer than the boot loader takes",
     0,
     [](RunRig& r, SentImages&) {
         fs::create_directories(r.Image() / std::string(150, 'd'));
         fs::rename(r.Image() / "fw.img",
                    r.Image() / std::string(150, 'd') / (std::string(150, 'f') + ".img"));
     },
     9,
     {"cannot be sent to the boot loader (name too long for the boot loader)"}},
    {"a folder named like the firmware",
     0,
     [](RunRig& r, SentImages&) {
         Remove(r, "fw.img");
         fs::create_directories(r.Image() / "fw.img");
     },
     9,
     {kNone, "pattern: *.img"}},
    {"firmware that is a FIFO",
     0,
     [](RunRig& r, SentImages&) { Fifo(r, "fw.img"); },
     9,
     {kNone, "found: fw.img (not a regular file)"}},
    {"a dangling link beside the firmware",
     0,
     [](RunRig& r, SentImages&) { fs::create_symlink("gone.img", r.Image() / "old.img"); },
     0,
     {}},
    {"configuration that is a FIFO, 6",
     1,
     [](RunRig& r, SentImages&) { Fifo(r, "config.xml"); },
     9,
     {kNone, "found: config.xml (not a regular file)"}},
    {"two-byte small image",
     0,
     [](RunRig& r, SentImages& s) {
         WriteWhole(r.Image() / "nsp.sma", "hs");
         WriteWhole(r.Image() / "ker.sma", s.images.ker);
     },
     9,
     {"The small image nsp.sma holds fewer than four bytes"}},
    {"no image folder at all",
     1,
     [](RunRig& r, SentImages&) { fs::remove_all(r.Image()); },
     9,
     {"does not exist"}},
    {"unreadable firmware",
     1,
     [](RunRig& r, SentImages&) { fs::permissions(r.Image() / "fw.img", fs::perms::none); },
     9,
     {"fw.img cannot be used: it cannot be read"}},
};

// Permissions do not stop a process that holds its capabilities (CI runs as root): the
// program then runs without any, so the file modes hold for it as for a user.
std::vector<std::string> WithoutCapabilities(std::vector<std::string> argv) {
    if (geteuid() == 0)
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"});
    return argv;
}

class RefusedFolders : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedFolders, NothingReachesTheGatewayInEitherFrontEnd) {
    const RefusedCase& c = GetParam();
    for (const bool wizard : {false, true}) {
        SCOPED_TRACE(wizard ? "wizard" : "console");
        RunRig rig;
        ASSERT_FALSE(rig.Dir().empty());
        SentImages sent = rig.WriteImages(30000, "1.0.2.0.1-x", false, false);
        c.arrange(rig, sent);
        ASSERT_TRUE(rig.StartSim({"--no-discovery"}, kScale));
        const fs::path boxes = rig.Dir() / "boxes.txt";
        std::vector<std::string> more;
        if (wizard)
            more.insert(more.end(), {"--auto-next", "--auto-finish"});
        const auto argv = WithoutCapabilities(rig.AgainstSim(kScale, c.windows6, more, wizard));
        // The wizard stays on its first page after the box: it is closed as a user would.
        SignalPlan close;
        if (wizard && c.exit != 0)
            close = {SIGTERM, "Choose folder...", 0, boxes};
        const ProgramRun run = RunProgram(
            argv, rig.Dir(),
            rig.Environment({"QT_QPA_PLATFORM=offscreen", "QX_TEST_MESSAGE_LOG=" + boxes.string()}),
            30, close);
        rig.Sim().Stop();
        ASSERT_NE(run.status, -1) << "crashed or hung\n" << run.out << run.err;
        if (c.exit == 0) {
            // Not a problem at all: the run goes through.
            EXPECT_EQ(run.status, 0) << run.out << run.err;
            EXPECT_EQ(rig.Sim().ClientLines().back(), "REBOOT");
            continue;
        }
        EXPECT_EQ(rig.Sim().ClientLines(), std::vector<std::string>{}) << "sent before the plan";
        EXPECT_EQ(fs::exists(rig.Sim().FlashDir() / "mtd0"), false);
        const std::string text = wizard ? ReadWhole(boxes) : run.err;
        if (wizard) {
            EXPECT_EQ(run.status, 1) << run.err;
            EXPECT_NE(text.find("button: Choose folder..."), std::string::npos) << text;
        } else {
            EXPECT_EQ(run.status, c.exit) << run.out << run.err;
        }
        EXPECT_NE(text.find("folder: " + rig.Image().string()), std::string::npos) << text;
        EXPECT_NE(text.find("Nothing was sent to the gateway."), std::string::npos) << text;
        for (const std::string& t : c.texts)
            EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
        EXPECT_EQ(rig.Leftovers(), std::vector<std::string>{});
    }
}

std::string TestName(const char* text) {
    std::string name;
    for (const char* p = text; *p != '\0'; ++p)
        name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Folders, RefusedFolders, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) {
                             return TestName(info.param.name);
                         });

// Folders whose plan holds: the run goes on as the stages prescribe.
const FolderCase kCases[] = {
    // A configuration that does not arrive ends in the factory-defaults request.
    {"empty configuration",
     1,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "config.xml", ""); },
     0,
     "CCCCCCC.C",
     kSucceeded,
     "",
     "01",
     true,
     {}},
    // The pre-upload does not look at the first bytes; stage 4 does.
    {"configuration of unknown magic, 6",
     1,
     [](RunRig& r, SentImages& s) {
         s.images.config = "<abc version=\"1.0.2.0.1-x\"/>\n";
         WriteWhole(r.Image() / "config.xml", s.images.config);
     },
     0,
     "CCCCCCC.C",
     kSucceeded,
     "",
     "013",
     true,
     {}},
    {"configuration over the cap, 6",
     1,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "config.xml", kBigConfig); },
     0,
     "CCCCCCC.C",
     kSucceeded,
     "",
     "01",
     true,
     {}},
    {"configuration over the cap, not 6",
     0,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "config.xml", kBigConfig); },
     0,
     "CCCCCCC.C",
     kSucceeded,
     "",
     "01",
     true,
     {}},
    {"names with non-ASCII characters",
     1,
     [](RunRig& r, SentImages&) {
         fs::rename(r.Image() / "fw.img", r.Image() / "firmw\xC3\xA4re.img");
         fs::create_directories(r.Image() / "\xCE\xA9");
         fs::rename(r.Image() / "rec.bin", r.Image() / "\xCE\xA9" / "rec.bin");
     },
     0,
     "CCCCCCCCC",
     kSucceeded,
     "",
     "0134",
     false,
     {"STOR firmw\\xc3\\xa4re.img mtd0", "STOR \\xce\\xa9\\rec.bin mtd1"}},
    {"the image folder is a symbolic link",
     1,
     [](RunRig& r, SentImages&) {
         fs::rename(r.Image(), r.Dir() / "real-images");
         fs::create_directory_symlink(r.Dir() / "real-images", r.Image());
     },
     0,
     "CCCCCCCCC",
     kSucceeded,
     "",
     "0134",
     false,
     {}},
    // A link back up the tree is not followed: each file is still found once.
    {"a sub-folder linking back to the folder",
     0,
     [](RunRig& r, SentImages&) { fs::create_directory_symlink(r.Image(), r.Image() / "loop"); },
     0,
     "CCCCCCCCC",
     kSucceeded,
     "",
     "0134",
     false,
     {}},
    // A small image that cannot be opened counts as absent: stages 1 and 3 are skipped.
    {"small image that is a FIFO",
     1,
     [](RunRig& r, SentImages& s) {
         WriteWhole(r.Image() / "ker.sma", s.images.ker);
         Fifo(r, "nsp.sma");
     },
     0,
     "CCCCCCCCC",
     kSucceeded,
     "",
     "0134",
     false,
     {}},
    {"only one small image",
     0,
     [](RunRig& r, SentImages& s) { WriteWhole(r.Image() / "nsp.sma", s.images.nsp); },
     0,
     "CCCCCCCCC",
     kSucceeded,
     "",
     "0134",
     false,
     {}},
    // Paths up to the system's limit are found and sent (the name stays within 255 bytes).
    {"firmware path past 260 characters",
     0,
     [](RunRig& r, SentImages&) {
         const fs::path deep = r.Image() / std::string(118, 'd');
         fs::create_directories(deep);
         fs::rename(r.Image() / "fw.img", deep / (std::string(117, 'f') + ".img"));
         ASSERT_GT((deep / (std::string(117, 'f') + ".img")).string().size(), 260u);
     },
     0,
     "CCCCCCCCC",
     kSucceeded,
     "",
     "014",
     false,
     {"STOR " + std::string(118, 'd') + "\\" + std::string(117, 'f') + ".img mtd0"}},
};

class BadFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(BadFolders, EndAsTheSystemPrescribes) {
    const FolderCase& c = GetParam();
    RunRig rig;
    ASSERT_FALSE(rig.Dir().empty());
    SentImages sent = rig.WriteImages(30000, "1.0.2.0.1-x", false, false);
    c.arrange(rig, sent);
    sent.wrapped = Wrapped(sent.images.config, rig.Dir() / "scratch");
    fs::remove(rig.Dir() / "scratch");

    ASSERT_TRUE(rig.StartSim({"--no-discovery"}, kScale));
    const auto argv = WithoutCapabilities(rig.AgainstSim(kScale, c.windows6, {}));
    const ProgramRun run = RunProgram(argv, rig.Dir(), rig.Environment(), 30);
    rig.Sim().Stop();

    ASSERT_NE(run.status, -1) << "crashed or hung\n" << run.out << run.err;
    EXPECT_EQ(run.status, c.exit) << run.out << run.err;
    const ConsoleBoard board = ParseConsoleBoard(run.out);
    EXPECT_EQ(board.states, c.board) << run.out;
    EXPECT_EQ(board.status, c.status);
    if (c.failure.empty()) {
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_NE(run.err.find("qx-recovery: " + c.failure), std::string::npos) << run.err;
    }
    for (const char digit : std::string(c.written)) {
        const int p = digit - '0';
        EXPECT_TRUE(rig.Sim().Partition(p) == sent.Expected(p)) << "mtd" << p;
    }
    const auto lines = rig.Sim().ClientLines();
    const bool defaults = std::find(lines.begin(), lines.end(), "SETENV defaults,1") != lines.end();
    EXPECT_EQ(defaults, c.defaults);
    EXPECT_EQ(!lines.empty() && lines.back() == "REBOOT", c.exit == 0);
    for (const std::string& stor : c.stor)
        EXPECT_NE(std::find(lines.begin(), lines.end(), stor), lines.end()) << stor;
    EXPECT_EQ(rig.Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Folders, BadFolders, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FolderCase>& info) {
                             return TestName(info.param.name);
                         });

// A file that changes once the plan has been checked: while the gateway erases the partition of
// the configuration's first upload, a file is replaced, rewritten or renamed. Each stage sends
// only the file the check approved and only while it is unchanged; the partition is never
// chosen from what the folder holds later.
struct ChangeCase {
    const char* name;
    std::vector<std::string> sim;  // beyond the slow erase
    void (*change)(RunRig& rig, const SentImages& sent);
    int exit;
    const char* board;
    std::string status;
    std::string cause;   // after the changed file's path in the console's cause line
    const char* absent;  // partitions never written
    bool defaults;
    const char* file = "fw.img";  // the changed file, whose stage never sends it
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kChangedFw =
    "The file fw.img changed since the check. Please check your files "
    "then try again.";

const ChangeCase kChanges[] = {
    {"firmware swapped for a record image",
     {},
     [](RunRig& r, const SentImages& s) {
         WriteWhole(r.Dir() / "swap.img", s.images.record);
         fs::rename(r.Dir() / "swap.img", r.Image() / "fw.img");
     },
     7,
     "CCFFNNNNN",
     kChangedFw,
     "changed since the check (another file stands at its path)",
     "01",
     false},
    {"firmware rewritten with a record image's bytes",
     {},
     [](RunRig& r, const SentImages& s) { WriteWhole(r.Image() / "fw.img", s.images.record); },
     7,
     "CCFFNNNNN",
     kChangedFw,
     "changed since the check (3004 bytes where the check saw 30000)",
     "01",
     false},
    {"firmware grown",
     {},
     [](RunRig& r, const SentImages& s) {
         WriteWhole(r.Image() / "fw.img", s.images.firmware + "more");
     },
     7,
     "CCFFNNNNN",
     kChangedFw,
     "changed since the check (30004 bytes where the check saw 30000)",
     "01",
     false},
    {"firmware swapped on the memory path",
     {"--prompt", "Adam2"},
     [](RunRig& r, const SentImages& s) {
         WriteWhole(r.Dir() / "swap.img", s.images.firmware.substr(0, 20000));
         fs::rename(r.Dir() / "swap.img", r.Image() / "fw.img");
     },
     7,
     "CCFFNNNNN",
     kChangedFw,
     "changed since the check (another file stands at its path)",
     "01",
     false},
    {"firmware renamed",
     {},
     [](RunRig& r, const SentImages&) {
         fs::rename(r.Image() / "fw.img", r.Image() / "fw-new.img");
     },
     9,
     "CCFNNNNNN",
     "The image folder changed since the check: \"fw-new.img\" is not the file it approved. "
     "Please check your files then try again.",
     "",
     "01",
     false},
    // A configuration that does not arrive ends in the factory-defaults request, as ever.
    {"configuration swapped",
     {},
     [](RunRig& r, const SentImages&) {
         WriteWhole(r.Dir() / "swap.xml", "<?xml version=\"1.0\"?>\n<config version=\"9\"/>\n");
         fs::rename(r.Dir() / "swap.xml", r.Image() / "config.xml");
     },
     0,
     "CCCCCCC.C",
     kSucceeded,
     "changed since the check (another file stands at its path)",
     "4",
     true,
     "config.xml"},
};

class ChangedSinceTheCheck : public ::testing::TestWithParam<ChangeCase> {};

TEST_P(ChangedSinceTheCheck, FailsTheStageAndNothingElseIsWritten) {
    const ChangeCase& c = GetParam();
    RunRig rig;
    ASSERT_FALSE(rig.Dir().empty());
    const SentImages sent = rig.WriteImages(30000, "1.0.2.0.1-x", false, false);
    // A slow erase (300 ms at the test's scale) leaves time to change the folder.
    std::vector<std::string> sim = {"--no-discovery", "--erase-ms", "60000"};
    sim.insert(sim.end(), c.sim.begin(), c.sim.end());
    ASSERT_TRUE(rig.StartSim(sim, kScale));
    const fs::path transcript = rig.Sim().FlashDir() / "transcript.txt";
    const pid_t pid =
        StartProgram(WithoutCapabilities(rig.AgainstSim(kScale, 1, {})), rig.Dir(),
                     rig.Environment(), rig.Dir() / "program.out", rig.Dir() / "program.err");
    ASSERT_GT(pid, 0);
    bool changed = false;
    int status = -1;
    for (int i = 0; i < 15000 && status == -1; ++i) {
        int wait_status = 0;
        if (waitpid(pid, &wait_status, WNOHANG) == pid) {
            status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -2;
            break;
        }
        if (!changed && ReadWhole(transcript).find("> STOR config.xml mtd3") != std::string::npos) {
            c.change(rig, sent);
            changed = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    rig.Sim().Stop();
    const std::string out = ReadWhole(rig.Dir() / "program.out");
    const std::string err = ReadWhole(rig.Dir() / "program.err");
    ASSERT_TRUE(changed) << "the first upload was never sent\n" << out << err;
    ASSERT_GE(status, 0) << "crashed or hung\n" << out << err;
    EXPECT_EQ(status, c.exit) << out << err;
    const ConsoleBoard board = ParseConsoleBoard(out);
    EXPECT_EQ(board.states, c.board) << out;
    EXPECT_EQ(board.status, c.status) << out;
    if (!c.cause.empty()) {
        EXPECT_NE(out.find(", reply 0: " + (rig.Image() / c.file).string() + " " + c.cause),
                  std::string::npos)
            << out;
    }
    EXPECT_EQ(out.find("successfull") != std::string::npos, c.exit == 0) << out;
    for (const char digit : std::string(c.absent))
        EXPECT_FALSE(fs::exists(rig.Sim().FlashDir() / (std::string("mtd") + digit))) << digit;
    const auto lines = rig.Sim().ClientLines();
    // The changed file's stage sends no STOR (the configuration's first upload is before it).
    const std::string never = std::string(c.file) == "fw.img" ? "STOR fw" : "STOR config.xml mtd4";
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind(never, 0), 0u) << line;
    // What was written is what was checked.
    EXPECT_EQ(rig.Sim().Partition(3), sent.wrapped);
    const bool defaults = std::find(lines.begin(), lines.end(), "SETENV defaults,1") != lines.end();
    EXPECT_EQ(defaults, c.defaults);
    EXPECT_EQ(!lines.empty() && lines.back() == "REBOOT", c.exit == 0);
    EXPECT_EQ(rig.Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Folders, ChangedSinceTheCheck, ::testing::ValuesIn(kChanges),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) {
                             return TestName(info.param.name);
                         });

}  // namespace

namespace {

// The run is started from a folder that holds an "image" folder of another release: every
// file, the small images and the configuration's first upload included, still comes from the
// one image folder the program resolved.
TEST(OneImageFolder, ARunFromAnotherFolderWritesAllSixPartitionsFromIt) {
    for (const bool wizard : {false, true}) {
        SCOPED_TRACE(wizard ? "wizard, folder chosen in the box" : "console, $XDG_DATA_HOME");
        RunRig rig;
        ASSERT_FALSE(rig.Dir().empty());
        SentImages sent = rig.WriteImages(30000, "1.0.2.0.1-x", true, false);
        const fs::path elsewhere = rig.Dir() / "elsewhere";
        SampleImages::Make(20000, "1.0.3.0.1-y").WriteTo(elsewhere / "image", true);
        // The console finds it in the user's data folder; the wizard is given a folder without
        // it and the box's "Choose folder..." answers with it.
        const fs::path data = rig.Dir() / "data";
        fs::create_directories(data / "qx-recovery");
        if (!wizard)
            fs::rename(rig.Image(), data / "qx-recovery" / "image");
        const fs::path images = wizard ? rig.Image() : data / "qx-recovery" / "image";
        ASSERT_TRUE(rig.StartSim({"--no-discovery"}, kScale));
        std::vector<std::string> argv = {QX_BIN_DIR "/qx-recovery",
                                         "--time-scale",
                                         RunRig::ScaleText(kScale),
                                         "--device",
                                         "127.0.0.1",
                                         "--control-port",
                                         std::to_string(rig.Sim().Port()),
                                         "--is-windows6",
                                         "1"};
        if (wizard) {
            argv.insert(argv.end(), {"--image-folder", (rig.Dir() / "empty").string(),
                                     "--auto-next", "--auto-finish"});
        } else {
            argv.push_back("--cli");
        }
        const ProgramRun run = RunProgram(
            argv, elsewhere,
            rig.Environment({"XDG_DATA_HOME=" + data.string(), "QT_QPA_PLATFORM=offscreen",
                             "QX_TEST_MESSAGE_LOG=" + (rig.Dir() / "boxes.txt").string(),
                             "QX_TEST_CHOOSE_FOLDER=" + images.string()}),
            30);
        rig.Sim().Stop();
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        for (int p : {0, 1, 3, 4, 5, 6})
            EXPECT_TRUE(rig.Sim().Partition(p) == sent.Expected(p)) << "mtd" << p;
        if (wizard) {
            EXPECT_NE(ReadWhole(rig.Dir() / "boxes.txt").find("does not exist"), std::string::npos);
            // The choice is kept for the next runs.
            EXPECT_NE(ReadWhole(rig.Home() / ".config" / "qx-recovery" / "qx-recovery.ini")
                          .find("ImageFolder=" + images.string()),
                      std::string::npos);
        }
    }
}

TEST(OneImageFolder, CheckPrintsThePlanWithoutTouchingAnything) {
    RunRig rig;
    ASSERT_FALSE(rig.Dir().empty());
    rig.WriteImages(30000, "1.0.3.0.1-x", true, false);
    const std::string fw = (rig.Image() / "fw.img").string();
    const std::string cksum_line = [&] {
        const ProgramRun c = RunProgram({"/usr/bin/cksum", fw}, rig.Dir(), {}, 10);
        return c.out.substr(0, c.out.find(' '));
    }();
    ProgramRun run = RunProgram(rig.Program(kScale, {"--check", "--is-windows6", "0"}), rig.Dir(),
                                rig.Environment(), 10);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& t : {"Image folder: " + rig.Image().string() + " (--image-folder)",
                                 fw + " -> mtd0 as fw.img, 30000 bytes, cksum " + cksum_line,
                                 std::string("small images present: stages 1 and 3 run"),
                                 std::string("configuration: ") +
                                     (rig.Image() / "config.xml").string() + " -> mtd4, then mtd3",
                                 std::string("Factory defaults: requested before the reboot")})
        EXPECT_NE(run.out.find(t), std::string::npos) << t << "\n" << run.out;
    EXPECT_EQ(run.out.find("Welcome"), std::string::npos) << "no recovery is started";

    // Without --cli as well: --check never opens a window.
    const ProgramRun plain =
        RunProgram({QX_BIN_DIR "/qx-recovery", "--check", "--is-windows6", "0", "--image-folder",
                    rig.Image().string()},
                   rig.Dir(), rig.Environment({"DISPLAY=", "WAYLAND_DISPLAY="}), 10);
    EXPECT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_EQ(plain.out, run.out);

    fs::remove(rig.Image() / "rec.bin");
    run = RunProgram(rig.Program(kScale, {"--check"}), rig.Dir(), rig.Environment(), 10);
    EXPECT_EQ(run.status, 9);
    EXPECT_NE(run.err.find("pattern: *.bin\n  found: nothing"), std::string::npos) << run.err;
}

// A folder that holds nothing usable, or none at all: only the problems are told, no plan of
// files that are not there.
TEST(OneImageFolder, CheckOfAnEmptyOrMissingFolderTellsOnlyTheProblems) {
    RunRig rig;
    ASSERT_FALSE(rig.Dir().empty());
    fs::create_directories(rig.Image());
    const struct {
        const char* name;
        void (*arrange)(RunRig& rig);
        std::vector<std::string> problems;
    } cases[] = {
        {"empty", [](RunRig&) {}, {"pattern: *.img", "pattern: *.bin", "pattern: *.xml"}},
        {"missing", [](RunRig& r) { fs::remove_all(r.Image()); }, {"does not exist"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(rig);
        for (const char* branch : {"0", "1"}) {
            const ProgramRun run =
                RunProgram(rig.Program(kScale, {"--check", "--is-windows6", branch}), rig.Dir(),
                           rig.Environment(), 10);
            EXPECT_EQ(run.status, 9) << run.out << run.err;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err.find("config.xml"), std::string::npos) << run.err;
            for (const std::string& p : c.problems)
                EXPECT_NE(run.err.find(p), std::string::npos) << p << "\n" << run.err;
        }
    }
}

}  // namespace
