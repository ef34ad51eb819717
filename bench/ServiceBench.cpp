/*
 * Gives tavreld's benchmarks their shared tools: a process-wide clock, a global Waiter that turns
 * the event loop until a condition holds, readers of /proc figures, nearest-rank percentiles, and
 * wrappers for tavrel-sim and tavreld as child processes. Signal handlers throughout poke the
 * Waiter, so waits end on the event itself. switcherReplies drives an in-process Switcher over the
 * simulator's line to give the reference reply time. Everything runs on one thread. The Waiter
 * holds its current loop and condition only while until() runs, so a poke between waits does
 * nothing.
 */
#include "bench/ServiceBench.h"

#include "core/link/CommControl.h"
#include "core/link/Dispatcher.h"
#include "core/link/KeptPrompts.h"
#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace ServiceBench {

namespace {
QElapsedTimer &clock()
{
    // A function-local static starts once, on the first call; every later nowMs() reads the same
    // timer.
    static QElapsedTimer started = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return started;
}
} // namespace

Waiter waiter;

double nowMs()
{
    return clock().nsecsElapsed() / 1e6;
}

void progress(const QString &text)
{
    // Flushed at once, so progress lines show up while a long run is still going.
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

bool Waiter::until(const std::function<bool()> &done, int timeoutMs)
{
    // A condition that already holds returns without entering the loop.
    if (done())
        return true;
    QEventLoop loop;
    // poke() reads this loop and condition; they are cleared on return, so a poke after the wait
    // has ended does nothing.
    m_loop = &loop;
    m_done = &done;
    // The timeout only quits the loop; the final done() decides the result, so a condition met
    // just as time runs out still counts.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    m_loop = nullptr;
    m_done = nullptr;
    return done();
}

void Waiter::poke()
{
    // The loop quits only when the condition now holds; a poke for some other reason leaves the
    // wait running.
    if (m_loop && (*m_done)())
        m_loop->quit();
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The first field of /proc/loadavg is the one-minute average; the result is empty where the
    // file cannot be read.
    return QString::fromLatin1(file.readLine()).section(u' ', 0, 0);
}

double processCpuMs(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The command name may hold spaces; the fields after it are counted from its closing bracket.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    // Counted from the field after ") ", which is field 3 (state), so indexes 11 and 12 are fields
    // 14 and 15, user and system time in clock ticks.
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    // Clock ticks become milliseconds: 250 ticks at 100 ticks a second give 2500 ms.
    return ticks * 1000 / double(sysconf(_SC_CLK_TCK));
}

double ownCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &time) { return time.tv_sec * 1e3 + time.tv_usec / 1e3; };
    // User and system time of this process, with seconds and microseconds both turned into
    // milliseconds.
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Spread Spread::of(std::vector<double> values)
{
    Spread spread;
    spread.count = values.size();
    // An empty list leaves every figure at 0, with count 0.
    if (values.empty())
        return spread;
    std::sort(values.begin(), values.end());
    const auto rank = [&](double p) {
        // Nearest rank is the ceiling of p% of n, clamped to 1..n and then made zero-based. For 10
        // values, p50 is the 5th smallest, p90 the 9th and p99 the 10th.
        const size_t index = size_t(std::ceil(p / 100 * double(values.size())));
        return values[std::clamp<size_t>(index, 1, values.size()) - 1];
    };
    spread.p50 = rank(50);
    spread.p90 = rank(90);
    spread.p99 = rank(99);
    spread.max = values.back();
    return spread;
}

QString routesText(const Routes &routes)
{
    QStringList inputs;
    for (const int input : routes)
        inputs << (input < 1 ? QStringLiteral("?") : QString::number(input));
    return inputs.join(u' ');
}

std::pair<int, int> nextRoute(const Routes &routes, int sample)
{
    // The output cycles through 1..8 with the sample, and the input is the current one plus one,
    // with 8 wrapping to 1, so the asked route always differs from the one set. For example,
    // sample 10 with output 3 on input 8 gives {3, 1}.
    const int output = sample % 8 + 1;
    return {output, routes[output - 1] % 8 + 1};
}

Sim::~Sim()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // The simulator is asked to quit and is killed if it has not exited after 3 s.
    m_process.write("quit\n");
    if (!m_process.waitForFinished(3000))
        m_process.kill();
}

QString Sim::start(const QString &program)
{
    // Output wakes the shared waiter, so start() and ask() end as soon as a line comes in.
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [] { waiter.poke(); });
    m_process.start(program, {});
    if (!m_process.waitForStarted(5000))
        return {};
    // The first line is the device path of the simulator's line; if none comes within 5 s, the
    // result is empty.
    waiter.until([this] { return m_process.canReadLine(); }, 5000);
    return QString::fromLocal8Bit(m_process.readLine()).trimmed();
}

