#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <functional>
#include <optional>
#include <vector>

class QEventLoop;

// What tavreld's benchmarks share: a clock, a wait on the event loop, tavrel-sim in its own
// process, figures by percentile, and the switcher's own reply time to set the service's against.
namespace ServiceBench {

// Milliseconds since the program started.
double nowMs();
// A line on stderr, at once.
void progress(const QString &text);

// The event loop runs until a condition holds; whatever might make it hold pokes the wait, so it
// ends on the event itself, not on a polling tick.
class Waiter {
public:
    bool until(const std::function<bool()> &done, int timeoutMs);
    void pause(int ms)
    {
        until([] { return false; }, ms);
    }
    void poke();

private:
    QEventLoop *m_loop = nullptr;
    const std::function<bool()> *m_done = nullptr;
};
extern Waiter waiter;

// The one-minute load average, where the system tells it.
QString loadAverage();
// Processor time a process has used, user and system, in milliseconds; -1 where it cannot be read.
double processCpuMs(qint64 pid);
double ownCpuMs();

// p50, p90, p99 by nearest rank, and the largest.
struct Spread {
    size_t count = 0;
    double p50 = 0, p90 = 0, p99 = 0, max = 0;
    static Spread of(std::vector<double> values);
};

using Routes = std::array<int, 8>; // the input of each output, from 1; 0 while unknown
// "3 1 ? 4 ...".
QString routesText(const Routes &routes);
// A route that changes what output (sample % 8 + 1) shows: {output, input}.
std::pair<int, int> nextRoute(const Routes &routes, int sample);

// tavrel-sim in its own process, asked through its control commands.
class Sim {
public:
    ~Sim();
    // The device path of the line, or an empty string.
    QString start(const QString &program);
    QString ask(const QString &command);
    // What the device has set, as it says it.
    std::optional<Routes> routes();
    // The last bytes the device heard, control characters shown as escapes.
    QString heardTail(int count);
    // Bytes the host has sent so far; -1 when it does not say.
    qint64 hostBytes();

private:
    QProcess m_process;
};

// The switcher's own reply to a route: routes through the core's Switcher in this process, on
// the line before tavreld has it, each timed from its submission to its confirmation.
struct Replies {
    std::vector<double> ms;
    QStringList broken; // why the measurement stopped short
};
Replies switcherReplies(const QString &devicePath, Sim &sim, int samples, int warmUp,
                        int timeoutMs);

// tavreld in its own process with a state folder of its own, its log kept for the report.
class ServiceProcess {
public:
    ~ServiceProcess();
    // program run with arguments and --state-dir.
    bool start(const QString &program, const QStringList &arguments);
    qint64 pid() const { return m_process.processId(); }
    // Stops it as systemd does, with the event loop running so that its clients hear their end;
    // its exit status, or none when it had to be killed.
    std::optional<int> stop();
    // Lines of its log, or those of them that hold a text.
    int logLines(const QString &containing = {}) const;
    // Lines of its log that are warnings or errors, but for those that hold an expected text.
    QStringList warnings(const QString &expected = {}) const;

private:
    QProcess m_process;
    QTemporaryDir m_stateDir;
    QByteArray m_log;
};

// How tavreld's stops went over a run, and what it warned of.
struct ServiceStops {
    int count = 0;
    QStringList problems;
    QStringList warnings;
    // Stops it as systemd does and keeps how that went.
    void stop(ServiceProcess &service);
    // Its warnings and errors once it has ended, but for those that hold an expected text.
    void keepWarnings(const ServiceProcess &service, const QString &expected = {});
    // Its lines of the report; false when a stop was not clean.
    bool report() const;
};

// A line of the report on stdout.
void say(const QString &line);
// A figure's row under the header: its name, count and percentiles in ms.
QString row(const QString &figure, const Spread &spread);
QString rowHeader();

// count free TCP ports on the loopback address; held together while they are picked, so that they
// differ. Empty when they cannot be had.
std::vector<quint16> freePorts(int count);

} // namespace ServiceBench
