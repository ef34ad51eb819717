/*
 * Serves one switcher to TCP clients in a line-based block protocol: each block is a header line
 * ending in a colon, then body lines, then a blank line. accept() admits clients up to the
 * configured limit and sends each one the prelude; read() splits the incoming bytes into lines,
 * take() gathers them into blocks, and handle() answers a query with ACK and the block or applies
 * a change and answers ACK or NAK. Routes go through the Switcher's queue and labels through its
 * names, while locks are kept here by client address. Updates for all clients pass through
 * tellAll(), which holds them while a change is being answered, so the sender hears its ACK first.
 */
#include "service/VideohubServer.h"

#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"
#include "service/Log.h"
#include "service/SwitcherHost.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSysInfo>
#include <QTcpSocket>

namespace {

// Each answer ends in a blank line, as every block does.
const QByteArray ack = "ACK\n\n";
const QByteArray nak = "NAK\n\n";

const QByteArray preambleHeader = "PROTOCOL PREAMBLE:";
const QByteArray deviceHeader = "VIDEOHUB DEVICE:";
const QByteArray inputLabelsHeader = "INPUT LABELS:";
const QByteArray outputLabelsHeader = "OUTPUT LABELS:";
const QByteArray locksHeader = "VIDEO OUTPUT LOCKS:";
const QByteArray routingHeader = "VIDEO OUTPUT ROUTING:";
const QByteArray configurationHeader = "CONFIGURATION:";
const QByteArray endPreludeHeader = "END PRELUDE:";
const QByteArray pingHeader = "PING:";

// Indices on the wire run from 0 to 7, while the Switcher counts outputs and names from 1; the
// code adds or subtracts 1 at each crossing.
QList<int> allIndices()
{
    return {0, 1, 2, 3, 4, 5, 6, 7};
}

// "3 Apple TV": the index, and what follows its blank.
bool splitIndexed(const QByteArray &line, int &index, QByteArray &rest)
{
    // "3 Camera" gives index 3 and rest "Camera"; "5" with no blank gives 5 and an empty rest; "x
    // 1" and "9 1" return false, since only 0 to 7 counts as an index.
    const qsizetype blank = line.indexOf(' ');
    bool ok = false;
    index = (blank < 0 ? line : line.left(blank)).toInt(&ok);
    rest = blank < 0 ? QByteArray() : line.mid(blank + 1);
    return ok && index >= 0 && index < 8;
}

} // namespace

VideohubServer::VideohubServer(SwitcherHost &host, const Config::Listen &listen, QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_listen(listen)
{
    connect(&m_server, &QTcpServer::newConnection, this, &VideohubServer::accept);
    Switcher &switcher = m_host.switcher();
    // Switcher signals count from 1, so output 4 is sent to every client as a one-line routing
    // block for index 3.
    connect(&switcher, &Switcher::routeChanged, this, [this](int output) {
        tellAll([this, output](const Client &) { return routingBlock({output - 1}); });
    });
    connect(&switcher, &Switcher::nameChanged, this, [this](Names::Side side, int number) {
        tellAll([this, side, number](const Client &) { return labelsBlock(side, {number - 1}); });
    });
    // When the port opens, every client gets the whole state; when it is lost, only the device
    // block, whose Device present line then reads false.
    connect(&m_host, &SwitcherHost::presentChanged, this, [this](bool present) {
        if (present)
            tellAll([this](const Client &client) { return state(client); });
        else
            tellAll([this](const Client &) { return deviceBlock(); });
    });
}

VideohubServer::~VideohubServer() = default;

bool VideohubServer::listen(QString *why)
{
    if (m_server.listen(m_listen.address, m_listen.port))
        return true;
    if (why)
        *why = QStringLiteral("the Videohub port cannot listen on %1: %2")
                   .arg(m_listen.text(), m_server.errorString());
    return false;
}

void VideohubServer::stop()
{
    m_server.close();
    // disconnect(this) comes first, so the socket's disconnected signal cannot reach drop() and
    // erase from m_clients while the loop walks it.
    QByteArray gone = deviceHeader + "\nDevice present: false\n\n";
    for (auto &[socket, client] : m_clients) {
        socket->disconnect(this);
        socket->write(gone);
        // The service may end right after: what is said goes to the system now.
        socket->flush();
        socket->disconnectFromHost();
        socket->deleteLater();
    }
    m_clients.clear();
}

void VideohubServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const QString address = Config::peerAddress(*socket);
        // A client over maxClients gets one line of text instead of the prelude and is closed; it
        // was never put in m_clients, so it deletes itself once it disconnects.
        if (qsizetype(m_clients.size()) >= m_host.config().maxClients) {
            Log::warning(QStringLiteral("[%1] Videohub client %2 refused: %3 clients are "
                                        "connected already")
                             .arg(m_host.id(), address)
                             .arg(m_host.config().maxClients));
            socket->write(QStringLiteral("This switcher serves at most %1 clients at once; try "
                                         "again later.\n")
                              .arg(m_host.config().maxClients)
                              .toUtf8());
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        // The socket is the key, so every later signal finds its client by looking up the socket.
        Client &client = m_clients[socket];
        client.socket = socket;
        client.address = address;
        Log::info(QStringLiteral("[%1] Videohub client %2 connected").arg(m_host.id(), address));
        // Both handlers look the socket up again, because send() or take() may already have
        // dropped the client.
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (const auto found = m_clients.find(socket); found != m_clients.end())
                read(found->second);
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            if (const auto found = m_clients.find(socket); found != m_clients.end())
                Log::info(QStringLiteral("[%1] Videohub client %2 left")
                              .arg(m_host.id(), found->second.address));
            drop(socket);
        });
        // The prelude carries the whole state, so a new client needs no query before it acts.
        send(client, prelude(client));
    }
}

