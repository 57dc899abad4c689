/*
 * Turns font descriptions into Qt fonts and measures the base units that dialog layouts are scaled
 * by.
 */
#include <QFontMetrics>

#include "platform/ui/dialog_units.h"
#include "platform/ui/qt/qt_window.h"

namespace qx::platform {

FontDesc DialogFont() {
    return {"Liberation Sans", 8, 0, false};
}

QFont QtFont(const FontDesc& desc) {
    // Arial's metrics without Arial: the pages' lines were laid out for them.
    QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
    QFont font(QString::fromStdString(desc.face));
    font.setStyleHint(QFont::SansSerif);
    // A pixel size wins over a point size; with neither, Qt's default size stays.
    if (desc.pixel_size > 0)
        font.setPixelSize(desc.pixel_size);
    else if (desc.point_size > 0)
        font.setPointSize(desc.point_size);
    font.setBold(desc.bold);
    return font;
}

QSize QtDialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Rounds the average of 52 letters: a width of 340 gives 340 / 26 = 13, then 14 / 2 = 7, for
    // an average of 6.54.
    return QSize((width / 26 + 1) / 2, metrics.height());
}

Size DialogBaseUnits(const FontDesc& font) {
    const QSize base = QtDialogBaseUnits(QtFont(font));
    return {base.width(), base.height()};
}

}  // namespace qx::platform
