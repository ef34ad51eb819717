// tavrel-icons: writes the application icon as PNG files for the desktop's icon theme,
// <folder>/<N>x<N>/apps/<id>.png, drawn as the panel draws its window icon (app/AppIcon.cpp).
// Run at build time on the offscreen platform; no display is needed.
//
// Usage: tavrel-icons ID FOLDER SIZE...

#include "app/AppIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

namespace {

// The window icon only comes in the sizes a title bar and a task bar want; a launcher wants
// larger ones too. This draws the same picture at any size: a navy plate, the green diagonal of
// routed crossings and grey dots for the rest.
QPixmap draw(int side)
{
    const QColor navy(0, 0, 128);
    const QColor socket(200, 200, 200);
    const QColor green(0, 200, 0);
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
    return pixmap;
}

QImage pixels(const QPixmap &pixmap)
{
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: tavrel-icons ID FOLDER SIZE...\n");
        return 2;
    }
    const QString id = args[1];
    const QDir folder(args[2]);
    const QIcon windowIcon = AppIcon::make();
    const QList<QSize> windowSizes = windowIcon.availableSizes();

    for (const QString &sizeText : args.mid(3)) {
        bool ok = false;
        const int side = sizeText.toInt(&ok);
        if (!ok || side < 1 || side > 1024) {
            std::fprintf(stderr, "tavrel-icons: not a size: %s\n", qPrintable(sizeText));
            return 2;
        }
        QImage image = pixels(draw(side));
        if (windowSizes.contains(QSize(side, side))) {
            // Where the panel has this size itself, its picture is the one to ship, and this
            // drawing must not have drifted from it, or the larger sizes would show another icon.
            const QImage window = pixels(windowIcon.pixmap(QSize(side, side)));
            if (window != image) {
                std::fprintf(stderr,
                             "tavrel-icons: the %dx%d icon differs from the window icon of "
                             "app/AppIcon.cpp; draw() in packaging/render-icons.cpp must draw "
                             "the same picture\n",
                             side, side);
                return 1;
            }
            image = window;
        }
        const QString dir = QStringLiteral("%1x%1/apps").arg(side);
        const QString path = folder.filePath(dir + u'/' + id + QStringLiteral(".png"));
        if (!folder.mkpath(dir) || !image.save(path, "PNG")) {
            std::fprintf(stderr, "tavrel-icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
