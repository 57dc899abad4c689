// The in-memory dialog template of the Win32 back end, read back field by field as Windows
// reads it: every control's id, class, rectangle, text and state must come out as the table
// put them in, at DWORD-aligned offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/win32/dialog_template_bytes.h"

namespace qx::platform::win32 {
namespace {

// Reads a dialog template's bytes back in sequence and compares them with the table they were
// built from. A reader holds one position that every read moves forward, so the checks must follow
// the layout exactly: header, font, then each control after alignment. One field read at the wrong
// width shifts everything behind it. The remaining tests check the style bits of a top-level
// dialog and the UTF-8 to UTF-16 conversion that the text comparison relies on.
class Reader {
  public:
    explicit Reader(const std::vector<std::uint8_t>& bytes) : m_bytes(bytes) {}
    // Reads little-endian: the bytes 0A 01 give 0x0A | 0x01 << 8 = 266. Past the end it records a
    // failure and returns 0 without moving, which also ends the loop in String().
    std::uint16_t Word() {
        EXPECT_LE(m_at + 2, m_bytes.size());
        if (m_at + 2 > m_bytes.size())
            return 0;
        const auto value = static_cast<std::uint16_t>(m_bytes[m_at] | m_bytes[m_at + 1] << 8);
        m_at += 2;
        return value;
    }
    std::uint32_t Dword() {
        // The low half is read in a statement of its own because the operands of | have no fixed
        // order of evaluation, and both reads move the position.
        const std::uint32_t low = Word();
        return low | static_cast<std::uint32_t>(Word()) << 16;
    }
    // The cast to a signed 16-bit type keeps negative coordinates negative: 0xFFFF comes out as
    // -1.
    int Short() { return static_cast<std::int16_t>(Word()); }
    std::uint8_t Byte() { return m_at < m_bytes.size() ? m_bytes[m_at++] : 0; }
    std::u16string String() {
        std::u16string text;
        // The terminating zero is consumed but not stored, so the next read starts at the
        // following field. The size check ends the loop on a text without a terminator.
        for (std::uint16_t c = Word(); c != 0 && m_at < m_bytes.size(); c = Word())
            text.push_back(static_cast<char16_t>(c));
        return text;
    }
    // An ordinal (0xFFFF, value) or a string, as class names are stored.
    std::u16string ClassName(std::uint16_t* ordinal) {
        *ordinal = 0;
        // Looks at the marker without consuming it, so that a class stored as text is still read
        // from its first character.
        if (m_at + 2 <= m_bytes.size() && m_bytes[m_at] == 0xFF && m_bytes[m_at + 1] == 0xFF) {
            Word();
            *ordinal = Word();
            return {};
        }
        return String();
    }
    // Rounds up to the next multiple of four, counted from the start of the template: 5 becomes 8,
    // while 8 stays.
    void AlignDword() { m_at = (m_at + 3) & ~std::size_t{3}; }
    std::size_t At() const { return m_at; }
    bool AtEnd() const { return m_at == m_bytes.size(); }

  private:
    // Only a reference is kept, so the bytes must outlive the reader.
    const std::vector<std::uint8_t>& m_bytes;
    std::size_t m_at = 0;
};

DialogTemplate Sample() {
    // Every kind of control, texts of odd and even length (the alignment between items), a
    // non-ASCII text, line breaks, and hidden/disabled states.
    return {4711,
            "Recover\xC3\xA9",
            266,
            132,
            kChild | kHidden | kDisabled,
            {{1, ControlKind::PushButton, "OK", 10, 110, 50, 14, kTabStop | kGroup},
             {2, ControlKind::PushButton, "Cancel", 70, 110, 50, 14, kDisabled},
             {1001, ControlKind::StaticText, "a & b", 6, 6, 100, 8, kCentre},
             {1002, ControlKind::StaticFrame, "", 6, 20, 254, 1},
             {1003, ControlKind::Edit, "line one\r\nline two", 6, 24, 251, 60,
              kMultiLine | kBorder | kVScroll | kAutoVScroll | kReadOnly | kTransparent},
             {1004, ControlKind::ProgressBar, "", 6, 90, 200, 10, kHidden},
             {1005, ControlKind::Custom, "", 6, 100, 120, 8, 0, "QxTaskBoard"}}};
}

TEST(Win32DialogTemplate, ReadsBackAsTheTable) {
    const DialogTemplate table = Sample();
    const std::vector<std::uint8_t> bytes = BuildDialogTemplateEx(table, u"Liberation Sans", 8);
    Reader r(bytes);
    EXPECT_EQ(r.Word(), 1);
    EXPECT_EQ(r.Word(), 0xFFFF);
    EXPECT_EQ(r.Dword(), 0u);
    EXPECT_EQ(r.Dword(), kWsExControlParent);
    const std::uint32_t style = r.Dword();
    EXPECT_EQ(style & (kWsChild | kDsControl | kDsSetFont), kWsChild | kDsControl | kDsSetFont);
    EXPECT_EQ(style & kWsVisible, 0u);
    EXPECT_NE(style & kWsDisabled, 0u);
    EXPECT_EQ(style & kWsPopup, 0u);
    // Fatal on a mismatch, since the loop below takes its number of items from the table and would
    // read the wrong bytes.
    ASSERT_EQ(r.Word(), table.controls.size());
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 0);
    EXPECT_EQ(r.Short(), 266);
    EXPECT_EQ(r.Short(), 132);
    EXPECT_EQ(r.Word(), 0);  // menu
    EXPECT_EQ(r.Word(), 0);  // class
    EXPECT_EQ(r.String(), u"Recover\u00E9");
    EXPECT_EQ(r.Word(), 8);  // point size
    // The font's weight, then its italic flag and character set, which are one byte each.
    EXPECT_EQ(r.Word(), 400);
    EXPECT_EQ(r.Byte(), 0);
    EXPECT_EQ(r.Byte(), 1);
    EXPECT_EQ(r.String(), u"Liberation Sans");

