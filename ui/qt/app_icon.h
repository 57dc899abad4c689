#pragma once
// The application icon, the same for every window and the package:
// packaging/icons/qx-recovery.svg, rendered at build time into the same PNGs the hicolor theme
// gets, packed as a Qt resource.
#include <QIcon>
#include <QString>

namespace qx {

// The sizes rendered, 16 to 256 pixels.
inline constexpr int kAppIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

QIcon AppIcon();

// The resource path of one size's PNG.
QString AppIconResource(int size);

}  // namespace qx
