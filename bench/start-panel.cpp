// The panel started as the tavrel program starts it, reporting its first paint and peak memory.

#include "app/Form1.h"
#include "bench/StartReport.h"
#include "core/link/CommControl.h"
#include "ui/link/QtPrompts.h"
#include "core/link/Texts.h"
#include "sim/SimSerialControl.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(texts::appTitle);
    QApplication::setFont(QFont(QStringLiteral("Arial"), 9));
    reportStartUp();

    const QDir workDir = QDir::current();
    CommControl comm(workDir, [](QObject *parent) { return new SimSerialControl(parent); });
    QtPrompts prompts;
    Form1 form({comm, prompts, workDir, [&comm](int count) { return comm.describe(count); }});
    form.show();
    form.loadOnceShown();
    return app.exec();
}
