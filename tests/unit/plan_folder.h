#pragma once
// An image folder whose plan holds (firmware, binary, configuration), made the run's folder for
// as long as the object lives: the wizard's Next checks the plan before the reset wait.
#include <string>

#include "recovery/image_plan.h"
#include "recovery/recovery_state.h"
#include "tests/unit/image_temp_dir.h"

namespace qx::test {

inline void WriteUsableImages(const std::string& folder) {
    WriteFile(folder + "/fw.img", "hsqs firmware");
    WriteFile(folder + "/rec.bin", std::string("\x42\xFA\xED\xFE", 4) + "record");
    WriteFile(folder + "/config.xml",
              "<?xml version=\"1.0\"?>\n<config version=\"1.0.2.0.1-x\">\n");
}

class UsableImageFolder {
  public:
    UsableImageFolder() {
        WriteUsableImages(m_dir.path());
        SetImageFolderChoice({m_dir.path(), "test", {}});
    }
    ~UsableImageFolder() { ClearRecoveryState(); }
    const std::string& path() const { return m_dir.path(); }

  private:
    TempDir m_dir;
};

}  // namespace qx::test
