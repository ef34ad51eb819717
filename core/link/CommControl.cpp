/*
 * Opens a port by resolving it to a target, building the matching backend and forwarding that
 * backend's received and lost signals as its own, so callers see one SerialControl whatever lies
 * behind it. Port numbers resolve through the port map, which is read again on every call, and
 * names resolve by their form. Device and network backends are made anew on each open and deleted
 * on close; the simulated switcher is made once and kept. Every open first closes whatever was
 * open.
 */
#include "core/link/CommControl.h"

#include <QRegularExpression>

#include "core/link/QtSerialControl.h"
#include "core/link/TcpSerialControl.h"

CommControl::CommControl(const QDir &workDir, SimulatorFactory simulator, QObject *parent)
    : SerialControl(parent)
    , m_workDir(workDir)
    , m_makeSimulator(std::move(simulator))
{
}

PortTarget CommControl::target(int portNo) const
{
    // Asking the system for its ports takes a while; a mapped port does not need them.
    const PortMap map = PortMap::load(m_workDir);
    return map.resolve(portNo, map.maps(portNo) ? QStringList() : m_lister());
}

QList<PortTarget> CommControl::targets(int count) const
{
    const PortMap map = PortMap::load(m_workDir);
    bool allMapped = true;
    // The system is asked only if at least one of the ports is unmapped; with count 0, allMapped
    // stays true and the result is empty.
    for (int portNo = 1; portNo <= count; ++portNo)
        allMapped = allMapped && map.maps(portNo);
    const QStringList systemPorts = allMapped ? QStringList() : m_lister();
    QList<PortTarget> found;
    for (int portNo = 1; portNo <= count; ++portNo)
        found << map.resolve(portNo, systemPorts);
    return found;
}

QStringList CommControl::describe(int count) const
{
    QStringList descriptions;
    for (const PortTarget &target : targets(count))
        descriptions << target.description;
    return descriptions;
}

bool CommControl::open(int portNo, QString *reason)
{
    const PortTarget where = target(portNo);
    if (where.kind == PortTarget::Kind::Nothing) {
        close();
        if (reason)
            *reason = QStringLiteral("COM%1 opens %2.").arg(portNo).arg(where.description);
        return false;
    }
    return open(where, reason);
}

bool CommControl::open(const PortTarget &where, QString *reason)
{
    close();
    SerialControl *backend = nullptr;
    switch (where.kind) {
    case PortTarget::Kind::Nothing:
        if (reason)
            *reason = where.description;
        return false;
    case PortTarget::Kind::Simulator:
        if (!m_simulator) {
            if (!m_makeSimulator) {
                if (reason)
                    *reason = QStringLiteral("The simulated switcher is not part of this build.");
                return false;
            }
            // Parented to this control and kept in m_simulator, so later opens of a sim port reuse
            // the same object and its state.
            m_simulator = m_makeSimulator(this);
        }
        backend = m_simulator;
        break;
    case PortTarget::Kind::Device:
        backend = new QtSerialControl(where.path, this);
        break;
    case PortTarget::Kind::Network:
        backend = new TcpSerialControl(where.host, where.port, this);
        break;
    }
    attach(backend);
    // On a failed open, close detaches the backend again and deletes it unless it is the
    // simulator; reason is left as the backend set it.
    if (!backend->open(0, reason)) {
        close();
        return false;
    }
    return true;
}

void CommControl::attach(SerialControl *backend)
{
    m_backend = backend;
    connect(backend, &SerialControl::received, this, &SerialControl::received);
    // The backend is closed and detached before lost is emitted, so listeners already find isOpen
    // false.
    connect(backend, &SerialControl::lost, this, [this](const QString &reason) {
        close();
        emit lost(reason);
    });
}

void CommControl::close()
{
    if (!m_backend)
        return;
    SerialControl *backend = m_backend;
    // m_backend is cleared before the backend closes, so anything reacting to that close already
    // finds this control closed.
    m_backend = nullptr;
    backend->close();
    disconnect(backend, nullptr, this, nullptr);
    // deleteLater rather than delete, because close can be reached from inside the backend's own
    // lost signal.
    if (backend != m_simulator)
        backend->deleteLater();
}

bool CommControl::isOpen() const
{
    return m_backend && m_backend->isOpen();
}

bool CommControl::output(const QByteArray &bytes)
{
    if (!m_backend || !m_backend->output(bytes))
        return false;
    // An empty write counts as success but emits no wrote.
    if (!bytes.isEmpty())
        emit wrote(bytes);
    return true;
}

void CommControl::drain(int timeoutMs)
{
    if (m_backend)
        m_backend->drain(timeoutMs);
}

QByteArray CommControl::input()
{
    return m_backend ? m_backend->input() : QByteArray();
}

#include "moc_CommControl.cpp"

PortTarget CommControl::resolve(const QString &port, QString *shown) const
{
    static const QRegularExpression comName(QStringLiteral("^COM(\\d{1,3})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    PortTarget where;
    QString name = port;
    // COM followed by one to three digits in any case: "com7" resolves through the port map for
    // port 7 and is shown as "COM7".
    if (const auto match = comName.match(port); match.hasMatch()) {
        const int portNo = match.captured(1).toInt();
        where = target(portNo);
        name = QStringLiteral("COM%1").arg(portNo);
    } else if (PortMap::isNetworkAddress(port)) {
        where = PortMap::networkTarget(port);
        if (where.kind != PortTarget::Kind::Nothing)
            name = where.path;
    } else if (port == u"sim") {
        where = {PortTarget::Kind::Simulator, {}, QStringLiteral("the simulated switcher")};
    } else {
        where = {PortTarget::Kind::Device, port, port};
        // Anything else is taken as a device path, shown with the platform's separators.
        name = QDir::toNativeSeparators(port);
    }
    if (shown)
        *shown = name;
    return where;
}
