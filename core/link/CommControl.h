#pragma once

#include "core/link/PortMap.h"
#include "core/link/SerialControl.h"

#include <QDir>
#include <QPointer>
#include <functional>

// The panel's serial control: resolves COMn through the port map each time it opens and talks
// to a real device or to the simulated switcher behind the same interface.
class CommControl : public SerialControl {
    Q_OBJECT
public:
    // Makes the in-process simulated switcher; called once, on the first open of a sim port, so
    // that the simulated device keeps its state across disconnects.
    using SimulatorFactory = std::function<SerialControl *(QObject *parent)>;
    // The system's serial ports, in a stable order; replaceable for tests.
    using PortLister = std::function<QStringList()>;

    CommControl(const QDir &workDir, SimulatorFactory simulator, QObject *parent = nullptr);

    void setPortLister(PortLister lister) { m_lister = std::move(lister); }
    // What COMn opens now (for failure reasons).
    PortTarget target(int portNo) const;
    // What COM1 to COMcount open now: the port map is read and the system asked for its ports
    // once for all of them.
    QList<PortTarget> targets(int count) const;
    // The same as the port list's tooltips say it.
    QStringList describe(int count) const;

    // What a port given by name opens: "COM3" through the port map, a network address, "sim",
    // or else a device path. shown: the port as it is named in messages ("COM3", the address or
    // the path).
    PortTarget resolve(const QString &port, QString *shown = nullptr) const;
    // Opens what COMn resolves to.
    bool open(int portNo, QString *reason = nullptr) override;
    // Opens a port given otherwise: a device path, or the simulated switcher.
    bool open(const PortTarget &where, QString *reason = nullptr);
    void close() override;
    bool isOpen() const override;
    bool output(const QByteArray &bytes) override;
    QByteArray input() override;
    void drain(int timeoutMs) override;

private:
    void attach(SerialControl *backend);

    QDir m_workDir;
    SimulatorFactory m_makeSimulator;
    PortLister m_lister = &PortMap::systemPorts;
    SerialControl *m_simulator = nullptr;
    QPointer<SerialControl> m_backend;
};
