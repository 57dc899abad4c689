#pragma once
// Writing one file of the image folder into a flash partition chosen from CurrentKind and the
// file's first four bytes; configuration files travel in the container.
#include <cstdint>

namespace qx {

class RecoveryView;

// A configuration upload (mode 2) of this many bytes or more fails; ConfigPreUpload refuses a
// file larger than it before sending anything.
inline constexpr long kConfigSizeCap = 65536;

// mode 1 image stages, 2 configuration (65,536-byte cap); read_mode always 1 ("rb");
// second_pass 1 selects mtd3 for a configuration and turns off the blank-block rule.
// 1 on success, 0 on failure.
int FlashUpload(RecoveryView& view, int mode, const char* local_path, const char* remote_name,
                int read_mode, int second_pass);

// The reduced variant run once before the stages: "image/config.xml" into mtd3.
int ConfigPreUpload(RecoveryView& view, int mode, const char* local_path, const char* remote_name,
                    int read_mode, int second_pass);

// The partition for a file's first four bytes (little-endian) in the stage kind;
// nullptr when no rule fits.
const char* ChoosePartition(int kind, uint32_t first_four, int second_pass);

// The transfer row's progress after the n-th block of a stage kind.
int BlockProgress(int kind, int blocks);

}  // namespace qx
