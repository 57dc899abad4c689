// The wizard's start, offscreen: by its first page it has loaded none of the libraries that only
// a later step needs (NetworkManager's libnm and the GLib libraries behind it, a network
// library for the second-start socket), so that every start does not pay for them.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/recovery_e2e_support.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(QX_BIN_DIR) + "/qx-recovery";

// The names of the objects mapped into process pid, each up to its ".so" (libnm.so for
// libnm.so.0.1.0).
std::set<std::string> MappedFiles(pid_t pid) {
    std::set<std::string> files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        std::string name = fs::path(line.substr(slash)).filename().string();
        if (const size_t so = name.find(".so"); so != std::string::npos)
            name.erase(so + 3);
        files.insert(name);
    }
    return files;
}

TEST(WizardStart, TheFirstPageLoadsNeitherNetworkManagerNorANetworkLibrary) {
    test::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    const fs::path runtime = dir.Path() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path shots = dir.Path() / "shots";
    fs::create_directories(shots);
    const std::vector<std::string> env = {
        "QT_QPA_PLATFORM=offscreen",
        "XDG_RUNTIME_DIR=" + runtime.string(),
        "XDG_CONFIG_HOME=" + (dir.Path() / "config").string(),
        "XDG_STATE_HOME=" + (dir.Path() / "state").string(),
        "QX_TEST_USB_IDS=",
        "QX_TEST_MESSAGE_LOG=" + (dir.Path() / "messages.txt").string(),
        "LSAN_OPTIONS=suppressions=" QX_SOURCE_DIR "/tests/e2e/wizard_lsan.supp"};
    const pid_t wizard =
        test::StartProgram({kProgram, "--screenshot-dir", shots.string()}, dir.Path(), env,
                           dir.Path() / "out", dir.Path() / "err");
    ASSERT_GT(wizard, 0);
    bool shown = false;
    // Bounded: at most 30 s in steps of 10 ms.
    for (int i = 0; i < 3000 && !shown; ++i) {
        shown = fs::exists(shots / "page_133.png");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::set<std::string> mapped = MappedFiles(wizard);
    kill(wizard, SIGTERM);
    waitpid(wizard, nullptr, 0);
    ASSERT_TRUE(shown) << test::ReadWhole(dir.Path() / "err");
    // The toolkit itself is there: the list is the wizard's own.
    EXPECT_EQ(mapped.count("libQt6Widgets.so"), 1u) << "the maps were not read";
    for (const char* later : {"libnm.so", "libgio-2.0.so", "libgobject-2.0.so", "libgnutls.so",
                              "qx-recovery-nm.so", "libQt6Network.so", "libgssapi_krb5.so"}) {
        EXPECT_EQ(mapped.count(later), 0u) << later << " is loaded by the first page";
    }
}

}  // namespace
}  // namespace qx
