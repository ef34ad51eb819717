#pragma once

#include "sim/SimSwitcher.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>

// The simulated switcher on a line: what the host writes reaches the device only after it would
// have crossed a 9600-baud line, and the device's replies come back byte by byte at the same pace.
class SimDevice : public QObject {
    Q_OBJECT
public:
    // 9600 baud, ten bits a byte (start, eight data, stop).
    static constexpr int lineBytesPerSecond = 960;

    explicit SimDevice(QObject *parent = nullptr);

    SimSwitcher &switcher() { return m_switcher; }
    // 0: no pacing, bytes are delivered on the next turn of the event loop.
    void setBytesPerSecond(int rate) { m_bytesPerSecond = rate; }

    // How the device keeps time, beside the line.
    struct Timing {
        int processMs = 0; // from a command's last byte to its answer's first
        int busyMs = 0;    // a command that arrives within this long of the last reply is lost
    };
    Timing timing;
    // Commands lost to busyMs so far.
    qint64 dropped() const { return m_dropped; }

    // Bytes the host wrote.
    void fromHost(const QByteArray &bytes);
    // Bytes the device sends of its own accord (after a pause on the line).
    void send(const QByteArray &bytes, int pauseMs = 0);
    void send(const QList<SimChunk> &chunks);
    // Everything the host has written so far.
    QByteArray heard() const { return m_heard; }
    // What has crossed the line so far: bytes each way, and how many answers the device gave.
    struct Traffic {
        qint64 hostBytes = 0;
        qint64 deviceBytes = 0;
        qint64 answers = 0;
    };
    Traffic traffic() const { return m_traffic; }
    // Nothing is on its way in either direction.
    bool isIdle() const { return m_inbound.empty() && m_outbound.empty(); }
    // Forgets what is still on its way in either direction.
    void flush();

signals:
    void toHost(const QByteArray &bytes);

private:
    struct Pending {
        qint64 dueUs; // inbound: when the bytes have fully arrived; outbound: start of sending
        QByteArray bytes;
        qsizetype done = 0; // outbound bytes already delivered
    };

    qint64 nowUs() const;
    qint64 byteUs() const;
    void queue(const QList<SimChunk> &chunks, qint64 atUs);
    void tick();
    void schedule();

    SimSwitcher m_switcher;
    int m_bytesPerSecond = lineBytesPerSecond;
    QElapsedTimer m_clock;
    QTimer m_tick;
    std::deque<Pending> m_inbound;
    std::deque<Pending> m_outbound;
    qint64 m_inboundFreeUs = 0;   // when the host's line is next free
    qint64 m_outboundFreeUs = 0;  // when the device's line is next free
    qint64 m_lastReplyEndUs = -1; // when the device's last reply has gone out
    qint64 m_dropped = 0;
    QByteArray m_heard;
    Traffic m_traffic;
};
