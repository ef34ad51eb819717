/*
 * Keeps one switcher's known state and runs its queue of operations. submit() puts an operation in
 * m_waiting and starts it at once when idle, otherwise on a zero-delay timer. operationEnded()
 * hands the finished operation to release() and schedules startNext() for the next one. Ended and
 * dropped operations wait in m_released until the next event-loop turn. Route reports from
 * Routing, single or in a status frame, go through takeRoute(), and mode and wiring reports go
 * through watchModes(); each emits a change signal only when the known value differs.
 */
#include "core/switcher/Switcher.h"

#include "core/link/SerialControl.h"
#include "core/modes/ModeControl.h"

#include <QPointer>
#include <QTimer>

Switcher::Switcher(SerialControl &port, Prompts &prompts, const QDir &workDir, Timings timings,
                   QObject *parent)
    : QObject(parent)
    , timings(timings)
    , m_workDir(workDir)
    , m_link(port, prompts, timings.link)
    , m_routing(m_link, workDir, timings.routing)
    , m_modes(std::make_unique<ModeControl>(m_link))
{
    // In the EDID and IR modes, with no transfer or window to take the device's replies: the
    // answer to the mode's entry is awaited, the rest has nothing to drive.
    for (const DeviceMode mode : {DeviceMode::Edid, DeviceMode::Ir})
        m_idle.push_back(
            m_link.dispatcher.take(mode == DeviceMode::Edid ? ReplyKind::Edid : ReplyKind::Ir,
                                   [this, mode](const QString &reply) {
                                       if (DeviceModes::isEntered(reply, mode))
                                           m_link.deviceAnswered();
                                   }));
    connect(&m_routing, &Routing::routeReported, this, &Switcher::takeRoute);
    connect(&m_routing, &Routing::statusReported, this, [this](const std::array<int, 8> &inputs) {
        // Entries outside 1..8, such as the 0 a frame gives for an unnamed output, are skipped, so
        // those outputs keep their known routes.
        for (int output = 1; output <= 8; ++output)
            if (inputs[output - 1] >= 1 && inputs[output - 1] <= 8)
                takeRoute(output, inputs[output - 1]);
    });
    watchModes(*m_modes);
    connect(&port, &SerialControl::lost, this, &Switcher::connectionLost);
    if (const auto names = Names::read(m_workDir, &m_namesProblem))
        m_names = *names;
}

Switcher::~Switcher()
{
    // Whoever still holds an operation learns that it will never run.
    const auto waiting = m_waiting;
    for (const auto &operation : waiting)
        operation->cancel();
    if (m_current)
        m_current->m_switcher = nullptr;
}

bool Switcher::setName(Names::Side side, int number, const QString &text, QString *why)
{
    // The change is made on a copy, so a rejected name or a failed write leaves m_names untouched.
    Names names = m_names;
    if (!names.set(side, number, text, why))
        return false;
    return setNames(names, why);
}

bool Switcher::setNames(const Names &names, QString *why)
{
    // An unchanged set writes no file and emits nothing.
    if (names == m_names)
        return true;
    if (!names.write(m_workDir, why))
        return false;
    // The file holds good names now, whatever it held before.
    m_namesProblem.clear();
    // The old names are kept for the comparison: renaming only input 3 emits nameChanged once, for
    // input 3.
    const Names before = std::exchange(m_names, names);
    for (const Names::Side side : {Names::Side::Input, Names::Side::Output})
        for (int number = 1; number <= 8; ++number)
            if (before.name(side, number) != m_names.name(side, number))
                emit nameChanged(side, number, m_names.name(side, number));
    return true;
}

void Switcher::watchModes(ModeControl &control)
{
    connect(&control, &ModeControl::modeReported, this,
            [this](const std::optional<ModeValues::Choice> &mode) {
                // A report with no mode, or with the mode already known, emits nothing.
                if (!mode || m_mode == mode)
                    return;
                m_mode = mode;
                emit modeChanged(*mode);
            });
    connect(&control, &ModeControl::wiringReported, this, [this](const ModeValues::Wiring &wiring) {
        if (m_wiring == wiring)
            return;
        m_wiring = wiring;
        emit wiringChanged(wiring);
    });
}

bool Switcher::isOpen() const
{
    return m_link.MSComm1.isOpen();
}

void Switcher::takeRoute(int output, int input)
{
    // The range check guards the m_routes[output - 1] index; reports out of range are dropped.
    if (output < 1 || output > 8 || input < 1 || input > 8)
        return;
    Route &route = m_routes[output - 1];
    route.reportedAt = QDateTime::currentDateTimeUtc();
    const bool changed = route.input != input;
    route.input = input;
    // A status that repeats input 2 on output 1 refreshes reportedAt and emits only routeReported.
    if (changed)
        emit routeChanged(output, input);
    emit routeReported(output, input);
}

void Switcher::submit(const std::shared_ptr<Operation> &operation)
{
    // An operation runs once, on one switcher.
    if (!operation || operation->state() != Operation::State::Queued || operation->m_switcher)
        return;
    operation->queuedOn(*this);
    m_waiting.append(operation);
    // Idle, it starts at once: a line asked for goes out as the caller asks. Submitted while an
    // operation's end is told, it starts on the next turn of the event loop, never within it.
    if (!m_current && !m_startPending && !m_ending) {
        startNext();
        return;
    }
    emit queueChanged();
    // m_startPending keeps a single start timer in flight at a time.
    if (!m_current && !m_startPending) {
        m_startPending = true;
        QTimer::singleShot(0, this, &Switcher::startNext);
    }
}

void Switcher::dropQueued(Operation *operation)
{
    for (qsizetype i = 0; i < m_waiting.size(); ++i) {
        if (m_waiting[i].get() == operation) {
            release(m_waiting.takeAt(i));
            emit queueChanged();
            return;
        }
    }
}

void Switcher::operationEnded(Operation *operation)
{
    // An end reported by anything other than the running operation is ignored.
    if (m_current.get() != operation)
        return;
    release(std::move(m_current));
    m_current.reset();
    emit queueChanged();
    // The next operation starts on a later event-loop turn, not inside the ended operation's
    // signal.
    if (!m_startPending && !m_waiting.isEmpty()) {
        m_startPending = true;
        QTimer::singleShot(0, this, &Switcher::startNext);
    }
}

void Switcher::release(std::shared_ptr<Operation> operation)
{
    m_released.append(std::move(operation));
    // One clearing timer serves every release made in the same turn.
    if (m_releasePending)
        return;
    m_releasePending = true;
    QTimer::singleShot(0, this, [this] {
        m_releasePending = false;
        m_released.clear();
    });
}

void Switcher::startNext()
{
    m_startPending = false;
    // The state is checked again because, by the time this pending start runs, an operation may
    // already be running or the queue may have been emptied by a drop.
    if (m_current || m_waiting.isEmpty())
        return;
    m_current = m_waiting.takeFirst();
    emit queueChanged();
    m_current->run();
}

QString Switcher::queueText() const
{
    QStringList parts;
    if (m_current)
        parts << m_current->summary();
    for (const auto &operation : m_waiting)
        parts << operation->summary();
    return parts.join(QStringLiteral("; "));
}

#include "moc_Switcher.cpp"
