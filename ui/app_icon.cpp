#include "ui/app_icon.h"

#include <QFile>

// The resource lives in a static library: without a reference its object would not be linked.
static void LoadIconResource() {
    Q_INIT_RESOURCE(app_icon);
}

namespace qx {

QString AppIconResource(int size) {
    return QStringLiteral(":/icons/qx-recovery-%1.png").arg(size);
}

QIcon AppIcon() {
    static const bool loaded = (LoadIconResource(), true);
    (void)loaded;
    QIcon icon;
    for (int size : kAppIconSizes)
        icon.addFile(AppIconResource(size), QSize(size, size));
    return icon;
}

}  // namespace qx
