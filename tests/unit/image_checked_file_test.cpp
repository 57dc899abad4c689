// The files an image plan approved: a stage opens one only while it is the file the check saw.
// Each way a file can change after the check is arranged on its own (the others held as they
// were), so that every comparison is needed.
#include "image/checked_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "image/boot_image.h"
#include "image/cksum.h"
#include "link/link_state.h"
#include "tests/unit/image_temp_dir.h"

namespace qx {
namespace {

using test::TempDir;
using test::WriteFile;

const std::string kFirmware = "hsqs" + std::string(5000, 'f');

// Rewrites path and puts its last write back as it was: only the content tells.
bool RewriteKeepingTime(const std::string& path, const std::string& content) {
    struct stat before {};
    if (stat(path.c_str(), &before) != 0)
        return false;
    std::FILE* f = std::fopen(path.c_str(), "r+b");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (std::fclose(f) != 0 || !written)
        return false;
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

class CheckedFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_path = m_dir / "fw.img";
        ASSERT_TRUE(WriteFile(m_path, kFirmware));
    }
    void TearDown() override { ForgetCheckedFiles(); }

    TempDir m_dir;
    std::string m_path;
};

TEST_F(CheckedFileTest, AStageOpensOnlyTheFileTheCheckSaw) {
    using Change = bool (*)(const std::string& path, const std::string& dir);
    const struct {
        const char* name;
        Change change;
        const char* what;  // in the text; "" when the file still opens
    } cases[] = {
        {"unchanged", [](const std::string&, const std::string&) { return true; }, ""},
        {"replaced by a record image",
         [](const std::string& path, const std::string& dir) {
             const std::string other = dir + "/other";
             return WriteFile(other, "\x42\xFA\xED\xFE" + std::string(kFirmware.size() - 4, 'r')) &&
                    std::rename(other.c_str(), path.c_str()) == 0;
         },
         "another file stands at its path"},
        {"grown",
         [](const std::string& path, const std::string&) {
             std::FILE* f = std::fopen(path.c_str(), "ab");
             return f != nullptr && std::fputc('x', f) == 'x' && std::fclose(f) == 0;
         },
         "5005 bytes where the check saw 5004"},
        {"shrunk",
         [](const std::string& path, const std::string&) {
             return truncate(path.c_str(), 100) == 0;
         },
         "100 bytes where the check saw 5004"},
        {"written again with the same bytes",
         [](const std::string& path, const std::string&) {
             struct stat st {};
             if (stat(path.c_str(), &st) != 0)
                 return false;
             const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 5, 0}};
             return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
         },
         "written again"},
        {"first bytes changed, size and last write kept",
         [](const std::string& path, const std::string&) {
             return RewriteKeepingTime(path, std::string("\x42\xFA\xED\xFE", 4));
         },
         "its first four bytes differ"},
        {"a later byte changed, size and last write kept",
         [](const std::string& path, const std::string&) {
             return RewriteKeepingTime(path, "hsqsX");
         },
         "its content differs"},
        {"removed",
         [](const std::string& path, const std::string&) { return unlink(path.c_str()) == 0; },
         "it no longer opens"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFile(m_path, kFirmware));
        BeginFileCheck();
        CheckedFile kept;
        ASSERT_TRUE(KeepCheckedFile(m_path, &kept));
        EXPECT_EQ(kept.size, kFirmware.size());
        EXPECT_TRUE(kept.has_four);
        EXPECT_EQ(kept.first_four, 0x73717368u);
        ASSERT_TRUE(kept.summed);
        EXPECT_EQ(kept.cksum, CksumBytes(kFirmware.data(), kFirmware.size()));
        ASSERT_TRUE(c.change(m_path, m_dir.path()));

        CheckedFile seen;
        std::string changed = "left over";
        std::FILE* f = OpenAsChecked(m_path.c_str(), &seen, &changed);
        if (c.what[0] == '\0') {
            ASSERT_NE(f, nullptr) << changed;
            EXPECT_EQ(changed, "");
            EXPECT_EQ(seen.size, kept.size);
            EXPECT_EQ(seen.cksum, kept.cksum);
            EXPECT_EQ(std::ftell(f), 0) << "handed over rewound";
            std::fclose(f);
            continue;
        }
        EXPECT_EQ(f, nullptr);
        if (f != nullptr)
            std::fclose(f);
        EXPECT_EQ(changed, m_path + " changed since the check (" + c.what + ")");
    }
}

