/*
 * Carries the serial line over a TCP connection. open blocks in a local event loop until the
 * socket connects, fails or times out, and only then sets m_open. output, input and the received
 * signal all pass through the socket only while m_open is set. Every path that ends a connection
 * clears m_open before anything else: close, the destructor, an error or the peer's disconnect. So
 * lost is emitted at most once per opening, and a disconnected signal raised by abort is ignored.
 */
#include "core/link/TcpSerialControl.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <optional>

TcpSerialControl::TcpSerialControl(const QString &host, quint16 port, QObject *parent)
    : SerialControl(parent)
    , m_host(host)
    , m_port(port)
{
    // Bytes that arrive after close or a loss, or during open before m_open is set, are not
    // announced. Any that stay in the socket can still be read by input.
    connect(&m_socket, &QTcpSocket::readyRead, this, [this] {
        if (m_open)
            emit received();
    });
    connect(&m_socket, &QTcpSocket::errorOccurred, this, &TcpSerialControl::onError);
    connect(&m_socket, &QTcpSocket::disconnected, this, &TcpSerialControl::onDisconnected);
}

TcpSerialControl::~TcpSerialControl()
{
    m_open = false;
    m_socket.abort();
}

QString TcpSerialControl::where() const
{
    // A literal IPv6 address holds colons, so it is bracketed to keep the port apart: host ::1
    // with port 4001 gives "[::1]:4001".
    return m_host.contains(u':') ? QStringLiteral("[%1]:%2").arg(m_host).arg(m_port)
                                 : QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

bool TcpSerialControl::open(int, QString *reason)
{
    // Aborts any earlier connection, so a repeated open always starts from an unconnected socket.
    close();
    QEventLoop wait;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    std::optional<QAbstractSocket::SocketError> failed;
    // Each of the three connections has wait as its context, so all of them go when wait leaves
    // scope, and the lambdas never touch these locals afterwards.
    connect(&deadline, &QTimer::timeout, &wait, [&] {
        timedOut = true;
        wait.quit();
    });
    connect(&m_socket, &QTcpSocket::connected, &wait, &QEventLoop::quit);
    connect(&m_socket, &QTcpSocket::errorOccurred, &wait, [&](QAbstractSocket::SocketError error) {
        failed = error;
        wait.quit();
    });
    m_socket.connectToHost(m_host, m_port);
    deadline.start(m_connectTimeoutMs);
    // The host name is looked up and the connection made without blocking: the window stays
    // painted, and no click can start something else meanwhile.
    if (m_socket.state() != QAbstractSocket::ConnectedState && !failed)
        wait.exec(QEventLoop::ExcludeUserInputEvents);
    // A connection that completed before exec, or while it ran, counts; a timeout or error leaves
    // the state short of connected.
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        // Each command goes out as it is written, not held back to fill a packet.
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        m_open = true;
        return true;
    }
    QString why;
    // The seconds are printed as a double, so 3000 ms reads "3 s" and 2500 ms reads "2.5 s".
    if (timedOut)
        why = QStringLiteral("%1 did not answer within %2 s.")
                  .arg(where())
                  .arg(m_connectTimeoutMs / 1000.0);
    else if (failed == QAbstractSocket::ConnectionRefusedError)
        why =
            QStringLiteral("%1 refused the connection: nothing listens on that port.").arg(where());
    else if (failed == QAbstractSocket::HostNotFoundError)
        why = QStringLiteral("The host %1 is not known.").arg(m_host);
    else
        why = QStringLiteral("%1: %2").arg(where(), m_socket.errorString());
    // Leaves a half-made connection unconnected, so the next open starts afresh.
    m_socket.abort();
    if (reason)
        *reason = why;
    return false;
}

void TcpSerialControl::close()
{
    m_open = false;
    m_socket.abort();
}

bool TcpSerialControl::isOpen() const
{
    return m_open;
}

bool TcpSerialControl::output(const QByteArray &bytes)
{
    if (!m_open)
        return false;
    return bytes.isEmpty() || m_socket.write(bytes) == bytes.size();
}

QByteArray TcpSerialControl::input()
{
    return m_open ? m_socket.readAll() : QByteArray();
}

void TcpSerialControl::drain(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // Waits in steps, each bounded by the time left, until the socket's buffer is empty, the
    // deadline passes or the connection is lost.
    while (m_open && m_socket.bytesToWrite() > 0 && clock.elapsed() < timeoutMs)
        m_socket.waitForBytesWritten(int(timeoutMs - clock.elapsed()));
}

void TcpSerialControl::onError(QAbstractSocket::SocketError error)
{
    if (!m_open)
        return;
    // The other end closing is told by disconnected, which follows.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    // Cleared before abort, so the disconnected signal that abort may raise finds the control
    // closed and does not report a second loss.
    m_open = false;
    const QString why = QStringLiteral("%1: %2").arg(where(), m_socket.errorString());
    m_socket.abort();
    emit lost(why);
}

void TcpSerialControl::onDisconnected()
{
    if (!m_open)
        return;
    // The socket is already unconnected here; only the state and the report remain.
    m_open = false;
    emit lost(QStringLiteral("%1 closed the connection.").arg(where()));
}

#include "moc_TcpSerialControl.cpp"
