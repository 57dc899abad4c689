#pragma once
// The recovery's stages and the task board that shows them, in one table: for each stage the
// file it takes (a pattern searched in the image folder, or a fixed name), the partition it goes
// to, the board rows its erase and transfer fill, the timer that animates the erase row and the
// transfer row's progress per block. The sequence, the image plan and the board's side of the
// uploads read it from here, so a stage is described once.
#include <cstdint>

#include "link/flash_upload.h"  // PartitionOfContent
namespace qx {

// The upload stages in run order; the value is the stage's ImageKind.
namespace stage_kind {
inline constexpr int kFirmware = 0;       // "*.img"
inline constexpr int kNsp = 1;            // small image "nsp.sma"
inline constexpr int kBinary = 2;         // "*.bin"
inline constexpr int kKer = 3;            // small image "ker.sma"
inline constexpr int kConfiguration = 4;  // "*.xml"
inline constexpr int kCount = 5;
}  // namespace stage_kind

// The task board's rows, in the order of kTaskTexts.
namespace board_row {
inline constexpr int kBootLoader = 0;
inline constexpr int kCommunication = 1;
inline constexpr int kEraseImage = 2;
inline constexpr int kTransferImage = 3;
inline constexpr int kEraseBinary = 4;
inline constexpr int kTransferBinary = 5;
inline constexpr int kEraseConfiguration = 6;
inline constexpr int kTransferConfiguration = 7;
inline constexpr int kReboot = 8;
inline constexpr int kCount = 9;
}  // namespace board_row

// The recovery page's animation timers; each moves the bar of one row (RowOfAnimationTimer).
// Ids 4 and 6 are never used.
namespace board_timer {
inline constexpr int kCommunication = 0;
inline constexpr int kEraseImage = 1;
inline constexpr int kFlashImage = 2;  // the flash writer putting the memory boot image in place
inline constexpr int kEraseBinary = 3;
inline constexpr int kEraseConfiguration = 5;
inline constexpr int kReboot = 7;
inline constexpr int kCount = 8;
}  // namespace board_timer

struct StageEntry {
    int kind;
    // A searched stage takes the one match of this pattern anywhere below the image folder;
    // a small image (searched false) takes the file of this name at the folder's top.
    const char* file;
    bool searched;
    // The partition every file of the stage goes to; nullptr: chosen from the file's first four
    // bytes.
    const char* partition;
    const char* plan_name;  // how the image plan names the stage
    int erase_row;
    int transfer_row;
    int erase_timer;
    int erase_period_ms;
    // The transfer row's progress after n blocks: n / blocks_per_step + progress_offset.
    int blocks_per_step;
    int progress_offset;
};

inline constexpr StageEntry kStageTable[stage_kind::kCount] = {
    {stage_kind::kFirmware, "*.img", true, nullptr, "firmware image", board_row::kEraseImage,
     board_row::kTransferImage, board_timer::kEraseImage, 400, 20, 0},
    {stage_kind::kNsp, "nsp.sma", false, "mtd5", "small image", board_row::kEraseImage,
     board_row::kTransferImage, board_timer::kEraseImage, 400, 20, 0},
    {stage_kind::kBinary, "*.bin", true, nullptr, "binary", board_row::kEraseBinary,
     board_row::kTransferBinary, board_timer::kEraseBinary, 80, 10, 0},
    {stage_kind::kKer, "ker.sma", false, "mtd6", "small image", board_row::kEraseBinary,
     board_row::kTransferBinary, board_timer::kEraseBinary, 80, 10, 0},
    {stage_kind::kConfiguration, "*.xml", true, nullptr, "configuration",
     board_row::kEraseConfiguration, board_row::kTransferConfiguration,
     board_timer::kEraseConfiguration, 8, 1, 5},
};

// The entry of a stage kind; a kind outside the table reads as the configuration's.
constexpr const StageEntry& StageOf(int kind) {
    return kind >= 0 && kind < stage_kind::kCount ? kStageTable[kind]
                                                  : kStageTable[stage_kind::kConfiguration];
}

// Small images reuse the rows of the stage before them and run only when both are present.
constexpr bool IsSmallImage(int kind) {
    return !StageOf(kind).searched;
}

// The transfer row's progress after the n-th block of a stage kind.
constexpr int BlockProgress(int kind, int blocks) {
    const StageEntry& stage = StageOf(kind);
    return blocks / stage.blocks_per_step + stage.progress_offset;
}

// The partition for a file's first four bytes (little-endian) in the stage kind; nullptr when
// no rule fits. second_pass 1 selects mtd3 for a configuration.
inline const char* ChoosePartition(int kind, uint32_t first_four, int second_pass) {
    const char* partition = StageOf(kind).partition;
    return partition != nullptr ? partition : PartitionOfContent(first_four, second_pass);
}

// The configuration's first upload, before stage 0: its file and its partition. It animates the
// firmware's erase row, which stage 0 then carries on (recovery/stage_board.h).
inline constexpr const char* kPreUploadFile = "config.xml";
inline constexpr const char* kPreUploadPartition = "mtd3";

// The memory boot's flash writer works on stage 0's transfer row.
inline constexpr int kFlashWriterPeriodMs = 600;

inline constexpr int kRebootTimerPeriodMs = 333;

}  // namespace qx
