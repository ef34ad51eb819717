/*
 * Keeps one switcher's port open and its Switcher fed. The constructor builds the switcher's state
 * directory, the serial link, the tap over that link and the Switcher on the tap, then wires two
 * timers and the tap's loss signal. start() calls tryOpen(), which on failure arms the single-shot
 * reopen timer and on success marks the host present, asks for status and starts the periodic
 * status timer. A lost port stops the status timer and arms the reopen timer again unless stop()
 * has run. stop() cancels the queue, waits for any running operation to finish, then drains the
 * line and calls done.
 */
#include "service/SwitcherHost.h"

#include "core/switcher/Operations.h"
#include "service/Log.h"
#include "sim/SimSerialControl.h"

namespace {

// Delay before the single-shot reopen timer tries the port again; the warning shows it in seconds,
// 5000 / 1000 = 5.
constexpr int reopenMs = 5000;

} // namespace

// Members are built in the header's declaration order (m_dir, m_prompts, m_comm, m_tap), which is
// what lets m_comm use m_dir and m_tap use m_comm here; the directory is stateDir joined with the
// switcher's id.
SwitcherHost::SwitcherHost(const Config::Switcher &config, const QDir &stateDir, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_dir(stateDir.filePath(config.id))
    , m_comm(m_dir, [](QObject *owner) { return new SimSerialControl(owner); })
    , m_tap(m_comm)
{
    // The switcher's own directory is made before the Switcher that is given it is built; mkpath
    // succeeds as well when the directory is there already.
    m_dir.mkpath(QStringLiteral("."));
    m_switcher = std::make_unique<Switcher>(m_tap, m_prompts, m_dir);
    // A names problem is only logged; the host goes on being built.
    if (!m_switcher->namesProblem().isEmpty())
        Log::warning(QStringLiteral("[%1] the names are not read: %2")
                         .arg(id(), m_switcher->namesProblem()));
    m_reopen.setSingleShot(true);
    m_reopen.setInterval(reopenMs);
    connect(&m_reopen, &QTimer::timeout, this, &SwitcherHost::tryOpen);
    // An interval of 0 or less still gives the timer 1000 ms, but tryOpen starts the timer only
    // when the interval is above 0, so 0 turns periodic status off; 5 gives 5000 ms.
    m_status.setInterval(std::max(1, m_config.statusIntervalS) * 1000);
    connect(&m_status, &QTimer::timeout, this, &SwitcherHost::askStatus);
    // Losses reported by the tap reach lost(), which restarts the reopen cycle.
    connect(&m_tap, &SerialControl::lost, this, &SwitcherHost::lost);
}

SwitcherHost::~SwitcherHost() = default;

QString SwitcherHost::friendlyName() const
{
    return m_config.name.isEmpty() ? m_config.id : m_config.name;
}

bool SwitcherHost::isPresent() const
{
    return m_present;
}

Model::Identity SwitcherHost::identity() const
{
    return {m_config.id, friendlyName(), m_config.port, m_present, m_holder};
}

void SwitcherHost::start()
{
    tryOpen();
}

void SwitcherHost::tryOpen()
{
    // Both start() and the reopen timer land here; an open tap or a stopping host ends it, so a
    // late timeout never opens the port twice.
    if (m_stopping || m_tap.isOpen())
        return;
    QString shown;
    // resolve fills shown with the name used in the log; a target of kind Nothing is never passed
    // to open, and its description then becomes the reason.
    const PortTarget where = m_comm.resolve(m_config.port, &shown);
    QString reason;
    const bool opened = where.kind != PortTarget::Kind::Nothing && m_comm.open(where, &reason);
    if (!opened) {
        if (reason.isEmpty())
            reason = where.description;
        // Said once, not every few seconds.
        if (reason != m_lastFailure)
            Log::warning(QStringLiteral("[%1] %2 cannot be opened: %3; trying again every %4 s")
                             .arg(id(), shown, reason)
                             .arg(reopenMs / 1000));
        // The reason is kept even when unchanged, so the next failure for the same reason stays
        // quiet.
        m_lastFailure = reason;
        m_reopen.start();
        return;
    }
    // Cleared on success, so a later failure is logged again even when its reason matches the old
    // one.
    m_lastFailure.clear();
    Log::info(QStringLiteral("[%1] %2 is open").arg(id(), shown));
    // m_present must be true before askStatus, which returns at once while the host is not
    // present.
    m_present = true;
    emit presentChanged(true);
    askStatus();
    if (m_config.statusIntervalS > 0)
        m_status.start();
}

void SwitcherHost::lost(const QString &reason)
{
    // The status timer stops on any loss, while presentChanged is emitted only when the host goes
    // from present to not present, so a repeated loss is not reported twice.
    m_status.stop();
    if (m_present) {
        m_present = false;
        Log::warning(QStringLiteral("[%1] the port was lost: %2").arg(id(), reason));
        emit presentChanged(false);
    }
    // Once stop() has run, the port is not reopened.
    if (!m_stopping)
        m_reopen.start();
}

void SwitcherHost::setHolder(const QString &holder)
{
    // Setting the same holder again emits nothing.
    if (holder == m_holder)
        return;
    m_holder = holder;
    emit holderChanged(holder);
}

QString SwitcherHost::refusal(bool toDevice) const
{
    // Stopping and a holder refuse every change; presence and queue room matter only when toDevice
    // is true, so a label or lock is taken while the port is closed.
    if (m_stopping)
        return QStringLiteral("the service is stopping");
    if (isHeld())
        return QStringLiteral("the switcher is held by the passthrough client at %1").arg(m_holder);
    if (!toDevice)
        return {};
    if (!m_present)
        return QStringLiteral("the switcher is not present: its port is not open");
    // With queueLimit 256, a queue already holding 256 waiting operations refuses the next
    // request.
    if (m_switcher->waiting().size() >= queueLimit)
        return QStringLiteral("the switcher's queue is full (%1 requests waiting)").arg(queueLimit);
    return {};
}

std::optional<Model::Refusal> SwitcherHost::refused(bool toDevice) const
{
    const QString why = refusal(toDevice);
    if (why.isEmpty())
        return std::nullopt;
    // full repeats refusal's earlier conditions, so it is true only when the queue check refused;
    // any other reason becomes a Conflict.
    const bool full = toDevice && !m_stopping && !isHeld() && m_present &&
                      m_switcher->waiting().size() >= queueLimit;
    return Model::Refusal{full ? Model::Refusal::Kind::QueueFull : Model::Refusal::Kind::Conflict,
                          full ? QStringLiteral("queue full") : QStringLiteral("not now"), why};
}

std::optional<Model::Refusal> SwitcherHost::savePreset(int preset)
{
    // presetsChanged is emitted only when Model::savePreset returned no refusal.
    if (auto refused = Model::savePreset(*m_switcher, preset))
        return refused;
    emit presetsChanged();
    return std::nullopt;
}

void SwitcherHost::askStatus()
{
    // Nothing is queued while an operation runs or waits, so the timer never piles status requests
    // onto a busy or held line.
    if (!m_present || isHeld() || m_stopping || m_switcher->current() ||
        !m_switcher->waiting().isEmpty())
        return;
    m_switcher->submit<StatusOperation>();
}

void SwitcherHost::stop(const std::function<void()> &done)
{
    // Set first: tryOpen, lost, askStatus and refusal all check it, so nothing new is opened or
    // queued from here on.
    m_stopping = true;
    m_reopen.stop();
    m_status.stop();
    // Waiting operations are only cancelled here; the running one is handled below.
    for (const auto &waiting : m_switcher->waiting())
        waiting->cancel();
    // finish drains the tap before calling done, both when nothing runs and after the running
    // operation ends.
    const auto finish = [this, done] {
        m_tap.drain(1000);
        done();
    };
    const auto running = m_switcher->current();
    if (!running) {
        finish();
        return;
    }
    // What runs ends as a cancelled operation does: out of any mode it put the device into.
    connect(running.get(), &Operation::finished, this, finish, Qt::SingleShotConnection);
    // The connection is made before cancel, so a finished signal emitted during cancel still
    // reaches finish; the single-shot connection keeps done from being called twice.
    running->cancel();
}