void VideohubServer::drop(QTcpSocket *socket)
{
    // erase returns the count it removed, so a socket dropped twice is deleted only once.
    if (m_clients.erase(socket) > 0)
        socket->deleteLater();
}

void VideohubServer::send(Client &client, const QByteArray &bytes)
{
    QTcpSocket *socket = client.socket;
    // Bytes are written only to a connected socket.
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->write(bytes);
    // A client whose unsent bytes pass pendingLimit is aborted and dropped at once, so callers
    // must look it up again afterwards, as read() and flush() do.
    if (socket->bytesToWrite() > pendingLimit) {
        Log::warning(QStringLiteral("[%1] Videohub client %2 does not read what it is sent; it "
                                    "is let go")
                         .arg(m_host.id(), client.address));
        socket->disconnect(this);
        socket->abort();
        drop(socket);
    }
}

void VideohubServer::tellAll(const std::function<QByteArray(const Client &)> &block)
{
    // While handle() answers a change, blocks are only held; the flush() after the ACK or NAK
    // sends them in the order they came.
    m_held.append(block);
    if (!m_answering)
        flush();
}

void VideohubServer::flush()
{
    // m_held is swapped out before the loop, so a tellAll reached while sending works on a new
    // list rather than the one being walked.
    const auto blocks = std::exchange(m_held, {});
    for (const auto &block : blocks) {
        // A client let go on the way is no longer in the list.
        QList<QTcpSocket *> sockets;
        for (const auto &[socket, client] : m_clients)
            sockets.append(socket);
        // Sockets are copied first because send() can erase from m_clients; block is called for
        // each client, so a locks block can say O to the lock's owner and L to the others.
        for (QTcpSocket *socket : sockets)
            if (const auto found = m_clients.find(socket); found != m_clients.end())
                send(found->second, block(found->second));
    }
}

// ---- Reading ----

void VideohubServer::read(Client &client)
{
    QTcpSocket *socket = client.socket;
    const QByteArray bytes = socket->readAll();
    for (const char c : bytes) {
        // CR ends a line and an LF right after it is skipped, so CRLF, CR and LF each end exactly
        // one line; afterCr lives on the client, so a CRLF split across two reads still counts
        // once.
        if (c == '\n' && client.afterCr) {
            client.afterCr = false;
            continue;
        }
        client.afterCr = c == '\r';
        if (c == '\r' || c == '\n') {
            // take returns false after it has dropped the client, whose reference is then no
            // longer valid, so reading stops.
            if (!take(client, std::exchange(client.line, {})))
                return;
            // take() may have let the client go.
            if (!m_clients.count(socket))
                return;
            continue;
        }
        client.line += c;
        // The length is checked at every byte, so the limit holds before any line end arrives.
        if (client.line.size() > lineLimit) {
            Log::warning(QStringLiteral("[%1] Videohub client %2 sent a line longer than %3 "
                                        "bytes; it is let go")
                             .arg(m_host.id(), client.address)
                             .arg(lineLimit));
            socket->disconnect(this);
            socket->abort();
            drop(socket);
            return;
        }
    }
}

