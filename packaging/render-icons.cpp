// tavrel-icons: writes the application icon as PNG files for the desktop's icon theme,
// <folder>/<N>x<N>/apps/<id>.png, drawn by the panel's own icon code (app/AppIcon.cpp).
// Run at build time on the offscreen platform; no display is needed.
//
// Usage: tavrel-icons ID FOLDER SIZE...

#include "app/AppIcon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <cstdio>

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

    for (const QString &sizeText : args.mid(3)) {
        bool ok = false;
        const int side = sizeText.toInt(&ok);
        if (!ok || side < 1 || side > 1024) {
            std::fprintf(stderr, "tavrel-icons: not a size: %s\n", qPrintable(sizeText));
            return 2;
        }
        const QImage image = AppIcon::picture(side).toImage();
        const QString dir = QStringLiteral("%1x%1/apps").arg(side);
        const QString path = folder.filePath(dir + u'/' + id + QStringLiteral(".png"));
        if (!folder.mkpath(dir) || !image.save(path, "PNG")) {
            std::fprintf(stderr, "tavrel-icons: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
