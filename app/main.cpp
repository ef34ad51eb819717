#include "app/DataFolder.h"
#include "app/Form1.h"
#include "core/link/CommControl.h"
#include "ui/link/QtPrompts.h"
#include "core/link/Texts.h"
#include "sim/SimSerialControl.h"

#include <QApplication>
#include <QDir>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(texts::appTitle);
    QApplication::setApplicationVersion(QStringLiteral("1.2"));
    // Ties the window to its launcher and icon where the desktop asks (Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tavrel.Tavrel"));
    QApplication::setFont(QFont(QStringLiteral("Arial"), 9));

    // COMPORT, PORTMAP and the presets live in the directory the panel was started in, or, when
    // the application menu started it, in the user's data folder.
    QString why;
    const std::optional<QDir> chosen = DataFolder::choose(QApplication::arguments(), &why);
    QtPrompts prompts;
    if (!chosen) {
        prompts.message(QStringLiteral("The panel cannot keep its settings."), texts::appTitle,
                        why);
        return 1;
    }
    const QDir workDir = *chosen;
    const auto simulator = [](QObject *parent) -> SerialControl * {
        return new SimSerialControl(parent);
    };
    CommControl comm(workDir, simulator);
    Form1 form({.port = comm,
                .prompts = prompts,
                .workDir = workDir,
                .describePorts = [&comm](int count) { return comm.describe(count); },
                .simulator = simulator});
    form.show();
    form.loadOnceShown();
    return app.exec();
}
