#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QTcpSocket>
#include <functional>
#include <optional>

// A client of the Videohub Ethernet Protocol as Blackmagic publishes it, written from that text
// alone: blocks of lines ended by a blank line, each block a header ending in a colon and its
// lines; "ACK" and "NAK" stand alone.
class VideohubClient {
public:
    struct Block {
        QByteArray header;
        QList<QByteArray> lines;
        // "VIDEO OUTPUT ROUTING:\n2 4\n\n" as it came.
        QByteArray text() const;
    };

    // Connects from the address given (127.0.0.2 is another client address on the same machine)
    // and waits for the connection.
    bool connectTo(quint16 port, const QHostAddress &from = QHostAddress::LocalHost);
    void send(const QByteArray &bytes);
    // The next block not yet taken, waiting for it up to timeoutMs.
    std::optional<Block> next(int timeoutMs = 5000);
    // Takes blocks until one satisfies the test; the blocks on the way are passed over.
    std::optional<Block> until(const std::function<bool(const Block &)> &test,
                               int timeoutMs = 5000);
    // Everything up to and with "END PRELUDE:" and its blank line, as it came.
    QByteArray prelude(int timeoutMs = 5000);
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool waitForDisconnect(int timeoutMs = 5000);
    QTcpSocket &socket() { return m_socket; }
    const QByteArray &received() const { return m_received; }

private:
    void parse();

    QTcpSocket m_socket;
    QByteArray m_received;
    qsizetype m_parsed = 0;
    QList<Block> m_blocks;
    qsizetype m_taken = 0;
};
