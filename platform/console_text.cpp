/*
 * Measures UTF-8 text in terminal columns, pads it by that measure and prints formatted text.
 * DisplayWidth steps through the bytes with Decode and looks each code point up in two range
 * tables; PadToWidth adds the spaces still lacking. PrintText formats into a stack buffer, or a
 * heap string when the text is longer, and leaves the output to WriteText.
 */
#include "platform/console_text.h"

#include <cstdarg>

namespace qx::platform {
namespace {

struct Range {
    char32_t first, last;
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
    {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF},
};

template <size_t N>
bool In(const Range (&ranges)[N], char32_t c) {
    for (const Range& r : ranges) {
        if (c >= r.first && c <= r.last)
            return true;
    }
    return false;
}

// The code point that starts at text[at] and its length in bytes; 0 bytes for a byte that
// starts no well-formed sequence (overlong forms and surrogates included).
char32_t Decode(std::string_view text, size_t at, size_t* length) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    *length = 0;
    size_t n = 0;
    char32_t c = 0, least = 0;
    // The lead byte gives the sequence's length, its own payload bits and the lowest code point
    // that needs that length. A stray continuation byte such as 0x80 matches no branch.
    if (lead < 0x80) {
        *length = 1;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        n = 2, c = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        n = 3, c = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        n = 4, c = lead & 0x07, least = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text must be refused before its missing bytes are read.
    if (at + n > text.size())
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 BC gives 3, then 3 << 6 | 0x3C = 0xFC.
        c = c << 6 | (byte(at + i) & 0x3F);
    }
    // C0 80 would decode to 0, below the 0x80 that two bytes must reach, so it is refused as
    // overlong.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *length = n;
    return c;
}

}  // namespace

size_t DisplayWidth(std::string_view text) {
    size_t width = 0;
    for (size_t at = 0; at < text.size();) {
        size_t length = 0;
        const char32_t c = Decode(text, at, &length);
        if (length == 0) {
            // Stepping over just one byte lets decoding pick up again at the next one and keeps
            // the loop moving.
            ++width;
            ++at;
            continue;
        }
        at += length;
        width += In(kZeroWidth, c) ? 0 : In(kWide, c) ? 2 : 1;
    }
    return width;
}

std::string PadToWidth(std::string_view text, size_t width) {
    std::string padded(text);
    const size_t shown = DisplayWidth(text);
    if (shown < width)
        padded.append(width - shown, ' ');
    return padded;
}

void PrintText(std::FILE* stream, const char* format, ...) {
    char small[512];
    std::va_list arguments;
    va_start(arguments, format);
    std::va_list again;
    // The first vsnprintf uses up arguments, so the copy for a possible second pass must be taken
    // before it.
    va_copy(again, arguments);
    const int n = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (n < 0) {
        va_end(again);
        return;
    }
    // n leaves out the terminator: 511 bytes still fit whole, 512 would lose the last one.
    if (static_cast<size_t>(n) < sizeof small) {
        va_end(again);
        WriteText(stream, std::string_view(small, static_cast<size_t>(n)));
        return;
    }
    std::string large(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    // Drops the terminator, for which the string was made one byte longer.
    large.pop_back();
    WriteText(stream, large);
}

}  // namespace qx::platform
