// bench-http: tavreld's HTTP API against tavrel-sim on a pseudo-terminal, in one run on one line.
// Two things are measured. How many requests a second the server answers on eight keep-alive
// connections, for the switcher's state (built as JSON for every request) against a static file
// of the page served by the same server. And how long a route put through the API takes to reach
// all 20 event sockets, and to be answered, against the switcher's own reply time, taken in this
// process through the core's Switcher while tavreld is not running. Both are taken in turns, several
// rounds of each, each round with a tavreld of its own.
//
// No figure has a goal: the exit status is 0 whatever they are. It is 1 when the run could not be
// made, when an answer was other than 200 with its whole body, when an event socket missed an event
// or got one twice, when the state's routes end other than the switcher's, or when tavreld does not
// stop cleanly.

#include "bench/ServiceBench.h"
#include "core/link/Dispatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace ServiceBench;

namespace {

// Keep-alive connections used for the rates; measureRate keeps exactly one request in flight on
// each.
constexpr int connectionCount = 8;
// Event sockets opened in every round; each must be told every route exactly once.
constexpr int socketCount = 20;
// Routes set before the measured ones, so that first-use costs (a socket's buffers, the
// allocator) are not counted.
constexpr int warmUp = 5;
// Requests of each kind on every connection before a rate is taken, for the same reason.
constexpr int rateWarmUp = 50;
// How long one answer, or one route's events at every socket, may take before the run counts as
// broken.
constexpr int answerTimeoutMs = 5000;

// The switcher's state; PUT routes go to outputs/N beneath it.
const QByteArray statePath = "/api/v1/switchers/main";
const QByteArray filePath = "/style.css";

QByteArray request(const QByteArray &method, const QByteArray &path, quint16 port,
                   const QByteArray &body = {})
{
    QByteArray text =
        method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
    if (!body.isEmpty())
        text +=
            "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\n";
    return text + "\r\n" + body;
}

QByteArray putRoute(int output, int input, quint16 port)
{
    // putRoute(3, 5, port) gives a PUT of .../outputs/3 with the body {"input": 5}.
    return request("PUT", statePath + "/outputs/" + QByteArray::number(output), port,
                   "{\"input\": " + QByteArray::number(input) + '}');
}

// One keep-alive HTTP/1.1 connection that sends a request only once the previous answer is in
// (no pipelining), and reads each answer by its Content-Length: a client that costs next to
// nothing beside the server, so that the rate is the server's.
class HttpClient {
public:
    // The status and body of one answer, and atMs, the time of the read that completed it.
    struct Answer {
        int status = 0;
        QByteArray body;
        double atMs = 0;
    };

    HttpClient()
    {
        // Each socket event pokes the shared waiter, so exchange() and the measuring loops wake on
        // it.
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { read(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, [] { waiter.poke(); });
        QObject::connect(&socket, &QTcpSocket::errorOccurred, [] { waiter.poke(); });
        QObject::connect(&socket, &QTcpSocket::connected, [] { waiter.poke(); });
    }

    void send(const QByteArray &text)
    {
        // sentMs is where measureRate starts a request's latency; there is one value per client,
        // so each client must have only one request outstanding.
        sentMs = nowMs();
        socket.write(text);
    }

    // Sends one request and waits for its answer.
    std::optional<Answer> exchange(const QByteArray &text, int timeoutMs = answerTimeoutMs)
    {
        std::optional<Answer> got;
        // The callback lives only for this exchange; answers that arrive with no callback set are
        // parsed and dropped.
        answered = [&](const Answer &answer) { got = answer; };
        send(text);
        // The wait also ends early when the answer could not be read.
        waiter.until([&] { return got.has_value() || !problem.isEmpty(); }, timeoutMs);
        answered = nullptr;
        // Empty when no answer came in time or the answer could not be read.
        return got;
    }

    QTcpSocket socket;
    double sentMs = -1;
    std::function<void(const Answer &)> answered;
    QString problem; // an answer that could not be read

private:
    void read()
    {
        // Every answer in one read arrived at the same moment.
        const double at = nowMs();
        // Bytes build up across reads, since one read may hold part of an answer or several
        // answers.
        m_bytes += socket.readAll();
        // Loops while a whole answer is buffered; once problem is set, nothing more on this
        // connection is parsed.
        while (problem.isEmpty()) {
            // m_bodyAt below zero means the head of the next answer has not been parsed yet.
            if (m_bodyAt < 0 && !readHead())
                break;
            // Waits for more data until the whole body, Content-Length bytes past the head, is in.
            if (m_bytes.size() < m_bodyAt + m_length)
                break;
            Answer answer{m_status, m_bytes.mid(m_bodyAt, m_length), at};
            // The answer's bytes are removed, so the next answer's head is parsed from the start
            // of the buffer.
            m_bytes.remove(0, m_bodyAt + m_length);
            m_bodyAt = -1;
            if (answered)
                answered(answer);
        }
        // Pokes even when no answer is whole, so waits on problem or socket state are checked too.
        waiter.poke();
    }

    // The status line and the headers, once they are all in.
    bool readHead()
    {
        // The head ends at the blank line; the body starts 4 bytes later, after the CRLFCRLF.
        const qsizetype end = m_bytes.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = m_bytes.left(end).split('\n');
        // "HTTP/1.1 200 OK" splits into version, 200 and reason; the second word must be a number.
        const QList<QByteArray> status = lines.value(0).trimmed().split(' ');
        bool ok = false;
        m_status = status.value(1).toInt(&ok);
        if (!status.value(0).startsWith("HTTP/1.") || !ok) {
            problem = QStringLiteral("a status line \"%1\"")
                          .arg(QString::fromLatin1(lines.value(0).trimmed()));
            return false;
        }
        m_length = -1;
        for (const QByteArray &line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            // Header names are compared without regard to case.
            if (line.left(colon).trimmed().compare("Content-Length", Qt::CaseInsensitive) == 0)
                m_length = line.mid(colon + 1).trimmed().toLongLong(&ok);
        }
        // Without a valid Content-Length, the end of the body cannot be found, so the answer is a
        // problem.
        if (m_length < 0 || !ok) {
            problem = QStringLiteral("an answer without a Content-Length");
            return false;
        }
        m_bodyAt = end + 4;
        return true;
    }

    QByteArray m_bytes;
    qsizetype m_bodyAt = -1;
    qsizetype m_length = 0;
    int m_status = 0;
};

// One page listening on the events socket: keeps the order of what it is told and when the route
// it waits for came.
class EventSocket {
public:
    EventSocket()
    {
        // Each text message goes to take(); connecting and disconnecting poke the waiter.
        QObject::connect(&socket, &QWebSocket::textMessageReceived,
                         [this](const QString &message) { take(message); });
        QObject::connect(&socket, &QWebSocket::connected, [] { waiter.poke(); });
        QObject::connect(&socket, &QWebSocket::disconnected, [] { waiter.poke(); });
    }

