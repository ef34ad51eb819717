// bench-videohub: tavreld's Videohub port against tavrel-sim on a pseudo-terminal, in one run on
// one line. The switcher's own reply time, taken in this process through the core's Switcher while
// tavreld is not running, and how long a route sent by one of 32 clients takes to reach all of
// them once tavreld has the line, are taken in turns, several rounds of each, and set against each
// other. At the end ten clients send route blocks as fast as they can: every one must be answered
// once, and once the queue has drained every client's routing must be the switcher's own.
//
// The latency goal is reported, not enforced: the exit status is 0 whether it is met or not. It is
// 1 when the run could not be made, when a block went unanswered or was answered twice, when a
// client's routing ends other than the switcher's, or when tavreld does not stop cleanly.

#include "bench/ServiceBench.h"
#include "core/link/Dispatcher.h"
#include "service/SwitcherHost.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using ServiceBench::loadAverage;
using ServiceBench::nowMs;
using ServiceBench::progress;
using ServiceBench::Replies;
using ServiceBench::row;
using ServiceBench::say;
using ServiceBench::ServiceProcess;
using ServiceBench::Sim;
using ServiceBench::Spread;
using ServiceBench::switcherReplies;
using ServiceBench::waiter;

namespace {

constexpr int clientCount = 32;
constexpr int loadSenders = 10;
// Routes set before the measured ones, so that first-use costs (a socket's buffers, the
// allocator) are not counted.
constexpr int warmUp = 5;
// What tavreld may add to the switcher's own reply before the fan-out reaches the last client.
constexpr double fanOutAllowanceMs = 5;
// The switcher has answered everything queued once its line has been quiet this long.
constexpr int quietMs = 2000;
constexpr int answerTimeoutMs = 5000;

using Routes = std::array<int, 8>; // the input of each output, zero-based; -1 while unknown

QString routesText(const Routes &routes)
{
    QStringList inputs;
    for (const int input : routes)
        inputs << (input < 0 ? QStringLiteral("?") : QString::number(input + 1));
    return inputs.join(u' ');
}

// What the switcher has set, as it says it, zero-based.
std::optional<Routes> simRoutes(Sim &sim)
{
    auto routes = sim.routes();
    if (routes)
        for (int &input : *routes)
            --input;
    return routes;
}

// One router control client: reads the server's blocks as they come, keeps the routing they show
// and counts the answers to its changes.
class HubClient {
public:
    HubClient()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { read(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [] { waiter.poke(); });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [] { waiter.poke(); });
        QObject::connect(&socket, &QTcpSocket::connected, [] { waiter.poke(); });
    }

    void sendRoute(int output, int input)
    {
        socket.write("VIDEO OUTPUT ROUTING:\n" + QByteArray::number(output) + ' ' +
                     QByteArray::number(input) + "\n\n");
        socket.flush();
    }

    // Watches for the update that shows this route; the time it came, and whether the answer
    // came before it.
    void expect(int output, int input)
    {
        m_expected = {output, input};
        updateMs = -1;
        answerMs = -1;
    }

    QTcpSocket socket;
    bool preludeRead = false;
    Routes view{-1, -1, -1, -1, -1, -1, -1, -1};
    int acks = 0;
    int naks = 0;
    int updates = 0;   // routing blocks after the prelude
    int unchanged = 0; // of them, those that changed nothing this client knew
    double lastUpdateMs = -1;
    double lastAnswerMs = -1;
    double updateMs = -1;
    double answerMs = -1;
    bool answerAfterUpdate = false;

private:
    void read()
    {
        // Every block in one read arrived at the same moment.
        const double at = nowMs();
        m_bytes += socket.readAll();
        qsizetype start = 0;
        for (qsizetype end; (end = m_bytes.indexOf('\n', start)) >= 0; start = end + 1) {
            QByteArray line = m_bytes.mid(start, end - start);
            if (line.endsWith('\r'))
                line.chop(1);
            take(line, at);
        }
        m_bytes.remove(0, start);
        waiter.poke();
    }

