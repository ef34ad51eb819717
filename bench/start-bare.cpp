// A bare Qt Widgets window of the panel's size, built like the panel: what any such program
// costs before it does anything of its own. With --text it shows one push button with a
// caption, which is what the first text on screen costs (the font system starts up).

#include "bench/StartReport.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Arial"), 9));
    reportStartUp();

    QWidget window;
    window.setFixedSize(945, 557);
    if (app.arguments().contains(QStringLiteral("--text")))
        (new QPushButton(QStringLiteral("Connect"), &window))->setGeometry(256, 472, 105, 77);
    window.show();
    return app.exec();
}