    // Sets the route to watch for and clears its time; the event counts and the seq check carry on
    // across routes.
    void expect(int output, int input)
    {
        m_expected = {output, input};
        eventMs = -1;
    }

    QWebSocket socket;
    double eventMs = -1;
    int routeEvents = 0;
    int otherEvents = 0;
    int repeats = 0; // the awaited route told again
    int gaps = 0;    // a seq that did not follow the one before
    QString problem; // the first thing told wrongly

private:
    void take(const QString &message)
    {
        // The time is read before parsing, so it marks the message's arrival.
        const double at = nowMs();
        const QJsonObject event = QJsonDocument::fromJson(message.toUtf8()).object();
        // seq must rise by one with each message, so 8 must follow 7; a missing seq reads as -1
        // and counts as a gap. A socket's first message only sets the starting point.
        const qint64 seq = event.value(QStringLiteral("seq")).toInteger(-1);
        if (seq < 0 || (m_lastSeq >= 0 && seq != m_lastSeq + 1)) {
            ++gaps;
            if (problem.isEmpty())
                problem =
                    QStringLiteral("seq %1 after %2: %3").arg(seq).arg(m_lastSeq).arg(message);
        }
        // The next message is checked against this one even after a gap, so one lost event counts
        // once and not for every later message.
        m_lastSeq = seq;
        // Messages of other types are counted and otherwise ignored.
        if (event.value(QStringLiteral("type")).toString() != u"route") {
            ++otherEvents;
            return;
        }
        ++routeEvents;
        const std::pair told{event.value(QStringLiteral("output")).toInt(),
                             event.value(QStringLiteral("input")).toInt()};
        // Only the awaited route sets eventMs, and a second copy of it counts as a repeat; other
        // route events only add to routeEvents.
        if (m_expected == told) {
            if (eventMs < 0)
                eventMs = at;
            else
                ++repeats;
        }
        waiter.poke();
    }

    std::optional<std::pair<int, int>> m_expected;
    qint64 m_lastSeq = -1;
};

// The rate of one kind of request, summed over the rounds.
struct Rate {
    // Sums over the rounds: answers and ms give req/s in perSecond(), and serverCpuMs stays at -1
    // for good once any round could not read it.
    explicit Rate(const QByteArray &path)
        : path(path)
    {
    }
    QByteArray path;
    qsizetype bodyBytes = 0;
    int answers = 0;
    double ms = 0;
    double serverCpuMs = 0; // -1 where it could not be read
    double benchCpuMs = 0;
    // Per request, from its send to the read that completed its answer.
    std::vector<double> latencyMs;
    // Answers other than 200, or with a body other than the reference; firstWrong describes the
    // first one.
    int wrong = 0;
    QString firstWrong;
    std::vector<std::pair<int, double>> perRound; // round, requests a second
};

// Gathers every round's samples and checks; report() reads it once at the end.
struct Results {
    std::vector<double> replyMs;
    // replyRound[i] is the round of replyMs[i], and eventRound[i] the round of entry i in the
    // three event lists; writeRaw walks them together, so the lengths must match.
    std::vector<int> replyRound;
    std::vector<int> eventRound;
    std::vector<double> lastEventMs;  // PUT written to the route event at the last socket
    std::vector<double> firstEventMs; // to the first socket
    std::vector<double> answerMs;     // to the PUT's 200
    // Samples where the PUT's 200 was read before the last socket had the event.
    int answersBeforeLastEvent = 0;
    QStringList broken; // what kept a figure from being measured

    Rate state{statePath};
    Rate file{filePath};

    // What the event sockets were told, over every round.
    int socketsChecked = 0;
    int routeEventsExpected = 0;
    int routeEventsTold = 0;
    int socketsShort = 0; // told fewer or more route events than routes changed
    int repeats = 0;
    int gaps = 0;
    int otherEvents = 0;
    QString eventProblem;
    int socketsToldGoingAway = 0;

    int routeChecks = 0;
    QStringList routeProblems;
    // The routes of the last round whose state, device and routes put all agreed.
    Routes truth{};