    void take(const QByteArray &line, double at)
    {
        if (!line.isEmpty()) {
            if (m_header.isEmpty())
                m_header = line;
            else
                m_body.append(line);
            return;
        }
        if (m_header.isEmpty())
            return;
        const QByteArray header = std::exchange(m_header, {});
        const QList<QByteArray> body = std::exchange(m_body, {});
        if (header == "ACK" || header == "NAK") {
            ++(header == "ACK" ? acks : naks);
            lastAnswerMs = at;
            if (answerMs < 0)
                answerMs = at;
        } else if (header == "END PRELUDE:") {
            preludeRead = true;
        } else if (header == "VIDEO OUTPUT ROUTING:") {
            const Routes before = view;
            for (const QByteArray &routeLine : body) {
                const QList<QByteArray> words = routeLine.simplified().split(' ');
                bool outputOk = false, inputOk = false;
                const int output = words.value(0).toInt(&outputOk);
                const int input = words.value(1).toInt(&inputOk);
                if (words.size() != 2 || !outputOk || !inputOk || output < 0 || output > 7 ||
                    input < 0 || input > 7)
                    continue;
                view[output] = input;
                if (m_expected == std::pair(output, input) && updateMs < 0) {
                    updateMs = at;
                    answerAfterUpdate = answerMs < 0;
                }
            }
            if (preludeRead) {
                ++updates;
                lastUpdateMs = at;
                if (view == before)
                    ++unchanged;
            }
        }
    }

    QByteArray m_bytes;
    QByteArray m_header;
    QList<QByteArray> m_body;
    std::optional<std::pair<int, int>> m_expected;
};

// A route that changes what output (sample % 8) shows.
std::pair<int, int> nextRoute(const Routes &routes, int sample)
{
    const int output = sample % 8;
    return {output, (routes[output] + 1) % 8};
}

struct Results {
    std::vector<double> replyMs;
    std::vector<int> replyRound;
    std::vector<int> fanOutRound;
    std::vector<double> fanOutMs; // to the last of the clients
    std::vector<double> firstMs;  // to the first of them
    std::vector<double> answerMs; // the sender's ACK
    int answersAfterUpdate = 0;   // the sender saw the update before its ACK
    QStringList broken;           // what kept a figure from being measured

    int loadSent = 0;
    int loadAnswered = 0;
    int loadAcks = 0;
    int loadNaks = 0;
    QStringList loadAnswerProblems;
    double loadAnsweredMs = -1;
    // What the clients that sent nothing were told.
    int loadListeners = 0;
    int loadListenerUpdates = 0;
    int loadListenerUnchanged = 0;
    double loadSettledMs = -1;
    int viewsDiffering = 0;
    QString viewProblem;
    Routes truth{};
    bool loadDone = false;

    ServiceBench::ServiceStops service;
    int serviceLogLines = 0;
    int serviceRefusalLines = 0;
    QString loadAverageBefore;
    QString loadAverageAfter;
};

// The switcher's own reply to a route, through the core in this process, before tavreld has the
// line.
void measureReplies(const QString &devicePath, Sim &sim, int samples, int round, Results &results)
{
    const Replies replies = switcherReplies(devicePath, sim, samples, warmUp, answerTimeoutMs);
    results.replyMs.insert(results.replyMs.end(), replies.ms.begin(), replies.ms.end());
    results.replyRound.insert(results.replyRound.end(), replies.ms.size(), round);
    results.broken << replies.broken;
}

// tavreld on the line with its Videohub and passthrough ports.
class Service : public ServiceProcess {
public:
    bool start(const QString &devicePath, quint16 videohub, quint16 passthrough,
               int statusIntervalS)
    {
        return ServiceProcess::start(
            QStringLiteral(TAVRELD),
            {QStringLiteral("--port"), devicePath, QStringLiteral("--videohub"),
             QStringLiteral("127.0.0.1:%1").arg(videohub), QStringLiteral("--passthrough"),
             QStringLiteral("127.0.0.1:%1").arg(passthrough), QStringLiteral("--status-interval"),
             QString::number(statusIntervalS)});
    }
};

