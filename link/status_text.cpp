/*
 * Formats a status line into a fixed buffer, shortening a long name from the front so the whole
 * text fits.
 */
#include "link/status_text.h"

#include <cstdio>
#include <cstring>

namespace qx {

std::string FormatStatusText(const char* format, const char* name) {
    char text[kStatusTextSize];
    const size_t fixed = std::strlen(format) - 2;  // without the %s
    const size_t room = kStatusTextSize - 1 - fixed;
    std::string shown = name;
    if (shown.size() > room) {
        constexpr const char* kEllipsis = "...";
        // With 8 fixed characters room is 247, so a 300-byte name is kept from 300 - 244 = 56 on:
        // 3 + 244 = 247 bytes.
        size_t from = shown.size() - (room - std::strlen(kEllipsis));
        // Not in the middle of a UTF-8 sequence.
        while (from < shown.size() && (static_cast<unsigned char>(shown[from]) & 0xC0) == 0x80) {
            ++from;
        }
        shown = kEllipsis + shown.substr(from);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, shown.c_str());
#pragma GCC diagnostic pop
    return text;
}

}  // namespace qx
