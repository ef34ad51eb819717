/*
 * Gives one TCP client the switcher's serial line to itself. PassthroughServer accepts the client
 * and submits a PassthroughOperation to the switcher's queue. Once that operation is Running,
 * started() lets the client's bytes go to the line and the line's tapped bytes go to the client;
 * bytes sent before then wait in m_early. follow() watches the client's lines for the EDID and IR
 * enter and leave commands. When the client goes, or stop() is called, endHold() can then leave a
 * mode still entered before it releases the hold and runs its continuation.
 */
#include "service/Passthrough.h"

#include "core/link/Link.h"
#include "core/switcher/Switcher.h"
#include "service/Log.h"
#include "service/SwitcherHost.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// The longest line follow() keeps while watching for mode commands; a client whose line grows past
// 4096 bytes is aborted.
constexpr qsizetype lineLimit = 4096;
// How much a client may send before its turn comes, 64 KiB; one more byte ends it.
constexpr qsizetype earlyLimit = 64 * 1024;
// Bytes written to the client but not yet taken by it; past 1 MiB the client is aborted.
constexpr qint64 pendingLimit = 1024 * 1024;

} // namespace

PassthroughOperation::PassthroughOperation(const QString &client)
    : HoldingOperation(QStringLiteral("passthrough for %1").arg(client))
{
}

// Three steps in order: take the four reply kinds, hold until released, then empty m_silenced,
// ending what the first step took.
void PassthroughOperation::plan(Switcher &switcher, Steps &steps)
{
    steps.add(QStringLiteral("Taking the device's answers"), [this, &switcher, &steps] {
        // Each kind is taken with an empty handler; the registration is kept in m_silenced for as
        // long as the hold lasts.
        for (const ReplyKind kind :
             {ReplyKind::Mode, ReplyKind::Wiring, ReplyKind::Edid, ReplyKind::Ir})
            m_silenced.push_back(switcher.link().dispatcher.take(kind, {}));
        steps.done();
    });
    addHold(steps, QStringLiteral("Passing the line through"));
    steps.addAlways(QStringLiteral("Giving back the device's answers"), [this, &steps] {
        m_silenced.clear();
        steps.done();
    });
}

PassthroughServer::PassthroughServer(SwitcherHost &host, const Config::Listen &listen,
                                     QObject *parent)
    : QObject(parent)
    , m_host(host)
    , m_listen(listen)
{
    connect(&m_server, &QTcpServer::newConnection, this, &PassthroughServer::accept);
    // Line bytes reach the client only while it has its turn; before started() runs they are not
    // forwarded.
    connect(&m_host.line(), &LineTap::tapped, this, [this](const QByteArray &bytes) {
        if (!m_passing || !m_client)
            return;
        m_client->write(bytes);
        // Checked after each write, so a client that stops reading is let go once its unsent bytes
        // pass pendingLimit.
        if (m_client->bytesToWrite() > pendingLimit) {
            Log::warning(QStringLiteral("[%1] passthrough client %2 does not read what it is "
                                        "sent; it is let go")
                             .arg(m_host.id(), m_address));
            m_client->abort();
        }
    });
}

PassthroughServer::~PassthroughServer()
{
    // A hold still held when the server goes is released, so the switcher's queue can move on.
    if (m_hold)
        m_hold->release();
}

bool PassthroughServer::listen(QString *why)
{
    if (m_server.listen(m_listen.address, m_listen.port))
        return true;
    if (why)
        *why = QStringLiteral("the passthrough port cannot listen on %1: %2")
                   .arg(m_listen.text(), m_server.errorString());
    return false;
}

// Takes every pending connection, since one newConnection signal can stand for several.
void PassthroughServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        const QString address = Config::peerAddress(*socket);
        // While a client holds the line, a newcomer gets one line naming the holder and is closed;
        // its socket is deleted once it has disconnected.
        if (m_client) {
            Log::info(QStringLiteral("[%1] passthrough client %2 refused: %3 holds the line")
                          .arg(m_host.id(), address, m_address));
            socket->write(QStringLiteral("The switcher is held by the passthrough client at %1; "
                                         "try again when it has let go.\r\n")
                              .arg(m_address)
                              .toUtf8());
            socket->disconnectFromHost();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        m_client = socket;
        m_address = address;
        // Clears what a previous client left behind, so its early bytes, half line or mode don't
        // carry over.
        m_early.clear();
        m_line.clear();
        m_mode.reset();
        Log::info(QStringLiteral("[%1] passthrough client %2 connected").arg(m_host.id(), address));
        connect(socket, &QTcpSocket::readyRead, this, &PassthroughServer::fromClient);
        connect(socket, &QTcpSocket::disconnected, this, &PassthroughServer::clientGone);
        m_hold = std::make_shared<PassthroughOperation>(address);
        // The client's turn starts when the switcher runs its operation, which can be later than
        // now if other requests are queued.
        connect(m_hold.get(), &Operation::stateChanged, this, [this](Operation::State state) {
            if (state == Operation::State::Running)
                started();
        });
        m_host.switcher().submit(m_hold);
    }
}

