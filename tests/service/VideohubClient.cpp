/*
 * Drives one TCP connection to a port that speaks the Videohub block protocol, for tests. Each
 * readyRead appends the bytes to m_received, and parse cuts every complete block into m_blocks.
 * next, until and prelude then hand the blocks out in arrival order by advancing m_taken, so a
 * block that one call takes is never seen by a later call.
 */
#include "tests/service/VideohubClient.h"

#include "tests/support/Wait.h"

QByteArray VideohubClient::Block::text() const
{
    // A block with no lines, such as ACK, comes out as "ACK\n\n".
    QByteArray out = header + '\n';
    for (const QByteArray &line : lines)
        out += line + '\n';
    return out + '\n';
}

bool VideohubClient::connectTo(quint16 port, const QHostAddress &from)
{
    // The loopback default is not bound, so the system picks the source address. Any other address
    // must bind first, or connectTo fails before connecting.
    if (from != QHostAddress(QHostAddress::LocalHost) && !m_socket.bind(from))
        return false;
    QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] {
        m_received += m_socket.readAll();
        parse();
    });
    bool connected = false;
    // The flag lives on this stack frame, so this connection is cut before returning. The
    // readyRead connection above stays for the socket's whole life.
    const auto once = QObject::connect(&m_socket, &QTcpSocket::connected, &m_socket,
                                       [&connected] { connected = true; });
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    // A server that lets the client go at once has still taken the connection.
    waitFor([&] { return connected || m_socket.state() == QAbstractSocket::UnconnectedState; },
            5000);
    QObject::disconnect(once);
    return connected;
}

void VideohubClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

void VideohubClient::parse()
{
    // A block ends at its first blank line; lines end in LF.
    for (;;) {
        // The search starts at m_parsed, past the blocks already cut, so a block split across
        // reads is found once its blank line arrives. For "ACK\n\nPING:\n", only ACK is cut, and
        // m_parsed stops at the P.
        const qsizetype end = m_received.indexOf("\n\n", m_parsed);
        if (end < 0)
            return;
        const QList<QByteArray> lines = m_received.mid(m_parsed, end - m_parsed).split('\n');
        m_parsed = end + 2;
        // The first line is the header; for "ACK" the list of lines is empty.
        Block block{lines.first(), lines.mid(1)};
        m_blocks.append(block);
    }
}

std::optional<VideohubClient::Block> VideohubClient::next(int timeoutMs)
{
    // m_taken advances only when a block is there before the timeout.
    if (!waitFor([this] { return m_taken < m_blocks.size(); }, timeoutMs))
        return std::nullopt;
    return m_blocks[m_taken++];
}

std::optional<VideohubClient::Block>
VideohubClient::until(const std::function<bool(const Block &)> &test, int timeoutMs)
{
    std::optional<Block> found;
    waitFor(
        [&] {
            // Every block tested is taken, whether it matches or not, so a later call starts past
            // all of them even when the wait runs out.
            while (m_taken < m_blocks.size())
                if (test(m_blocks[m_taken++])) {
                    found = m_blocks[m_taken - 1];
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

QByteArray VideohubClient::prelude(int timeoutMs)
{
    const QByteArray end = "END PRELUDE:\n\n";
    if (!waitFor([&] { return m_received.contains(end); }, timeoutMs))
        return m_received;
    // The blocks of the prelude are taken with it.
    while (m_taken < m_blocks.size())
        if (m_blocks[m_taken++].header == "END PRELUDE:")
            break;
    // Cuts at the first marker and its blank line, so bytes already received after the prelude are
    // left out.
    return m_received.left(m_received.indexOf(end) + end.size());
}

bool VideohubClient::waitForDisconnect(int timeoutMs)
{
    return waitFor([this] { return m_socket.state() == QAbstractSocket::UnconnectedState; },
                   timeoutMs);
}
