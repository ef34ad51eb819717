/*
 * Measures how long the event loop was held up. Heartbeat notes how much later than its 1 ms
 * interval each tick arrives. StallMeter pairs that with the same figure from a separate control
 * process, which it restarts and asks through line commands on its standard input.
 */
#include "bench/Heartbeat.h"

#include <algorithm>

Heartbeat::Heartbeat()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, &Heartbeat::beat);
    restart();
}

void Heartbeat::restart()
{
    m_clock.start();
    m_lastNs = 0;
    m_longestNs = 0;
    m_timer.start();
}

void Heartbeat::beat()
{
    const qint64 now = m_clock.nsecsElapsed();
    // The expected 1 ms is taken off: a tick 4 ms after the last one counts as a 3 ms stall.
    m_longestNs = std::max(m_longestNs, now - m_lastNs - 1'000'000);
    m_lastNs = now;
}

StallMeter::StallMeter(const QString &controlProgram)
{
    m_control.start(controlProgram, {});
    m_control.waitForStarted();
}

StallMeter::~StallMeter()
{
    m_control.closeWriteChannel(); // the control ends with its standard input
    if (!m_control.waitForFinished(3000))
        m_control.kill();
}

void StallMeter::restart()
{
    m_control.write("restart\n");
    m_control.waitForBytesWritten(1000);
    m_panel.restart();
}

Stall StallMeter::read()
{
    Stall stall;
    stall.panelMs = m_panel.longestStallMs();
    m_control.write("report\n");
    m_control.waitForBytesWritten(1000);
    // Waits up to 3 s per read for the answer line; without one, controlMs stays empty.
    while (!m_control.canReadLine() && m_control.waitForReadyRead(3000)) {
    }
    if (m_control.canReadLine()) {
        bool ok = false;
        const double ms = m_control.readLine().trimmed().toDouble(&ok);
        if (ok)
            stall.controlMs = ms;
    }
    return stall;
}

#include "moc_Heartbeat.cpp"