bool connectClients(std::vector<std::unique_ptr<HubClient>> &clients, quint16 port,
                    Results &results)
{
    // The first connection waits for tavreld to listen.
    QDeadlineTimer listening(10000);
    auto &first = *clients.front();
    for (;;) {
        first.socket.connectToHost(QHostAddress::LocalHost, port);
        waiter.until([&] { return first.socket.state() != QAbstractSocket::ConnectingState; },
                     2000);
        if (first.socket.state() == QAbstractSocket::ConnectedState)
            break;
        first.socket.abort();
        if (listening.hasExpired()) {
            results.broken << QStringLiteral("tavreld did not listen on port %1").arg(port);
            return false;
        }
        waiter.pause(50);
    }
    for (auto &client : clients)
        if (client.get() != &first)
            client->socket.connectToHost(QHostAddress::LocalHost, port);
    const auto allRead = [&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &client) {
            return client->preludeRead &&
                   std::find(client->view.begin(), client->view.end(), -1) == client->view.end();
        });
    };
    // Before the switcher's first status is in, the prelude leaves routes out and updates bring
    // them.
    if (!waiter.until(allRead, 10000)) {
        const auto read = std::count_if(clients.begin(), clients.end(),
                                        [](const auto &client) { return client->preludeRead; });
        results.broken << QStringLiteral("%1 of %2 clients had a prelude and every route within "
                                         "10 s")
                              .arg(read)
                              .arg(clients.size());
        return false;
    }
    for (auto &client : clients)
        client->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

// From one client, a route at a time, each awaited at every client.
void measureFanOut(std::vector<std::unique_ptr<HubClient>> &clients, Sim &sim, int samples,
                   int round, Results &results)
{
    progress(QStringLiteral("Fan-out: %1 routes from one client, each awaited at all %2")
                 .arg(samples)
                 .arg(clients.size()));
    Routes routes = clients.front()->view;
    HubClient &sender = *clients.front();
    for (int sample = 0; sample < warmUp + samples; ++sample) {
        const auto [output, input] = nextRoute(routes, sample);
        for (auto &client : clients)
            client->expect(output, input);
        const double startMs = nowMs();
        sender.sendRoute(output, input);
        const bool arrived = waiter.until(
            [&] {
                return sender.answerMs >= 0 &&
                       std::all_of(clients.begin(), clients.end(),
                                   [](const auto &client) { return client->updateMs >= 0; });
            },
            answerTimeoutMs);
        if (!arrived) {
            const auto got = std::count_if(clients.begin(), clients.end(), [](const auto &client) {
                return client->updateMs >= 0;
            });
            results.broken << QStringLiteral("route %1 %2: %3 within %4 ms, %5 of %6 clients had "
                                             "the update")
                                  .arg(output)
                                  .arg(input)
                                  .arg(sender.answerMs >= 0 ? QStringLiteral("answered")
                                                            : QStringLiteral("no answer"))
                                  .arg(answerTimeoutMs)
                                  .arg(got)
                                  .arg(clients.size());
            const auto truth = simRoutes(sim);
            results.broken << QStringLiteral("  the switcher last heard \"%1\" and shows %2")
                                  .arg(sim.heardTail(24),
                                       truth ? routesText(*truth) : QStringLiteral("nothing"));
            return;
        }
        if (sender.naks > 0) {
            results.broken << QStringLiteral("route %1 %2 was refused").arg(output).arg(input);
            return;
        }
        routes[output] = input;
        if (sample < warmUp)
            continue;
        double first = 1e300, last = 0;
        for (const auto &client : clients) {
            first = std::min(first, client->updateMs);
            last = std::max(last, client->updateMs);
        }
        results.fanOutMs.push_back(last - startMs);
        results.fanOutRound.push_back(round);
        results.firstMs.push_back(first - startMs);
        results.answerMs.push_back(sender.answerMs - startMs);
        if (sender.answerAfterUpdate)
            ++results.answersAfterUpdate;
    }
}