    ServiceStops service;
    QString loadAverageBefore;
    QString loadAverageAfter;
};

// The switcher's own reply to a route, through the core in this process, before tavreld has the
// line.
void measureReplies(const QString &devicePath, Sim &sim, int samples, int round, Results &results)
{
    // The reply samples are added with their round; a broken measurement adds its reasons, and
    // main then runs no further rounds.
    const Replies replies = switcherReplies(devicePath, sim, samples, warmUp, answerTimeoutMs);
    results.replyMs.insert(results.replyMs.end(), replies.ms.begin(), replies.ms.end());
    results.replyRound.insert(results.replyRound.end(), replies.ms.size(), round);
    results.broken << replies.broken;
}

// tavreld on the line with its three ports.
class Service : public ServiceProcess {
public:
    bool start(const QString &devicePath, const std::vector<quint16> &ports, int statusIntervalS)
    {
        const auto at = [](quint16 port) { return QStringLiteral("127.0.0.1:%1").arg(port); };
        // ports[0] and ports[1] go to the other two listeners and ports[2] to HTTP, the only one
        // this program talks to; all are bound to 127.0.0.1.
        return ServiceProcess::start(
            QStringLiteral(TAVRELD),
            {QStringLiteral("--port"), devicePath, QStringLiteral("--videohub"), at(ports[0]),
             QStringLiteral("--passthrough"), at(ports[1]), QStringLiteral("--http"), at(ports[2]),
             QStringLiteral("--status-interval"), QString::number(statusIntervalS)});
    }
};

// The routes a state answer shows, when it shows every one.
std::optional<Routes> routesIn(const QByteArray &body)
{
    const QJsonObject state = QJsonDocument::fromJson(body).object();
    const QJsonArray routes = state.value(QStringLiteral("routes")).toArray();
    // A state counts only when it is connected and lists eight routes, each with output and input
    // in 1..8; found[output - 1] keeps the input.
    if (!state.value(QStringLiteral("connected")).toBool() || routes.size() != 8)
        return std::nullopt;
    Routes found{};
    for (const QJsonValue &route : routes) {
        const int output = route[QStringLiteral("output")].toInt();
        const int input = route[QStringLiteral("input")].toInt();
        if (output < 1 || output > 8 || input < 1 || input > 8)
            return std::nullopt;
        found[output - 1] = input;
    }
    return found;
}

// Connects once tavreld listens, and waits until its state shows every route: the switcher's
// first status is in.
std::optional<Routes> awaitState(HttpClient &client, quint16 port, Results &results)
{
    // Allows up to 10 s for tavreld to start listening, trying every 50 ms; each try may take up
    // to 2 s to connect.
    QDeadlineTimer listening(10000);
    for (;;) {
        client.socket.connectToHost(QHostAddress::LocalHost, port);
        // A connect attempt ends either connected or unconnected; waiting for it to leave
        // ConnectingState covers both.
        waiter.until([&] { return client.socket.state() != QAbstractSocket::ConnectingState; },
                     2000);
        if (client.socket.state() == QAbstractSocket::ConnectedState)
            break;
        // A refused attempt is aborted, so the same socket can try again.
        client.socket.abort();
        if (listening.hasExpired()) {
            results.broken << QStringLiteral("tavreld did not listen on HTTP port %1").arg(port);
            return std::nullopt;
        }
        waiter.pause(50);
    }
    // Turns off Nagle's algorithm, so small requests go out at once and the latency figures do not
    // include that delay.
    client.socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QDeadlineTimer known(10000);
    for (;;) {
        const auto answer = client.exchange(request("GET", statePath, port));
        // Any answer but 200 ends the round, while a 200 that does not yet show every route is
        // asked again for up to 10 s.
        if (!answer || answer->status != 200) {
            results.broken << QStringLiteral("GET %1: %2")
                                  .arg(QString::fromLatin1(statePath),
                                       answer ? QStringLiteral("status %1").arg(answer->status)
                                       : client.problem.isEmpty() ? QStringLiteral("no answer")
                                                                  : client.problem);
            return std::nullopt;
        }
        if (const auto routes = routesIn(answer->body))
            return routes;
        if (known.hasExpired()) {
            results.broken << QStringLiteral("the state showed no connected switcher with every "
                                             "route within 10 s");
            return std::nullopt;
        }
        waiter.pause(50);
    }
}

bool openSockets(std::vector<std::unique_ptr<EventSocket>> &sockets, quint16 port, Results &results)
{
    // All sockets start connecting at once; the wait below gives all of them 10 s together.
    for (auto &socket : sockets)
        socket->socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events").arg(port)));
    const auto open = [&] {
        return std::count_if(sockets.begin(), sockets.end(), [](const auto &socket) {
            return socket->socket.state() == QAbstractSocket::ConnectedState;
        });
    };
    // The connected sockets are counted each time the waiter is poked, and the message tells how
    // many got there.
    if (!waiter.until([&] { return open() == qsizetype(sockets.size()); }, 10000)) {
        results.broken << QStringLiteral("%1 of %2 event sockets opened within 10 s")
                              .arg(open())
                              .arg(sockets.size());
        return false;
    }
    return true;
}

// From one connection, a route at a time, each awaited at every event socket and in its answer.
void measureEvents(HttpClient &sender, quint16 port,
                   std::vector<std::unique_ptr<EventSocket>> &sockets, Routes &routes, Sim &sim,
                   int samples, int round, Results &results)
{
    progress(QStringLiteral("Route to event: %1 routes put, each awaited at all %2 event sockets")
                 .arg(samples)
                 .arg(sockets.size()));
    // The sender's callback is set once for the whole loop, so the PUT's answer and the events can
    // be awaited together.
    std::optional<HttpClient::Answer> answer;
    sender.answered = [&](const HttpClient::Answer &got) { answer = got; };
    for (int sample = 0; sample < warmUp + samples; ++sample) {
        const auto [output, input] = nextRoute(routes, sample);
        // Each socket is told the route before the PUT goes out, so an event that arrives before
        // the answer is still caught.
        for (auto &socket : sockets)
            socket->expect(output, input);
        answer.reset();
        const QByteArray text = putRoute(output, input, port);
        const double startMs = nowMs();
        sender.send(text);
        // A sample ends once the 200 is in and every socket has the event, in whatever order they
        // came.
        const bool arrived = waiter.until(
            [&] {
                return answer.has_value() &&
                       std::all_of(sockets.begin(), sockets.end(),
                                   [](const auto &socket) { return socket->eventMs >= 0; });
            },
            answerTimeoutMs);
        // A timeout or any other status stops the samples, with what the device last heard for
        // context.
        if (!arrived || answer->status != 200) {
            const auto got = std::count_if(sockets.begin(), sockets.end(),
                                           [](const auto &socket) { return socket->eventMs >= 0; });
            results.broken << QStringLiteral("PUT output %1 input %2: %3 within %4 ms, %5 of %6 "
                                             "sockets had the event")
                                  .arg(output)
                                  .arg(input)
                                  .arg(answer
                                           ? QStringLiteral("status %1 %2")
                                                 .arg(answer->status)
                                                 .arg(QString::fromUtf8(answer->body).simplified())
                                           : QStringLiteral("no answer"))
                                  .arg(answerTimeoutMs)
                                  .arg(got)
                                  .arg(sockets.size());
            results.broken
                << QStringLiteral("  the switcher last heard \"%1\"").arg(sim.heardTail(24));
            break;
        }
        // The local routes follow each accepted PUT, so the next sample picks a changed input and
        // the end-of-round check has the routes put to compare.
        routes[output - 1] = input;
        // Warm-up routes change the switcher but are not timed.
        if (sample < warmUp)
            continue;
        // The earliest and latest socket times of this sample; every socket has one, since the
        // wait required all of them.
        double first = 1e300, last = 0;
        for (const auto &socket : sockets) {
            first = std::min(first, socket->eventMs);
            last = std::max(last, socket->eventMs);
        }
        results.lastEventMs.push_back(last - startMs);
        results.firstEventMs.push_back(first - startMs);
        results.answerMs.push_back(answer->atMs - startMs);
        results.eventRound.push_back(round);
        // Counts samples where the 200 arrived before the last socket's event.
        if (answer->atMs < last)
            ++results.answersBeforeLastEvent;
    }
    // Cleared so later answers on this connection cannot write to the local answer after it is
    // gone.
    sender.answered = nullptr;
}

// Eight connections, each sending its next request as soon as its answer is in, for a while;
// every answer must be 200 with the body the first one had.
void measureRate(std::vector<std::unique_ptr<HttpClient>> &clients, quint16 port, Rate &rate,
                 int sliceMs, int round, qint64 servicePid, Results &results)
{
    // The same request text is reused for every send in this slice.
    const QByteArray text = request("GET", rate.path, port);
    QByteArray reference;
    // A few rounds unmeasured first; the body they get is what every later answer must be.
    for (int i = 0; i < rateWarmUp; ++i) {
        for (auto &client : clients) {
            const auto answer = client->exchange(text);
            if (!answer || answer->status != 200) {
                results.broken << QStringLiteral("GET %1: %2")
                                      .arg(QString::fromLatin1(rate.path),
                                           answer ? QStringLiteral("status %1").arg(answer->status)
                                                  : QStringLiteral("no answer"));
                return;
            }
            // The first 200 body becomes the reference that every measured answer must match.
            if (reference.isEmpty())
                reference = answer->body;
        }
    }
    // bodyBytes is the reference's size for the report row; each round writes it again.
    rate.bodyBytes = reference.size();

    // answers, inFlight and lastAtMs are shared by all clients' callbacks, which run on the one
    // thread.
    int answers = 0;
    int inFlight = 0;
    double lastAtMs = 0;
    const double startMs = nowMs();
    const double deadlineMs = startMs + sliceMs;
    // Processor time read before and after the slice gives tavreld's and this program's share of
    // it.
    const double serverCpuBefore = processCpuMs(servicePid);
    const double benchCpuBefore = ownCpuMs();
    for (auto &client : clients) {
        HttpClient *one = client.get();
        // Each answer is counted and timed against its own client's sentMs; a wrong answer is
        // counted, and the slice goes on.
        one->answered = [&, one](const HttpClient::Answer &answer) {
            ++answers;
            lastAtMs = answer.atMs;
            rate.latencyMs.push_back(answer.atMs - one->sentMs);
            if (answer.status != 200 || answer.body != reference) {
                if (rate.wrong++ == 0)
                    rate.firstWrong = QStringLiteral("status %1, %2 bytes where %3 were expected")
                                          .arg(answer.status)
                                          .arg(answer.body.size())
                                          .arg(reference.size());
            }
            // Before the deadline, the client sends again at once; after it, the client stops and
            // inFlight drops, so the slice ends when all eight have their last answer.
            if (nowMs() < deadlineMs)
                one->send(text);
            else
                --inFlight;
        };
        // One request per client starts each chain.
        ++inFlight;
        one->send(text);
    }
    // A closed connection or an unreadable answer would leave a request unanswered for good, so
    // either ends the wait early.
    const auto closed = [&] {
        return std::any_of(clients.begin(), clients.end(), [](const auto &client) {
            return client->socket.state() != QAbstractSocket::ConnectedState ||
                   !client->problem.isEmpty();
        });
    };
    // Allows ten seconds past the slice for the last answers.
    waiter.until([&] { return inFlight == 0 || closed(); }, sliceMs + 10000);
    const double serverCpuAfter = processCpuMs(servicePid);
    const double benchCpuAfter = ownCpuMs();
    for (auto &client : clients)
        client->answered = nullptr;
    // Any request still out means the slice failed, and nothing of it is added to the rate.
    if (inFlight != 0) {
        for (const auto &client : clients)
            if (!client->problem.isEmpty())
                results.broken << QStringLiteral("GET %1: %2")
                                      .arg(QString::fromLatin1(rate.path), client->problem);
        results.broken << QStringLiteral("GET %1: %2 requests unanswered, %3 connections closed")
                              .arg(QString::fromLatin1(rate.path))
                              .arg(inFlight)
                              .arg(std::count_if(clients.begin(), clients.end(),
                                                 [](const auto &client) {
                                                     return client->socket.state() !=
                                                            QAbstractSocket::ConnectedState;
                                                 }));
        return;
    }
    // The time runs from the first send to the last answer, not to the deadline, so the last
    // requests are counted fairly. For example, 4000 answers in 2000 ms give a round's rate of
    // 2000 req/s.
    const double ms = lastAtMs - startMs;
    rate.answers += answers;
    rate.ms += ms;
    // Processor time is summed only while every reading has worked; one -1 marks the total as
    // unknown for good.
    if (serverCpuBefore < 0 || serverCpuAfter < 0 || rate.serverCpuMs < 0)
        rate.serverCpuMs = -1;
    else
        rate.serverCpuMs += serverCpuAfter - serverCpuBefore;
    rate.benchCpuMs += benchCpuAfter - benchCpuBefore;
    rate.perRound.emplace_back(round, answers / ms * 1000);
}

// What the event sockets were told in a round, and how it ended for them.
void checkSockets(const std::vector<std::unique_ptr<EventSocket>> &sockets, int routesChanged,
                  Results &results)
{
    // Each socket should have exactly one route event for each route changed this round, warm-up
    // routes included.
    results.routeEventsExpected += routesChanged;
    for (const auto &socket : sockets) {
        ++results.socketsChecked;
        // A socket with any other count is short; the first such message, or else the first socket
        // problem, is kept.
        if (socket->routeEvents != routesChanged) {
            ++results.socketsShort;
            if (results.eventProblem.isEmpty())
                results.eventProblem = QStringLiteral("a socket was told %1 route events for %2 "
                                                      "routes changed")
                                           .arg(socket->routeEvents)
                                           .arg(routesChanged);
        }
        results.repeats += socket->repeats;
        results.gaps += socket->gaps;
        results.otherEvents += socket->otherEvents;
        results.routeEventsTold += socket->routeEvents;
        if (!socket->problem.isEmpty() && results.eventProblem.isEmpty())
            results.eventProblem = socket->problem;
    }
}

// tavreld on the line for one round: the route to event samples, then the two rates, then a stop
// by SIGTERM with every connection still open.
void serve(const QString &devicePath, Sim &sim, int samples, int round, int sliceMs,
           int statusIntervalS, Results &results)
{
    Service service;
    // Three fresh loopback ports each round, since every round has its own tavreld.
    const auto ports = freePorts(3);
    if (ports.size() != 3 || !service.start(devicePath, ports, statusIntervalS)) {
        results.broken << QStringLiteral("tavreld did not start");
        return;
    }
    progress(QStringLiteral("tavreld on %1, HTTP port %2").arg(devicePath).arg(ports[2]));
    {
        // Clients and sockets live in this inner block: they stay open through the stop below and
        // are destroyed before the warnings are gathered.
        HttpClient sender;
        std::vector<std::unique_ptr<EventSocket>> sockets;
        for (int i = 0; i < socketCount; ++i)
            sockets.push_back(std::make_unique<EventSocket>());
        std::vector<std::unique_ptr<HttpClient>> clients;
        for (int i = 0; i < connectionCount; ++i)
            clients.push_back(std::make_unique<HttpClient>());

        // routes starts as the state tavreld first shows, and measureEvents changes it as routes
        // go through.
        auto routes = awaitState(sender, ports[2], results);
        if (routes && openSockets(sockets, ports[2], results)) {
            measureEvents(sender, ports[2], sockets, *routes, sim, samples, round, results);
            // Whatever is told after the last route (the queue falling empty) comes in first.
            waiter.pause(200);
            // Socket counts are checked only when every route went through, since a stop halfway
            // would leave them short anyway.
            if (results.broken.isEmpty())
                checkSockets(sockets, warmUp + samples, results);
        }
        if (results.broken.isEmpty()) {
            progress(QStringLiteral("Requests per second: %1 connections, %2 ms of each kind")
                         .arg(connectionCount)
                         .arg(sliceMs));
            // The rate connections open only now, so they sit idle through no event sample.
            for (auto &client : clients)
                client->socket.connectToHost(QHostAddress::LocalHost, ports[2]);
            const bool connected = waiter.until(
                [&] {
                    return std::all_of(clients.begin(), clients.end(), [](const auto &client) {
                        return client->socket.state() == QAbstractSocket::ConnectedState;
                    });
                },
                5000);
            // A connection that did not open breaks the run, and no rate is taken this round.
            if (!connected)
                results.broken << QStringLiteral("not every connection for the rates opened");
            for (auto &client : clients)
                client->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // The two kinds take turns at going first, so that neither always follows the other.
            Rate &first = round % 2 ? results.state : results.file;
            // Odd rounds start with the state, even rounds with the file.
            Rate &second = round % 2 ? results.file : results.state;
            if (results.broken.isEmpty())
                measureRate(clients, ports[2], first, sliceMs, round, service.pid(), results);
            if (results.broken.isEmpty())
                measureRate(clients, ports[2], second, sliceMs, round, service.pid(), results);
        }
        // The routes tavreld shows at the end of the round must be the switcher's own.
        if (routes && results.broken.isEmpty()) {
            // The state as tavreld shows it is compared with the device's own routes and with the
            // routes put; all three must agree.
            const auto answer = sender.exchange(request("GET", statePath, ports[2]));
            const auto shown = answer ? routesIn(answer->body) : std::nullopt;
            const auto truth = sim.routes();
            ++results.routeChecks;
            if (!shown || !truth || *shown != *truth || *shown != *routes)
                results.routeProblems << QStringLiteral("round %1: the state shows %2, the "
                                                        "switcher %3, the routes put %4")
                                             .arg(round)
                                             .arg(shown ? routesText(*shown) : QStringLiteral("?"),
                                                  truth ? routesText(*truth) : QStringLiteral("?"),
                                                  routesText(*routes));
            else
                results.truth = *truth;
        }
        // Every connection stays open while it stops, as a page left open would.
        results.service.stop(service);
        // Allows up to 2 s for every event socket to see the close, then counts those closed as
        // "going away".
        waiter.until(
            [&] {
                return std::all_of(sockets.begin(), sockets.end(), [](const auto &socket) {
                    return socket->socket.state() == QAbstractSocket::UnconnectedState;
                });
            },
            2000);
        for (const auto &socket : sockets)
            if (socket->socket.closeCode() == QWebSocketProtocol::CloseCodeGoingAway)
                ++results.socketsToldGoingAway;
    }
    // Warnings are gathered after the process has ended, when its log is whole.
    results.service.keepWarnings(service);
}

// One line per sample: "reply round ms", "event round last first answer" or "rate path round
// req/s".
bool writeRaw(const QString &path, const Results &results)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    for (size_t i = 0; i < results.replyMs.size(); ++i)
        out << "reply " << results.replyRound[i] << ' ' << results.replyMs[i] << '\n';
    for (size_t i = 0; i < results.lastEventMs.size(); ++i)
        out << "event " << results.eventRound[i] << ' ' << results.lastEventMs[i] << ' '
            << results.firstEventMs[i] << ' ' << results.answerMs[i] << '\n';
    for (const Rate *rate : {&results.state, &results.file})
        for (const auto &[round, perSecond] : rate->perRound)
            out << "rate " << rate->path << ' ' << round << ' ' << perSecond << '\n';
    out.flush();
    // The file's error after flushing tells whether every line was written.
    return file.error() == QFile::NoError;
}

double perSecond(const Rate &rate)
{
    // Zero when nothing was measured, so a rate that never completed a round does not divide by
    // zero.
    return rate.ms > 0 ? rate.answers / rate.ms * 1000 : 0;
}

QString rateRow(const Rate &rate)
{
    // Microseconds of tavreld's processor time per answer: 1500 ms over 30000 answers gives 50 us;
    // -1 when unknown.
    const double cpuPerRequestUs =
        rate.serverCpuMs >= 0 && rate.answers > 0 ? rate.serverCpuMs * 1000 / rate.answers : -1;
    // Processor time over wall time as a percentage: 1800 ms in 2000 ms gives 90, close to one
    // core.
    const double busy =
        rate.serverCpuMs >= 0 && rate.ms > 0 ? rate.serverCpuMs / rate.ms * 100 : -1;
    // The columns match the header printed in report(): the name padded to 40, then answers, rate,
    // CPU per request, busy, bench CPU and p99.
    return QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
        .arg(
            QStringLiteral("GET %1 (%2 B)").arg(QString::fromLatin1(rate.path)).arg(rate.bodyBytes),
            -40)
        .arg(rate.answers, 8)
        .arg(perSecond(rate), 8, 'f', 0)
        .arg(cpuPerRequestUs, 9, 'f', 0)
        .arg(busy, 7, 'f', 0)
        .arg(rate.answers > 0 ? rate.benchCpuMs * 1000 / rate.answers : 0, 9, 'f', 0)
        .arg(Spread::of(rate.latencyMs).p99, 8, 'f', 2);
}

// Prints the figures; true when every check of correctness passed (the figures have no goal).
bool report(const Results &results, int rounds, int sliceMs, int statusIntervalS)
{
    // sound starts from whether every measurement finished, and each correctness check below can
    // only lower it.
    bool sound = results.broken.isEmpty();
    say(QStringLiteral("HTTP API: tavreld on tavrel-sim's pseudo-terminal at 9600 baud, %1 "
                       "keep-alive connections, %2 event sockets, status poll %3")
            .arg(connectionCount)
            .arg(socketCount)
            .arg(statusIntervalS > 0 ? QStringLiteral("every %1 s").arg(statusIntervalS)
                                     : QStringLiteral("off")));
    // The machine line is shown only where a load average could be read.
    if (!results.loadAverageBefore.isEmpty())
        say(QStringLiteral("The machine: %1 processors, load average %2 before the run, %3 after "
                           "it; other work there lowers the rates and widens the tails.")
                .arg(QThread::idealThreadCount())
                .arg(results.loadAverageBefore, results.loadAverageAfter));
    say({});

    say(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
            .arg(QStringLiteral("Requests per second"), -40)
            .arg(QStringLiteral("answers"), 8)
            .arg(QStringLiteral("req/s"), 8)
            .arg(QStringLiteral("CPU us/r"), 9)
            .arg(QStringLiteral("busy %"), 7)
            .arg(QStringLiteral("bench us"), 9)
            .arg(QStringLiteral("p99 ms"), 8));
    say(rateRow(results.state));
    say(rateRow(results.file));
    const double stateRate = perSecond(results.state);
    const double fileRate = perSecond(results.file);
    // The ratio needs both rates: 3000 against 12000 req/s prints 0.25.
    if (stateRate > 0 && fileRate > 0)
        say(QStringLiteral("Ratio: the state at %1 of the static file's rate (%2 against %3 "
                           "requests a second)")
                .arg(stateRate / fileRate, 0, 'f', 2)
                .arg(stateRate, 0, 'f', 0)
                .arg(fileRate, 0, 'f', 0));
    for (const Rate *rate : {&results.state, &results.file}) {
        QStringList each;
        for (const auto &[round, value] : rate->perRound)
            each << QString::number(value, 'f', 0);
        if (!each.isEmpty())
            say(QStringLiteral("  %1 round by round: %2 req/s")
                    .arg(QString::fromLatin1(rate->path), each.join(QStringLiteral(", "))));
    }
    say(QStringLiteral("  req/s     answers over the time from the first request to the last "
                       "answer; each of the %1")
            .arg(connectionCount));
    say(QStringLiteral("            connections sends its next request once its answer is in, "
                       "never two at once"));
    say(QStringLiteral("  CPU us/r  tavreld's processor time (user and system) per answer"));
    say(QStringLiteral("  busy %    tavreld's processor time over the wall time: near 100, one "
                       "core's worth, the"));
    say(QStringLiteral("            server itself is the limit; well below it, the client or the "
                       "machine is"));
    say(QStringLiteral("  bench us  this program's processor time per answer, its %1 clients on "
                       "one event loop")
            .arg(connectionCount));
    say(QStringLiteral("  p99 ms    a request written until its whole answer was read, under that "
                       "load"));
    say(QStringLiteral("  Taken in %1 rounds of %2 ms of each, the two kinds taking turns at going "
                       "first.")
            .arg(rounds)
            .arg(sliceMs));
    // The answers check is reported only if some rate was measured.
    if (results.state.answers + results.file.answers > 0) {
        const int wrong = results.state.wrong + results.file.wrong;
        say(QStringLiteral("Answers: every one 200 with the same whole body: %1")
                .arg(wrong == 0 ? QStringLiteral("PASS")
                                : QStringLiteral("FAIL, %1 wrong; the first: %2")
                                      .arg(wrong)
                                      .arg(results.state.wrong ? results.state.firstWrong
                                                               : results.file.firstWrong)));
        sound = sound && wrong == 0;
    }

    say({});
    say(rowHeader());
    // The reply, event and answer figures are spreads over the samples of all rounds.
    const Spread reply = Spread::of(results.replyMs);
    const Spread lastEvent = Spread::of(results.lastEventMs);
    const Spread answer = Spread::of(results.answerMs);
    say(row(QStringLiteral("Switcher reply (in-process, submit to end)"), reply));
    say(row(QStringLiteral("PUT written to the event at the last socket"), lastEvent));
    say(row(QStringLiteral("  PUT written to the event at the first"),
            Spread::of(results.firstEventMs)));
    say(row(QStringLiteral("  PUT written to its 200 answer"), answer));
    say({});
    say(QStringLiteral("  reply    a route submitted to a Switcher in this program, on the same "
                       "line, until it ends:"));
    say(QStringLiteral("           the command and the answer at 9600 baud (11 bytes, 11.5 ms) and "
                       "the %1 ms the link")
            .arg(Dispatcher::defaultFrameMs));
    say(QStringLiteral("           waits after an answer's first byte to frame it"));
    say(QStringLiteral("  event    the same kind of route as PUT .../outputs/N, until the route "
                       "event has reached"));
    say(QStringLiteral("           the last (the first) of the %1 event sockets, all read on this "
                       "program's one")
            .arg(socketCount));
    say(QStringLiteral("           event loop and each timed as its message is read"));
    say(QStringLiteral("  200      the PUT until its answer is read, given once the switcher "
                       "confirmed the route"));
    say(QStringLiteral("  Taken in %1 rounds of both, each round with a tavreld of its own.")
            .arg(rounds));
    // The differences of the p99s need both figures measured.
    if (reply.count > 0 && lastEvent.count > 0) {
        say(QStringLiteral("What the HTTP API adds at the 99th percentile: event p99 - reply p99 = "
                           "%1 ms, 200 p99 - reply p99 = %2 ms")
                .arg(lastEvent.p99 - reply.p99, 0, 'f', 2)
                .arg(answer.p99 - reply.p99, 0, 'f', 2));
        say(QStringLiteral("  The 200 was read before the event at the last socket %1 times of %2.")
                .arg(results.answersBeforeLastEvent)
                .arg(lastEvent.count));
    }

    say({});
    // Socket checks exist only for rounds where every route went through.
    if (results.socketsChecked > 0) {
        // A pass needs every socket to have exactly the right count, with no repeats and no seq
        // gaps.
        const bool whole = results.socketsShort == 0 && results.repeats == 0 && results.gaps == 0;
        say(QStringLiteral("Events: each socket told each of %1 routes once, seq without gaps: %2")
                .arg(results.routeEventsExpected)
                .arg(whole ? QStringLiteral("PASS")
                           : QStringLiteral("FAIL, %1 sockets short, %2 repeated, %3 gaps; %4")
                                 .arg(results.socketsShort)
                                 .arg(results.repeats)
                                 .arg(results.gaps)
                                 .arg(results.eventProblem)));
        if (results.routeEventsTold > 0)
            say(QStringLiteral("  beside each route event a socket was told %1 others (the queue)")
                    .arg(double(results.otherEvents) / results.routeEventsTold, 0, 'f', 1));
        sound = sound && whole;
    }
    if (results.routeChecks > 0) {
        const bool same = results.routeProblems.isEmpty();
        say(QStringLiteral("Routes: the state's routes equal the switcher's after each round%1: %2")
                .arg(same ? QStringLiteral(" (%1)").arg(routesText(results.truth)) : QString())
                .arg(same ? QStringLiteral("PASS")
                          : QStringLiteral("FAIL, ") + results.routeProblems.join(u"; ")));
        sound = sound && same;
    }
    // service.report() is called first, so its lines are printed even when sound is already false.
    sound = results.service.report() && sound;
    if (results.service.count > 0)
        say(QStringLiteral("  %1 of %2 event sockets were closed by it as \"going away\"")
                .arg(results.socketsToldGoingAway)
                .arg(results.service.count * socketCount));
    for (const QString &problem : results.broken)
        say(problem.startsWith(u' ') ? problem : QStringLiteral("Could not finish: ") + problem);
    say(sound ? QStringLiteral("Every answer, every event and every routing as it should be.")
              : QStringLiteral("Something is wrong (see above)."));
    return sound;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures tavreld's HTTP API against tavrel-sim: requests a second for the "
                       "switcher's state and a static file, and a route's time to the event "
                       "sockets against the switcher's own reply. The exit status is 1 only when "
                       "the run failed or an answer, an event or the routing was wrong."));
    parser.addHelpOption();
    const QCommandLineOption quick(
        QStringLiteral("quick"),
        QStringLiteral("A short run: 50 samples and 2 s of each request kind, in 2 rounds."));
    const QCommandLineOption samplesOption(
        QStringLiteral("samples"), QStringLiteral("Routes measured for each latency figure (200)."),
        QStringLiteral("N"));
    const QCommandLineOption secondsOption(
        QStringLiteral("seconds"),
        QStringLiteral("Seconds of requests of each kind for the rates, over all rounds (10)."),
        QStringLiteral("S"));
    const QCommandLineOption statusOption(
        QStringLiteral("status-interval"),
        QStringLiteral("tavreld's status poll, in seconds (0: off, so that no poll waits in the "
                       "queue ahead of a measured route)."),
        QStringLiteral("S"), QStringLiteral("0"));
    const QCommandLineOption rawOption(
        QStringLiteral("raw"),
        QStringLiteral("Write every sample to FILE, one a line: what, round, figures (for events: "
                       "to the last socket, to the first, to the 200; for rates: req/s)."),
        QStringLiteral("FILE"));
    parser.addOptions({quick, samplesOption, secondsOption, statusOption, rawOption});
    parser.process(app);
    const bool isQuick = parser.isSet(quick);
    // --samples takes precedence over --quick; a value that does not parse becomes 0 and is
    // refused below.
    const int samples = parser.isSet(samplesOption) ? parser.value(samplesOption).toInt()
                        : isQuick                   ? 50
                                                    : 200;
    const double seconds = parser.isSet(secondsOption) ? parser.value(secondsOption).toDouble()
                           : isQuick                   ? 2
                                                       : 10;
    // The option's default makes this 0 when it is not given.
    const int statusIntervalS = parser.value(statusOption).toInt();
    // !(seconds > 0) also refuses a value that is not a number.
    if (samples < 1 || !(seconds > 0)) {
        std::fprintf(stderr, "bench-http: --samples and --seconds want numbers above 0\n");
        return 2;
    }
    // At most 2 or 4 rounds, and fewer when there are fewer samples, so that every round has at
    // least one.
    const int rounds = std::min(samples, isQuick ? 2 : 4);
    // The time for each rate is split over the rounds, with at least 100 ms per round: 10 s over 4
    // rounds gives 2500 ms of each kind.
    const int sliceMs = std::max(100, int(seconds * 1000 / rounds));

    Results results;
    results.loadAverageBefore = loadAverage();
    Sim sim;
    // The simulator stays up through every round; each round's Switcher and tavreld use this same
    // line.
    const QString devicePath = sim.start(QStringLiteral(TAVREL_SIM));
    if (devicePath.isEmpty()) {
        std::fprintf(stderr, "bench-http: tavrel-sim did not start\n");
        return 1;
    }
    // The figures are taken in turns, so that all of them see the machine as it was through the
    // whole run, not one its quiet minute and another its busy one.
    const int perRound = (samples + rounds - 1) / rounds;
    // The rounds stop at the first broken measurement.
    for (int round = 1; round <= rounds && results.broken.isEmpty(); ++round) {
        progress(QStringLiteral("Round %1 of %2").arg(round).arg(rounds));
        measureReplies(devicePath, sim, perRound, round, results);
        if (results.broken.isEmpty())
            serve(devicePath, sim, perRound, round, sliceMs, statusIntervalS, results);
    }
    results.loadAverageAfter = loadAverage();
    // A raw file that cannot be written is reported on stderr but does not change the exit status.
    if (parser.isSet(rawOption) && !writeRaw(parser.value(rawOption), results))
        std::fprintf(stderr, "bench-http: %s cannot be written\n",
                     qPrintable(parser.value(rawOption)));
    // 0 when every check passed and 1 otherwise; 2 is left for bad options.
    return report(results, rounds, sliceMs, statusIntervalS) ? 0 : 1;
}
