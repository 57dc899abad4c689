#pragma once
// The application icon (resource 128 of the original), drawn rather than shipped.
#include <QIcon>

namespace qx {

QIcon AppIcon();

}  // namespace qx
