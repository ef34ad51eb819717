// stall-control: the control beside the panel in the bench. It runs nothing but a Qt event loop
// with the panel's 1 ms heartbeat, so its longest stall is what the machine alone costs a
// program. On standard input, "restart" starts a new measure and "report" prints the longest
// stall since then, in milliseconds; it ends with its standard input.

#include "bench/Heartbeat.h"
#include "sim/StdinLines.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Heartbeat heartbeat;
    readStdinLines(
        &app,
        [&](const QByteArray &typed) {
            const QByteArray command = typed.trimmed();
            if (command == "restart") {
                heartbeat.restart();
            } else if (command == "report") {
                std::printf("%.3f\n", heartbeat.longestStallMs());
                std::fflush(stdout);
            }
            return true;
        },
        [&] { app.quit(); });
    return app.exec();
}
