#include "sim/SimDevice.h"

#include <algorithm>
#include <limits>

namespace {
// How often the line is looked at while bytes are under way: a few bytes' time at 9600 baud.
constexpr int tickMs = 2;
} // namespace

SimDevice::SimDevice(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    m_tick.setTimerType(Qt::PreciseTimer);
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &SimDevice::tick);
}

qint64 SimDevice::nowUs() const
{
    return m_clock.nsecsElapsed() / 1000;
}

qint64 SimDevice::byteUs() const
{
    return m_bytesPerSecond > 0 ? 1'000'000 / m_bytesPerSecond : 0;
}

void SimDevice::fromHost(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    m_heard += bytes;
    m_traffic.hostBytes += bytes.size();
    m_inboundFreeUs = std::max(nowUs(), m_inboundFreeUs) + byteUs() * bytes.size();
    m_inbound.push_back({m_inboundFreeUs, bytes});
    schedule();
}

void SimDevice::send(const QByteArray &bytes, int pauseMs)
{
    queue({SimChunk{pauseMs, bytes}}, nowUs());
}

void SimDevice::send(const QList<SimChunk> &chunks)
{
    queue(chunks, nowUs());
}

void SimDevice::flush()
{
    m_inbound.clear();
    m_outbound.clear();
    m_inboundFreeUs = m_outboundFreeUs = 0;
    m_lastReplyEndUs = -1;
    m_tick.stop();
}

void SimDevice::queue(const QList<SimChunk> &chunks, qint64 atUs)
{
    for (const SimChunk &chunk : chunks) {
        m_outboundFreeUs = std::max(atUs, m_outboundFreeUs) + qint64(chunk.pauseMs) * 1000;
        if (chunk.bytes.isEmpty())
            continue;
        m_outbound.push_back({m_outboundFreeUs, chunk.bytes});
        m_outboundFreeUs += byteUs() * chunk.bytes.size();
        m_lastReplyEndUs = m_outboundFreeUs;
    }
    schedule();
}

void SimDevice::schedule()
{
    if (m_inbound.empty() && m_outbound.empty()) {
        m_tick.stop();
        return;
    }
    // The next thing to happen on the line: a command fully arrived, or the first byte of a
    // reply. Paced, the rest of a reply follows a few bytes at a time; unpaced, a reply goes
    // whole, and a pause (a late or split reply) is waited out by one timer.
    const qint64 now = nowUs();
    qint64 nextUs = m_bytesPerSecond > 0 ? now + tickMs * 1000 : std::numeric_limits<qint64>::max();
    if (!m_inbound.empty())
        nextUs = std::min(nextUs, m_inbound.front().dueUs);
    if (!m_outbound.empty() && m_outbound.front().done == 0)
        nextUs = std::min(nextUs, m_outbound.front().dueUs + byteUs());
    m_tick.start(
        int(std::clamp<qint64>((nextUs - now + 999) / 1000, 0, std::numeric_limits<int>::max())));
}

void SimDevice::tick()
{
    const qint64 now = nowUs();
    while (!m_inbound.empty() && m_inbound.front().dueUs <= now) {
        const Pending arrived = m_inbound.front();
        m_inbound.pop_front();
        // A device still busy after its last reply does not take what comes meanwhile.
        if (timing.busyMs > 0 && m_lastReplyEndUs >= 0 &&
            arrived.dueUs < m_lastReplyEndUs + qint64(timing.busyMs) * 1000) {
            ++m_dropped;
            continue;
        }
        QList<SimChunk> answer = m_switcher.receive(arrived.bytes);
        if (std::any_of(answer.begin(), answer.end(),
                        [](const SimChunk &chunk) { return !chunk.bytes.isEmpty(); }))
            ++m_traffic.answers;
        if (!answer.isEmpty())
            answer.first().pauseMs += timing.processMs;
        queue(answer, arrived.dueUs);
    }
    QByteArray ready;
    while (!m_outbound.empty() && m_outbound.front().dueUs <= now) {
        Pending &next = m_outbound.front();
        const qint64 perByte = byteUs();
        const qsizetype due =
            perByte > 0 ? std::min<qsizetype>(next.bytes.size(), (now - next.dueUs) / perByte)
                        : next.bytes.size();
        ready += next.bytes.mid(next.done, due - next.done);
        next.done = due;
        if (next.done < next.bytes.size())
            break;
        m_outbound.pop_front();
    }
    schedule();
    if (!ready.isEmpty()) {
        m_traffic.deviceBytes += ready.size();
        emit toHost(ready);
    }
}

#include "moc_SimDevice.cpp"
