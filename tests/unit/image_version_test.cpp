/*
 * Checks how a configuration version is found in a file or in memory, split into fields and turned
 * into two process-wide flags. The table tests write each text to a scratch file, probe the file,
 * clear the flags and probe the same text in memory, so both ways in must agree on the return
 * value and the flags. Since a probe moves each flag in one direction only, the flags have to be
 * cleared before every probe whose result is compared. Further tests call the splitter and the
 * caseless search directly, and one checks that a shutdown request ends a scan.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/version_probe.h"
#include "platform/shutdown.h"
#include "tests/unit/image_temp_dir.h"

namespace {

using qx::FindNoCase;
using qx::OldConfigVersion;
using qx::RestoreDefaults;
using qx::test::TempDir;
using namespace std::string_literals;

struct ProbeCase {
    const char* what;
    std::string text;
    // The expected return value: true when a well-formed version was found, whatever the flags
    // then say.
    bool read;
    int restore;  // flags afterwards, from the start values 0 and 1
    int old;
};

// The first line also holds a version attribute, but without the word config before it, so a probe
// that looked for "version" alone would pick up 1.0 and fail the table.
std::string Line(const std::string& value) {
    return "<?xml version=\"1.0\"?>\n<config version=\"" + value + "\">\n</config>\n";
}

// A version needs 4 to 10 dots and a dash after the last one. A dash before the first dot ends a
// prefix: A1-4.1.3.0.2-rc becomes 4.1.3.0.2-rc, whose third field 3 sets RestoreDefaults and
// clears OldConfigVersion. A third field of 2 only clears the latter; 0, 1, an empty field or a
// high byte changes nothing. In the window rows the opening quote sits 204 characters after the
// start of the key, or the closing one 210, both out of reach. Rows with a NUL inside need the s
// suffix, or the text would end there.
std::vector<ProbeCase> Cases() {
    return {
        {"prefix dropped, third field 3", Line("A1-4.1.3.0.2-rc"), true, 1, 0},
        {"dash after first dot keeps all", Line("1.0.2.0.1-x"), true, 0, 0},
        {"five dots, third field 0", Line("7.10.0.18.3.12-b"), true, 0, 1},
        {"dot before dash keeps prefix", Line("b1.0-2.3.4.5.6-x"), true, 1, 0},
        {"third field 1", Line("1.1.1.1.1-x"), true, 0, 1},
        {"third field letter", Line("1.1.z.1.1-x"), true, 0, 0},
        {"third field DEL", Line("1.1.\x7f.1.1-x"), true, 0, 0},
        {"third field high byte", Line("1.1.\xc3\xa9.1.1-x"), true, 0, 1},
        {"third field empty", Line("1.1..1.1-x"), true, 0, 1},
        {"ten dots", Line("1.1.3.1.1.1.1.1.1.1.1-x"), true, 1, 0},
        {"two dots", Line("1.2.3"), false, 0, 1},
        {"no dash after last dot", Line("1.2.3.4.5"), false, 0, 1},
        {"eleven dots", Line("1.1.3.1.1.1.1.1.1.1.1.1-x"), false, 0, 1},
        {"only a prefix", Line("model-"), false, 0, 1},
        {"empty value", Line(""), false, 0, 1},
        {"capitals", "<CONFIG VERSION=\"1.0.3.0.0-a\"/>\n", true, 1, 0},
        {"mixed case", "<Config Version=\"1.0.2.0.0-a\"/>\n", true, 0, 0},
        {"no key", "<config>1.0.3.0.0-a</config>\n", false, 0, 1},
        {"no opening quote", "config version=1.0.3.0.0-a\n", false, 0, 1},
        {"no closing quote", "config version=\"1.0.3.0.0-a\n", false, 0, 1},
        {"quote beyond the window", "config version" + std::string(190, ' ') + "\"1.0.3.0.0-a\"\n",
         false, 0, 1},
        {"value ends past the window",
         "config version" + std::string(170, ' ') + "\"1.0.3.0.0-abcdefghijklmno\"\n", false, 0, 1},
        {"only the first key line counts", Line("1.2") + Line("1.0.3.0.0-a"), false, 0, 1},
        {"key on a later line", "a\nb\n" + Line("1.0.3.0.0-a"), true, 1, 0},
        {"quotes on the next line do not count", "config version=\n\"1.0.3.0.0-a\"\n", false, 0, 1},
        {"NUL hides the rest of the line", "x\0 config version=\"1.0.3.0.0-a\"\n"s, false, 0, 1},
        {"NUL after the value", "config version=\"1.0.3.0.0-a\"\0zz\n"s, true, 1, 0},
        {"NUL inside the value", "config version=\"1.0.3\0.0.0-a\"\n"s, false, 0, 1},
        {"empty input", "", false, 0, 1},
    };
}

class ImageVersionProbe : public ::testing::Test {
  protected:
    // The flags outlive a test, so they are put back to 0 and 1 on both sides: before, for this
    // test's expectations, and after, for whatever runs next in the process.
    void SetUp() override { qx::ClearVersionFlags(); }
    void TearDown() override { qx::ClearVersionFlags(); }

    // The probe call is written as the second argument, so it has finished before the body loads
    // the flags.
    void Check(const ProbeCase& c, bool read) {
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(RestoreDefaults.load(), c.restore);
        EXPECT_EQ(OldConfigVersion.load(), c.old);
    }

    // The fixture is built anew for each test, so no test sees the files of another.
    TempDir m_dir;
};

TEST_F(ImageVersionProbe, FileAndTextAgreeOverTheTable) {
    for (const ProbeCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        // One name serves all rows, because WriteFile truncates what the row before left there.
        const std::string path = m_dir / "config.xml";
        ASSERT_TRUE(qx::test::WriteFile(path, c.text));
        qx::ClearVersionFlags();
        Check(c, qx::ProbeConfigVersion(path.c_str()));
        // Without this the text probe could pass on flags that the file probe had already moved.
        qx::ClearVersionFlags();
        Check(c, qx::ProbeConfigVersionText(c.text.data(), c.text.size()));
    }
}

// From the start values this version would leave 0 and 1. Starting from the opposite pair, 1 and 0
// must survive: a probe does not take back what an earlier one found.
TEST_F(ImageVersionProbe, FlagsAreOnlySetOrOnlyCleared) {
    RestoreDefaults.store(1);
    OldConfigVersion.store(0);
    const std::string text = Line("1.1.1.1.1-x");
    EXPECT_TRUE(qx::ProbeConfigVersionText(text.data(), text.size()));
    EXPECT_EQ(RestoreDefaults.load(), 1);
    EXPECT_EQ(OldConfigVersion.load(), 0);
}

TEST_F(ImageVersionProbe, UnreadableFilesAreNotAVersion) {
    // On some systems a directory can be opened like a file and only the read fails, so it is a
    // different path from the missing name.
    ASSERT_TRUE(std::filesystem::create_directory(m_dir / "folder.xml"));
    for (const std::string& path : {m_dir / "missing.xml", m_dir / "folder.xml"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(qx::ProbeConfigVersion(path.c_str()));
        EXPECT_EQ(RestoreDefaults.load(), 0);
        EXPECT_EQ(OldConfigVersion.load(), 1);
    }
    EXPECT_FALSE(qx::ProbeConfigVersion(nullptr));
    // The length claims 5 characters, so the null pointer itself has to be caught.
    EXPECT_FALSE(qx::ProbeConfigVersionText(nullptr, 5));
}

// The line reader hands out pieces of 63,999 characters; each is searched on its own.
TEST_F(ImageVersionProbe, LongLinesAreReadInPieces) {
    // Has to equal the reader's piece length, or the rows below no longer put their splits on the
    // boundary.
    const size_t kPiece = 63999;
    const std::string key = "config version=\"1.0.3.0.0-a\"";
    const std::string tail = "\n";
    // The key text is 28 characters long. Started 20 before the boundary, the first piece ends in
    // 1.0. with no closing quote, so there is no version. Started 6 before it, the pieces hold
    // "config" and " version=...", neither of which matches, and the scan goes on to 1.0.2.0.0-b
    // on the next line, which gives 0 and 0. Started 28 before it, the closing quote is the last
    // character of the piece and still counts.
    const ProbeCase cases[] = {
        {"key in the second piece of a megabyte line",
         std::string(kPiece, 'x') + key + std::string(1 << 20, 'y') + tail, true, 1, 0},
        {"value split across two pieces", std::string(kPiece - 20, 'x') + key + tail, false, 0, 1},
        {"key split across two pieces, value on the next line",
         std::string(kPiece - 6, 'x') + key + tail + Line("1.0.2.0.0-b"), true, 0, 0},
        {"value ends exactly at the piece end", std::string(kPiece - key.size(), 'x') + key + tail,
         true, 1, 0},
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = m_dir / "config.xml";
        ASSERT_TRUE(qx::test::WriteFile(path, c.text));
        qx::ClearVersionFlags();
        Check(c, qx::ProbeConfigVersion(path.c_str()));
        qx::ClearVersionFlags();
        Check(c, qx::ProbeConfigVersionText(c.text.data(), c.text.size()));
    }
}

TEST_F(ImageVersionProbe, BinaryGarbageIsNotAVersion) {
    // The flags are not cleared between seeds, so the two checks after the loop cover all 20
    // rounds.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        auto bytes = qx::test::RandomBytes(200000, seed);
        ASSERT_FALSE(
            qx::ProbeConfigVersionText(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    EXPECT_EQ(RestoreDefaults.load(), 0);
    EXPECT_EQ(OldConfigVersion.load(), 1);
}

// A value with n dots gives n + 2 fields: the n + 1 between the dots and the text after the dash.
// That dash is the first one after the last dot, so 12-b-c splits into 12 and b-c, while the
// earlier dash in 0-2 stays inside its field. Fields are cut at 19 characters: the 23 digits lose
// their last four. An empty text after the dash is still a field.
TEST(ImageSplitVersion, FieldsAndDotCount) {
    const struct {
        const char* value;
        int dots;
        std::vector<std::string> fields;
    } cases[] = {
        {"A1-4.1.3.0.2-rc", 4, {"4", "1", "3", "0", "2", "rc"}},
        {"1.0.2.0.1-x", 4, {"1", "0", "2", "0", "1", "x"}},
        {"b1.0-2.3.4.5.6-x", 5, {"b1", "0-2", "3", "4", "5", "6", "x"}},
        {"7.10.0.18.3.12-b-c", 5, {"7", "10", "0", "18", "3", "12", "b-c"}},
        {"1.2.3.4.5-", 4, {"1", "2", "3", "4", "5", ""}},
        {"12345678901234567890123.2.3.4.5-abcdefghijklmnopqrstuvwxyz",
         4,
         {"1234567890123456789", "2", "3", "4", "5", "abcdefghijklmnopqrs"}},
        {"0.1.2.3.4.5.6.7.8.9.10-z",
         10,
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // SplitVersion takes a writable buffer, so it gets a copy and not the literal.
        std::string value = c.value;
        qx::VersionFields fields{};
        int dots = -1;
        ASSERT_TRUE(qx::SplitVersion(value.data(), &fields, &dots));
        EXPECT_EQ(dots, c.dots);
        ASSERT_EQ(fields.count, static_cast<int>(c.fields.size()));
        for (int i = 0; i < fields.count; ++i) {
            EXPECT_EQ(fields.field[i], c.fields[i]) << "field " << i;
        }
    }
}

// Each value breaks one of the rules: fewer than 4 dots, more than 10, or no dash after the last
// dot. In x-1.2.3.4.5 the only dash goes with the prefix, which leaves none for the end.
TEST(ImageSplitVersion, Refusals) {
    for (const char* value : {"", "abc", "-", "a-b", "1.2.3-x", "1.2.3.4.5", "x-1.2.3.4.5",
                              "1.2.3.4.5.6.7.8.9.10.11.12-x", "-.", "a-"}) {
        SCOPED_TRACE(value);
        std::string copy = value;
        qx::VersionFields fields{};
        int dots = -1;
        EXPECT_FALSE(qx::SplitVersion(copy.data(), &fields, &dots));
        // A refusal must leave the caller's count alone; the -1 shows that nothing was stored.
        EXPECT_EQ(dots, -1);
    }
}

// The result is a byte offset, or -1, also for an empty pattern, where strstr would report a match
// at the start. Only ASCII letters fold. '[' and '{' differ by the same bit as a letter and its
// capital, and so do the second bytes of the two accented letters; folding by that bit alone would
// wrongly match the first pair and find the accented one at 0 instead of 3.
TEST(ImageFindNoCase, Table) {
    const struct {
        const char* text;
        const char* pattern;
        int expected;
    } cases[] = {
        {"config version", "config version", 0},
        {"<CONFIG Version=", "config version", 1},
        {"abcabc", "CA", 2},
        {"abc", "bcd", -1},
        {"abc", "abcd", -1},
        {"", "a", -1},
        {"abc", "", -1},
        {"a[b", "A{B", -1},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9", 3},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9T", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.pattern);
        EXPECT_EQ(FindNoCase(c.text, c.pattern), c.expected);
    }
    EXPECT_EQ(FindNoCase(nullptr, "a"), -1);
    EXPECT_EQ(FindNoCase("a", nullptr), -1);
}

}  // namespace

// A close of the wizard while the probe scans a huge configuration: the scan ends at the next
// line instead of reading on to the key.
TEST_F(ImageVersionProbe, AShutdownRequestEndsTheScan) {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += "<filler line=\"" + std::to_string(i) + "\"/>\n";
    text += Line("1.0.3.0.0-a");
    const std::string path = m_dir / "config.xml";
    ASSERT_TRUE(qx::test::WriteFile(path, text));
    // The run without a stop comes first and proves that the key after the 1000 filler lines is
    // found, so the failure in the second run can only come from the request.
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop requested" : "no stop");
        qx::ClearVersionFlags();
        qx::platform::ClearShutdown();
        if (stop)
            qx::platform::RequestShutdown();
        EXPECT_EQ(qx::ProbeConfigVersion(path.c_str()), !stop);
        EXPECT_EQ(RestoreDefaults.load(), stop ? 0 : 1);
        EXPECT_EQ(OldConfigVersion.load(), stop ? 1 : 0);
    }
    // The request is process-wide; left standing, it would end the scans of later tests.
    qx::platform::ClearShutdown();
}
