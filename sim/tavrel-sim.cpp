// tavrel-sim: the simulated switcher on a pseudo-terminal. Prints the device path on its first
// line, then takes control commands on standard input, one per line ("help" lists them).

#include "sim/PtyLine.h"
#include "sim/SimCommands.h"
#include "sim/SimDevice.h"
#include "sim/StdinLines.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

namespace {

void say(const QString &text)
{
    std::fputs(qPrintable(text + u'\n'), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    SimDevice device;
    if (args.contains(QStringLiteral("--unpaced")))
        device.setBytesPerSecond(0);

    PtyLine line;
    QString reason;
    if (!line.open(&reason)) {
        std::fprintf(stderr, "tavrel-sim: %s\n", qPrintable(reason));
        return 1;
    }
    say(line.devicePath());

    QObject::connect(&line, &PtyLine::received, &device, &SimDevice::fromHost);
    QObject::connect(&device, &SimDevice::toHost, &line, &PtyLine::write);

    readStdinLines(
        &app,
        [&](const QByteArray &typed) {
            const QString command = QString::fromLocal8Bit(typed).remove(u'\r');
            if (command.trimmed() == u"quit") {
                app.quit();
                return false;
            }
            if (command.trimmed() == u"lose") {
                line.hangUp();
                say(QStringLiteral("lose"));
                app.quit();
                return false;
            }
            if (const QString answer = SimCommands::run(device, command); !answer.isEmpty())
                say(answer);
            return true;
        },
        // The controlling program went away.
        [&] { app.quit(); });
    return app.exec();
}
