// bench-mqtt: tavreld on an MQTT broker against tavrel-sim on a pseudo-terminal, in one run on one
// line. Measured: the time from a route's set, published by a client of the broker, to the
// output's state published back by tavreld; the time from a route request to its response; and,
// in the same run, the switcher's own reply time to a route, taken in this process through the
// core's Switcher while tavreld is not running. The two kinds are taken in turns, several rounds
// of each, each round with a tavreld of its own, on one mosquitto broker started for the run.
//
// No figure has a goal: the exit status is 0 whatever they are. It is 1 when the run could not be
// made, when a set was never published back or a request never answered ok, when the published
// routes end other than the switcher's, or when tavreld does not stop cleanly.

#include "bench/ServiceBench.h"
#include "service/MqttClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>

using namespace ServiceBench;

namespace {

// Routes set before the measured ones, so that first-use costs are not counted.
constexpr int warmUp = 5;
constexpr int answerTimeoutMs = 5000;
const QString base = QStringLiteral("tavrel/main");

// A broker on a free loopback port with a configuration of the run's own, nothing kept on disk.
// Without set_tcp_nodelay it holds each small message back until the client has acknowledged the
// one before, which adds some 40 ms to every state it passes on.
class Broker {
public:
    ~Broker()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    bool start()
    {
        const std::vector<quint16> ports = freePorts(1);
        if (ports.empty())
            return false;
        port = ports[0];
        QFile config(m_dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("listener " + QByteArray::number(port) +
                     " 127.0.0.1\npersistence false\nallow_anonymous true\nset_tcp_nodelay true\n"
                     "log_dest none\n");
        config.close();
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral(MOSQUITTO), {QStringLiteral("-c"), config.fileName()});
        if (!m_process.waitForStarted(5000))
            return false;
        return waiter.until(
            [this] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port);
                return probe.waitForConnected(200);
            },
            5000);
    }
    quint16 port = 0;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

// tavreld on the line and the broker.
class Service : public ServiceProcess {
public:
    bool start(const QString &devicePath, quint16 brokerPort, int statusIntervalS)
    {
        const std::vector<quint16> ports = freePorts(3);
        if (ports.size() != 3)
            return false;
        const auto at = [](quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); };
        return ServiceProcess::start(
            QStringLiteral(TAVRELD),
            {QStringLiteral("--port"), devicePath, QStringLiteral("--videohub"), at(ports[0]),
             QStringLiteral("--passthrough"), at(ports[1]), QStringLiteral("--http"), at(ports[2]),
             QStringLiteral("--mqtt"), at(brokerPort), QStringLiteral("--mqtt-client-id"),
             QStringLiteral("bench"), QStringLiteral("--ha-prefix"), QString(),
             QStringLiteral("--status-interval"), QString::number(statusIntervalS)});
    }
};

struct Results {
    std::vector<double> replyMs;    // the switcher's own, in this process
    std::vector<double> publishMs;  // a set published until the output's state came back
    std::vector<double> responseMs; // a route request until its response
    QStringList broken;
    Routes published{};
    QString routesProblem;
    ServiceStops service;
    QString loadAverageBefore, loadAverageAfter;
};

// A client of the broker that keeps the last payload of every topic under the switcher.
class Watcher : public QObject {
public:
    explicit Watcher(quint16 brokerPort)
        : m_client(MqttClient::Settings{QStringLiteral("127.0.0.1"),
                                        brokerPort,
                                        QStringLiteral("bench-watcher"),
                                        {},
                                        {},
                                        {},
                                        {},
                                        {}})
    {
        connect(&m_client, &MqttClient::connected, this, [this] {
            m_client.subscribe(base + QStringLiteral("/#"));
            waiter.poke();
        });
        connect(&m_client, &MqttClient::message, this,
                [this](const QString &topic, const QByteArray &payload, bool) {
                    last.insert(topic, {payload, nowMs()});
                    waiter.poke();
                });
    }
    bool start()
    {
        QString why;
        return m_client.start(&why) &&
               waiter.until([this] { return m_client.isConnected(); }, answerTimeoutMs);
    }
    void publish(const QString &topic, const QByteArray &payload)
    {
        m_client.publish(topic, payload, false);
    }
    int inputOf(int output) const
    {
        return QJsonDocument::fromJson(
                   last.value(base + QStringLiteral("/output/%1").arg(output)).payload)
            .object()
            .value(u"input")
            .toInt();
    }
    struct Seen {
        QByteArray payload;
        double atMs = 0;
    };
    QHash<QString, Seen> last;

private:
    MqttClient m_client;
};