// Only what the check kept opens under it, and a new check forgets the files of the last one.
TEST_F(CheckedFileTest, UnderACheckOnlyItsFilesOpen) {
    const std::string other = m_dir / "rec.bin";
    ASSERT_TRUE(WriteFile(other, "\x42\xFA\xED\xFE record"));
    CheckedFile seen;
    std::string changed;

    // No check: any regular file opens, as seen now.
    EXPECT_FALSE(FileCheckInForce());
    std::FILE* f = OpenAsChecked(other.c_str(), &seen, &changed);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(seen.size, 11u);

    BeginFileCheck();
    ASSERT_TRUE(KeepCheckedFile(m_path, &seen));
    EXPECT_TRUE(FileCheckInForce());
    EXPECT_EQ(OpenAsChecked(other.c_str(), &seen, &changed), nullptr);
    EXPECT_EQ(changed, other + " changed since the check (the check did not find it)");

    BeginFileCheck();
    ASSERT_TRUE(KeepCheckedFile(other, &seen));
    EXPECT_EQ(OpenAsChecked(m_path.c_str(), &seen, &changed), nullptr) << "an earlier check's";
    f = OpenAsChecked(other.c_str(), &seen, &changed);
    ASSERT_NE(f, nullptr) << changed;
    std::fclose(f);

    // Within one check a file is seen once: a second use describes the same bytes as the first.
    ASSERT_TRUE(WriteFile(other, "\x42\xFA\xED\xFE record grown"));
    CheckedFile again;
    ASSERT_TRUE(KeepCheckedFile(other, &again));
    EXPECT_EQ(again.size, 11u);
    EXPECT_EQ(OpenAsChecked(other.c_str(), &seen, &changed), nullptr);
    EXPECT_EQ(changed, other + " changed since the check (17 bytes where the check saw 11)");

    // A file that was not there at the check stays refused when it appears.
    EXPECT_FALSE(KeepCheckedFile(m_dir / "config.xml", &seen));
    ASSERT_TRUE(WriteFile(m_dir / "config.xml", "<?xml?>"));
    EXPECT_EQ(OpenAsChecked((m_dir / "config.xml").c_str(), &seen, &changed), nullptr);
    EXPECT_NE(changed.find("changed since the check"), std::string::npos) << changed;
}

// What a stage has read is held against the file as it was opened: a write meanwhile shows.
TEST_F(CheckedFileTest, AWriteWhileSendingShows) {
    BeginFileCheck();
    CheckedFile kept;
    ASSERT_TRUE(KeepCheckedFile(m_path, &kept));
    CheckedFile seen;
    std::string changed;
    std::FILE* f = OpenAsChecked(m_path.c_str(), &seen, &changed);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(StillAsChecked(f, seen, &changed));
    std::FILE* w = std::fopen(m_path.c_str(), "ab");
    ASSERT_NE(w, nullptr);
    std::fputs("more", w);
    std::fclose(w);
    EXPECT_FALSE(StillAsChecked(f, seen, &changed));
    EXPECT_EQ(changed, m_path + " changed since the check (5008 bytes where the check saw 5004)");
    std::fclose(f);
}

// The memory boot image carries the bytes the check summed, or is not built.
TEST_F(CheckedFileTest, TheMemoryBootImageIsBuiltOnlyFromTheCheckedBytes) {
    static uint8_t buffer[kBootImageBufferSize];
    BeginFileCheck();
    CheckedFile kept;
    ASSERT_TRUE(KeepCheckedFile(m_path, &kept));
    std::string changed = "left over";
    size_t carried = 0;
    EXPECT_EQ(BuildBootImage(buffer, BootMtd0Line, m_path.c_str(), &carried, &changed),
              kBootImageSize);
    EXPECT_EQ(changed, "");
    EXPECT_EQ(carried, kFirmware.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + kBootImageDataOffset, carried),
              kFirmware);

    ASSERT_TRUE(RewriteKeepingTime(m_path, "hsqsY"));
    EXPECT_EQ(BuildBootImage(buffer, BootMtd0Line, m_path.c_str(), &carried, &changed), -1);
    EXPECT_EQ(changed, m_path + " changed since the check (its content differs)");
    EXPECT_EQ(carried, 0u);
}

}  // namespace
}  // namespace qx
