// Image folders a user might really have, each run through the console front end against the
// simulated gateway: missing, doubled, empty and short files, unknown magic, a configuration
// over the cap, awkward names, symbolic links, and files that cannot be read (a FIFO never
// opens, so it must count as a file that does not open rather than hang the run).
#include <gtest/gtest.h>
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

std::string Failed(const char* task, const char* status) {
    return std::string(task) + " FAILED: " + status;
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

const FolderCase kCases[] = {
    {"no firmware image",
     1,
     [](RunRig& r, SentImages&) { Remove(r, "fw.img"); },
     9,
     "CCFNNNNNN",
     kNoFile,
     Failed(kImageRow, kNoFile),
     "3",
     false,
     {}},
    {"no binary",
     0,
     [](RunRig& r, SentImages&) { Remove(r, "rec.bin"); },
     9,
     "CCCCFNNNN",
     kNoFile,
     Failed(kBinaryRow, kNoFile),
     "0",
     false,
     {}},
    // The pre-upload's missing file is not acted on; stage 4 then finds no *.xml at all.
    {"no configuration",
     1,
     [](RunRig& r, SentImages&) { Remove(r, "config.xml"); },
     9,
     "CCCCCCFNN",
     kNoFile,
     Failed(kConfigRow, kNoFile),
     "01",
     false,
     {}},
    {"second firmware image in a sub-folder",
     0,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "sub" / "second.img", "hsqs1234"); },
     8,
     "CCFNNNNNN",
     kMultiple,
     Failed(kImageRow, kMultiple),
     "",
     false,
     {}},
    {"two binaries side by side",
     1,
     [](RunRig& r, SentImages& s) { WriteWhole(r.Image() / "a.bin", s.images.record); },
     8,
     "CCCCFNNNN",
     kMultiple,
     Failed(kBinaryRow, kMultiple),
     "03",
     false,
     {}},
    {"a second xml beside config.xml",
     0,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "notes.xml", "<?xml?>"); },
     8,
     "CCCCCCFNN",
     kMultiple,
     Failed(kConfigRow, kMultiple),
     "01",
     false,
     {}},
    {"empty firmware",
     1,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "fw.img", ""); },
     7,
     "CCFFNNNNN",
     kErasing,
     Failed(kImageRow, kErasing),
     "3",
     false,
     {}},
    {"two-byte firmware",
     0,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "fw.img", "hs"); },
     7,
     "CCFFNNNNN",
     kErasing,
     Failed(kImageRow, kErasing),
     "",
     false,
     {}},
    {"two-byte binary",
     1,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "rec.bin", "\x42\xFA"); },
     7,
     "CCCCFFNNN",
     kErasing,
     Failed(kBinaryRow, kErasing),
     "03",
     false,
     {}},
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
    {"firmware of unknown magic",
     0,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "fw.img", "ABCD" + std::string(9, 'x')); },
     7,
     "CCFFNNNNN",
     kErasing,
     Failed(kImageRow, kErasing),
     "",
     false,
     {}},
    {"binary of unknown magic",
     0,
     [](RunRig& r, SentImages&) { WriteWhole(r.Image() / "rec.bin", "\x42\xFA\xED\xFF.."); },
     7,
     "CCCCFFNNN",
     kErasing,
     Failed(kBinaryRow, kErasing),
     "0",
     false,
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
    // The gateway takes at most a name and a partition after STOR: a name with a space is sent
    // as it is and refused, which fails its stage like any other refusal.
    {"firmware name with a space",
     1,
     [](RunRig& r, SentImages&) {
         fs::rename(r.Image() / "fw.img", r.Image() / "my firmware.img");
     },
     7,
     "CCFFNNNNN",
     kErasing,
     Failed(kImageRow, kErasing),
     "3",
     false,
     {"STOR my firmware.img mtd0"}},
    {"configuration in a folder with a space",
     0,
     [](RunRig& r, SentImages&) {
         fs::create_directories(r.Image() / "cfg dir");
         fs::rename(r.Image() / "config.xml", r.Image() / "cfg dir" / "config.xml");
     },
     0,
     "CCCCCCC.C",
     kSucceeded,
     "",
     "01",
     true,
     {"STOR cfg dir\\config.xml mtd4"}},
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
    {"a folder named like the firmware",
     0,
     [](RunRig& r, SentImages&) {
         Remove(r, "fw.img");
         fs::create_directories(r.Image() / "fw.img");
     },
     9,
     "CCFNNNNNN",
     kNoFile,
     Failed(kImageRow, kNoFile),
     "",
     false,
     {}},
    {"firmware that is a FIFO",
     0,
     [](RunRig& r, SentImages&) { Fifo(r, "fw.img"); },
     7,
     "CCFFNNNNN",
     kErasing,
     Failed(kImageRow, kErasing),
     "",
     false,
     {}},
    {"configuration that is a FIFO, 6",
     1,
     [](RunRig& r, SentImages&) { Fifo(r, "config.xml"); },
     0,
     "CCCCCCC.C",
     kSucceeded,
     "",
     "01",
     true,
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
    {"two-byte small image",
     0,
     [](RunRig& r, SentImages& s) {
         WriteWhole(r.Image() / "nsp.sma", "hs");
         WriteWhole(r.Image() / "ker.sma", s.images.ker);
     },
     7,
     "CCFFNNNNN",
     kErasing,
     Failed(kImageRow, kErasing),
     "0",
     false,
     {}},
    {"no image folder at all",
     1,
     [](RunRig& r, SentImages&) { fs::remove_all(r.Image()); },
     9,
     "CCFNNNNNN",
     kNoFile,
     Failed(kImageRow, kNoFile),
     "",
     false,
     {}},
    // A path longer than the 260 characters a path may hold is left out, never cut short.
    {"firmware path past 260 characters",
     0,
     [](RunRig& r, SentImages&) {
         const fs::path deep = r.Image() / std::string(150, 'd');
         fs::create_directories(deep);
         fs::rename(r.Image() / "fw.img", deep / (std::string(150, 'f') + ".img"));
     },
     9,
     "CCFNNNNNN",
     kNoFile,
     Failed(kImageRow, kNoFile),
     "",
     false,
     {}},
    {"unreadable firmware",
     1,
     [](RunRig& r, SentImages&) { fs::permissions(r.Image() / "fw.img", fs::perms::none); },
     7,
     "CCFFNNNNN",
     kErasing,
     Failed(kImageRow, kErasing),
     "3",
     false,
     {}},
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
    std::vector<std::string> argv = rig.AgainstSim(kScale, c.windows6, {});
    // Permissions do not stop a process that holds its capabilities (CI runs as root): the
    // program then runs without any, so the file modes hold for it as for a user.
    if (geteuid() == 0)
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"});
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
                             std::string name;
                             for (const char* p = info.param.name; *p != '\0'; ++p)
                                 name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p
                                                                                             : '_');
                             return name;
                         });

}  // namespace
