// stall-control: the control beside the panel in the bench. It runs nothing but a Qt event loop
// with the panel's 1 ms heartbeat, so its longest stall is what the machine alone costs a
// program. On standard input, "restart" starts a new measure and "report" prints the longest
// stall since then, in milliseconds; it ends with its standard input.

#include "bench/Heartbeat.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Heartbeat heartbeat;
#ifdef Q_OS_UNIX
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typed;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            input.setEnabled(false);
            app.quit();
            return;
        }
        typed.append(buffer, n);
        qsizetype end;
        while ((end = typed.indexOf('\n')) >= 0) {
            const QByteArray command = typed.left(end).trimmed();
            typed.remove(0, end + 1);
            if (command == "restart") {
                heartbeat.restart();
            } else if (command == "report") {
                std::printf("%.3f\n", heartbeat.longestStallMs());
                std::fflush(stdout);
            }
        }
    });
    return app.exec();
#else
    std::fputs("stall-control needs a POSIX system\n", stderr);
    return 1;
#endif
}
