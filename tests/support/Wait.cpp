#include "tests/support/Wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace {

// Runs the event loop until stop() holds or timeoutMs pass, looking at stop() every millisecond.
void runUntil(const std::function<bool()> &stop, int timeoutMs)
{
    if (stop())
        return;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (stop() || clock.elapsed() >= timeoutMs)
            loop.quit();
    });
    poll.start(1);
    loop.exec();
}

} // namespace

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    runUntil(done, timeoutMs);
    return done();
}

bool holdsFor(const std::function<bool()> &held, int ms)
{
    bool broken = false;
    runUntil([&] { return broken = !held(); }, ms);
    return !broken && held();
}
