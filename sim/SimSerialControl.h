#pragma once

#include "core/link/SerialControl.h"
#include "sim/SimDevice.h"

// The simulated switcher as a serial control inside the panel: the "sim" port.
class SimSerialControl : public SerialControl {
    Q_OBJECT
public:
    // Bytes waiting unread; beyond this they are dropped, as a driver drops on overrun.
    static constexpr qsizetype inputLimit = 64 * 1024;

    explicit SimSerialControl(QObject *parent = nullptr);

    SimDevice &device() { return m_device; }

    bool open(int portNo, QString *reason = nullptr) override;
    void close() override;
    bool isOpen() const override { return m_open; }
    bool output(const QByteArray &bytes) override;
    QByteArray input() override;

    // The cable is pulled while the port is open.
    void unplug();

private:
    void onDeviceBytes(const QByteArray &bytes);

    SimDevice m_device;
    bool m_open = false;
    QByteArray m_input;
};
