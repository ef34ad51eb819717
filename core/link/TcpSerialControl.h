#pragma once

#include "core/link/SerialControl.h"

#include <QTcpSocket>

// A serial port that a serial device server (or ser2net) puts on the network as a raw TCP port:
// the bytes go both ways unchanged. The line's settings are the server's; nothing here sets them.
//
// Opening waits for the connection for connectTimeoutMs at most. Meanwhile the event loop keeps
// turning (the window stays painted and timers fire) but takes no input from the operator. A
// connection that closes or fails while open is a lost port.
class TcpSerialControl : public SerialControl {
    Q_OBJECT
public:
    static constexpr int connectTimeoutMs = 3000;

    TcpSerialControl(const QString &host, quint16 port, QObject *parent = nullptr);
    ~TcpSerialControl() override;

    void setConnectTimeout(int ms) { m_connectTimeoutMs = ms; }

    bool open(int portNo, QString *reason = nullptr) override;
    void close() override;
    bool isOpen() const override;
    bool output(const QByteArray &bytes) override;
    QByteArray input() override;
    void drain(int timeoutMs) override;

private:
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();
    QString where() const;

    QString m_host;
    quint16 m_port;
    int m_connectTimeoutMs = connectTimeoutMs;
    QTcpSocket m_socket;
    bool m_open = false;
};
