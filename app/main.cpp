#include "app/Form1.h"
#include "link/CommControl.h"
#include "link/QtPrompts.h"
#include "link/Texts.h"
#include "sim/SimSerialControl.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(texts::appTitle);
    QApplication::setApplicationVersion(QStringLiteral("1.2"));
    QApplication::setFont(QFont(QStringLiteral("Arial"), 9));

    // COMPORT, PORTMAP and the presets live in the directory the panel was started in.
    const QDir workDir = QDir::current();
    CommControl comm(workDir, [](QObject *parent) { return new SimSerialControl(parent); });
    QtPrompts prompts;
    Form1 form({comm, prompts, workDir, [&comm](int count) { return comm.describe(count); }});
    form.show();
    form.load();
    return app.exec();
}