bool VideohubServer::take(Client &client, const QByteArray &raw)
{
    // Lines may carry leading blanks; a label keeps its own trailing ones.
    qsizetype start = 0;
    // Only leading blanks and tabs are removed; label lines keep their trailing blanks because
    // only the header is trimmed.
    while (start < raw.size() && (raw[start] == ' ' || raw[start] == '\t'))
        ++start;
    const QByteArray line = raw.mid(start);
    // A blank line ends a block; a blank line with no header pending, such as an extra one between
    // blocks, is skipped.
    if (line.isEmpty()) {
        if (client.header.isEmpty())
            return true;
        // Header and body are cleared before handle, so the next block starts empty.
        const QByteArray header = std::exchange(client.header, {});
        const QList<QByteArray> body = std::exchange(client.body, {});
        handle(client, header, body);
        return true;
    }
    // The first non-blank line with no block pending is the header, trimmed so that "PING: " still
    // matches.
    if (client.header.isEmpty()) {
        client.header = line.trimmed();
        return true;
    }
    // A body is capped at blockLineLimit lines; the client is aborted, and false tells read() to
    // stop.
    if (client.body.size() >= blockLineLimit) {
        Log::warning(QStringLiteral("[%1] Videohub client %2 sent a block of more than %3 lines; "
                                    "it is let go")
                         .arg(m_host.id(), client.address)
                         .arg(blockLineLimit));
        client.socket->disconnect(this);
        client.socket->abort();
        drop(client.socket);
        return false;
    }
    client.body.append(line);
    return true;
}

void VideohubServer::handle(Client &client, const QByteArray &header, const QList<QByteArray> &body)
{
    if (header == pingHeader) {
        send(client, ack);
        return;
    }
    // A header with no body is a query, answered with ACK and the block, or with NAK for an
    // unknown header; "VIDEO OUTPUT ROUTING:" followed by a blank line gets ACK and the routes of
    // all 8 outputs.
    if (body.isEmpty()) {
        QByteArray block;
        if (header == preambleHeader)
            block = preambleHeader + "\nVersion: 2.8\n\n";
        else if (header == deviceHeader)
            block = deviceBlock();
        else if (header == inputLabelsHeader)
            block = labelsBlock(Names::Side::Input, allIndices());
        else if (header == outputLabelsHeader)
            block = labelsBlock(Names::Side::Output, allIndices());
        else if (header == locksHeader)
            block = locksBlock(client, allIndices());
        else if (header == routingHeader)
            block = routingBlock(allIndices());
        else if (header == configurationHeader)
            block = configurationBlock();
        send(client, block.isEmpty() ? nak : ack + block);
        return;
    }
    // A change: answered before what it changes reaches anybody.
    m_answering = true;
    bool taken = false;
    if (header == routingHeader)
        taken = changeRoutes(client, body);
    else if (header == inputLabelsHeader)
        taken = changeLabels(client, Names::Side::Input, body);
    else if (header == outputLabelsHeader)
        taken = changeLabels(client, Names::Side::Output, body);
    else if (header == locksHeader)
        taken = changeLocks(client, body);
    else if (header == configurationHeader)
        // Take mode is not offered; saying it stays off changes nothing.
        taken = body.size() == 1 && body[0].simplified() == "Take Mode: false";
    // The change may have let the sender go, so it is looked up before it is answered.
    if (m_clients.count(client.socket))
        send(client, taken ? ack : nak);
    // Held updates go out only after the ACK or NAK, and the sender gets them as well.
    m_answering = false;
    flush();
}

