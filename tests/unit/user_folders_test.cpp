// This user's folders: where the environment is believed, and how a folder of our own is made.
// As root, folders and links of another user (65534 here) stand for a user's environment kept
// by sudo -E, and root's own home folder for where such a run goes instead.
#include "platform/user_folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace qx::platform;

namespace {

constexpr uid_t kOther = 65534;

class UserFoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qx-user-folders-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CACHE_HOME"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(
                name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        fs::remove_all(m_root);
    }
    static mode_t Mode(const fs::path& path) {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    // A folder of the other user's (as root only).
    fs::path Theirs(const std::string& name, mode_t mode = 0755) {
        const fs::path folder = m_root / name;
        fs::create_directories(folder);
        chmod(folder.c_str(), mode);
        EXPECT_EQ(chown(folder.c_str(), kOther, kOther), 0);
        return folder;
    }
    fs::path m_root;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

std::string RootHome() {
    const passwd* entry = getpwuid(0);
    return entry != nullptr ? entry->pw_dir : "";
}

// As root, a folder of the environment's holds only where no other user could have put it
// or a link on the way to it; otherwise the run takes root's own.
TEST_F(UserFoldersTest, AsRootTheEnvironmentCountsOnlyWhereNobodyElseCouldHavePutIt) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to leave folders and links of another user";
    const fs::path own = m_root / "own";
    fs::create_directories(own / "sub");
    fs::create_directory_symlink(own / "sub", m_root / "root-link");
    const fs::path theirs = Theirs("theirs");
    fs::create_directory_symlink(own / "sub", m_root / "their-link");
    ASSERT_EQ(lchown((m_root / "their-link").c_str(), kOther, kOther), 0);
    fs::create_directories(m_root / "open" / "state");
    ASSERT_EQ(chmod((m_root / "open").c_str(), 0777), 0);
    fs::create_directories(m_root / "sticky" / "state");
    ASSERT_EQ(chmod((m_root / "sticky").c_str(), 01777), 0);
    const std::string fallback = RootHome() + "/.local/state";
    const struct {
        const char* name;
        std::string state;  // XDG_STATE_HOME
        std::string expected;
    } cases[] = {
        {"root's own, not there yet", (own / "state").string(), (own / "state").string()},
        {"root's own link on the way", (m_root / "root-link/state").string(),
         (m_root / "root-link/state").string()},
        {"sticky like /tmp", (m_root / "sticky/state").string(),
         (m_root / "sticky/state").string()},
        {"in another user's folder", (theirs / "state").string(), fallback},
        {"another user's folder itself", theirs.string(), fallback},
        {"another user's link on the way", (m_root / "their-link/state").string(), fallback},
        {"a folder anyone may write on the way", (m_root / "open/state").string(), fallback},
        // Ignored, as the base directory rules say: HOME's folder instead.
        {"relative", "state", (own / ".local/state").string()},
    };
    unsetenv("XDG_CACHE_HOME");
    setenv("HOME", own.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("XDG_STATE_HOME", c.state.c_str(), 1);
        EXPECT_EQ(UserFolderPath(UserFolder::kState), c.expected);
    }
    EXPECT_FALSE(fs::exists(own / "state")) << "only looked at, nothing made";
    // HOME stands for the folders the variables leave out.
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", theirs.c_str(), 1);
    EXPECT_EQ(UserFolderPath(UserFolder::kState), fallback);
    EXPECT_EQ(UserFolderPath(UserFolder::kCache), RootHome() + "/.cache");
    setenv("HOME", own.c_str(), 1);
    EXPECT_EQ(UserFolderPath(UserFolder::kState), (own / ".local/state").string());
    EXPECT_EQ(UserFolderPath(UserFolder::kCache), (own / ".cache").string());
    EXPECT_EQ(RootStateFolder(), fallback);

    // The runtime folder: root's own and private, or none at all.
    const fs::path private_runtime = m_root / "runtime";
    fs::create_directories(private_runtime);
    ASSERT_EQ(chmod(private_runtime.c_str(), 0700), 0);
    for (const auto& [runtime, expected] : std::vector<std::pair<std::string, std::string>>{
             {private_runtime.string(), private_runtime.string()},
             {Theirs("their-runtime", 0700).string(), ""},
             {(m_root / "sticky").string(), ""},
             {(m_root / "root-link").string(), ""},
             {(m_root / "missing").string(), ""}}) {
        SCOPED_TRACE(runtime);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        EXPECT_EQ(UserFolderPath(UserFolder::kRuntime), expected);
    }
}

// Our own folder is made on the way, closed to others on the open folder, and never through a
// link: not the last one, not another user's on the way.
TEST_F(UserFoldersTest, AFolderOfOurOwnIsMadeWithoutFollowingAnotherUsersLink) {
    std::string why;
    const fs::path made = m_root / "a" / "b" / "qx-recovery";
    ASSERT_TRUE(MakeOwnFolder(made.string(), &why)) << why;
    EXPECT_EQ(Mode(m_root / "a"), 0700u);
    EXPECT_EQ(Mode(made), 0700u);
    ASSERT_EQ(chmod(made.c_str(), 0755), 0);
    ASSERT_TRUE(MakeOwnFolder(made.string(), &why)) << why;
    EXPECT_EQ(Mode(made), 0700u) << "closed to others again";

    // The last one a link: refused, and the folder behind it keeps its mode.
    const fs::path behind = m_root / "behind";
    fs::create_directories(behind);
    ASSERT_EQ(chmod(behind.c_str(), 0755), 0);
    fs::create_directory_symlink(behind, m_root / "link");
    EXPECT_FALSE(MakeOwnFolder((m_root / "link").string(), &why));
    EXPECT_NE(why.find("is a symbolic link"), std::string::npos) << why;
    EXPECT_EQ(Mode(behind), 0755u);
    EXPECT_FALSE(MakeOwnFolder("relative/qx-recovery", &why));

    if (geteuid() != 0)
        return;
    fs::create_directory_symlink(behind, m_root / "their-link");
    ASSERT_EQ(lchown((m_root / "their-link").c_str(), kOther, kOther), 0);
    EXPECT_FALSE(MakeOwnFolder((m_root / "their-link" / "qx-recovery").string(), &why));
    EXPECT_NE(why.find("is a symbolic link of another user"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(behind / "qx-recovery"));
    const fs::path theirs = Theirs("theirs");
    EXPECT_FALSE(MakeOwnFolder((theirs / "qx-recovery").string(), &why));
    EXPECT_NE(why.find(theirs.string() + " belongs to another user"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(theirs / "qx-recovery"));
    EXPECT_FALSE(MakeOwnFolder(theirs.string(), &why));
    EXPECT_EQ(Mode(theirs), 0755u);
}

}  // namespace
