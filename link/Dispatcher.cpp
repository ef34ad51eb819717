#include "link/Dispatcher.h"

#include "link/ReceiveLog.h"
#include "link/SerialControl.h"
#include "link/SharedState.h"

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
    connect(&m_port, &SerialControl::received, this, &Dispatcher::onReceived);
    connect(&m_frame, &QTimer::timeout, this, &Dispatcher::onFrameEnd);
}

void Dispatcher::setHandler(ReplyKind kind, Handler handler)
{
    m_handlers[kind] = std::move(handler);
}

Dispatcher::Handler Dispatcher::handler(ReplyKind kind) const
{
    const auto owner = m_handlers.find(kind);
    return owner == m_handlers.end() ? Handler() : owner->second;
}

void Dispatcher::onReceived()
{
    if (!m_frame.isActive())
        m_frame.start();
}

void Dispatcher::onFrameEnd()
{
    // Bytes read by an earlier frame leave nothing here; a frame with nothing to read is no reply.
    const QByteArray bytes = m_port.input();
    if (!bytes.isEmpty())
        dispatch(bytes);
}

void Dispatcher::dispatch(const QByteArray &bytes)
{
    const QString reply = bytes2BSTR(bytes);
    const ReplyKind kind = classify(reply, m_state.irMode, m_state.edidMode);
    emit framed(bytes, kind);
    if (kind == ReplyKind::Console)
        logConsoleReply(reply);
    else if (const auto owner = m_handlers.find(kind); owner != m_handlers.end() && owner->second)
        owner->second(reply);
    m_log.selectAll();
}

void Dispatcher::logConsoleReply(const QString &reply)
{
    if (!isSilentConsoleReply(reply))
        m_log.appendRaw(reply);
}