bool VideohubServer::changeRoutes(Client &client, const QList<QByteArray> &body)
{
    // Every line is checked before anything is queued, so one bad line changes nothing; "2 5"
    // routes wire output 2 to wire input 5 and is queued as RouteOperation(3, 6).
    QList<std::pair<int, int>> routes;
    for (const QByteArray &line : body) {
        int output = 0;
        QByteArray rest;
        bool ok = false;
        // When splitIndexed fails, ok stays false and the whole block is refused.
        const int input = splitIndexed(line, output, rest) ? rest.trimmed().toInt(&ok) : -1;
        if (!ok || input < 0 || input > 7)
            return false;
        // An output locked by another client's address refuses the whole block; the sender's own
        // lock does not.
        if (!m_locks[output].isEmpty() && m_locks[output] != client.address)
            return false;
        routes.append({output, input});
    }
    QString refusal = m_host.refusal();
    Switcher &switcher = m_host.switcher();
    // The whole block must fit: with 250 waiting and 8 routes, 258 is more than 256, so nothing is
    // queued.
    if (refusal.isEmpty() && switcher.waiting().size() + routes.size() > SwitcherHost::queueLimit)
        refusal = QStringLiteral("the switcher's queue would hold more than %1 requests")
                      .arg(SwitcherHost::queueLimit);
    if (!refusal.isEmpty()) {
        noteRefusal(client, QStringLiteral("a route"), refusal);
        return false;
    }
    for (const auto &[output, input] : routes) {
        const auto route = std::make_shared<RouteOperation>(output + 1, input + 1);
        // Whether it changes anything is known when its turn comes, after those before it.
        auto already = std::make_shared<bool>(false);
        connect(route.get(), &Operation::stateChanged, this,
                [&switcher, already, output = output, input = input](Operation::State state) {
                    if (state == Operation::State::Running)
                        *already = switcher.routes()[output].input == input + 1;
                });
        // The QPointer becomes null if the sender's socket is deleted before the route finishes.
        QPointer<QTcpSocket> sender = client.socket;
        connect(route.get(), &Operation::finished, this,
                [this, route = route.get(), already, sender] {
                    if (!route->succeeded()) {
                        Log::warning(QStringLiteral("[%1] %2 failed: %3")
                                         .arg(m_host.id(), route->what(), route->error()));
                        // Where the routes stand is asked for, so that every client is told the truth.
                        m_host.askStatus();
                        return;
                    }
                    // A route set already changes nothing for the others: its sender alone is told.
                    const auto found = sender ? m_clients.find(sender.data()) : m_clients.end();
                    if (*already && found != m_clients.end())
                        send(found->second, routingBlock({route->output() - 1}));
                });
        // Each route is queued separately, in the order of the block's lines.
        switcher.submit(route);
    }
    return true;
}

void VideohubServer::noteRefusal(const Client &client, const QString &what, const QString &why)
{
    // One line for a run of refusals alike, so that a client flooding the port does not flood
    // the log.
    ++m_refusedQuietly;
    // A refusal with the same reason within 10000 ms of the last logged one is only counted. Three
    // alike refusals within 10 s log the first one; a fourth, 12 s after that log, is logged with
    // " (and 2 more before it)".
    if (why == m_lastRefusal && m_refusalClock.isValid() && m_refusalClock.elapsed() < 10000)
        return;
    const int more = m_refusedQuietly - 1;
    Log::info(
        QStringLiteral("[%1] %2 from %3 is refused: %4%5")
            .arg(m_host.id(), what, client.address, why,
                 more > 0 ? QStringLiteral(" (and %1 more before it)").arg(more) : QString()));
    m_lastRefusal = why;
    m_refusalClock.start();
    m_refusedQuietly = 0;
}

bool VideohubServer::changeLabels(Client &client, Names::Side side, const QList<QByteArray> &body)
{
    // Names are edited on a copy, so a bad line leaves the switcher's names untouched.
    Names names = m_host.switcher().names();
    for (const QByteArray &line : body) {
        int index = 0;
        QByteArray label;
        // A label that Names::problem objects to, or that set() rejects, refuses the whole block.
        if (!splitIndexed(line, index, label) || !Names::problem(label).isEmpty())
            return false;
        if (!names.set(side, index + 1, QString::fromUtf8(label)))
            return false;
    }
    // Labels need no device: refusal(false) checks only stopping and the holder.
    if (const QString refusal = m_host.refusal(false); !refusal.isEmpty()) {
        noteRefusal(client, QStringLiteral("a label"), refusal);
        return false;
    }
    QString why;
    if (!m_host.switcher().setNames(names, &why)) {
        Log::error(QStringLiteral("[%1] %2").arg(m_host.id(), why));
        return false;
    }
    return true;
}

bool VideohubServer::changeLocks(Client &client, const QList<QByteArray> &body)
{
    // Locks are worked out on a copy and kept only when every line is valid and nothing refuses.
    std::array<QString, 8> locks = m_locks;
    for (const QByteArray &line : body) {
        int output = 0;
        QByteArray rest;
        if (!splitIndexed(line, output, rest))
            return false;
        const QByteArray state = rest.trimmed();
        // O takes and U frees an output only when it is free or already this client's, while F
        // frees it whoever holds it; when another client holds output 2, "2 O" and "2 U" get NAK
        // and "2 F" clears it.
        const bool others = !locks[output].isEmpty() && locks[output] != client.address;
        if (state == "O" && !others)
            locks[output] = client.address;
        else if (state == "U" && !others)
            locks[output].clear();
        else if (state == "F")
            locks[output].clear();
        else
            return false;
    }
    if (const QString refusal = m_host.refusal(false); !refusal.isEmpty()) {
        noteRefusal(client, QStringLiteral("a lock"), refusal);
        return false;
    }
    // Only outputs whose owner changed are told, each client seeing its own O, L or U.
    QList<int> changed;
    for (int i = 0; i < 8; ++i)
        if (locks[i] != m_locks[i])
            changed.append(i);
    m_locks = locks;
    if (!changed.isEmpty())
        tellAll([this, changed](const Client &to) { return locksBlock(to, changed); });
    return true;
}