void PassthroughServer::started()
{
    m_passing = true;
    m_host.setHolder(m_address);
    Log::info(
        QStringLiteral("[%1] passthrough client %2 has the line").arg(m_host.id(), m_address));
    // Early bytes go through pass(), so follow() sees them too; std::exchange leaves m_early
    // empty.
    pass(std::exchange(m_early, {}));
}

void PassthroughServer::fromClient()
{
    if (!m_client)
        return;
    const QByteArray bytes = m_client->readAll();
    if (!m_passing) {
        m_early += bytes;
        // For example, 70 000 bytes before the turn is more than 65 536, so the client is aborted
        // and nothing it sent reaches the device.
        if (m_early.size() > earlyLimit) {
            Log::warning(QStringLiteral("[%1] passthrough client %2 sent more than %3 KiB before "
                                        "its turn; it is let go")
                             .arg(m_host.id(), m_address)
                             .arg(earlyLimit / 1024));
            m_client->abort();
        }
        return;
    }
    pass(bytes);
}

void PassthroughServer::pass(const QByteArray &bytes)
{
    if (bytes.isEmpty() || !m_client)
        return;
    // follow() can abort the client, which can clear m_client; the check keeps those bytes off the
    // line.
    follow(bytes);
    if (m_client)
        m_host.line().output(bytes);
}

void PassthroughServer::follow(const QByteArray &bytes)
{
    // m_line is kept between calls, so a command split over two reads is still seen whole. CR and
    // LF both end a line.
    for (const char c : bytes) {
        if (c != '\r' && c != '\n') {
            m_line += c;
            if (m_line.size() > lineLimit) {
                Log::warning(QStringLiteral("[%1] passthrough client %2 sent a line longer than "
                                            "%3 bytes; it is let go")
                                 .arg(m_host.id(), m_address)
                                 .arg(lineLimit));
                m_line.clear();
                m_client->abort();
                return;
            }
            continue;
        }
        const QString line = QString::fromLatin1(m_line).trimmed();
        m_line.clear();
        // A leave command clears the mode only when it matches the mode entered. After entering
        // EDID and then sending IR's leave command, EDID stays in m_mode.
        for (const DeviceMode mode : {DeviceMode::Edid, DeviceMode::Ir}) {
            if (line == DeviceModes::enterCommand(mode))
                m_mode = mode;
            else if (line == DeviceModes::leaveCommand(mode) && m_mode == mode)
                m_mode.reset();
        }
    }
}

void PassthroughServer::clientGone()
{
    if (!m_client)
        return;
    Log::info(QStringLiteral("[%1] passthrough client %2 left").arg(m_host.id(), m_address));
    m_client->deleteLater();
    m_client = nullptr;
    // The status is asked for only after the hold has been released.
    endHold([this] { m_host.askStatus(); });
}

void PassthroughServer::endHold(const std::function<void()> &then)
{
    // Cleared first, so tapped bytes stop going out at once.
    m_passing = false;
    const auto hold = std::exchange(m_hold, nullptr);
    const auto release = [this, hold, then] {
        m_host.setHolder({});
        if (hold)
            hold->release();
        then();
    };
    // A client that left before its turn never held the switcher, so no leave command is sent for
    // it.
    if (!m_mode || !hold || hold->state() != Operation::State::Running) {
        release();
        return;
    }
    // The client left the device in a mode: the service leaves it, and lets the answer come
    // before anything else goes out.
    const DeviceMode mode = *std::exchange(m_mode, std::nullopt);
    Log::info(QStringLiteral("[%1] the passthrough client left the device in %2; leaving it")
                  .arg(m_host.id(), DeviceModes::phrase(mode)));
    m_host.switcher().link().send(DeviceModes::leaveCommand(mode));
    // The release waits timings.leaveMs, so the device's answer to the leave command comes before
    // other requests go out.
    QTimer::singleShot(m_host.switcher().timings.leaveMs, this, release);
}

void PassthroughServer::stop(const std::function<void()> &done)
{
    // Closed first, so no new client is taken while stopping.
    m_server.close();
    if (!m_client) {
        done();
        return;
    }
    QTcpSocket *client = std::exchange(m_client, nullptr);
    // Cut before disconnecting, so clientGone() does not run a second endHold(); on this path no
    // status is asked for.
    client->disconnect(this);
    client->disconnectFromHost();
    client->deleteLater();
    endHold(done);
}
