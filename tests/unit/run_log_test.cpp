// The run log's file handling and masking: private files in a private folder, never through a
// link, the last twenty runs kept, the credential and control bytes never written as they are.
#include "platform/run_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/debug_output.h"

namespace fs = std::filesystem;
using namespace qx::platform;

namespace {

class RunLogUnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/qx-run-log-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_root = tmpl;
        ResetRunLog();
    }
    void TearDown() override {
        ResetRunLog();
        SetDebugSink(nullptr);
        EnableDebugOutput(false);
        fs::remove_all(m_root);
    }
    static std::string Read(const fs::path& path) {
        std::ifstream in(path);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static mode_t Mode(const fs::path& path) {
        struct stat st {};
        lstat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    fs::path m_root;
};

TEST_F(RunLogUnitTest, MasksTheCredentialWhereverItStandsAndEscapesControlBytes) {
    const fs::path folder = m_root / "state" / "qx-recovery";
    const std::string path = OpenRunLog(folder.string());
    ASSERT_FALSE(path.empty());
    // USER and PASS lose their argument even before the credential is known.
    LogCommandSent("USER early\r\n");
    LogCommandSent("pass early\r\n");
    AddLogSecret("s3cret");
    AddLogSecret("s3");  // a shorter one inside the longer leaves nothing of either
    LogReplyLine("331 hello s3cret, your password\r\n");
    LogLine(LogCategory::Plan, "file s3cret.img in /x\x1b[2J\nrun fake line");
    CloseRunLog("done with s3cret");
    const std::string text = Read(path);
    EXPECT_EQ(text.find("early"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3"), std::string::npos) << text;
    EXPECT_NE(text.find(" link      > USER ****\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" link      > pass ****\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" link      < 331 hello ****, your password\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" plan      file ****.img in /x\\x1B[2J\\x0Arun fake line\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(" run       end state: done with ****\n"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
    EXPECT_EQ(RunLogPath(), path) << "the path stays known after the close";
}

TEST_F(RunLogUnitTest, FilesAndFolderArePrivateAndALinkIsRefused) {
    const fs::path folder = m_root / "a" / "qx-recovery";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    const std::string first = OpenRunLog(folder.string());
    const std::string second = OpenRunLog(folder.string());
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    EXPECT_NE(first, second) << "two runs in the same millisecond keep two files";
    EXPECT_EQ(Mode(folder), 0700u);
    EXPECT_EQ(Mode(first), 0600u);
    EXPECT_EQ(Mode(second), 0600u);
    CloseRunLog("x");

    // The folder itself a link to somewhere else: no log at all, nothing written there.
    const fs::path elsewhere = m_root / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(m_root / "b");
    fs::create_directory_symlink(elsewhere, m_root / "b" / "qx-recovery");
    std::string error;
    EXPECT_EQ(OpenRunLog((m_root / "b" / "qx-recovery").string(), &error), "");
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(fs::is_empty(elsewhere));
    LogLine(LogCategory::Run, "goes nowhere");
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(RunLogUnitTest, KeepsTheLastTwentyRunsAndNothingElseIsTouched) {
    const fs::path folder = m_root / "qx-recovery";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    // 25 earlier runs, two of them in the same millisecond, and files that are not ours.
    std::vector<std::string> earlier;
    for (int i = 0; i < 24; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2001-01-%02d_10-00-00.000.log", i + 1);
        earlier.push_back(name);
    }
    earlier.push_back("2001-01-24_10-00-00.000-2.log");
    for (const std::string& name : earlier)
        std::ofstream(folder / name) << "old\n";
    std::ofstream(folder / "notes.txt") << "mine\n";
    fs::create_directory(folder / "2000-01-01_10-00-00.000.log");
    const std::string path = OpenRunLog(folder.string());
    ASSERT_FALSE(path.empty());

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    std::set<std::string> expected(earlier.begin() + 6, earlier.end());
    expected.insert(fs::path(path).filename().string());
    expected.insert("notes.txt");
    expected.insert("2000-01-01_10-00-00.000.log");
    EXPECT_EQ(left, expected);
}

TEST_F(RunLogUnitTest, EveryDebugLineReachesTheLogWithTheSameStamp) {
    const std::string path = OpenRunLog((m_root / "qx-recovery").string());
    ASSERT_FALSE(path.empty());
    std::vector<std::string> seen;
    SetDebugRecordSink([&](const DebugRecord& r) {
        char head[64];
        std::snprintf(head, sizeof head, "%.*s %-9s ", static_cast<int>(r.stamp.size()),
                      r.stamp.data(), LogCategoryName(r.category));
        seen.push_back(head + std::string(r.text));
    });
    EnableDebugOutput(true);
    DebugOutput("an old-style line");
    DebugOutput(LogCategory::Discovery, "request sent from 127.0.0.1");
    LogLine(LogCategory::Network, "lo up");
    LogCommandSent("TYPE I\r\n");
    EnableDebugOutput(false);
    LogLine(LogCategory::Run, "only in the file");
    CloseRunLog("end");
    std::istringstream in(Read(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 6u);
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < seen.size(); ++i)
        EXPECT_EQ(lines[i], seen[i]);
    EXPECT_NE(seen[0].find(" link      an old-style line"), std::string::npos);
    EXPECT_NE(seen[1].find(" discovery request sent"), std::string::npos);
    EXPECT_NE(seen[3].find(" link      > TYPE I"), std::string::npos);
}

}  // namespace
