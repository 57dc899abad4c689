// The image plan: where the folder is found, and every kind of folder that would fail a stage
// part-way refused before anything is sent, with the folder, the pattern and the files named.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "image/checked_file.h"
#include "image/version_probe.h"
#include "recovery/image_plan.h"
#include "tests/unit/image_temp_dir.h"
#include "tests/unit/plan_folder.h"

namespace qx {
namespace {

using test::TempDir;
using test::WriteFile;

TEST(ImageFolderResolution, FirstPlaceThatHoldsAFolder) {
    TempDir dir;
    // The program folder ends in a slash while the data and home folders do not, hence the
    // different joins below.
    const std::string program = dir / "bin/";
    const std::string data = dir / "data";
    const std::string home = dir / "home";
    // mkdir makes one level at a time, so parents are listed before their children. The image
    // folders themselves are left out, since each case decides which of them exist.
    for (const char* d : {"bin", "data", "home", "data/qx-recovery", "home/.local",
                          "home/.local/share", "home/.local/share/qx-recovery"})
        ASSERT_EQ(mkdir((dir / d).c_str(), 0755), 0);
    const std::string beside = program + "image";
    const std::string in_data = data + "/qx-recovery/image";
    const std::string in_home = home + "/.local/share/qx-recovery/image";

    struct Case {
        const char* name;
        std::string option, setting;
        std::vector<std::string> folders;  // created before the case
        const char* data_home;
        std::string expected;
    } cases[] = {
        {"the option wins, even when missing", "/nowhere", "/set", {beside}, nullptr, "/nowhere"},
        {"then the setting", "", "/set", {beside}, nullptr, "/set"},
        {"then beside the program", "", "", {beside, in_data}, data.c_str(), beside},
        {"then $XDG_DATA_HOME", "", "", {in_data, in_home}, data.c_str(), in_data},
        {"a relative $XDG_DATA_HOME is ignored", "", "", {in_data, in_home}, "data", in_home},
        {"unset: ~/.local/share", "", "", {in_home}, nullptr, in_home},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Folders of the previous case are removed first, or an earlier place would win the search
        // again. The result of rmdir is ignored, as most of them may not be there.
        for (const std::string& f : {beside, in_data, in_home})
            rmdir(f.c_str());
        for (const std::string& f : c.folders)
            ASSERT_EQ(mkdir(f.c_str(), 0755), 0);
        EXPECT_EQ(
            ResolveImageFolder(c.option, c.setting, program, c.data_home, home.c_str()).folder,
            c.expected);
    }
    // None there: beside the program, with every place named. (The installed folder is only
    // absent on a machine without the package.)
    for (const std::string& f : {beside, in_data, in_home})
        rmdir(f.c_str());
    // With no data home given, the folder under data is not a candidate, so three places are
    // listed rather than four.
    const ImageFolderChoice none = ResolveImageFolder("", "", program, nullptr, home.c_str());
    // An empty list means the search ended at a folder that exists. All three test folders were
    // just removed, which leaves the installed one.
    if (none.looked_in.empty())
        GTEST_SKIP() << kInstalledImageFolder << " exists here";
    EXPECT_EQ(none.folder, beside);
    EXPECT_EQ(none.looked_in, (std::vector<std::string>{beside, in_home, kInstalledImageFolder}));
}

// The members are public because the case table's lambdas reach them through an ImagePlanTest
// reference, and a test class derived from it could not use protected members that way.
class ImagePlanTest : public ::testing::Test {
  public:
    // The refusal table also calls this by hand before each case, so it must build everything
    // anew: flags cleared, another temporary folder, m_folder pointed back at it and a usable set
    // of images written.
    void SetUp() override {
        ClearVersionFlags();
        m_dir = std::make_unique<TempDir>();
        m_folder = *m_dir / "image";
        ASSERT_EQ(mkdir(m_folder.c_str(), 0755), 0);
        test::WriteUsableImages(m_folder);
    }
    // The folder is read from m_folder at the time of the call, so a case can redirect the check
    // by changing that string first.
    ImagePlan Check(int windows6) { return CheckImagePlan({m_folder, "test", {}}, windows6); }
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but
    // carries on.
    void Put(const std::string& name, const std::string& content) {
        ASSERT_TRUE(WriteFile(m_folder + "/" + name, content));
    }
    std::unique_ptr<TempDir> m_dir;
    std::string m_folder;
};

TEST_F(ImagePlanTest, AUsableFolderGivesTheWholePlan) {
    Put("nsp.sma", "hsqs nsp");
    Put("ker.sma", "hsqs ker");
    Put("config.xml", "<?xml version=\"1.0\"?>\n<config version=\"A1-4.1.3.0.2-rc\">\n");
    // Set to 0 here so that the check further down can tell the plan's own restore_defaults, which
    // comes out true, from the global flag, which must not move.
    RestoreDefaults.store(0);
    const ImagePlan plan = Check(1);
    EXPECT_EQ(plan.Status(), kPlanReady) << ProblemsText(plan);
    EXPECT_TRUE(plan.small_images);
    EXPECT_TRUE(plan.restore_defaults);
    EXPECT_FALSE(plan.old_config);
    EXPECT_EQ(RestoreDefaults.load(), 0) << "the check leaves the run's flags alone";
    EXPECT_EQ(OldConfigVersion.load(), 1);
    std::vector<std::string> rows;
    for (const PlannedFile& f : plan.files)
        rows.push_back(f.name + " " + f.partition + " " + std::to_string(f.size));
    // The rows are in stage order, and config.xml appears twice, first for mtd3 and last for mtd4.
    // Sizes are byte counts: its two lines hold 22 and 35 bytes with their line ends, which makes
    // 57.
    EXPECT_EQ(rows, (std::vector<std::string>{"config.xml mtd3 57", "fw.img mtd0 13",
                                              "nsp.sma mtd5 8", "rec.bin mtd1 10", "ker.sma mtd6 8",
                                              "config.xml mtd4 57"}));
    // POSIX cksum of "hsqs firmware" (cksum(1) gives the same).
    EXPECT_EQ(plan.files[1].cksum, 4245735871u);
    const std::string text = PlanText(plan);
    EXPECT_NE(text.find(m_folder + "/fw.img -> mtd0 as fw.img, 13 bytes, cksum 4245735871"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Factory defaults: requested"), std::string::npos) << text;
    EXPECT_NE(text.find("present: stages 1 and 3 run"), std::string::npos) << text;
}

// Each kind of folder that would stop a run part-way, with the status and what the text names.
TEST_F(ImagePlanTest, FoldersThatWouldFailAStageAreRefused) {
    using Arrange = void (*)(ImagePlanTest&);
    // Every case starts from a usable folder and spoils it through arrange. The lambdas capture
    // nothing, so that they convert to the plain function pointer, and get the fixture as an
    // argument instead.
    const struct {
        const char* name;
        // With 1 the firmware must also fit the memory boot image, which holds 3342336 bytes. The
        // two size cases sit on either side of that limit: 4 + 3342333 is 3342337 and is refused,
        // while 4 + 3342332 is 3342336 and passes.
        int windows6;
        Arrange arrange;
        int status;
        std::vector<std::string> names;  // all in ProblemsText
    } cases[] = {
        {"no firmware",
         0,
         [](ImagePlanTest& t) { unlink((t.m_folder + "/fw.img").c_str()); },
         kPlanNoFile,
         {"No image file found", "pattern: *.img\n  found: nothing"}},
        {"a stray second xml",
         1,
         [](ImagePlanTest& t) { t.Put("release-notes.xml", "<?xml"); },
         kPlanMultipleFiles,
         {"Multiple image files", "pattern: *.xml\n  found: config.xml, release-notes.xml"}},
        {"a dangling link is no second firmware but is named",
         0,
         [](ImagePlanTest& t) {
             // With the real firmware gone, the link is the only match for the pattern. It leads
             // nowhere, so the status is that of a missing file, yet the text still lists it under
             // what was found.
             unlink((t.m_folder + "/fw.img").c_str());
             symlink("gone", (t.m_folder + "/old.img").c_str());
         },
         kPlanNoFile,
         {"found: old.img (a symbolic link that leads to no file)"}},
        {"a name with a space",
         0,
         [](ImagePlanTest& t) {
             rename((t.m_folder + "/fw.img").c_str(), (t.m_folder + "/fw (1).img").c_str());
         },
         kPlanNoFile,
         {"\"fw (1).img\" holds a space", "rename it"}},
        {"firmware of unknown magic",
         0,
         [](ImagePlanTest& t) { t.Put("fw.img", "<!DOCTYPE html>"); },
         kPlanNoFile,
         {"fw.img cannot be used: its first four bytes"}},
        {"binary of two bytes",
         0,
         [](ImagePlanTest& t) { t.Put("rec.bin", "\x42\xFA"); },
         kPlanNoFile,
         {"rec.bin cannot be used: it holds fewer than four bytes"}},
        {"firmware beyond the memory boot image",
         1,
         [](ImagePlanTest& t) { t.Put("fw.img", "hsqs" + std::string(3342336 - 3, 'f')); },
         kPlanNoFile,
         {"3342337 bytes, more than the memory boot image can carry"}},
        {"firmware that just fills the memory boot image",
         1,
         [](ImagePlanTest& t) { t.Put("fw.img", "hsqs" + std::string(3342336 - 4, 'f')); },
         kPlanReady,
         {}},
        // The status is that of the first problem in stage order, whichever is worse.
        {"no firmware, then two configurations",
         0,
         [](ImagePlanTest& t) {
             // Firmware comes before the configuration, so its missing file sets the status, but
             // the second problem must still appear in the text.
             unlink((t.m_folder + "/fw.img").c_str());
             t.Put("release-notes.xml", "<?xml");
         },
         kPlanNoFile,
         {"pattern: *.img\n  found: nothing",
          "pattern: *.xml\n  found: config.xml, release-notes.xml"}},
        {"two firmware images, then no binary",
         1,
         [](ImagePlanTest& t) {
             // The same rule the other way round: two firmware images come first, so the missing
             // binary does not change the status.
             t.Put("second.img", "hsqs second");
             unlink((t.m_folder + "/rec.bin").c_str());
         },
         kPlanMultipleFiles,
         {"pattern: *.img\n  found: fw.img, second.img", "pattern: *.bin\n  found: nothing"}},
        {"a small image of two bytes",
         0,
         [](ImagePlanTest& t) {
             // The other small image is given a full four-byte start, which leaves the two bytes
             // of this one as the only fault.
             t.Put("nsp.sma", "hs");
             t.Put("ker.sma", "hsqs ker");
         },
         kPlanNoFile,
         {"The small image nsp.sma holds fewer than four bytes"}},
        {"no folder",
         0,
         [](ImagePlanTest& t) { t.m_folder += "/missing"; },
         kPlanNoFile,
         {"does not exist"}},
        {"a file for a folder",
         0,
         [](ImagePlanTest& t) { t.m_folder += "/fw.img"; },
         kPlanNoFile,
         {"is not a folder"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without a fresh folder the damage would add up: the firmware unlinked by the first case
        // would still be missing in the next. The first pass merely repeats the setup the
        // framework has already done.
        SetUp();
        c.arrange(*this);
        const ImagePlan plan = Check(c.windows6);
        const std::string text = ProblemsText(plan);
        EXPECT_EQ(plan.Status(), c.status) << text;
        // A ready plan has no problems to print, not even the folder line, so the text must be
        // empty and the searches below do not apply.
        if (c.status == kPlanReady) {
            EXPECT_EQ(text, "");
            continue;
        }
        // Read after arrange has run, so for a redirected case this expects the changed path, such
        // as one ending in /missing.
        EXPECT_NE(text.find("folder: " + m_folder), std::string::npos) << text;
        for (const std::string& n : c.names)
            EXPECT_NE(text.find(n), std::string::npos) << n << "\n" << text;
    }
}

// A plan that holds is the one the run goes by, with the file of each stage kept as checked; one
// that does not hold leaves nothing in force and no file held open.
TEST_F(ImagePlanTest, OnlyAPlanThatHoldsIsInForce) {
    ImagePlan in_force;
    // A check that succeeds also puts its plan in force, and PlanInForce then hands that plan out.
    // Nothing else in this test installs it.
    ASSERT_EQ(Check(1).Status(), kPlanReady);
    ASSERT_TRUE(PlanInForce(&in_force));
    EXPECT_TRUE(FileCheckInForce());
    // The number picks the kind of file: 0 is the firmware, 2 the binary and 4 the configuration.
    // The pre-upload kind leads to the same config.xml, and a kind without a file gives an empty
    // path.
    EXPECT_EQ(PlannedPath(in_force, 0), m_folder + "/fw.img");
    EXPECT_EQ(PlannedPath(in_force, 2), m_folder + "/rec.bin");
    EXPECT_EQ(PlannedPath(in_force, 4), m_folder + "/config.xml");
    EXPECT_EQ(PlannedPath(in_force, kPreUploadKind), m_folder + "/config.xml");
    EXPECT_EQ(PlannedPath(in_force, 1), "") << "no small images";

    Put("second.img", "hsqs second");
    // The failed check must also withdraw the plan accepted above; if that one stayed, a run could
    // go by files that no longer match the folder.
    ASSERT_EQ(Check(1).Status(), kPlanMultipleFiles);
    EXPECT_FALSE(PlanInForce(&in_force));
    EXPECT_FALSE(FileCheckInForce());
    ForgetImagePlan();
}

// A firmware of any size goes the flash way; a configuration that will not arrive is no reason
// to stop (the gateway restores its defaults instead), and the plan says so.
TEST_F(ImagePlanTest, WhatTheStagesCarryOnWithIsNoProblem) {
    // 4 + 3342336 makes 3342340 bytes, four more than the memory boot image holds. The check below
    // passes 0, where that limit does not apply.
    Put("fw.img", "hsqs" + std::string(3342336, 'f'));
    Put("config.xml", "<abc version=\"1.0.2.0.1-x\"/>\n");
    const ImagePlan plan = Check(0);
    EXPECT_EQ(plan.Status(), kPlanReady) << ProblemsText(plan);
    // The test asks for no factory defaults; the plan turns them on by itself because the
    // configuration starts with an ordinary tag rather than an XML declaration.
    EXPECT_TRUE(plan.restore_defaults);
    EXPECT_NE(PlanText(plan).find("not XML at its start"), std::string::npos) << PlanText(plan);
}

}  // namespace
}  // namespace qx
