// The run log's file handling and masking: private files in a private folder, never through a
// link, the last twenty runs kept, the credential and control bytes never written as they are.
#include "platform/run_log.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <cerrno>
#include <cstring>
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
        ClearRunLog();
    }
    void TearDown() override {
        ClearRunLog();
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
    // The text of each line of the file's link category ("< ..." and "> ...").
    static std::vector<std::string> LinkLines(const std::string& path) {
        std::vector<std::string> lines;
        std::istringstream in(Read(path));
        const std::string marker = " link      ";
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find(marker);
            if (at != std::string::npos)
                lines.push_back(line.substr(at + marker.size()));
        }
        return lines;
    }
    static std::string Lower(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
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

// Lines written together read as the same lines written one by one (stamp aside): each with
// its category, the credential masked, control bytes escaped, a held reply line ended first,
// and each reaches the debug channel as it stands in the file.
TEST_F(RunLogUnitTest, LinesWrittenTogetherReadAsLinesWrittenOneByOne) {
    const std::vector<std::string> texts = {"qx-recovery 1.0, wizard", "arguments: --key s3cret",
                                            "", "seams: \x1b[2J\nfake line"};
    std::vector<std::vector<std::string>> files;
    std::vector<std::string> seen;
    for (bool together : {false, true}) {
        ClearRunLog();
        const std::string path =
            OpenRunLog((m_root / (together ? "together" : "apart") / "qx-recovery").string());
        ASSERT_FALSE(path.empty());
        AddLogSecret("s3cret");
        seen.clear();
        SetDebugRecordSink([&](const DebugRecord& r) {
            char head[64];
            std::snprintf(head, sizeof head, "%.*s %-9s ", static_cast<int>(r.stamp.size()),
                          r.stamp.data(), LogCategoryName(r.category));
            seen.push_back(head + std::string(r.text));
        });
        EnableDebugOutput(true);
        LogReplyLine("220 held without its line feed");
        if (together) {
            LogLines(LogCategory::Run, texts);
        } else {
            for (const std::string& text : texts)
                LogLine(LogCategory::Run, text);
        }
        EnableDebugOutput(false);
        CloseRunLog("end");
        std::istringstream in(Read(path));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), texts.size() + 2);
        ASSERT_EQ(seen.size(), texts.size() + 1);
        for (size_t i = 0; i < seen.size(); ++i)
            EXPECT_EQ(lines[i], seen[i]);
        // The stamp "YYYY-MM-DD HH:MM:SS.mmm " cut off.
        for (std::string& line : lines)
            line = line.substr(24);
        files.push_back(lines);
    }
    EXPECT_EQ(files[1], files[0]);
    EXPECT_EQ(files[1][0], "link      < 220 held without its line feed");
    EXPECT_EQ(files[1][2], "run       arguments: --key ****");
    EXPECT_EQ(files[1][4], "run       seams: \\x1B[2J\\x0Afake line");
}