// tavreld on the line for one round: routes by set, then routes by request, then a stop.
void serve(const QString &devicePath, Sim &sim, quint16 brokerPort, int samples,
           int statusIntervalS, Results &results)
{
    Service service;
    if (!service.start(devicePath, brokerPort, statusIntervalS)) {
        results.broken << QStringLiteral("tavreld did not start");
        return;
    }
    // Whatever ends the measuring, tavreld is stopped and what it said is kept.
    const auto measure = [&] {
        Watcher watcher(brokerPort);
        if (!watcher.start()) {
            results.broken << QStringLiteral("the bench's client did not reach the broker");
            return;
        }
        // What the broker keeps from the round before may be stale: the routes are taken once what
        // this tavreld published is what the switcher has.
        const auto truth = sim.routes();
        if (!truth) {
            results.broken << QStringLiteral("tavrel-sim did not tell its routes");
            return;
        }
        const auto caughtUp = [&] {
            for (int output = 1; output <= 8; ++output)
                if (watcher.inputOf(output) != (*truth)[output - 1])
                    return false;
            return watcher.last.value(base + QStringLiteral("/availability")).payload == "online";
        };
        if (!waiter.until(caughtUp, 15000)) {
            results.broken << QStringLiteral("tavreld did not publish the switcher's routes");
            return;
        }
        Routes routes = *truth;

        progress(QStringLiteral("MQTT set to published state: %1 routes").arg(samples));
        for (int sample = 0; sample < warmUp + samples; ++sample) {
            const auto [output, input] = nextRoute(routes, sample);
            const double startMs = nowMs();
            watcher.publish(base + QStringLiteral("/output/%1/set").arg(output),
                            QByteArray::number(input));
            if (!waiter.until([&] { return watcher.inputOf(output) == input; }, answerTimeoutMs)) {
                results.broken << QStringLiteral(
                                      "a set of output %1 to input %2 was never published "
                                      "back; the switcher last heard \"%3\"")
                                      .arg(output)
                                      .arg(input)
                                      .arg(sim.heardTail(24));
                return;
            }
            routes[output - 1] = input;
            if (sample >= warmUp)
                results.publishMs.push_back(
                    watcher.last.value(base + QStringLiteral("/output/%1").arg(output)).atMs -
                    startMs);
        }

        progress(QStringLiteral("MQTT request to response: %1 routes").arg(samples));
        const QString responseTopic = base + QStringLiteral("/response/route");
        for (int sample = 0; sample < samples; ++sample) {
            const auto [output, input] = nextRoute(routes, sample);
            const QString transaction = QStringLiteral("t%1").arg(sample);
            const double startMs = nowMs();
            watcher.publish(base + QStringLiteral("/request/route"),
                            QJsonDocument(QJsonObject{{QStringLiteral("output"), output},
                                                      {QStringLiteral("input"), input},
                                                      {QStringLiteral("transaction"), transaction}})
                                .toJson(QJsonDocument::Compact));
            const auto answer = [&] {
                return QJsonDocument::fromJson(watcher.last.value(responseTopic).payload).object();
            };
            if (!waiter.until(
                    [&] { return answer().value(u"transaction").toString() == transaction; },
                    answerTimeoutMs) ||
                answer().value(u"status").toString() != u"ok") {
                results.broken << QStringLiteral("the route request %1 was not answered ok: %2")
                                      .arg(transaction,
                                           QString::fromUtf8(
                                               watcher.last.value(responseTopic).payload));
                return;
            }
            routes[output - 1] = input;
            results.responseMs.push_back(watcher.last.value(responseTopic).atMs - startMs);
        }

        // What was published is what the switcher has set.
        waiter.until(
            [&] {
                for (int output = 1; output <= 8; ++output)
                    if (watcher.inputOf(output) != routes[output - 1])
                        return false;
                return true;
            },
            answerTimeoutMs);
        for (int output = 1; output <= 8; ++output)
            results.published[output - 1] = watcher.inputOf(output);
        const auto after = sim.routes();
        if (!after || *after != results.published)
            results.routesProblem =
                QStringLiteral("published %1, the switcher shows %2")
                    .arg(routesText(results.published),
                         after ? routesText(*after) : QStringLiteral("nothing"));
    };
    measure();

    results.service.stop(service);
    results.service.keepWarnings(service);
}