QString Sim::ask(const QString &command)
{
    const QString word = command.section(u' ', 0, 0);
    m_process.write(command.toLocal8Bit() + '\n');
    QString answer;
    waiter.until(
        [&] {
            while (m_process.canReadLine()) {
                const QString line = QString::fromLocal8Bit(m_process.readLine()).trimmed();
                // Lines that do not start with the command word, such as earlier answers, are read
                // and dropped.
                if (line.startsWith(word)) {
                    answer = line;
                    return true;
                }
            }
            return false;
        },
        5000);
    // Empty if no matching line came within 5 s.
    return answer;
}

std::optional<Routes> Sim::routes()
{
    const QStringList words = ask(QStringLiteral("routes")).split(u' ');
    // The answer must be "routes" followed by exactly eight inputs, each from 1 to 8; anything
    // else gives no routes.
    if (words.size() != 9)
        return std::nullopt;
    Routes routes;
    for (int output = 0; output < 8; ++output) {
        bool ok = false;
        routes[output] = words[output + 1].toInt(&ok);
        if (!ok || routes[output] < 1 || routes[output] > 8)
            return std::nullopt;
    }
    return routes;
}

QString Sim::heardTail(int count)
{
    QByteArray bytes;
    // The answer lists the heard bytes as hexadecimal words after the command word.
    for (const QString &hex : ask(QStringLiteral("heard")).split(u' ').mid(1))
        bytes += char(hex.toInt(nullptr, 16));
    QString text;
    // Only the last count bytes are kept, with CR and LF shown as \r and \n so the tail stays on
    // one line.
    for (const char byte : bytes.right(count))
        text += byte == '\r'   ? QStringLiteral("\\r")
                : byte == '\n' ? QStringLiteral("\\n")
                               : QString(QLatin1Char(byte));
    return text;
}

qint64 Sim::hostBytes()
{
    const QStringList words = ask(QStringLiteral("traffic")).split(u' ');
    // The answer must be "traffic" with three counts; the first count is the host's bytes.
    return words.size() == 4 ? words[1].toLongLong() : -1;
}

Replies switcherReplies(const QString &devicePath, Sim &sim, int samples, int warmUp, int timeoutMs)
{
    progress(QStringLiteral("Switcher reply time: %1 routes through an in-process Switcher on %2")
                 .arg(samples)
                 .arg(devicePath));
    Replies replies;
    // The device's present routes seed nextRoute, so every sample asks for a real change.
    auto routes = sim.routes();
    if (!routes) {
        replies.broken << QStringLiteral("tavrel-sim did not tell its routes");
        return replies;
    }
    // A temporary folder gives the port and the Switcher a working directory of their own.
    QTemporaryDir work;
    CommControl port(QDir(work.path()), {});
    KeptPrompts prompts;
    Switcher switcher(port, prompts, QDir(work.path()));
    QString reason;
    // resolve() turns the device path into what open() takes; a failure ends the measurement with
    // the reason.
    if (!port.open(port.resolve(devicePath), &reason)) {
        replies.broken << QStringLiteral("%1 cannot be opened: %2").arg(devicePath, reason);
        return replies;
    }
    // The replies as the link framed them, the latest last, to show when one goes astray.
    QStringList frames;
    const auto framed = QObject::connect(
        &switcher.link().dispatcher, &Dispatcher::framed, [&](const QByteArray &bytes) {
            // Only the last three frames are kept, percent-encoded with spaces left as they are,
            // so control bytes stay readable in the report.
            frames = (frames << QString::fromLatin1(bytes.toPercentEncoding(" "))).mid(-3);
        });
    // Warm-up samples run the same way, but their times are not kept.
    for (int sample = 0; sample < warmUp + samples; ++sample) {
        const auto [output, input] = nextRoute(*routes, sample);
        auto route = std::make_shared<RouteOperation>(output, input);
        double endedMs = -1;
        // The finished handler records the end time and pokes the waiter, so timing ends on the
        // signal rather than on a polling tick.
        const auto ended = QObject::connect(route.get(), &Operation::finished, [&] {
            endedMs = nowMs();
            waiter.poke();
        });
        const double startMs = nowMs();
        switcher.submit(route);
        waiter.until([&] { return endedMs >= 0; }, timeoutMs);
        // Disconnected each sample, so a later finished signal cannot write to this sample's
        // endedMs once it has gone out of scope.
        QObject::disconnect(ended);
        if (!route->succeeded()) {
            replies.broken << QStringLiteral("the in-process route %1 -> %2 did not succeed: %3")
                                  .arg(input)
                                  .arg(output)
                                  .arg(route->isFinished() ? route->error()
                                                           : QStringLiteral("no end"));
            // On failure, the device's routes, the last bytes it heard and the last framed replies
            // are added to explain it, and no later sample runs.
            const auto truth = sim.routes();
            replies.broken << QStringLiteral("  the switcher last heard \"%1\" and shows %2; the "
                                             "last replies framed: %3")
                                  .arg(sim.heardTail(24),
                                       truth ? routesText(*truth) : QStringLiteral("nothing"),
                                       frames.join(QStringLiteral(" | ")));
            break;
        }
        (*routes)[output - 1] = input;
        if (sample >= warmUp)
            replies.ms.push_back(endedMs - startMs);
    }
    QObject::disconnect(framed);
    port.close();
    return replies;
}