    // Bits in set must all be present and bits in clear all absent; other style bits are not
    // checked. The extended style must match exactly.
    struct Expected {
        std::uint16_t ordinal;
        std::u16string class_name;
        std::uint32_t set, clear, ex;
    };
    // Same order as the controls in Sample(), because both are walked with one index.
    const Expected expected[] = {
        {kClassButton, u"", kWsVisible | kWsTabStop | kWsGroup | kBsNotify, kWsDisabled, 0},
        {kClassButton, u"", kWsVisible | kWsDisabled, kWsTabStop, 0},
        {kClassStatic, u"", kWsVisible | kSsCenter | kSsNoPrefix, kWsDisabled, 0},
        {kClassStatic, u"", kWsVisible | kSsGrayFrame, 0, 0},
        {kClassEdit, u"",
         kWsVisible | kWsBorder | kWsVScroll | kEsMultiLine | kEsAutoVScroll | kEsReadOnly,
         kEsAutoHScroll | kWsTabStop, kWsExTransparent},
        {0, u"msctls_progress32", 0, kWsVisible, 0},
        {0, u"QxTaskBoard", kWsVisible, 0, 0},
    };
    for (std::size_t i = 0; i < table.controls.size(); ++i) {
        const ControlTemplate& c = table.controls[i];
        SCOPED_TRACE(c.id);
        r.AlignDword();
        EXPECT_EQ(r.At() % 4, 0u);
        EXPECT_EQ(r.Dword(), 0u);  // helpID
        EXPECT_EQ(r.Dword(), expected[i].ex);
        const std::uint32_t item_style = r.Dword();
        EXPECT_NE(item_style & kWsChild, 0u);
        EXPECT_EQ(item_style & expected[i].set, expected[i].set);
        EXPECT_EQ(item_style & expected[i].clear, 0u);
        EXPECT_EQ(r.Short(), c.x);
        EXPECT_EQ(r.Short(), c.y);
        EXPECT_EQ(r.Short(), c.cx);
        EXPECT_EQ(r.Short(), c.cy);
        EXPECT_EQ(r.Dword(), static_cast<std::uint32_t>(c.id));
        std::uint16_t ordinal = 0;
        EXPECT_EQ(r.ClassName(&ordinal), expected[i].class_name);
        EXPECT_EQ(ordinal, expected[i].ordinal);
        EXPECT_EQ(Utf8(r.String()), c.text);
        EXPECT_EQ(r.Word(), 0);  // creation data
    }
    // Nothing may follow the last control's creation data, not even padding.
    EXPECT_TRUE(r.AtEnd());
}

TEST(Win32DialogTemplate, TopLevelDialogsHaveCaptionAndCloseBox) {
    DialogTemplate table = Sample();
    // Replaces all the flags of the sample, so child, hidden and disabled are gone together.
    table.style = kCentred;
    const std::uint32_t style = DialogStyle(table);
    EXPECT_EQ(style & (kWsPopup | kWsCaption | kWsSysMenu | kDsCenter | kDsSetFont),
              kWsPopup | kWsCaption | kWsSysMenu | kDsCenter | kDsSetFont);
    // The visible bit stays clear although the table no longer asks for a hidden dialog.
    EXPECT_EQ(style & (kWsChild | kWsVisible), 0u);
    EXPECT_EQ(DialogExStyle(table), 0u);
}

TEST(Win32DialogTemplate, Utf16RoundTrip) {
    // Besides the empty text, the samples cover UTF-8 sequences of one, two, three and four bytes.
    for (const std::string text :
         {"", "plain", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC 5", "\xF0\x9F\x94\xA7 tool"}) {
        EXPECT_EQ(Utf8(Utf16(text)), text);
    }
    EXPECT_EQ(Utf16("\xF0\x9F\x94\xA7").size(), 2u);  // a surrogate pair
}

}  // namespace
}  // namespace qx::platform::win32