// ---- Blocks ----

QByteArray VideohubServer::prelude(const Client &client) const
{
    // The prelude is the preamble, the whole state and an END PRELUDE block.
    return preambleHeader + "\nVersion: 2.8\n\n" + state(client) + endPreludeHeader + "\n\n";
}

QByteArray VideohubServer::state(const Client &client) const
{
    return deviceBlock() + labelsBlock(Names::Side::Input, allIndices()) +
           labelsBlock(Names::Side::Output, allIndices()) + locksBlock(client, allIndices()) +
           routingBlock(allIndices()) + configurationBlock();
}

QString VideohubServer::uniqueId() const
{
    // The host name and the switcher's id are hashed, so the id stays the same across runs on one
    // machine and differs between switchers; the first 6 bytes of the SHA-1 digest give 12
    // upper-case hexadecimal digits.
    const QByteArray seed = (QSysInfo::machineHostName() + u':' + m_host.id()).toUtf8();
    return QString::fromLatin1(
        QCryptographicHash::hash(seed, QCryptographicHash::Sha1).left(6).toHex().toUpper());
}

QByteArray VideohubServer::deviceBlock() const
{
    // Device present follows the port; the rest of the block, with its 8 inputs and 8 outputs, is
    // fixed apart from the names and the id.
    return (QStringLiteral("VIDEOHUB DEVICE:\n"
                           "Device present: %1\n"
                           "Model name: Tavrel 8x8 HDMI Matrix\n"
                           "Friendly name: %2\n"
                           "Unique ID: %3\n"
                           "Video inputs: 8\n"
                           "Video processing units: 0\n"
                           "Video outputs: 8\n"
                           "Video monitoring outputs: 0\n"
                           "Serial ports: 0\n\n")
                .arg(m_host.isPresent() ? QStringLiteral("true") : QStringLiteral("false"),
                     m_host.friendlyName(), uniqueId()))
        .toUtf8();
}

QByteArray VideohubServer::labelsBlock(Names::Side side, const QList<int> &indices) const
{
    QByteArray block = side == Names::Side::Input ? inputLabelsHeader : outputLabelsHeader;
    block += '\n';
    const Names &names = m_host.switcher().names();
    for (const int index : indices) {
        // An unnamed input 3, wire index 2, is sent as "2 Input 3".
        QString label = names.name(side, index + 1);
        if (label.isEmpty())
            label = QStringLiteral("%1 %2")
                        .arg(side == Names::Side::Input ? QStringLiteral("Input")
                                                        : QStringLiteral("Output"))
                        .arg(index + 1);
        block += QByteArray::number(index) + ' ' + label.toUtf8() + '\n';
    }
    return block + '\n';
}

QByteArray VideohubServer::locksBlock(const Client &client, const QList<int> &indices) const
{
    QByteArray block = locksHeader + '\n';
    for (const int index : indices) {
        const QString &owner = m_locks[index];
        // U when the output is free, O to the client that holds it, L to every other client.
        const char state = owner.isEmpty() ? 'U' : owner == client.address ? 'O' : 'L';
        block += QByteArray::number(index) + ' ' + state + '\n';
    }
    return block + '\n';
}

QByteArray VideohubServer::routingBlock(const QList<int> &indices) const
{
    QByteArray block = routingHeader + '\n';
    const auto &routes = m_host.switcher().routes();
    for (const int index : indices)
        // An output whose route the device has not reported yet is left out.
        if (routes[index].input >= 1)
            block += QByteArray::number(index) + ' ' + QByteArray::number(routes[index].input - 1) +
                     '\n';
    return block + '\n';
}

QByteArray VideohubServer::configurationBlock()
{
    // Take Mode is always reported false, which matches handle() taking only that setting.
    return configurationHeader + "\nTake Mode: false\n\n";
}
