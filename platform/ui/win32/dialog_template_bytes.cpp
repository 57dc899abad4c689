/*
 * Turns a dialog table into the byte stream of a Windows extended dialog template, and converts
 * text between UTF-8 and UTF-16. BuildDialogTemplateEx drives the work: it asks the four style
 * functions to map the table's flags to Windows style bits, passes caption and texts through
 * Utf16, and appends everything to one Writer. Windows reads the result by position, so the order
 * and width of the writes are the format itself. No state outlives a call.
 */
#include "platform/ui/win32/dialog_template_bytes.h"

namespace qx::platform::win32 {
namespace {
// Appends values low byte first whatever the host's byte order, because wider values and text all
// go through Word. Nothing is padded implicitly; alignment happens only where the caller asks for
// it.
class Writer {
  public:
    void Word(std::uint16_t value) {
        m_bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        m_bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    void Dword(std::uint32_t value) {
        Word(static_cast<std::uint16_t>(value & 0xFFFF));
        Word(static_cast<std::uint16_t>(value >> 16));
    }
    // Negative values keep their two's complement bits: -1 is written as FF FF.
    void Short(int value) { Word(static_cast<std::uint16_t>(static_cast<std::int16_t>(value))); }
    void Byte(std::uint8_t value) { m_bytes.push_back(value); }
    void String(const std::u16string& text) {
        for (char16_t c : text)
            Word(c);
        Word(0);
    }
    // The leading 0xFFFF tells Windows that a class ordinal follows instead of a name, so
    // kClassButton becomes FF FF 80 00.
    void Ordinal(std::uint16_t value) {
        Word(0xFFFF);
        Word(value);
    }
    // Alignment counts from the start of the buffer: at size 66 two zero bytes are added, at 68
    // none.
    void AlignDword() {
        while (m_bytes.size() % 4 != 0)
            m_bytes.push_back(0);
    }
    // Moves the buffer out, so this must be the last call on a writer.
    std::vector<std::uint8_t> Take() { return std::move(m_bytes); }

  private:
    std::vector<std::uint8_t> m_bytes;
};
}  // namespace

// A byte that starts no sequence, or a lead byte with too few bytes after it, yields U+FFFD and
// advances by one byte. A text ending in E2 82 therefore gives two replacement characters, and the
// loop never reads past the end.
std::u16string Utf16(const std::string& utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 && i + 1 < utf8.size()) {
            cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c >> 4) == 0xE && i + 2 < utf8.size()) {
            cp = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6 |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
            len = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < utf8.size()) {
            cp = (c & 0x07u) << 18 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 12 |
                 (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu) << 6 |
                 (static_cast<unsigned char>(utf8[i + 3]) & 0x3Fu);
            len = 4;
        }
        i += len;
        // Beyond the 16-bit range a code point needs a surrogate pair: U+1F600 leaves 0xF600,
        // which splits into D83D and DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string Utf8(const std::u16string& utf16) {
    std::string out;
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        // Joins a surrogate pair and steps over its second half: D83D DE00 becomes U+1F600 again.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < utf16.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::uint32_t DialogStyle(const DialogTemplate& dialog) {
    // Set for every dialog because the builder always writes the font fields; without this bit
    // Windows would take them for the first control.
    std::uint32_t style = kDsSetFont;
    if (dialog.style & kChild) {
        // Lets a page act as part of the dialog that holds it. Hidden and disabled flags are
        // honoured for such pages only.
        style |= kWsChild | kDsControl;
        if (!(dialog.style & kHidden))
            style |= kWsVisible;
        if (dialog.style & kDisabled)
            style |= kWsDisabled;
    } else {
        // Shown by DoModal once OnInitDialog has run.
        style |= kWsPopup | kWsCaption | kWsSysMenu | kWsMinimizeBox | kDsModalFrame;
        if (dialog.style & kCentred)
            style |= kDsCenter;
    }
    return style;
}

std::uint32_t DialogExStyle(const DialogTemplate& dialog) {
    // Pages take part in their frame's Tab order and keyboard handling.
    return (dialog.style & kChild) ? kWsExControlParent : 0;
}

