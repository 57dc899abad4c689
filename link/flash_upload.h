#pragma once
// Writing one file of the image folder into a flash partition, the stage's own or one chosen
// from the file's first four bytes; configuration files travel in the container.
#include <cstdint>

namespace qx {

class UploadEvents;

// A configuration upload of this many bytes or more fails; ConfigPreUpload refuses a file
// larger than it before sending anything.
inline constexpr long kConfigSizeCap = 65536;

// Where a flash upload goes.
struct FlashTarget {
    const char* partition = nullptr;  // the stage's partition; nullptr: PartitionOfContent
    // A configuration: size-capped, and replaced by a blank block on the first pass when its
    // version is old (OldConfigVersion).
    bool configuration = false;
    int second_pass = 0;  // 1: mtd3 for a configuration, and no blank block
};

// 1 on success, 0 on failure (noted, and reported to events).
int FlashUpload(UploadEvents& events, const FlashTarget& target, const char* local_path,
                const char* remote_name);

// The reduced variant run once before the stages: "image/config.xml" into target's partition.
int ConfigPreUpload(UploadEvents& events, const FlashTarget& target, const char* local_path,
                    const char* remote_name);

// The partition for a file's first four bytes (little-endian); nullptr when no rule fits.
// second_pass 1 selects mtd3 for a configuration.
const char* PartitionOfContent(uint32_t first_four, int second_pass);

}  // namespace qx
