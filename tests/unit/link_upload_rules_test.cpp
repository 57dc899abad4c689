/*
 * Table-driven checks of the rules an upload follows: which partition a file goes to, what
 * progress a block count gives, and how a file name is fitted into the status text. The functions
 * get plain values, so no case needs an open link or a real file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "link/status_text.h"
#include "recovery/stage_table.h"

using namespace qx;

namespace {

constexpr uint32_t kRecord = 0xFEEDFA42u, kCramfs = 0x28CD3D45u, kSquash = 0x73717368u,
                   kXmlDecl = 0x6D783F3Cu, kXmlConf = 0x6E6F633Cu, kOther = 0x464C457Fu;

// In these cases kinds 1 and 3 keep one partition whatever the magic, kinds 0 and 2 go by the
// magic, and only kind 4 turns on second_pass: mtd4 first, then mtd3. The last case is kSquash
// with its bytes reversed, which must not match.
TEST(LinkUploadRules, PartitionByKindAndFirstFourBytes) {
    struct {
        int kind;
        uint32_t magic;
        int second_pass;
        const char* partition;  // nullptr: no rule fits
    } cases[] = {
        {0, kSquash, 0, "mtd0"},     {1, kSquash, 0, "mtd5"},      {3, kSquash, 0, "mtd6"},
        {2, kSquash, 0, "mtd0"},     {0, kCramfs, 0, "mtd0"},      {2, kRecord, 0, "mtd1"},
        {0, kRecord, 0, "mtd1"},     {4, kXmlDecl, 0, "mtd4"},     {4, kXmlDecl, 1, "mtd3"},
        {4, kXmlConf, 0, "mtd4"},    {4, kXmlConf, 1, "mtd3"},     {1, kOther, 0, "mtd5"},
        {3, kXmlDecl, 1, "mtd6"},    {0, kOther, 0, nullptr},      {4, kOther, 1, nullptr},
        {2, 0x00000000, 0, nullptr}, {0, 0x68737173u, 0, nullptr},  // big-endian "hsqs"
    };
    for (const auto& c : cases) {
        const char* got = ChoosePartition(c.kind, c.magic, c.second_pass);
        if (c.partition == nullptr) {
            EXPECT_EQ(got, nullptr) << c.kind << " " << std::hex << c.magic;
        } else {
            ASSERT_NE(got, nullptr) << c.kind << " " << std::hex << c.magic;
            EXPECT_STREQ(got, c.partition) << c.kind << " " << std::hex << c.magic;
        }
    }
}

// The values fit whole division by 20 for kinds 0 and 1 (1979 gives 98), by 10 for kinds 2 and 3,
// and blocks + 5 for kind 4.
TEST(LinkUploadRules, ProgressPerBlock) {
    struct {
        int kind, blocks, value;
    } cases[] = {{0, 19, 0}, {0, 20, 1}, {0, 1979, 98}, {0, 1980, 99}, {1, 40, 2},
                 {2, 9, 0},  {2, 10, 1}, {3, 990, 99},  {4, 1, 6},     {4, 94, 99}};
    for (const auto& c : cases) {
        EXPECT_EQ(BlockProgress(c.kind, c.blocks), c.value) << c.kind << " " << c.blocks;
    }
}

TEST(LinkUploadRules, StatusTextNeverOverflowsAndKeepsTheNameTail) {
    // The fixed text takes 17 bytes, so a name of 238 fills the 255 exactly. One byte more brings
    // in the leading dots, which leaves room for the last 235.
    const std::string fit(256 - 1 - std::strlen("Transfering : ..."), 'a');
    struct {
        std::string name;
        std::string text;
    } cases[] = {
        {"fw.img", "Transfering : fw.img..."},
        {fit, "Transfering : " + fit + "..."},
        {"b" + fit, "Transfering : ..." + fit.substr(3) + "..."},
        {std::string(5000, 'x') + "\\sub\\last.img",
         "Transfering : ..." + (std::string(5000, 'x') + "\\sub\\last.img").substr(5013 - 235) +
             "..."},
    };
    for (const auto& c : cases) {
        const std::string text = FormatStatusText("Transfering : %s...", c.name.c_str());
        EXPECT_LE(text.size(), 255u);
        EXPECT_EQ(text, c.text);
    }
    // A cut never starts inside a multi-byte character.
    std::string wide;
    // 400 bytes cut to the last 235 would start at byte 165, the second half of a character, so
    // that byte must go as well.
    for (int i = 0; i < 200; ++i)
        wide += "\xC3\xA9";  // é
    const std::string text = FormatStatusText("Transfering : %s...", wide.c_str());
    EXPECT_LE(text.size(), 255u);
    const size_t tail = std::strlen("Transfering : ...");
    EXPECT_EQ(static_cast<unsigned char>(text[tail]), 0xC3);
}

}  // namespace
