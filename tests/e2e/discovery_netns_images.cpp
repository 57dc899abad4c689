#include "tests/e2e/discovery_netns_images.h"

#include "tests/e2e/recovery_e2e_support.h"

namespace qx::test {

// In a file of its own: recovery_e2e_support.h has a loopback SimProcess of its own.
void WriteSampleImageFolder(const std::filesystem::path& folder) {
    SampleImages::Make(70000, "2.0").WriteTo(folder, true);
}

}  // namespace qx::test
