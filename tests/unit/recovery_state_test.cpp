// The recovery's state: one reset puts the folder, the plan and the sequence's values back.
#include "recovery/recovery_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "recovery/image_plan.h"
#include "recovery/recovery_sequence.h"
#include "tests/unit/image_temp_dir.h"
#include "tests/unit/plan_folder.h"

using namespace qx;

namespace {

TEST(RecoveryState, OneResetPutsEveryValueBack) {
    // These values are shared by the whole process, so an earlier test may have left some set.
    // Clearing first makes the folder read next a true baseline.
    ClearRecoveryState();
    const ImageFolderChoice before = ImageFolderInUse();
    qx::test::TempDir dir;
    qx::test::WriteUsableImages(dir.path());
    const ImageFolderChoice chosen{dir.path(), "test", {}};
    SetImageFolderChoice(chosen);
    // A ready check also puts the plan in force, which gives the reset something to drop.
    ASSERT_EQ(CheckImagePlan(chosen, 1).Status(), kPlanReady);
    ImagePlan plan;
    ASSERT_TRUE(PlanInForce(&plan));
    // Each value set here differs from its reset value, for example 0 against -1, so a skipped
    // reset shows.
    SetWindows6Setting(0);
    UseMemoryBoot.store(1);
    std::strcpy(RemoteName, "fw.img");
    TheRecovery.search_detail = "folder x, pattern *.img, found: nothing";

    ClearRecoveryState();

    EXPECT_FALSE(PlanInForce(&plan));
    EXPECT_EQ(ImageFolderInUse().folder, before.folder);
    EXPECT_EQ(ImageFolderInUse().source, before.source);
    EXPECT_EQ(ImageFolder(), ResolveImageFolder("", "").folder);
    EXPECT_EQ(Windows6Setting(), -1);
    EXPECT_EQ(UseMemoryBoot.load(), 0);
    // Comparing the whole buffer catches leftovers behind the first null, which a string
    // comparison would miss.
    EXPECT_EQ(std::string(RemoteName, sizeof RemoteName), std::string(sizeof RemoteName, '\0'));
    EXPECT_EQ(SearchFailureDetail(), "");
}

}  // namespace