// What the boot loader sends reaches the log whole, as the lines it is made of, and the
// credential in it is masked however it is written and wherever the reader cut it; a credential
// of fewer than four characters only where it stands alone, so that the log keeps its numbers.
TEST_F(RunLogUnitTest, RepliesAreLoggedWholeWithTheCredentialMaskedAsItStands) {
    const std::string x1016(1016, 'x');
    const struct {
        const char* name;
        const char* secret;
        std::vector<std::string> pieces;  // as the reader hands them over, one call each
        std::vector<std::string> lines;
    } cases[] = {
        {"another letter case",
         "Zq7-secret",
         {"331 hello zQ7-SECRET ok\r\n"},
         {"< 331 hello **** ok"}},
        {"cut at the line limit",
         "Zq7-secret",
         {"220 " + x1016 + "zQ7-", "sEcret tail\r\n"},
         {"< 220 " + x1016 + "**** tail"}},
        {"a NUL and a CR inside",
         "kelp7",
         {std::string("220 a\0b kelp7\rc\r\n", 17)},
         {"< 220 a\\x00b ****\\x0Dc"}},
        {"several lines at once",
         "kelp7",
         {"425 no KELP7\r\n226 la", "te\r\n"},
         {"< 425 no ****", "< 226 late"}},
        {"short: numbers keep their digits",
         "0",
         {"200 mtd0,0x00000000 0\r\n"},
         {"< 200 mtd0,0x00000000 ****"}},
        {"short: a whole token",
         "0",
         {"331 User 0 OK.\r\n", "230 0.\n"},
         {"< 331 User **** OK.", "< 230 ****."}},
        {"short: a token across the cut", "ab", {"331 User ", "AB OK\r\n"}, {"< 331 User **** OK"}},
        {"short: a word across the cut",
         "ab",
         {"331 cr", "ab\r\n", "331 ab", "c\r\n"},
         {"< 331 crab", "< 331 abc"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClearRunLog();
        const std::string path = OpenRunLog((m_root / c.name).string());
        ASSERT_FALSE(path.empty());
        AddLogSecret(c.secret);
        for (const std::string& piece : c.pieces)
            LogReplyLine(piece);
        CloseRunLog("done");
        EXPECT_EQ(LinkLines(path), c.lines);
    }
}

TEST_F(RunLogUnitTest, AShortCredentialIsMaskedAsUserAndPassArgumentsAndAsAWholeWord) {
    const std::string path = OpenRunLog((m_root / "qx-recovery").string());
    ASSERT_FALSE(path.empty());
    AddLogSecret("ab");
    LogCommandSent("USER ab\r\n");
    LogCommandSent("pass ab\r\n");
    LogCommandSent("STOR about\r\n");
    LogLine(LogCategory::Plan, "file about.img: AB ab-1 (ab)");
    // A line that never got its line feed ends where it stands when anything else is logged.
    LogReplyLine("550 ab");
    CloseRunLog("stopped ab");
    const std::string text = Read(path);
    EXPECT_NE(text.find(" link      > USER ****\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" link      > pass ****\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" link      > STOR about\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" plan      file about.img: **** ****-1 (****)\n"), std::string::npos)
        << text;
    const size_t held = text.find(" link      < 550 ****\n");
    EXPECT_NE(held, std::string::npos) << text;
    EXPECT_LT(held, text.find(" run       end state: stopped ****\n")) << text;
}

// A line that runs on for ever without its line feed is written in parts, none of which holds
// a piece of the credential, and no byte of it is lost.
TEST_F(RunLogUnitTest, AnEndlessLineIsWrittenInPartsWithoutAPieceOfTheCredential) {
    const std::string path = OpenRunLog((m_root / "qx-recovery").string());
    ASSERT_FALSE(path.empty());
    const std::string secret = "Zq7-secret";
    AddLogSecret(secret);
    std::string sent;
    // Credentials across a piece's end and across the points where a part is written.
    for (size_t at : {size_t{1020}, size_t{8190}, size_t{9200}, size_t{16380}, size_t{30000}}) {
        sent.append(at - sent.size(), 'x');
        sent += secret;
    }
    sent.append(40000 - sent.size(), 'y');
    for (size_t at = 0; at < sent.size(); at += 1024)
        LogReplyLine(std::string_view(sent).substr(at, 1024));
    LogReplyLine("\r\n");
    CloseRunLog("done");
    std::string joined;
    for (const std::string& line : LinkLines(path)) {
        ASSERT_EQ(line.rfind("< ", 0), 0u) << line;
        joined += line.substr(2);
    }
    EXPECT_EQ(Lower(Read(path)).find("zq7"), std::string::npos);
    EXPECT_EQ(Lower(Read(path)).find("secret"), std::string::npos);
    std::string expected = sent;
    for (size_t at = expected.find(secret); at != std::string::npos; at = expected.find(secret, at))
        expected.replace(at, secret.size(), kMask);
    EXPECT_EQ(joined, expected);
    EXPECT_GT(LinkLines(path).size(), 3u) << "written in parts, not held whole";
}

// The runs are ordered by when they were written, not by their names, and this run's own file
// is never among those removed: names dated in the future (a clock or time zone that was
// wrong) would otherwise outlive every later run, and this run's log would go at once.
TEST_F(RunLogUnitTest, RotationGoesByModificationTimeAndSparesThisRunsFile) {
    const fs::path folder = m_root / "qx-recovery";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    const time_t now = time(nullptr);
    std::vector<std::pair<std::string, time_t>> earlier;
    for (int i = 0; i < 25; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2099-01-%02d_10-00-00.000.log", i + 1);
        // The later the name, the older the file.
        earlier.emplace_back(name, now - 3600 * (i + 1));
    }
    for (const auto& [name, written] : earlier) {
        std::ofstream(folder / name) << "old\n";
        const struct timeval times[2] = {{written, 0}, {written, 0}};
        ASSERT_EQ(utimes((folder / name).c_str(), times), 0);
    }
    const std::string path = OpenRunLog(folder.string());
    ASSERT_FALSE(path.empty());
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder))
        left.insert(entry.path().filename().string());
    std::set<std::string> expected;
    for (size_t i = 0; i < 19; ++i)
        expected.insert(earlier[i].first);
    expected.insert(fs::path(path).filename().string());
    EXPECT_EQ(left, expected);
    LogLine(LogCategory::Run, "still here");
    EXPECT_NE(Read(path).find("still here"), std::string::npos);
}

// A full disk: the file ends with its last whole line, the user hears of it once, the run goes
// on (the debug channel keeps every line), and the end says what is missing once there is room.
TEST_F(RunLogUnitTest, AFullDiskIsReportedOnceAndTheFileKeepsWholeLines) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to mount a small file system";
    const fs::path small = m_root / "small";
    fs::create_directories(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0)
        << std::strerror(errno);
    struct Unmount {
        fs::path at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    // Most of the room taken by something else, so that the log soon has none.
    {
        std::ofstream filler(small / "filler");
        filler << std::string(40 * 1024, 'f');
    }
    const std::string path = OpenRunLog((small / "qx-recovery").string());
    ASSERT_FALSE(path.empty());
    std::vector<std::string> notices;
    SetRunLogProblemHandler([&](const std::string& notice) { notices.push_back(notice); });
    int debug_lines = 0;
    SetDebugRecordSink([&](const DebugRecord&) { ++debug_lines; });
    EnableDebugOutput(true);
    const std::string filler_line(300, 'l');
    int sent = 0;
    for (; sent < 2000 && RunLogWriteProblem().empty(); ++sent)
        LogLine(LogCategory::Plan, "line " + std::to_string(sent) + " " + filler_line);
    ASSERT_FALSE(RunLogWriteProblem().empty()) << "the small file system never filled up";
    EXPECT_NE(RunLogWriteProblem().find("No space left on device"), std::string::npos)
        << RunLogWriteProblem();
    const int written = sent - 1;
    fs::remove(small / "filler");
    for (int i = 0; i < 5; ++i)
        LogLine(LogCategory::Plan, "after " + std::to_string(i));
    CloseRunLog("recovered");
    EnableDebugOutput(false);

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(path), std::string::npos) << notices[0];
    EXPECT_NE(notices[0].find("No space left on device"), std::string::npos) << notices[0];
    EXPECT_EQ(debug_lines, sent + 5 + 1) << "every line still reaches the debug channel";
    const std::string text = Read(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(static_cast<int>(lines.size()), written + 1);
    for (int i = 0; i < written; ++i)
        EXPECT_NE(lines[i].find("line " + std::to_string(i) + " " + filler_line),
                  std::string::npos);
    EXPECT_EQ(text.find("after "), std::string::npos) << "no line after the gap";
    EXPECT_NE(lines.back().find("end state: recovered (the lines from "), std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find(" on are missing: No space left on device)"), std::string::npos)
        << lines.back();
    EXPECT_NE(RunLogWriteProblem(), "") << "the log stays known as incomplete";
    // What the console's last line and the wizard's log viewer put before the path.
    EXPECT_EQ(RunLogLabel(), "Run log (incomplete: " + RunLogWriteProblem() + "): ");
    ClearRunLog();
    EXPECT_EQ(RunLogLabel(), "Run log: ");
}

}  // namespace