bool report(const Results &results, int rounds, int statusIntervalS)
{
    bool sound = results.broken.isEmpty();
    say(QStringLiteral("MQTT: tavreld on tavrel-sim's pseudo-terminal at 9600 baud and a local "
                       "mosquitto broker with set_tcp_nodelay, QoS 1, status poll %1")
            .arg(statusIntervalS > 0 ? QStringLiteral("every %1 s").arg(statusIntervalS)
                                     : QStringLiteral("off")));
    if (!results.loadAverageBefore.isEmpty())
        say(QStringLiteral("The machine: %1 processors, load average %2 before the run, %3 after "
                           "it.")
                .arg(QThread::idealThreadCount())
                .arg(results.loadAverageBefore, results.loadAverageAfter));
    say({});
    say(rowHeader());
    const Spread reply = Spread::of(results.replyMs);
    const Spread published = Spread::of(results.publishMs);
    const Spread response = Spread::of(results.responseMs);
    say(row(QStringLiteral("Switcher's own reply to a route"), reply));
    say(row(QStringLiteral("set until the state is published"), published));
    say(row(QStringLiteral("route request until its response"), response));
    say(QStringLiteral("  The switcher's own reply: a route submitted to the core's Switcher in "
                       "this process until"));
    say(QStringLiteral("  the device confirmed it, on the same line, in the same rounds, while "
                       "tavreld was stopped."));
    say(QStringLiteral("  The others: published by this program's MQTT client until the message "
                       "came back from the broker."));
    if (reply.count > 0 && published.count > 0)
        say(QStringLiteral("What MQTT adds to the switcher's reply: p50 %1 ms, p99 %2 ms (set), "
                           "p50 %3 ms, p99 %4 ms (request)")
                .arg(published.p50 - reply.p50, 0, 'f', 2)
                .arg(published.p99 - reply.p99, 0, 'f', 2)
                .arg(response.p50 - reply.p50, 0, 'f', 2)
                .arg(response.p99 - reply.p99, 0, 'f', 2));
    say(QStringLiteral("Taken in %1 rounds, each with a tavreld of its own.").arg(rounds));
    say({});
    say(QStringLiteral("Published routes equal the switcher's: %1")
            .arg(results.routesProblem.isEmpty()
                     ? QStringLiteral("PASS")
                     : QStringLiteral("FAIL, ") + results.routesProblem));
    sound = sound && results.routesProblem.isEmpty();
    sound = results.service.report() && sound;
    for (const QString &line : results.broken)
        say(QStringLiteral("Not measured: ") + line);
    return sound;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures tavreld on an MQTT broker against tavrel-sim: a route's time "
                       "from its set to the published state, and from its request to the "
                       "response, against the switcher's own reply. The exit status is 1 only "
                       "when the run failed or the routing was wrong."));
    parser.addHelpOption();
    const QCommandLineOption quick(QStringLiteral("quick"),
                                   QStringLiteral("A short run: 50 samples in 2 rounds."));
    const QCommandLineOption samplesOption(QStringLiteral("samples"),
                                           QStringLiteral("Routes measured for each figure (200)."),
                                           QStringLiteral("N"));
    const QCommandLineOption statusOption(
        QStringLiteral("status-interval"),
        QStringLiteral("tavreld's status poll, in seconds (0: off, so that no poll waits in the "
                       "queue ahead of a measured route)."),
        QStringLiteral("S"), QStringLiteral("0"));
    parser.addOptions({quick, samplesOption, statusOption});
    parser.process(app);
    const bool isQuick = parser.isSet(quick);
    const int samples = parser.isSet(samplesOption) ? parser.value(samplesOption).toInt()
                        : isQuick                   ? 50
                                                    : 200;
    const int statusIntervalS = parser.value(statusOption).toInt();
    if (samples < 1) {
        std::fprintf(stderr, "bench-mqtt: --samples wants a number above 0\n");
        return 2;
    }
    const int rounds = std::min(samples, isQuick ? 2 : 4);

    Results results;
    results.loadAverageBefore = loadAverage();
    Broker broker;
    if (!broker.start()) {
        std::fprintf(stderr, "bench-mqtt: mosquitto did not start\n");
        return 1;
    }
    Sim sim;
    const QString devicePath = sim.start(QStringLiteral(TAVREL_SIM));
    if (devicePath.isEmpty()) {
        std::fprintf(stderr, "bench-mqtt: tavrel-sim did not start\n");
        return 1;
    }
    // In turns, so that both kinds see the machine as it was through the whole run.
    const int perRound = (samples + rounds - 1) / rounds;
    for (int round = 1; round <= rounds && results.broken.isEmpty(); ++round) {
        progress(QStringLiteral("Round %1 of %2").arg(round).arg(rounds));
        const Replies replies = switcherReplies(devicePath, sim, perRound, warmUp, answerTimeoutMs);
        results.replyMs.insert(results.replyMs.end(), replies.ms.begin(), replies.ms.end());
        results.broken << replies.broken;
        if (results.broken.isEmpty())
            serve(devicePath, sim, broker.port, perRound, statusIntervalS, results);
    }
    results.loadAverageAfter = loadAverage();
    return report(results, rounds, statusIntervalS) ? 0 : 1;
}
