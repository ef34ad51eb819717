#include "app/AppIcon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

namespace AppIcon {

namespace {

const QColor navy(0, 0, 128);
const QColor socket(200, 200, 200);
const QColor green(0, 200, 0);

// An HDMI socket: a wide trapezoid, narrower at the bottom.
void drawSocket(QPainter &painter, const QRectF &box)
{
    QPainterPath outline;
    const qreal inset = box.width() * 0.18;
    outline.moveTo(box.topLeft());
    outline.lineTo(box.topRight());
    outline.lineTo(box.right(), box.center().y());
    outline.lineTo(box.right() - inset, box.bottom());
    outline.lineTo(box.left() + inset, box.bottom());
    outline.lineTo(box.left(), box.center().y());
    outline.closeSubpath();
    painter.fillPath(outline, socket);
}

} // namespace

QPixmap picture(int side)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(navy);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, side, side), side / 8.0, side / 8.0);
    const qreal cell = side / 4.0;
    painter.setBrush(green);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            if (row == column)
                painter.drawEllipse(QPointF(cell * (column + 1), cell * (row + 1)), cell / 3,
                                    cell / 3);
    painter.setBrush(socket);
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            if (row != column)
                painter.drawEllipse(QPointF(cell * (column + 1), cell * (row + 1)), cell / 6,
                                    cell / 6);
    painter.end();
    return pixmap;
}

namespace {

// Draws the icon at the size asked for, when it is asked for: a window holds no picture of it
// until a title bar, a task bar or a switcher wants one.
class DrawnIcon : public QIconEngine {
public:
    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(rect.width(), rect.height());
        if (side > 0)
            painter->drawPixmap(QRect(rect.topLeft(), QSize(side, side)), picture(side));
    }
    // A window's icon has one look, whatever the mode.
    QPixmap pixmap(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = std::min(size.width(), size.height());
        return side > 0 ? picture(side) : QPixmap();
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return {{16, 16}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    }
    QIconEngine *clone() const override { return new DrawnIcon; }
    QString key() const override { return QStringLiteral("TavrelDrawnIcon"); }
};

} // namespace

QIcon make()
{
    return QIcon(new DrawnIcon);
}

QPixmap bannerPicture(const QSize &size, qreal pixelRatio)
{
    // Drawn at the screen's own resolution, so that it stays sharp when the desktop is scaled.
    QPixmap pixmap(size * pixelRatio);
    pixmap.setDevicePixelRatio(pixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plate = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(QColor(96, 96, 96), 1));
    painter.setBrush(navy);
    painter.drawRoundedRect(plate, 4, 4);

    const qreal pitch = (plate.width() - 24) / 16.0;
    const qreal socketWidth = pitch * 0.7;
    const qreal socketHeight = plate.height() / 4;
    for (int row = 0; row < 2; ++row) {
        const qreal top = plate.top() + plate.height() * (row == 0 ? 0.18 : 0.58);
        for (int i = 0; i < 16; ++i) {
            const qreal left = plate.left() + 12 + i * pitch + (pitch - socketWidth) / 2;
            drawSocket(painter, QRectF(left, top, socketWidth, socketHeight));
        }
    }
    return pixmap;
}

} // namespace AppIcon
