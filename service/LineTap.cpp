/*
 * Wraps another SerialControl and forwards opening, closing, writing and draining to it, but pulls
 * each batch of incoming bytes into m_pending as soon as the inner line signals it, emits that
 * batch through tapped, and hands the whole buffer over on input().
 */
#include "service/LineTap.h"

LineTap::LineTap(SerialControl &line, QObject *parent)
    : SerialControl(parent)
    , m_line(line)
{
    connect(&m_line, &SerialControl::received, this, [this] {
        take();
        emit received();
    });
    connect(&m_line, &SerialControl::lost, this, [this](const QString &reason) {
        // A lost line also drops bytes pulled but not yet read, so a reopened line starts with an
        // empty buffer.
        m_pending.clear();
        emit lost(reason);
    });
    connect(&m_line, &SerialControl::wrote, this, &SerialControl::wrote);
}

bool LineTap::open(int portNo, QString *reason)
{
    m_pending.clear();
    return m_line.open(portNo, reason);
}

void LineTap::close()
{
    m_line.close();
    m_pending.clear();
}

bool LineTap::isOpen() const
{
    return m_line.isOpen();
}

bool LineTap::output(const QByteArray &bytes)
{
    return m_line.output(bytes);
}

QByteArray LineTap::input()
{
    // Anything still waiting on the inner line is pulled first, so the buffer is returned whole
    // and left empty.
    take();
    return std::exchange(m_pending, {});
}

void LineTap::drain(int timeoutMs)
{
    m_line.drain(timeoutMs);
}

void LineTap::take()
{
    const QByteArray more = m_line.input();
    if (more.isEmpty())
        return;
    m_pending += more;
    emit tapped(more);
}
