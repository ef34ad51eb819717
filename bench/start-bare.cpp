// A bare Qt Widgets window of the panel's size, built like the panel: what any such program
// costs before it does anything of its own.

#include "StartReport.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Arial"), 9));
    reportStartUp();

    QWidget window;
    window.setFixedSize(945, 557);
    window.show();
    return app.exec();
}