// Ten clients send their route blocks all at once, interleaved; every block is answered
// once, and once the queue has run dry every client's routing is the switcher's.
void measureLoad(std::vector<std::unique_ptr<HubClient>> &clients, Sim &sim, int perSender,
                 Results &results)
{
    results.loadSent = loadSenders * perSender;
    progress(QStringLiteral("Load: %1 clients send %2 route blocks each, as fast as they can")
                 .arg(loadSenders)
                 .arg(perSender));
    for (auto &client : clients) {
        client->acks = client->naks = client->updates = client->unchanged = 0;
        client->lastAnswerMs = client->lastUpdateMs = -1;
        client->expect(-1, -1);
    }
    QRandomGenerator random(9600);
    const double startMs = nowMs();
    for (int round = 0; round < perSender; ++round)
        for (int sender = 0; sender < loadSenders; ++sender)
            clients[sender]->sendRoute(int(random.bounded(8)), int(random.bounded(8)));

    const auto answered = [&] {
        int sum = 0;
        for (const auto &client : clients)
            sum += client->acks + client->naks;
        return sum;
    };
    waiter.until([&] { return answered() >= results.loadSent; }, 60000);
    for (const auto &client : clients)
        results.loadAnsweredMs = std::max(results.loadAnsweredMs, client->lastAnswerMs - startMs);

    // The queue has drained once the switcher's line has been quiet for a while.
    progress(QStringLiteral("  answers in; waiting for the queue to drain"));
    QDeadlineTimer drainLimit(5 * 60 * 1000);
    qint64 bytes = sim.hostBytes();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < quietMs) {
        if (drainLimit.hasExpired()) {
            results.broken << QStringLiteral("the switcher's line did not fall quiet");
            return;
        }
        waiter.pause(250);
        const qint64 now = sim.hostBytes();
        if (now != bytes) {
            bytes = now;
            quiet.restart();
        }
    }

    for (int index = 0; index < int(clients.size()); ++index) {
        const HubClient &client = *clients[index];
        const int expected = index < loadSenders ? perSender : 0;
        if (client.acks + client.naks != expected)
            results.loadAnswerProblems << QStringLiteral("client %1: %2 answers to %3 blocks")
                                              .arg(index + 1)
                                              .arg(client.acks + client.naks)
                                              .arg(expected);
        results.loadAcks += client.acks;
        results.loadNaks += client.naks;
        results.loadSettledMs = std::max(results.loadSettledMs, client.lastUpdateMs - startMs);
        if (index >= loadSenders) {
            ++results.loadListeners;
            results.loadListenerUpdates += client.updates;
            results.loadListenerUnchanged += client.unchanged;
        }
    }
    results.loadAnswered = results.loadAcks + results.loadNaks;

    const auto truth = simRoutes(sim);
    if (!truth) {
        results.broken << QStringLiteral("tavrel-sim did not tell its routes after the load");
        return;
    }
    results.truth = *truth;
    for (int index = 0; index < int(clients.size()); ++index) {
        if (clients[index]->view == *truth)
            continue;
        if (results.viewsDiffering++ == 0)
            results.viewProblem = QStringLiteral("client %1 shows %2")
                                      .arg(index + 1)
                                      .arg(routesText(clients[index]->view));
    }
    results.loadDone = true;
}

// tavreld on the line for one round: 32 clients, the fan-out, the load when perSender is above
// 0, and a stop by SIGTERM.
void serve(const QString &devicePath, Sim &sim, int samples, int round, int perSender,
           int statusIntervalS, Results &results)
{
    Service service;
    const std::vector<quint16> ports = ServiceBench::freePorts(2);
    if (ports.size() != 2 || !service.start(devicePath, ports[0], ports[1], statusIntervalS)) {
        results.broken << QStringLiteral("tavreld did not start");
        return;
    }
    const quint16 videohub = ports[0];
    progress(QStringLiteral("tavreld on %1, Videohub port %2").arg(devicePath).arg(videohub));
    {
        std::vector<std::unique_ptr<HubClient>> clients;
        for (int i = 0; i < clientCount; ++i)
            clients.push_back(std::make_unique<HubClient>());
        if (connectClients(clients, videohub, results)) {
            measureFanOut(clients, sim, samples, round, results);
            if (results.broken.isEmpty() && perSender > 0)
                measureLoad(clients, sim, perSender, results);
        }
        // The clients stay connected while it stops, as they would.
        results.service.stop(service);
    }
    // The refusals a full queue is expected to cause are no warning here.
    results.service.keepWarnings(service, QStringLiteral("queue is full"));
    results.serviceLogLines += service.logLines();
    results.serviceRefusalLines += service.logLines(QStringLiteral("queue is full"));
}

bool writeRaw(const QString &path, const Results &results)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    for (size_t i = 0; i < results.replyMs.size(); ++i)
        out << "reply " << results.replyRound[i] << ' ' << results.replyMs[i] << '\n';
    for (size_t i = 0; i < results.fanOutMs.size(); ++i)
        out << "fan-out " << results.fanOutRound[i] << ' ' << results.fanOutMs[i] << ' '
            << results.firstMs[i] << ' ' << results.answerMs[i] << '\n';
    out.flush();
    return file.error() == QFile::NoError;
}

