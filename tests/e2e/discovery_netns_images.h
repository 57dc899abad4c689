#pragma once
#include <filesystem>

namespace qx::test {

// A sample image folder that the simulated gateway takes whole (every stage, small images too).
void WriteSampleImageFolder(const std::filesystem::path& folder);

}  // namespace qx::test
