#include "core/link/Dispatcher.h"

#include "core/link/ReceiveLog.h"
#include "core/link/SerialControl.h"
#include "core/link/SharedState.h"

#include <limits>

Dispatcher::Dispatcher(SerialControl &port, ReceiveLog &log, const SharedState &state, int frameMs,
                       QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_log(log)
    , m_state(state)
{
    m_frame.setSingleShot(true);
    // The frame bounds every reply and so paces every exchange; a coarse timer may end it up to
    // a twentieth late.
    m_frame.setTimerType(Qt::PreciseTimer);
    m_frame.setInterval(frameMs);
    m_guard.setSingleShot(true);
    m_guard.setTimerType(Qt::PreciseTimer);
    m_guard.setInterval(guardMs);
    connect(&m_port, &SerialControl::received, this, &Dispatcher::onReceived);
    connect(&m_frame, &QTimer::timeout, this, &Dispatcher::onFrameEnd);
    connect(&m_guard, &QTimer::timeout, this, &Dispatcher::onGuardEnd);
}

void Dispatcher::expect(std::optional<ReplyShape> shape)
{
    m_expected = shape;
}

qint64 Dispatcher::msSinceLastByte() const
{
    return m_lastByte.isValid() ? m_lastByte.elapsed() : std::numeric_limits<qint64>::max();
}

Dispatcher::Registration Dispatcher::take(ReplyKind kind, Handler handler)
{
    const quint64 id = m_nextId++;
    m_handlers[kind].push_back({id, std::move(handler)});
    return Registration(this, kind, id);
}

void Dispatcher::drop(ReplyKind kind, quint64 id)
{
    std::vector<Held> &held = m_handlers[kind];
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (it->id == id) {
            held.erase(it);
            return;
        }
    }
}

void Dispatcher::handOver(ReplyKind kind, quint64 below, const QString &reply)
{
    const std::vector<Held> &held = m_handlers[kind];
    auto owner = held.rbegin();
    if (below != 0) {
        while (owner != held.rend() && owner->id != below)
            ++owner;
        if (owner != held.rend())
            ++owner;
    }
    if (owner == held.rend() || !owner->handler)
        return;
    // A copy: the handler may let its registration go while it runs.
    const Handler handler = owner->handler;
    handler(reply);
}

Dispatcher::Registration::Registration(Dispatcher *dispatcher, ReplyKind kind, quint64 id)
    : m_dispatcher(dispatcher)
    , m_kind(kind)
    , m_id(id)
{
}

Dispatcher::Registration::Registration(Registration &&other) noexcept
    : m_dispatcher(std::move(other.m_dispatcher))
    , m_kind(other.m_kind)
    , m_id(std::exchange(other.m_id, 0))
{
    other.m_dispatcher.clear();
}

Dispatcher::Registration &Dispatcher::Registration::operator=(Registration &&other) noexcept
{
    if (this != &other) {
        release();
        m_dispatcher = std::move(other.m_dispatcher);
        other.m_dispatcher.clear();
        m_kind = other.m_kind;
        m_id = std::exchange(other.m_id, 0);
    }
    return *this;
}

void Dispatcher::Registration::release()
{
    if (m_dispatcher && m_id != 0)
        m_dispatcher->drop(m_kind, m_id);
    m_dispatcher.clear();
    m_id = 0;
}

void Dispatcher::Registration::passOn(const QString &reply) const
{
    if (m_dispatcher && m_id != 0)
        m_dispatcher->handOver(m_kind, m_id, reply);
}

void Dispatcher::onReceived()
{
    m_lastByte.start();
    if (!m_frame.isActive()) {
        m_frame.start();
        m_byShape = m_expected.has_value();
    }
    if (!m_byShape)
        return;
    const QByteArray more = m_port.input();
    if (more.isEmpty())
        return;
    m_pending += more;
    if (m_guard.isActive()) {
        // The reply goes on past its form: it is framed as any other.
        m_guard.stop();
        m_byShape = false;
    } else if (fitsShape(m_pending, *m_expected)) {
        m_guard.start();
    }
}

void Dispatcher::onGuardEnd()
{
    // Bytes that came and have not been told yet break the quiet as well.
    if (const QByteArray more = m_port.input(); !more.isEmpty()) {
        m_pending += more;
        m_byShape = false;
        return;
    }
    m_frame.stop();
    endFrame(true);
}

void Dispatcher::onFrameEnd()
{
    m_guard.stop();
    endFrame(false);
}

void Dispatcher::endFrame(bool early)
{
    // Bytes read by an earlier frame leave nothing here; a frame with nothing to read is no reply.
    // A port closed meanwhile has nothing to read, whatever came before it closed.
    QByteArray bytes = std::exchange(m_pending, {}) + m_port.input();
    m_byShape = false;
    if (!m_port.isOpen())
        bytes.clear();
    if (bytes.isEmpty())
        return;
    m_endedEarly = early;
    // The step's reply has come, whatever it is: the next step says what it waits for.
    m_expected.reset();
    dispatch(bytes);
}

void Dispatcher::dispatch(const QByteArray &bytes)
{
    const QString reply = bytes2BSTR(bytes);
    const ReplyKind kind = classify(reply, m_state.irMode, m_state.edidMode);
    emit framed(bytes, kind);
    if (kind == ReplyKind::Console)
        logConsoleReply(reply);
    else
        handOver(kind, 0, reply);
    m_log.selectAll();
}

void Dispatcher::logConsoleReply(const QString &reply)
{
    if (!isSilentConsoleReply(reply))
        m_log.appendRaw(reply);
}

#include "moc_Dispatcher.cpp"