// Prints the figures; true when every check of correctness passed (the latency goal is not one).
bool report(const Results &results, int rounds, int statusIntervalS)
{
    bool sound = results.broken.isEmpty();
    say(QStringLiteral("Videohub fan-out and load: tavreld on tavrel-sim's pseudo-terminal at 9600 "
                       "baud, %1 clients, status poll %2")
            .arg(clientCount)
            .arg(statusIntervalS > 0 ? QStringLiteral("every %1 s").arg(statusIntervalS)
                                     : QStringLiteral("off")));
    if (!results.loadAverageBefore.isEmpty())
        say(QStringLiteral("The machine: %1 processors, load average %2 before the run, %3 after "
                           "it; other work there widens the tails.")
                .arg(QThread::idealThreadCount())
                .arg(results.loadAverageBefore, results.loadAverageAfter));
    say({});
    say(ServiceBench::rowHeader());
    const Spread reply = Spread::of(results.replyMs);
    const Spread fanOut = Spread::of(results.fanOutMs);
    say(row(QStringLiteral("Switcher reply (in-process, submit to end)"), reply));
    say(row(QStringLiteral("Fan-out: block written to the last client"), fanOut));
    say(row(QStringLiteral("  block written to the first client"), Spread::of(results.firstMs)));
    say(row(QStringLiteral("  block written to the sender's ACK"), Spread::of(results.answerMs)));
    say({});
    say(QStringLiteral(
        "  reply    a route submitted to a Switcher in this program, on the same line, "
        "until it ends:"));
    say(QStringLiteral("           the command and the answer at 9600 baud (11 bytes, 11.5 ms) and "
                       "the %1 ms the link")
            .arg(Dispatcher::defaultFrameMs));
    say(QStringLiteral("           waits after an answer's first byte to frame it"));
    say(QStringLiteral(
        "  fan-out  the same kind of route as a Videohub block from one client, until "
        "the update has"));
    say(QStringLiteral("           reached the last (the first) of the %1 clients, all read on "
                       "this program's one")
            .arg(clientCount));
    say(QStringLiteral("           event loop and each timed as its bytes are read"));
    say(QStringLiteral("  ACK      the block until the sender reads tavreld's answer, which waits "
                       "for no switcher"));
    say(QStringLiteral("  Taken in %1 rounds of both, each round with a tavreld of its own.")
            .arg(rounds));
    if (results.answersAfterUpdate > 0)
        say(QStringLiteral("  The sender read the update before its ACK %1 times.")
                .arg(results.answersAfterUpdate));
    say({});
    if (reply.count > 0 && fanOut.count > 0) {
        const double limit = reply.p99 + fanOutAllowanceMs;
        say(QStringLiteral("Goal: fan-out p99 <= reply p99 + %1 ms: %2 <= %3 ms: %4 (fan-out p99 "
                           "- reply p99 = %5 ms)")
                .arg(fanOutAllowanceMs)
                .arg(fanOut.p99, 0, 'f', 2)
                .arg(limit, 0, 'f', 2)
                .arg(fanOut.p99 <= limit ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
                .arg(fanOut.p99 - reply.p99, 0, 'f', 2));
    } else {
        say(QStringLiteral("Goal: fan-out p99 <= reply p99 + %1 ms: not measured")
                .arg(fanOutAllowanceMs));
    }

    say({});
    if (results.loadSent > 0 && results.loadAnswered + results.loadAnswerProblems.size() > 0) {
        const bool allAnswered =
            results.loadAnswered == results.loadSent && results.loadAnswerProblems.isEmpty();
        say(QStringLiteral("Load: %1 blocks from %2 clients, answered %3/%4 (%5 ACK, %6 NAK): %7")
                .arg(results.loadSent)
                .arg(loadSenders)
                .arg(results.loadAnswered)
                .arg(results.loadSent)
                .arg(results.loadAcks)
                .arg(results.loadNaks)
                .arg(allAnswered ? QStringLiteral("PASS") : QStringLiteral("FAIL")));
        for (const QString &problem : results.loadAnswerProblems)
            say(QStringLiteral("  ") + problem);
        sound = sound && allAnswered;
        say(QStringLiteral("  every answer in %1 ms after the first block was written")
                .arg(results.loadAnsweredMs, 0, 'f', 1));
        if (results.loadSettledMs >= 0 && results.loadAcks > 0)
            say(QStringLiteral("  the last update %1 ms after it: %2 ms for each block taken")
                    .arg(results.loadSettledMs, 0, 'f', 1)
                    .arg(results.loadSettledMs / results.loadAcks, 0, 'f', 1));
        if (results.loadListeners > 0)
            say(QStringLiteral("  each of the %1 clients that sent nothing got %2 updates, %3 of "
                               "which changed nothing")
                    .arg(results.loadListeners)
                    .arg(double(results.loadListenerUpdates) / results.loadListeners, 0, 'f', 1)
                    .arg(double(results.loadListenerUnchanged) / results.loadListeners, 0, 'f', 1));
        say(QStringLiteral("  a NAK is the full queue (at most %1 waiting) refusing a block")
                .arg(SwitcherHost::queueLimit));
    }
    if (results.loadDone) {
        const bool same = results.viewsDiffering == 0;
        say(QStringLiteral("Load: every client's final routing equals the switcher's (%1): %2")
                .arg(routesText(results.truth), same ? QStringLiteral("PASS")
                                                     : QStringLiteral("FAIL, %1 clients differ; %2")
                                                           .arg(results.viewsDiffering)
                                                           .arg(results.viewProblem)));
        sound = sound && same;
    }

    say({});
    sound = results.service.report() && sound;
    if (results.service.count > 0)
        say(QStringLiteral("tavreld wrote %1 log lines, %2 of them for a block refused by the "
                           "full queue")
                .arg(results.serviceLogLines)
                .arg(results.serviceRefusalLines));
    for (const QString &problem : results.broken)
        say(problem.startsWith(u' ') ? problem : QStringLiteral("Could not finish: ") + problem);
    say(sound ? QStringLiteral("Every answer and every routing as it should be.")
              : QStringLiteral("Something is wrong (see above)."));
    return sound;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures tavreld's Videohub fan-out and its answers under load against "
                       "tavrel-sim. The latency goal is reported; the exit status is 1 only when "
                       "the run failed or an answer or a client's routing was wrong."));
    parser.addHelpOption();
    const QCommandLineOption quick(
        QStringLiteral("quick"),
        QStringLiteral("A short run: 50 samples in 2 rounds, 200 load blocks."));
    const QCommandLineOption samplesOption(
        QStringLiteral("samples"), QStringLiteral("Routes measured for each latency figure (200)."),
        QStringLiteral("N"));
    const QCommandLineOption statusOption(
        QStringLiteral("status-interval"),
        QStringLiteral("tavreld's status poll, in seconds (0: off, so that no poll waits in the "
                       "queue ahead of a measured route)."),
        QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption rawOption(
        QStringLiteral("raw"),
        QStringLiteral("Write every sample to FILE, one a line: what, round, milliseconds (for "
                       "fan-out: to the last client, to the first, to the ACK)."),
        QStringLiteral("FILE"));
    parser.addOptions({quick, samplesOption, statusOption, rawOption});
    parser.process(app);
    const bool isQuick = parser.isSet(quick);
    const int samples = parser.isSet(samplesOption) ? parser.value(samplesOption).toInt()
                        : isQuick                   ? 50
                                                    : 200;
    const int perSender = isQuick ? 20 : 100;
    const int rounds = std::min(samples, isQuick ? 2 : 4);
    const int statusIntervalS = parser.value(statusOption).toInt();
    if (samples < 1) {
        std::fprintf(stderr, "bench-videohub: --samples wants a whole number above 0\n");
        return 2;
    }

    Results results;
    results.loadAverageBefore = loadAverage();
    Sim sim;
    const QString devicePath = sim.start(QStringLiteral(TAVREL_SIM));
    if (devicePath.isEmpty()) {
        std::fprintf(stderr, "bench-videohub: tavrel-sim did not start\n");
        return 1;
    }
    // The two latencies are taken in turns, so that both see the machine as it was through the
    // whole run, not one its quiet minute and the other its busy one.
    const int perRound = (samples + rounds - 1) / rounds;
    for (int round = 1; round <= rounds && results.broken.isEmpty(); ++round) {
        progress(QStringLiteral("Round %1 of %2").arg(round).arg(rounds));
        measureReplies(devicePath, sim, perRound, round, results);
        if (results.broken.isEmpty())
            serve(devicePath, sim, perRound, round, round == rounds ? perSender : 0,
                  statusIntervalS, results);
    }
    results.loadAverageAfter = loadAverage();
    if (parser.isSet(rawOption) && !writeRaw(parser.value(rawOption), results))
        std::fprintf(stderr, "bench-videohub: %s cannot be written\n",
                     qPrintable(parser.value(rawOption)));
    return report(results, rounds, statusIntervalS) ? 0 : 1;
}
