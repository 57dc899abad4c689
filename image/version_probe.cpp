#include "image/version_probe.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "image/checked_file.h"
#include "platform/shutdown.h"

namespace qx {

constinit VersionFlags TheVersionFlags;

namespace {

constexpr char kVersionKey[] = "config version";
constexpr size_t kVersionKeyLength = sizeof kVersionKey - 1;
constexpr size_t kLineBufferSize = 64000;  // a piece holds at most 63,999 characters
constexpr size_t kWindowSize = 200;
constexpr size_t kFieldChars = kVersionFieldSize - 1;

inline char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// First index of pattern in text[0, n); every compared position lies inside the text.
long FindNoCaseIn(const char* text, size_t n, const char* pattern, size_t m) {
    if (n == 0 || m == 0 || m > n) {
        return -1;
    }
    for (size_t i = 0; i + m <= n; ++i) {
        size_t j = 0;
        while (j < m && LowerAscii(text[i + j]) == LowerAscii(pattern[j])) {
            ++j;
        }
        if (j == m) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void StoreField(VersionFields* fields, const char* text, size_t length) {
    const size_t kept = length < kFieldChars ? length : kFieldChars;
    char* slot = fields->field[fields->count++];
    std::memcpy(slot, text, kept);
    slot[kept] = '\0';
}

enum class LineOutcome { kNoKey, kProbed, kRefused };

// One line piece as the C string the line reader leaves (text[0, n) with no NUL inside).
LineOutcome ProbeLine(const char* text, size_t n) {
    const long match = FindNoCaseIn(text, n, kVersionKey, kVersionKeyLength);
    if (match < 0) {
        return LineOutcome::kNoKey;
    }
    const char* window = text + match;
    const size_t rest = n - static_cast<size_t>(match);
    const size_t window_size = rest < kWindowSize ? rest : kWindowSize;

    const char* open = static_cast<const char*>(std::memchr(window, '"', window_size));
    if (open == nullptr) {
        return LineOutcome::kRefused;
    }
    const size_t after_open = static_cast<size_t>(open + 1 - window);
    const char* close =
        static_cast<const char*>(std::memchr(open + 1, '"', window_size - after_open));
    if (close == nullptr) {
        return LineOutcome::kRefused;
    }
    char value[kWindowSize + 1];
    const size_t length = static_cast<size_t>(close - open - 1);
    std::memcpy(value, open + 1, length);
    value[length] = '\0';

    VersionFields fields{};
    int dots = 0;
    if (!SplitVersion(value, &fields, &dots)) {
        return LineOutcome::kRefused;
    }
    const unsigned char first = static_cast<unsigned char>(fields.field[2][0]);
    if (first == '3') {
        RestoreDefaults.store(1);
        OldConfigVersion.store(0);
    } else if (first >= 0x32 && first <= 0x7F) {
        OldConfigVersion.store(0);
    }
    return LineOutcome::kProbed;
}

// The text a piece leaves as a C string: up to its first NUL.
size_t TextLength(const char* piece, size_t n) {
    const void* nul = std::memchr(piece, '\0', n);
    return nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - piece) : n;
}

}  // namespace

int FindNoCase(const char* text, const char* pattern) {
    if (text == nullptr || pattern == nullptr) {
        return -1;
    }
    return static_cast<int>(FindNoCaseIn(text, std::strlen(text), pattern, std::strlen(pattern)));
}

bool SplitVersion(char* value, VersionFields* fields, int* dot_count) {
    if (value == nullptr || fields == nullptr || dot_count == nullptr) {
        return false;
    }
    char* dash = std::strchr(value, '-');
    char* dot = std::strchr(value, '.');
    if (dash == nullptr && dot == nullptr) {
        return false;
    }
    char* rest = value;
    if (dot != nullptr && dash != nullptr && dash < dot) {
        rest = dash + 1;
    }
    if (*rest == '\0') {
        return false;
    }
    int dots = 0;
    char* last_dot = nullptr;
    for (char* p = rest; *p != '\0'; ++p) {
        if (*p == '.') {
            ++dots;
            last_dot = p;
        }
    }
    if (dots < 4 || dots > 10) {
        return false;
    }
    char* last_dash = std::strchr(last_dot + 1, '-');
    if (last_dash == nullptr) {
        return false;
    }

    fields->count = 0;
    for (char* p = rest; p != last_dot + 1;) {
        char* next = std::strchr(p, '.');
        *next = '\0';
        StoreField(fields, p, static_cast<size_t>(next - p));
        p = next + 1;
    }
    *last_dash = '\0';
    StoreField(fields, last_dot + 1, static_cast<size_t>(last_dash - last_dot - 1));
    StoreField(fields, last_dash + 1, std::strlen(last_dash + 1));
    *dot_count = dots;
    return true;
}

bool ProbeConfigVersionText(const char* data, size_t size) {
    if (data == nullptr) {
        return false;
    }
    size_t pos = 0;
    while (pos < size) {
        // A piece ends after its line break or after 63,999 characters, like the line reader.
        size_t limit = size - pos < kLineBufferSize - 1 ? size - pos : kLineBufferSize - 1;
        const void* nl = std::memchr(data + pos, '\n', limit);
        const size_t piece =
            nl != nullptr ? static_cast<size_t>(static_cast<const char*>(nl) - (data + pos)) + 1
                          : limit;
        const LineOutcome outcome = ProbeLine(data + pos, TextLength(data + pos, piece));
        if (outcome != LineOutcome::kNoKey) {
            return outcome == LineOutcome::kProbed;
        }
        pos += piece;
    }
    return false;
}

bool ProbeConfigVersion(const char* path) {
    if (path == nullptr) {
        return false;
    }
    // The line buffer is too big for a worker's stack frame to carry comfortably.
    std::unique_ptr<char[]> line(new (std::nothrow) char[kLineBufferSize]);
    if (line == nullptr) {
        return false;
    }
    // Under an image plan's check, only the bytes the check kept are read.
    CheckedFile seen;
    std::string changed;
    std::FILE* f = OpenAsChecked(path, &seen, &changed);
    if (f == nullptr) {
        return false;
    }
    LineOutcome outcome = LineOutcome::kNoKey;
    // A configuration of hundreds of MiB takes many seconds to scan: a close of the wizard
    // must not wait for it (the probe then reads no version).
    while (outcome == LineOutcome::kNoKey && !platform::ShutdownRequested() &&
           std::fgets(line.get(), static_cast<int>(kLineBufferSize), f) != nullptr) {
        outcome = ProbeLine(line.get(), std::strlen(line.get()));
    }
    std::fclose(f);
    return outcome == LineOutcome::kProbed;
}

void VersionFlags::Reset() {
    RestoreDefaults.store(0);
    OldConfigVersion.store(1);
}

void ClearVersionFlags() {
    TheVersionFlags.Reset();
}

}  // namespace qx
