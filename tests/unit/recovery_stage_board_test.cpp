// The stage table against the board's timers, and the uploads' events as the board shows them.
#include "recovery/stage_board.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/checked_file.h"
#include "link/status_text.h"
#include "recovery/animation_timers.h"
#include "recovery/login_stage.h"
#include "recovery/task_board.h"
#include "tests/support/recording_view.h"

using namespace qx;
using qx::test::RecordingView;

namespace {

// A bar moves only when the timer a stage starts is the one that animates the stage's row.
TEST(StageTable, EveryStageAnimatesItsOwnRows) {
    // Row numbers index the board's rows, so the row constants and the board must agree on how
    // many there are.
    EXPECT_EQ(board_row::kCount, kTaskRows);
    for (int kind = 0; kind < stage_kind::kCount; ++kind) {
        SCOPED_TRACE(kind);
        const StageEntry& stage = kStageTable[kind];
        EXPECT_EQ(stage.kind, kind);  // StageOf indexes the table by kind
        // For example, the small image stage starts timer 1 for row 2 and the configuration stage
        // starts timer 5 for row 6. A mismatch would leave the stage's own bar standing still.
        EXPECT_EQ(RowOfAnimationTimer(stage.erase_timer), stage.erase_row);
        // Erase and transfer rows come in adjacent pairs, such as 2 and 3, 4 and 5, or 6 and 7.
        EXPECT_EQ(stage.transfer_row, stage.erase_row + 1);
        EXPECT_LT(stage.transfer_row, board_row::kCount);
        // A searched stage's partition follows its file; a small image has its own.
        EXPECT_EQ(stage.searched, stage.partition == nullptr);
    }
    // The flash writer has a timer of its own but no row of its own: it animates the firmware's
    // transfer row, which the block count fills in an ordinary transfer.
    EXPECT_EQ(RowOfAnimationTimer(board_timer::kFlashImage),
              StageOf(stage_kind::kFirmware).transfer_row);
    EXPECT_EQ(RowOfAnimationTimer(board_timer::kReboot), board_row::kReboot);
    EXPECT_EQ(RowOfAnimationTimer(kLoginTimer), board_row::kCommunication);
}

TEST(StageTable, TargetsFollowTheStage) {
    struct {
        int kind;
        int second_pass;
        const char* partition;  // nullptr: by the file's first four bytes
        bool configuration;
    } cases[] = {
        {stage_kind::kFirmware, 0, nullptr, false},
        {stage_kind::kNsp, 0, "mtd5", false},
        {stage_kind::kBinary, 0, nullptr, false},
        {stage_kind::kKer, 0, "mtd6", false},
        {stage_kind::kConfiguration, 0, nullptr, true},
        {stage_kind::kConfiguration, 1, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const FlashTarget target = TargetOf(c.kind, c.second_pass);
        // Null becomes an empty string on both sides, so two targets without a fixed partition
        // match, while "mtd5" against null still fails.
        EXPECT_STREQ(target.partition == nullptr ? "" : target.partition,
                     c.partition == nullptr ? "" : c.partition);
        EXPECT_EQ(target.configuration, c.configuration);
        // The pass number goes through unchanged; the two configuration cases differ in nothing
        // else.
        EXPECT_EQ(target.second_pass, c.second_pass);
    }
    // Unlike the configuration stage, whose partition is null, this target names its partition
    // outright.
    const FlashTarget pre = PreUploadTarget();
    EXPECT_STREQ(pre.partition, "mtd3");
    EXPECT_TRUE(pre.configuration);
    EXPECT_EQ(pre.second_pass, 1);  // the first upload never sends the blank block
}

// The command, reply code and reply text are fixed because none of them appears in an expected
// call: the board's reaction depends on the stop and the changed flag.
UploadFailure Failure(UploadStop stop, bool changed = false) {
    return {stop, "STOR", 451, "refused", changed};
}

// Built from the same format as the board's own text, so rewording the message does not break the
// cases. "status " is the prefix the recording view puts before a status text.
std::string Changed(const char* name) {
    return "status " + FormatStatusText(kChangedStatusFormat, name);
}

// One run of upload events and the exact view calls it must cause, in order. The remote name may
// be null; the board then shows an empty name.
struct BoardCase {
    const char* name;
    int kind;
    const char* remote;
    std::function<void(UploadEvents&)> events;
    std::vector<std::string> calls;
};

// What each event does to the stage's rows, as the uploads report them in order.
TEST(StageBoard, EventsLandOnTheStagesRows) {
    const BoardCase cases[] = {
        {"small image flashed",
         stage_kind::kNsp,
         "nsp.sma",
         [](UploadEvents& e) {
             // The timer is killed before the bar is hidden and the row marked, so no later tick
             // can animate a finished row. The transfer then opens row 3.
             e.EraseStarted();
             e.EraseDone();
             e.TransferStarted();
         },
         {"timer 1 400", "kill 1", "hide 2,0", "text 2,0 Complete", "enabled 2 0",
          "status Transfering small image : nsp.sma...", "bold 3,1 1", "show 3,0"}},
        {"binary flashed",
         stage_kind::kBinary,
         "b.bin",
         [](UploadEvents& e) {
             e.EraseStarted();
             e.EraseDone();
             e.TransferStarted();
         },
         {"timer 3 80", "kill 3", "hide 4,0", "text 4,0 Complete", "enabled 4 0",
          "status Transfering : b.bin...", "bold 5,1 1", "show 5,0"}},
        {"memory boot and its flash writer",
         stage_kind::kFirmware,
         "fw.img",
         [](UploadEvents& e) {
             // No TransferStarted here: FlashWriterStarted opens row 3 itself and starts timer 2
             // before it sets the status.
             e.EraseStarted();
             e.EraseDone();
             e.FlashWriterStarted();
             e.FlashWriterDone(true);
         },
         {"timer 1 400", "kill 1", "hide 2,0", "text 2,0 Complete", "enabled 2 0", "bold 3,1 1",
          "show 3,0", "timer 2 600", "status Transfering : fw.img...", "kill 2", "hide 3,0",
          "text 3,0 Complete", "enabled 3 0"}},
        {"flash writer reports a failure",
         stage_kind::kFirmware,
         "fw.img",
         [](UploadEvents& e) {
             // A failed flash writer only stops its timer and hides its bar. The data failure
             // after it adds no call, so the board writes neither Complete nor FAILED on the row.
             e.FlashWriterDone(false);
             e.Failed(Failure(UploadStop::kData));
         },
         {"kill 2", "hide 3,0"}},
        {"erase refused",
         stage_kind::kConfiguration,
         "c.xml",
         [](UploadEvents& e) {
             // EraseAbandoned only kills the timer. Hiding the bar, writing FAILED and enabling
             // Cancel come from the failure before the data, as the next case shows without an
             // erase.
             e.EraseStarted();
             e.EraseAbandoned();
             e.Failed(Failure(UploadStop::kBeforeData));
         },
         {"timer 5 8", "kill 5", "hide 6,0", "text 6,0 FAILED", "cancel enabled 1"}},
        {"file changed before the data",
         stage_kind::kBinary,
         "b.bin",
         [](UploadEvents& e) { e.Failed(Failure(UploadStop::kBeforeData, true)); },
         {"hide 4,0", "text 4,0 FAILED", "cancel enabled 1", Changed("b.bin")}},
        {"no data connection",
         stage_kind::kKer,
         "ker.sma",
         [](UploadEvents& e) { e.Failed(Failure(UploadStop::kNoDataConnection)); },
         {"text 5,0 FAILED", std::string("status ") + kAcceptFailedText}},
        {"file changed while sent",
         stage_kind::kFirmware,
         "fw.img",
         [](UploadEvents& e) { e.Failed(Failure(UploadStop::kData, true)); },
         {Changed("fw.img")}},
        {"data failed",
         stage_kind::kFirmware,
         "fw.img",
         [](UploadEvents& e) { e.Failed(Failure(UploadStop::kData)); },
         {}},
        {"file skipped",
         stage_kind::kConfiguration,
         "c.xml",
         [](UploadEvents& e) { e.Failed(Failure(UploadStop::kFileSkipped, true)); },
         {}},
        {"no name",
         stage_kind::kFirmware,
         nullptr,
         [](UploadEvents& e) { e.Failed(Failure(UploadStop::kData, true)); },
         {Changed("")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView view;
        // Constructing the board makes no view call, as the cases that expect an empty list prove.
        StageBoard board(view, c.kind, c.remote);
        c.events(board);
        EXPECT_EQ(view.Calls(), c.calls);
    }
}

TEST(StageBoard, ProgressFollowsTheStagesBlocks) {
    // The block number is the running total, not an increment. Firmware moves one percent per 20
    // blocks: 19 gives 0, 20 gives 1 and 1980 gives 99, where summing the three would reach 2019
    // and give 100. The kKer stage needs 10 blocks per percent, and the configuration shows its
    // count plus 5, so 94 gives 99.
    struct {
        int kind;
        int row;
        std::vector<int> blocks;
        std::vector<int> values;
    } cases[] = {
        {stage_kind::kFirmware, 3, {19, 20, 1980}, {0, 1, 99}},
        {stage_kind::kKer, 5, {9, 10, 990}, {0, 1, 99}},
        {stage_kind::kConfiguration, 7, {1, 94}, {6, 99}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        RecordingView view;
        StageBoard board(view, c.kind, "f");
        for (int n : c.blocks)
            board.BlocksSent(n);
        EXPECT_EQ(view.progress_history[c.row], c.values);
        // A single entry means that no other row received progress.
        EXPECT_EQ(view.progress_history.size(), 1u);
    }
    RecordingView view;
    // The blank block has its own event and a fixed value on the configuration's transfer row,
    // apart from the block count.
    StageBoard(view, stage_kind::kConfiguration, "c.xml").BlankBlockSent();
    EXPECT_EQ(view.progress_history[7], std::vector<int>{kBlankBlockProgress});
}

// The configuration's first upload works on the firmware's erase row and leaves it to stage 0:
// only a failure before its data shows, and never as a changed file's status.
TEST(PreUploadBoard, OnlyAFailureBeforeTheDataShows) {
    RecordingView view;
    PreUploadBoard board(view, stage_kind::kFirmware);
    // A stage's board only starts the timer here; this one must also embolden and show the row and
    // set the status.
    board.EraseStarted();
    EXPECT_EQ(view.Calls(), (std::vector<std::string>{"timer 1 400", "bold 2,1 1", "show 2,0",
                                                      "status Transfering config.xml..."}));
    // Dropping the opening calls lets the next check prove that the following events add none.
    // EraseDone in particular must not kill timer 1.
    view.Reset();
    board.EraseAbandoned();
    board.EraseDone();
    board.TransferStarted();
    board.BlocksSent(3);
    board.Failed(Failure(UploadStop::kFileSkipped));
    board.Failed(Failure(UploadStop::kNoDataConnection));
    board.Failed(Failure(UploadStop::kData, true));
    EXPECT_EQ(view.Calls(), std::vector<std::string>{});
    EXPECT_TRUE(view.progress_history.empty());
    // The changed flag is set, yet no status follows, whereas a stage's board would add the
    // changed file's text.
    board.Failed(Failure(UploadStop::kBeforeData, true));
    EXPECT_EQ(view.Calls(),
              (std::vector<std::string>{"hide 2,0", "text 2,0 FAILED", "cancel enabled 1"}));
}

}  // namespace
