// NetworkManager's module is loaded only from beside the program, at the first question, and
// only when nobody else can change it. Each case lays out a program folder of its own: a copy
// of this test as the program (run as a probe) and lib/qx-recovery/ beside it, then asks the
// probe whether the module came in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "netsetup/nm_client.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

const fs::path kBuiltModule =
    fs::path(QX_BIN_DIR) / ".." / "lib" / "qx-recovery" / "qx-recovery-nm.so";

bool ModuleMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("qx-recovery-nm.so") != std::string::npos)
            return true;
    }
    return false;
}

// The probe: run as a copy of this program (before any test), it answers on stdout whether the
// module was mapped before and after the first question, and ends. Under the network guard and
// without a test bus no bus is reached; the module is loaded all the same.
const bool kProbeRun = [] {
    if (std::getenv("QX_NM_LOADER_PROBE") == nullptr)
        return false;
    const bool before = ModuleMapped();
    const NmManagement answer = NmManagesInterface("lo");
    std::printf("before %d after %d answer %d\n", before ? 1 : 0, ModuleMapped() ? 1 : 0,
                static_cast<int>(answer));
    std::fflush(stdout);
    _exit(0);
    return true;
}();

class NmClientLoader : public ::testing::Test {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/qx-nm-loader-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        ASSERT_EQ(chmod(m_root.c_str(), 0755), 0);
        fs::create_directories(m_root / "bin");
        fs::copy_file("/proc/self/exe", Probe());
        ASSERT_EQ(chmod(Probe().c_str(), 0755), 0);
        ASSERT_TRUE(fs::exists(kBuiltModule)) << kBuiltModule;
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }
    fs::path Probe() const { return m_root / "bin" / "probe"; }
    fs::path Folder() const { return m_root / "lib" / "qx-recovery"; }
    fs::path Module() const { return Folder() / "qx-recovery-nm.so"; }
    void PlaceModule() {
        fs::create_directories(Folder());
        ASSERT_EQ(chmod((m_root / "lib").c_str(), 0755), 0);
        ASSERT_EQ(chmod(Folder().c_str(), 0755), 0);
        fs::copy_file(kBuiltModule, Module());
        ASSERT_EQ(chmod(Module().c_str(), 0755), 0);
    }

    // The probe's answer line, run with extra environment entries.
    std::string RunProbe(const std::vector<std::string>& extra = {}) {
        std::string command = "env -u DBUS_SYSTEM_BUS_ADDRESS QX_NM_LOADER_PROBE=1";
        command += " QX_TEST_NETWORK_GUARD=1";
        for (const std::string& entry : extra)
            command += " '" + entry + "'";
        command += " '" + Probe().string() + "'";
        FILE* out = popen(command.c_str(), "r");
        if (out == nullptr)
            return "no probe";
        std::string answer;
        char line[256];
        while (std::fgets(line, sizeof line, out) != nullptr) {
            if (std::strncmp(line, "before ", 7) == 0)
                answer = line;
        }
        pclose(out);
        while (!answer.empty() && answer.back() == '\n')
            answer.pop_back();
        return answer;
    }

    fs::path m_root;
};

constexpr const char* kLoaded = "before 0 after 1 answer 0";
constexpr const char* kRefused = "before 0 after 0 answer 0";

TEST_F(NmClientLoader, BesideTheProgramItIsLoadedAtTheFirstQuestionOnly) {
    PlaceModule();
    EXPECT_EQ(RunProbe(), kLoaded);
}

// Each row: what is changed about the module or its folder, and whether it is loaded then.
TEST_F(NmClientLoader, AModuleOthersCouldChangeOrThatIsElsewhereIsNotLoaded) {
    struct Row {
        const char* what;
        std::function<void(NmClientLoader&)> change;
        bool as_root_only;
    };
    const std::vector<Row> rows = {
        {"the module writable by the group",
         [](NmClientLoader& t) { chmod(t.Module().c_str(), 0775); }, false},
        {"the module writable by anyone",
         [](NmClientLoader& t) { chmod(t.Module().c_str(), 0757); }, false},
        {"its folder writable by anyone",
         [](NmClientLoader& t) { chmod(t.Folder().c_str(), 0777); }, false},
        {"the module a link to a good one",
         [](NmClientLoader& t) {
             fs::rename(t.Module(), t.m_root / "elsewhere.so");
             fs::create_symlink(t.m_root / "elsewhere.so", t.Module());
         },
         false},
        {"the module another user's",
         [](NmClientLoader& t) {
             [[maybe_unused]] const int ignored = chown(t.Module().c_str(), 65534, 65534);
         },
         true},
        {"the module gone", [](NmClientLoader& t) { fs::remove(t.Module()); }, false},
    };
    for (const Row& row : rows) {
        if (row.as_root_only && geteuid() != 0)
            continue;
        std::error_code ignored;
        fs::remove_all(m_root / "lib", ignored);
        fs::remove(m_root / "elsewhere.so", ignored);
        PlaceModule();
        ASSERT_EQ(RunProbe(), kLoaded) << "before: " << row.what;
        row.change(*this);
        EXPECT_EQ(RunProbe(), kRefused) << row.what;
    }
}

// A folder the environment names is never searched: with none beside the program, a module
// in LD_LIBRARY_PATH or the working folder stays unloaded.
TEST_F(NmClientLoader, NoModuleIsTakenFromWhereTheEnvironmentPoints) {
    const fs::path planted = m_root / "planted";
    fs::create_directories(planted / "lib" / "qx-recovery");
    fs::copy_file(kBuiltModule, planted / "qx-recovery-nm.so");
    fs::copy_file(kBuiltModule, planted / "lib" / "qx-recovery" / "qx-recovery-nm.so");
    EXPECT_EQ(RunProbe({"LD_LIBRARY_PATH=" + planted.string()}), kRefused);
    EXPECT_EQ(RunProbe({"PWD=" + planted.string(), "HOME=" + planted.string()}), kRefused);
}

}  // namespace
}  // namespace qx
