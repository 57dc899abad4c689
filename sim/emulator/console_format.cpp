/*
 * Expands a printf-like format string from three 32-bit arguments, with text arguments fetched
 * through the read_text callback. One pass copies plain characters and, at a percent sign, reads
 * flags, width and conversion letter, builds the field, pads it and jumps past the conversion.
 */
#include "sim/emulator/console_format.h"

#include <cstdio>

namespace qx::sim {

std::string FormatConsole(std::string_view format, const uint32_t (&args)[3],
                          const std::function<std::string(uint32_t)>& read_text) {
    std::string out;
    size_t next_arg = 0;
    // Conversions past the third argument get 0 instead of reading beyond the array.
    auto take = [&]() -> uint32_t { return next_arg < 3 ? args[next_arg++] : 0; };
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        size_t j = i + 1;
        bool zero = false;
        bool left = false;
        for (; j < format.size() && (format[j] == '0' || format[j] == '-'); ++j) {
            if (format[j] == '0')
                zero = true;
            if (format[j] == '-')
                left = true;
        }
        int width = 0;
        // Digits are taken only while the width is below 64, which bounds it at 639 (63 followed
        // by 9). In %1000d the loop stops at 100, and the last 0 then counts as an unknown
        // conversion.
        for (; j < format.size() && format[j] >= '0' && format[j] <= '9' && width < 64; ++j) {
            width = width * 10 + (format[j] - '0');
        }
        // The format ended inside a conversion, so the unfinished piece is printed as written.
        if (j >= format.size()) {
            out.append(format.substr(i));
            break;
        }
        std::string field;
        char buffer[16];
        switch (format[j]) {
            case 'x':
                std::snprintf(buffer, sizeof buffer, "%x", take());
                field = buffer;
                break;
            case 'X':
                std::snprintf(buffer, sizeof buffer, "%X", take());
                field = buffer;
                break;
            case 'd':
                std::snprintf(buffer, sizeof buffer, "%d", int32_t(take()));
                field = buffer;
                break;
            case 'u':
                std::snprintf(buffer, sizeof buffer, "%u", take());
                field = buffer;
                break;
            case 'c':
                field = char(take());
                break;
            case 's':
                field = read_text(take());
                // Text is padded with spaces even when the 0 flag is given.
                zero = false;
                break;
            case '%':
                out += '%';
                i = j;
                continue;
            default:
                // Not a conversion this routine knows: shown as written.
                out.append(format.substr(i, j - i + 1));
                i = j;
                continue;
        }
        // The width pads but never cuts. Zeros go after a minus sign: -42 under %05d has a pad of
        // 2 and becomes -0042.
        if (int(field.size()) < width) {
            const size_t pad = size_t(width) - field.size();
            if (left)
                field.append(pad, ' ');
            else if (zero && format[j] != 'c')
                field.insert(field[0] == '-' ? 1 : 0, pad, '0');
            else
                field.insert(0, pad, ' ');
        }
        out += field;
        i = j;
    }
    return out;
}

}  // namespace qx::sim
