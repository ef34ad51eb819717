#pragma once

#include "core/link/SerialControl.h"

#include <QSerialPort>
#include <QTimer>

// A real serial device through Qt Serial Port, at 9600 baud, no parity, 8 data bits, 1 stop bit.
//
// A device that goes away while open is noticed by the read error that Qt reports (on a hung-up
// tty it reports one read error after another and never closes the port) and, for the case where
// no notification comes at all, by a once-a-second look at the descriptor.
class QtSerialControl : public SerialControl {
    Q_OBJECT
public:
    // Bytes waiting unread in the port object; beyond this the driver holds the rest.
    static constexpr qint64 readBufferSize = 64 * 1024;
    static constexpr int healthCheckMs = 1000;

    explicit QtSerialControl(const QString &devicePath, QObject *parent = nullptr);
    ~QtSerialControl() override;

    bool open(int portNo, QString *reason = nullptr) override;
    void close() override;
    bool isOpen() const override;
    bool output(const QByteArray &bytes) override;
    QByteArray input() override;
    void drain(int timeoutMs) override;

private:
    void onError(QSerialPort::SerialPortError error);
    void checkHealth();
    // Whether the device hung up or the line broke (never on a system without poll()).
    bool hungUp() const;
    void loseLine(const QString &reason);

    QString m_path;
    QSerialPort m_port;
    QTimer m_health;
    bool m_losing = false;
};
