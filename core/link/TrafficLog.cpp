/*
 * Records what crossed the line. The constructor turns the port's wrote signal into sent entries
 * and the dispatcher's framed signal into received entries, each stamped with the current time.
 * append keeps at most capacity entries, and line formats one entry for listings and files.
 */
#include "core/link/TrafficLog.h"

#include "core/link/Dispatcher.h"
#include "core/link/Protocol.h"
#include "core/link/SerialControl.h"

TrafficLog::TrafficLog(SerialControl &port, Dispatcher &dispatcher, QObject *parent)
    : QObject(parent)
{
    connect(&port, &SerialControl::wrote, this, [this](const QByteArray &bytes) {
        append(Direction::Sent, bytes, QDateTime::currentMSecsSinceEpoch());
    });
    connect(&dispatcher, &Dispatcher::framed, this, [this](const QByteArray &bytes) {
        append(Direction::Received, bytes, QDateTime::currentMSecsSinceEpoch());
    });
}

void TrafficLog::append(Direction direction, const QByteArray &bytes, qint64 msecsSinceEpoch)
{
    qsizetype dropped = 0;
    // At capacity the oldest entry goes first, so size never exceeds capacity and appended reports
    // one dropped.
    if (size() >= capacity) {
        m_entries.pop_front();
        dropped = 1;
    }
    m_entries.push_back({msecsSinceEpoch, direction, bytes});
    emit appended(1, dropped);
}

void TrafficLog::clear()
{
    m_entries.clear();
    emit cleared();
}

QString TrafficLog::time(qint64 msecsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch).toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString TrafficLog::line(const Entry &entry)
{
    // Two blanks precede the bracketed hex. A sent CR LF at 09:05:01.250 local time gives
    // "09:05:01.250 -> \r\n  [0D 0A]".
    return QStringLiteral("%1 %2 %3  [%4]")
        .arg(time(entry.msecsSinceEpoch),
             entry.direction == Direction::Sent ? QStringLiteral("->") : QStringLiteral("<-"),
             visible(entry.bytes), hexBytes(entry.bytes));
}

#include "moc_TrafficLog.cpp"
