#pragma once
// The toolkit layer's own plain types: what the pages hand to and get from platform/ui, the
// same whichever back end (platform/ui/<toolkit>/) draws the windows.
#include <cstdint>
#include <string>

namespace qx::platform {

// A window or a control of the back end, opaque to the pages; nullptr for none. A handle is
// only good on the user-interface thread and while its window exists.
struct WindowObject;
using WindowHandle = WindowObject*;

// A colour as 0x00BBGGRR.
using Colour = std::uint32_t;
constexpr Colour Rgb(int red, int green, int blue) {
    return static_cast<Colour>(red & 0xFF) | static_cast<Colour>(green & 0xFF) << 8 |
           static_cast<Colour>(blue & 0xFF) << 16;
}
constexpr int RedOf(Colour c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int GreenOf(Colour c) {
    return static_cast<int>(c >> 8 & 0xFF);
}
constexpr int BlueOf(Colour c) {
    return static_cast<int>(c >> 16 & 0xFF);
}

// A font by face and size: pixel_size when above 0, else point_size. A face the system lacks
// is replaced by the back end with its closest match (Arial by Liberation Sans, same metrics).
struct FontDesc {
    std::string face;
    int point_size = 0;
    int pixel_size = 0;
    bool bold = false;
};

struct Size {
    int cx = 0, cy = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// x, y: the top left corner; cx, cy: the width and height.
struct Rect {
    int x = 0, y = 0, cx = 0, cy = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace qx::platform
