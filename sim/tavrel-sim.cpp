// tavrel-sim: the simulated switcher on a pseudo-terminal. Prints the device path on its first
// line, then takes control commands on standard input, one per line ("help" lists them).

#include "sim/PtyLine.h"
#include "sim/SimCommands.h"
#include "sim/SimDevice.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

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

#ifdef Q_OS_UNIX
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typed;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) { // the controlling program went away
            input.setEnabled(false);
            app.quit();
            return;
        }
        typed.append(buffer, n);
        qsizetype end;
        while ((end = typed.indexOf('\n')) >= 0) {
            const QString command = QString::fromLocal8Bit(typed.left(end)).remove(u'\r');
            typed.remove(0, end + 1);
            if (command.trimmed() == u"quit") {
                app.quit();
                return;
            }
            if (command.trimmed() == u"lose") {
                line.hangUp();
                say(QStringLiteral("lose"));
                app.quit();
                return;
            }
            if (const QString answer = SimCommands::run(device, command); !answer.isEmpty())
                say(answer);
        }
    });
#endif
    return app.exec();
}
