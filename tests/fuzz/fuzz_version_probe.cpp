// The version probe and its splitter over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/version_probe.h"

// The probe and FindNoCase accept any bytes, so the oracles below test relations that must hold
// whatever the input says.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qx::ClearVersionFlags();
    qx::ProbeConfigVersionText(reinterpret_cast<const char*>(data), size);
    // Clearing both flags first means that what is seen here comes from this input alone; the two
    // outcomes exclude each other.
    if (qx::RestoreDefaults.load() == 1 && qx::OldConfigVersion.load() == 1)
        std::abort();

    std::vector<char> value(data, data + size);
    value.push_back('\0');
    qx::VersionFields fields{};
    int dots = -1;
    if (qx::SplitVersion(value.data(), &fields, &dots)) {
        // An accepted version has two more fields than dots, so 4 dots go with 6 fields.
        if (dots < 4 || dots > 10 || fields.count != dots + 2)
            std::abort();
        for (int i = 0; i < fields.count; ++i) {
            if (std::memchr(fields.field[i], 0, qx::kVersionFieldSize) == nullptr)
                std::abort();
        }
    }
    std::vector<char> text(data, data + size / 2);
    std::vector<char> pattern(data + size / 2, data + size);
    text.push_back('\0');
    pattern.push_back('\0');
    int at = qx::FindNoCase(text.data(), pattern.data());
    const size_t tl = std::strlen(text.data()), pl = std::strlen(pattern.data());
    // The match must end inside the text: "cd" found in "abcd" gives 2 + 2 <= 4. Lengths come from
    // strlen because the input may hold NULs of its own.
    if (at < -1 || (at >= 0 && static_cast<size_t>(at) + pl > tl))
        std::abort();
    return 0;
}
