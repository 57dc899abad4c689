#include "ui/app_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace qx {
namespace {
// A gateway box with an arrow turning back into it: recovery.
QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal unit = size / 32.0;
    painter.setPen(QPen(QColor(20, 40, 110), 1.5 * unit));
    painter.setBrush(QColor(40, 90, 200));
    painter.drawRoundedRect(QRectF(3 * unit, 14 * unit, 26 * unit, 12 * unit), 3 * unit, 3 * unit);
    painter.setBrush(QColor(120, 230, 120));
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
        painter.drawEllipse(QPointF((9 + 5 * i) * unit, 20 * unit), 1.6 * unit, 1.6 * unit);
    }
    QPainterPath arrow;
    arrow.moveTo(8 * unit, 11 * unit);
    arrow.cubicTo(10 * unit, 2 * unit, 22 * unit, 2 * unit, 24 * unit, 9 * unit);
    painter.setPen(QPen(QColor(230, 140, 20), 2.5 * unit, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arrow);
    QPolygonF head;
    head << QPointF(20.5 * unit, 9.5 * unit) << QPointF(26.5 * unit, 12 * unit)
         << QPointF(26 * unit, 5.5 * unit);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(230, 140, 20));
    painter.drawPolygon(head);
    return pixmap;
}
}  // namespace

QIcon AppIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace qx