ServiceProcess::~ServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Here the service is killed outright; stop() is the way that ends it by SIGTERM.
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

bool ServiceProcess::start(const QString &program, const QStringList &arguments)
{
    // Standard output and error are merged and read as they come, so the log holds both in order.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyRead, [this] { m_log += m_process.readAll(); });
    // The service's end pokes the waiter, so stop() returns as soon as it has exited.
    QObject::connect(&m_process, &QProcess::finished, [] { waiter.poke(); });
    m_process.start(program,
                    arguments + QStringList{QStringLiteral("--state-dir"), m_stateDir.path()});
    return m_process.waitForStarted(5000);
}

std::optional<int> ServiceProcess::stop()
{
    // SIGTERM, then up to 15 s with the event loop running; with no exit in that time, the service
    // is killed and no status is given.
    m_process.terminate();
    if (!waiter.until([this] { return m_process.state() == QProcess::NotRunning; }, 15000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
        return std::nullopt;
    }
    // Output written just before the exit is read in too.
    m_log += m_process.readAll();
    // A crash or a death by signal gives no status, just like a kill.
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

int ServiceProcess::logLines(const QString &containing) const
{
    // Empty lines are skipped, and each remaining line that holds the text counts once.
    const QStringList lines = QString::fromUtf8(m_log).split(u'\n', Qt::SkipEmptyParts);
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const QString &line) { return line.contains(containing); }));
}

QStringList ServiceProcess::warnings(const QString &expected) const
{
    QStringList found;
    // A line counts only when it begins with "warning:" or "error:"; an expected text, when given,
    // excuses the lines that hold it.
    for (const QString &line : QString::fromUtf8(m_log).split(u'\n'))
        if ((line.startsWith(QLatin1String("warning:")) ||
             line.startsWith(QLatin1String("error:"))) &&
            (expected.isEmpty() || !line.contains(expected)))
            found << line;
    return found;
}

void ServiceStops::stop(ServiceProcess &service)
{
    const std::optional<int> exit = service.stop();
    // Counted whether or not the stop went well, so the report can tell how many stops there were.
    ++count;
    if (!exit)
        problems << QStringLiteral("it did not exit by itself");
    else if (*exit != 0)
        problems << QStringLiteral("exit status %1").arg(*exit);
}

void ServiceStops::keepWarnings(const ServiceProcess &service, const QString &expected)
{
    warnings << service.warnings(expected);
}

bool ServiceStops::report() const
{
    const bool clean = problems.isEmpty();
    // No line is printed when nothing was stopped, and then the result is true.
    if (count > 0)
        say(QStringLiteral("tavreld stopped by SIGTERM %1 times, exit status 0 each time: %2")
                .arg(count)
                .arg(clean ? QStringLiteral("PASS")
                           : QStringLiteral("FAIL, ") + problems.join(QStringLiteral("; "))));
    if (!warnings.isEmpty())
        say(QStringLiteral("tavreld's warnings: %1; the first: %2")
                .arg(warnings.size())
                .arg(warnings.first()));
    return clean;
}

void say(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
}

QString row(const QString &figure, const Spread &spread)
{
    // The name is padded left-aligned to 44 columns (the negative width), the count to 6 and each
    // figure to 8 with 2 decimals, lining up under rowHeader().
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(figure, -44)
        .arg(spread.count, 6)
        .arg(spread.p50, 8, 'f', 2)
        .arg(spread.p90, 8, 'f', 2)
        .arg(spread.p99, 8, 'f', 2)
        .arg(spread.max, 8, 'f', 2);
}

QString rowHeader()
{
    // The same widths as row(), with an empty name column.
    return QStringLiteral("%1 %2 %3 %4 %5 %6  (ms)")
        .arg(QString(), -44)
        .arg(QStringLiteral("n"), 6)
        .arg(QStringLiteral("p50"), 8)
        .arg(QStringLiteral("p90"), 8)
        .arg(QStringLiteral("p99"), 8)
        .arg(QStringLiteral("max"), 8);
}

std::vector<quint16> freePorts(int count)
{
    // Each server keeps listening until the function returns, so the system cannot give the same
    // port twice; the ports are released when the servers are destroyed.
    std::vector<std::unique_ptr<QTcpServer>> servers;
    std::vector<quint16> ports;
    for (int i = 0; i < count; ++i) {
        auto &server = servers.emplace_back(std::make_unique<QTcpServer>());
        // Port 0 lets the system choose a port; any failure gives an empty list.
        if (!server->listen(QHostAddress::LocalHost, 0))
            return {};
        ports.push_back(server->serverPort());
    }
    return ports;
}

} // namespace ServiceBench
