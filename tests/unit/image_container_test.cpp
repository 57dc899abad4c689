/*
 * Checks how WrapConfig turns a configuration stream into a container file, a 16-byte header
 * followed by the payload, and how the private folder for that file is made, reused and removed.
 * Both halves meet in the global ContainerPath: the first fixture fills it directly, the second
 * lets CreateContainerPath choose it from the environment. When WrapConfig succeeds the tests
 * close just the returned stream; when it returns null they still hold the source, check its
 * position and close it themselves. Some tests change environment variables, signal handling or
 * limits, which outlive a test unless they are put back.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>

#include <cstring>
#include <optional>

#include "image/container.h"
#include "link/link_state.h"
#include "tests/unit/image_temp_dir.h"

namespace {

using qx::ContainerPath;
using qx::WrapConfig;
using qx::test::TempDir;

// Reads four bytes, lowest first, so 00 02 00 00 gives 0x200 = 512. The caller must make sure that
// at + 3 is inside the vector, since operator[] does not check.
uint32_t Le32(const std::vector<unsigned char>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
           uint32_t{b[at + 3]} << 24;
}

// The strict comparison leaves room for the terminating NUL, which the copy of size() + 1 bytes
// includes. A failed ASSERT leaves this helper but not the test that called it.
void SetContainerPath(const std::string& path) {
    ASSERT_LT(path.size(), sizeof ContainerPath);
    std::memcpy(ContainerPath, path.c_str(), path.size() + 1);
}

// Reads from the current position, so callers check ftell first. A read error ends the loop just
// as the end of the file does.
std::vector<unsigned char> ReadAll(std::FILE* f) {
    std::vector<unsigned char> bytes;
    unsigned char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

class ImageContainer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_dir.path().empty());
        qx::ClearLinkState();
        SetContainerPath(m_dir / "container");
    }
    // ContainerPath is global and would otherwise carry this test's path into the next one.
    void TearDown() override { ContainerPath[0] = '\0'; }

    std::FILE* OpenSource(const std::vector<unsigned char>& bytes) {
        const std::string path = m_dir / "config.xml";
        // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(qx::test::WriteFile(path, bytes.data(), bytes.size()));
        return std::fopen(path.c_str(), "rb");
    }

    // The source must come back open, at its start, and still readable in full.
    void ExpectSourceIntact(std::FILE* source, const std::vector<unsigned char>& bytes) {
        EXPECT_EQ(std::ftell(source), 0);
        EXPECT_EQ(ReadAll(source), bytes);
        std::fclose(source);
    }

    TempDir m_dir;
};

TEST_F(ImageContainer, HeaderAndPayloadOverSizes) {
    const struct {
        size_t size;
        int raw;
    } cases[] = {{0, 1}, {1, 1}, {1024, 1}, {1500, 1}, {3000, 1}, {1500, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, raw " << c.raw);
        // The seed follows from the size, so both 1500-byte cases wrap the same bytes and raw 0 is
        // held to the same result as raw 1.
        const auto bytes = qx::test::RandomBytes(c.size, static_cast<unsigned>(c.size) + 3);
        std::FILE* source = OpenSource(bytes);
        ASSERT_NE(source, nullptr);
        uint32_t expected_sum = 0;
        ASSERT_TRUE(qx::test::SystemCksum(m_dir / "config.xml", &expected_sum));
        // Filled with a non-zero byte first; otherwise the later check that WrapConfig leaves the
        // buffer zeroed could pass without any clearing.
        std::memset(qx::ReplyBuffer, 'x', qx::kReplyBufferSize);

        std::FILE* container = WrapConfig(source, c.raw, qx::ReplyBuffer);
        ASSERT_NE(container, nullptr);
        EXPECT_EQ(std::ftell(container), 0);
        const auto stored = ReadAll(container);
        std::fclose(container);

        // Must stop the test on failure: the header reads and the payload comparison below index
        // up to this size, 3016 bytes for the 3000-byte case.
        ASSERT_EQ(stored.size(), c.size + 16);
        EXPECT_EQ(std::memcmp(stored.data(), "LMMC", 4), 0);
        // The same four bytes as a number: 'L' is 0x4C and lands lowest, 'C' is 0x43 and lands
        // highest.
        EXPECT_EQ(Le32(stored, 0), 0x434D4D4Cu);
        EXPECT_EQ(Le32(stored, 4), 512u);
        EXPECT_EQ(Le32(stored, 8), c.size);
        EXPECT_EQ(Le32(stored, 12), expected_sum);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), stored.begin() + 16));
        if (c.size > 0) {
            const std::string zeros(qx::kReplyBufferSize, '\0');
            EXPECT_EQ(std::memcmp(qx::ReplyBuffer, zeros.data(), zeros.size()), 0);
        }
        struct stat st {};
        ASSERT_EQ(stat(ContainerPath, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(ImageContainer, EmptySourceGivesBareHeader) {
    std::FILE* source = OpenSource({});
    ASSERT_NE(source, nullptr);
    std::FILE* container = WrapConfig(source, 1, qx::ReplyBuffer);
    ASSERT_NE(container, nullptr);
    const auto stored = ReadAll(container);
    std::fclose(container);
    // Magic, then 512 as 00 02 00 00, then length 0, then the sum of no bytes, 0xFFFFFFFF.
    const std::vector<unsigned char> expected = {'L', 'M', 'M', 'C', 0,    2,    0,    0,
                                                 0,   0,   0,   0,   0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(stored, expected);
}

TEST_F(ImageContainer, RewritesAnOlderLongerContainer) {
    const auto big = qx::test::RandomBytes(5000, 1);
    std::FILE* first = WrapConfig(OpenSource(big), 1, qx::ReplyBuffer);
    ASSERT_NE(first, nullptr);
    std::fclose(first);
    const auto small = qx::test::RandomBytes(10, 2);
    std::FILE* second = WrapConfig(OpenSource(small), 1, qx::ReplyBuffer);
    ASSERT_NE(second, nullptr);
    // 16 header bytes plus 10. Without truncation the 5016 bytes of the first container would
    // still be there.
    EXPECT_EQ(ReadAll(second).size(), 26u);
    std::fclose(second);
}

TEST_F(ImageContainer, UnwritablePathLeavesSourceOpenAtItsStart) {
    ASSERT_TRUE(qx::test::WriteFile(m_dir / "victim", "keep me"));
    ASSERT_EQ(symlink((m_dir / "victim").c_str(), (m_dir / "link").c_str()), 0);
    ASSERT_EQ(mkdir((m_dir / "folder").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((m_dir / "fifo").c_str(), 0600), 0);
    // An empty path, a missing parent, a folder, a link to a writable file, and a FIFO without a
    // reader, where a plain open for writing would block and hang the test.
    const char* targets[] = {"", "missing/container", "folder", "link", "fifo"};
    const auto bytes = qx::test::RandomBytes(1500, 4);
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        SetContainerPath(target[0] != '\0' ? m_dir / target : "");
        std::FILE* source = OpenSource(bytes);
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(WrapConfig(source, 1, qx::ReplyBuffer), nullptr);
        ExpectSourceIntact(source, bytes);
    }
    // Had the link been followed, the container would have overwritten this file.
    const auto victim = qx::test::ReadFile(m_dir / "victim");
    EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep me");
}

TEST_F(ImageContainer, ShortWriteIsAFailureNotAShortContainer) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ ends the process by default; ignored, it lets the write past the limit fail with an
    // error that WrapConfig can report.
    const auto previous = signal(SIGXFSZ, SIG_IGN);
    const auto bytes = qx::test::RandomBytes(1500, 5);
    // The 1500-byte source has to be written before the limit drops to 1000, or this write would
    // fail instead of the container's 1516 bytes.
    std::FILE* source = OpenSource(bytes);
    ASSERT_NE(source, nullptr);

    struct rlimit small = saved;
    // Only the soft limit is lowered, so an unprivileged process may raise it again afterwards.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::FILE* container = WrapConfig(source, 1, qx::ReplyBuffer);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(container, nullptr);
    if (container != nullptr) {
        std::fclose(container);
    } else {
        ExpectSourceIntact(source, bytes);
    }
}

TEST_F(ImageContainer, SourceReadErrorIsAFailure) {
    // On Linux a folder can be opened for reading but each read fails, which gives a real read
    // error rather than an empty file.
    std::FILE* source = std::fopen(m_dir.path().c_str(), "rb");
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(WrapConfig(source, 1, qx::ReplyBuffer), nullptr);
    EXPECT_EQ(std::ftell(source), 0);
    std::fclose(source);
}

class ImageContainerPath : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* v = std::getenv(name);
            // nullopt marks a variable that was not set, so TearDown can unset it again instead of
            // leaving it empty.
            m_saved.emplace_back(name, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
        }
    }
    void TearDown() override {
        // Also runs after a test that has already removed the folder, so it has to cope with an
        // empty ContainerPath.
        qx::RemoveContainerPath();
        for (const auto& [name, value] : m_saved) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

TEST_F(ImageContainerPath, PrivateFolderInTheChosenBase) {
    TempDir runtime;
    TempDir tmp;
    // An absolute runtime folder wins over TMPDIR; an unset or a relative one falls back to
    // TMPDIR. The empty string here means unset.
    const struct {
        const char* runtime;
        const char* tmpdir;
        const std::string* expected_base;
    } cases[] = {{"set", "set", &runtime.path()},
                 {"", "set", &tmp.path()},
                 {"relative", "set", &tmp.path()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.runtime << "/" << c.tmpdir);
        if (std::string(c.runtime) == "set") {
            setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        } else if (std::string(c.runtime) == "relative") {
            setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        setenv("TMPDIR", tmp.path().c_str(), 1);

        ASSERT_EQ(qx::CreateContainerPath(), 1);
        const std::string path = ContainerPath;
        const std::string folder = path.substr(0, path.rfind('/'));
        // Comparing with the slash included keeps a base /t/ab from matching a folder in /t/abc.
        EXPECT_EQ(folder.substr(0, c.expected_base->size() + 1), *c.expected_base + "/");
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        ASSERT_EQ(qx::CreateContainerPath(), 1);
        EXPECT_EQ(path, ContainerPath) << "a second call keeps the same private folder";

        // The empty temporary file yields a bare header, enough to show that DeleteContainerFile
        // takes the file and leaves the folder.
        std::FILE* container = WrapConfig(std::tmpfile(), 1, qx::ReplyBuffer);
        ASSERT_NE(container, nullptr);
        std::fclose(container);
        qx::DeleteContainerFile();
        EXPECT_NE(access(path.c_str(), F_OK), 0);
        EXPECT_EQ(access(folder.c_str(), F_OK), 0);

        qx::RemoveContainerPath();
        EXPECT_NE(access(folder.c_str(), F_OK), 0);
        EXPECT_EQ(ContainerPath[0], '\0');
    }
}

TEST_F(ImageContainerPath, ANewFolderWhenTheOldOneWasReplaced) {
    TempDir tmp;
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.path().c_str(), 1);
    ASSERT_EQ(qx::CreateContainerPath(), 1);
    const std::string path = ContainerPath;
    const std::string folder = path.substr(0, path.rfind('/'));
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    // The link leads to a real folder, so a check that follows links would accept it and keep the
    // old path.
    ASSERT_EQ(symlink(tmp.path().c_str(), folder.c_str()), 0);

    ASSERT_EQ(qx::CreateContainerPath(), 1);
    EXPECT_NE(path, ContainerPath);
    unlink(folder.c_str());
}

// A folder of ours that fails the check (opened to others here; on Windows an elevated run's
// folder owned by the Administrators group once did) is removed, not left behind at every call.
TEST_F(ImageContainerPath, AFolderThatFailsTheCheckIsRemovedNotLeft) {
    TempDir tmp;
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", tmp.path().c_str(), 1);
    ASSERT_EQ(qx::CreateContainerPath(), 1);
    const std::string path = ContainerPath;
    const std::string folder = path.substr(0, path.rfind('/'));
    // Puts a file into the folder, so removing the folder means deleting the container first;
    // rmdir refuses a folder that is not empty.
    std::FILE* container = WrapConfig(std::tmpfile(), 1, qx::ReplyBuffer);
    ASSERT_NE(container, nullptr);
    std::fclose(container);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);

    ASSERT_EQ(qx::CreateContainerPath(), 1);
    EXPECT_NE(path, ContainerPath);
    EXPECT_NE(access(folder.c_str(), F_OK), 0) << "the old folder was left behind";
    qx::RemoveContainerPath();
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(ImageContainerPath, RemovedAtNormalExit) {
    TempDir tmp;
    const std::string marker = tmp / "path";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TMPDIR", tmp.path().c_str(), 1);
        unsetenv("XDG_RUNTIME_DIR");
        // The child's ContainerPath is a copy the parent cannot see, so the path travels through
        // the marker file.
        if (qx::CreateContainerPath() != 1 || !qx::test::WriteFile(marker, ContainerPath)) {
            _exit(2);
        }
        std::FILE* container = WrapConfig(std::tmpfile(), 1, qx::ReplyBuffer);
        // std::exit runs the exit handlers, which _exit would skip, and the removal under test
        // depends on them.
        std::exit(container != nullptr ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto bytes = qx::test::ReadFile(marker);
    const std::string path(bytes.begin(), bytes.end());
    // With an empty path both access calls would fail and the checks below would pass without
    // proving anything.
    ASSERT_FALSE(path.empty());
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_NE(access(path.substr(0, path.rfind('/')).c_str(), F_OK), 0);
}

}  // namespace
