#pragma once

#include "core/link/SerialControl.h"

// The serial line as the service's switcher uses it, with a tap: every byte that comes from the
// device is told (tapped) as soon as it arrives, before the switcher frames it, so that a
// passthrough client gets it at the speed of the wire while the switcher still reads it.
class LineTap : public SerialControl {
    Q_OBJECT
public:
    explicit LineTap(SerialControl &line, QObject *parent = nullptr);

    bool open(int portNo, QString *reason = nullptr) override;
    void close() override;
    bool isOpen() const override;
    bool output(const QByteArray &bytes) override;
    QByteArray input() override;
    void drain(int timeoutMs) override;

signals:
    void tapped(const QByteArray &bytes);

private:
    void take();

    SerialControl &m_line;
    QByteArray m_pending;
};