// The general window bits come first, then those of the control's class. The low 16 bits mean
// something different in each class, so kCentre has to be translated per kind.
std::uint32_t ControlStyle(const ControlTemplate& control) {
    const unsigned s = control.style;
    std::uint32_t style = kWsChild;
    if (!(s & kHidden))
        style |= kWsVisible;
    if (s & kDisabled)
        style |= kWsDisabled;
    if (s & kTabStop)
        style |= kWsTabStop;
    // Shares its value with kWsMinimizeBox; on a control the bit starts a group.
    if (s & kGroup)
        style |= kWsGroup;
    if (s & kBorder)
        style |= kWsBorder;
    if (s & kVScroll)
        style |= kWsVScroll;
    switch (control.kind) {
        case ControlKind::PushButton:
            // BS_NOTIFY: the focus notifications that OnSetFocus reports.
            style |= kBsPushButton | kBsNotify;
            break;
        case ControlKind::StaticText:
            // Texts show as they stand: an ampersand in a file name is no mnemonic.
            style |= kSsNoPrefix | ((s & kCentre) ? kSsCenter : 0);
            break;
        case ControlKind::StaticFrame:
            style |= kSsGrayFrame;
            break;
        case ControlKind::Edit:
            if (s & kMultiLine)
                style |= kEsMultiLine;
            if (s & kAutoVScroll)
                style |= kEsAutoVScroll;
            if (s & kAutoHScroll)
                style |= kEsAutoHScroll;
            if (s & kReadOnly)
                style |= kEsReadOnly;
            if (s & kCentre)
                style |= kEsCenter;
            break;
        case ControlKind::ProgressBar:
        case ControlKind::Custom:
            break;
    }
    return style;
}

std::uint32_t ControlExStyle(const ControlTemplate& control) {
    return (control.style & kTransparent) ? kWsExTransparent : 0;
}

std::vector<std::uint8_t> BuildDialogTemplateEx(const DialogTemplate& dialog,
                                                const std::u16string& font_face, int point_size) {
    Writer w;
    w.Word(1);       // dlgVer
    w.Word(0xFFFF);  // signature: the extended template
    w.Dword(0);      // helpID
    w.Dword(DialogExStyle(dialog));
    w.Dword(DialogStyle(dialog));
    // Windows reads exactly this many items, so it must match the number the loop below writes.
    w.Word(static_cast<std::uint16_t>(dialog.controls.size()));
    // The position stays at zero; the size that follows is in dialog units, which Windows scales
    // by the font named below.
    w.Short(0);
    w.Short(0);
    w.Short(dialog.cx);
    w.Short(dialog.cy);
    w.Word(0);  // no menu
    w.Word(0);  // the dialog class
    w.String(Utf16(dialog.caption));
    w.Word(static_cast<std::uint16_t>(point_size));
    w.Word(400);  // weight
    w.Byte(0);    // italic
    w.Byte(1);    // DEFAULT_CHARSET
    w.String(font_face);
    for (const ControlTemplate& control : dialog.controls) {
        // Strings leave the offset at any even value, yet each item must start on a DWORD
        // boundary. With caption "A" and face "MS Shell Dlg" the header ends at 66, so the first
        // item starts at 68.
        w.AlignDword();
        w.Dword(0);  // helpID
        w.Dword(ControlExStyle(control));
        w.Dword(ControlStyle(control));
        w.Short(control.x);
        w.Short(control.y);
        w.Short(control.cx);
        w.Short(control.cy);
        // The extended format holds the id in 32 bits, unlike the 16 of the older template.
        w.Dword(static_cast<std::uint32_t>(control.id));
        // Standard classes go by ordinal, the others by a zero-terminated name; either form fills
        // the same field.
        switch (control.kind) {
            case ControlKind::PushButton:
                w.Ordinal(kClassButton);
                break;
            case ControlKind::StaticText:
            case ControlKind::StaticFrame:
                w.Ordinal(kClassStatic);
                break;
            case ControlKind::Edit:
                w.Ordinal(kClassEdit);
                break;
            case ControlKind::ProgressBar:
                w.String(kClassProgress);
                break;
            case ControlKind::Custom:
                w.String(Utf16(control.class_name));
                break;
        }
        w.String(Utf16(control.text));
        w.Word(0);  // no creation data
    }
    return w.Take();
}

}  // namespace qx::platform::win32
