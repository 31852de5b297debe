/*
 * Draws the icon from shapes, two overlapping tables on a rounded square, so it needs no image
 * file. The icon is assembled by running the same drawing once per size.
 */
#include "app/AppIcon.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane::app {

namespace {
const QColor kTeal(0x00, 0x40, 0x40);

// columnX is measured on the whole icon's grid, not from the table's edge: 21 lies 12 units into a
// table starting at 9.
void drawTable(QPainter& p, const QRectF& table, const QColor& body, const QColor& header,
               double columnX) {
    p.fillRect(table, body);
    p.fillRect(QRectF(table.left(), table.top(), table.width(), 7), header);
    p.setPen(QPen(kTeal, 1.5));
    for (double y : {14.5, 21.5, 28.5}) {
        p.drawLine(QPointF(table.left(), table.top() + y), QPointF(table.right(), table.top() + y));
    }
    p.drawLine(QPointF(columnX, table.top()), QPointF(columnX, table.bottom()));
}
} // namespace

QPixmap AppIcon::pixmap(int side) {
    QPixmap image(side, side);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Everything below uses a 64-unit grid; at side 16 the factor is 0.25.
    p.scale(side / 64.0, side / 64.0);
    QPainterPath back;
    back.addRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
    p.fillPath(back, kTeal);
    drawTable(p, QRectF(9, 11, 28, 34), Qt::white, QColor(0x9f, 0xd8, 0xd8), 21);
    // Drawn second, so it covers the first table where they overlap.
    drawTable(p, QRectF(27, 20, 28, 34), QColor(0xff, 0xff, 0x00), QColor(0xd8, 0xb0, 0x00), 39);
    p.setPen(QPen(kTeal, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(27, 20, 28, 34));
    return image;
}

QIcon AppIcon::icon() {
    QIcon icon;
    for (int side : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(pixmap(side));
    }
    return icon;
}

} // namespace corvane::app
