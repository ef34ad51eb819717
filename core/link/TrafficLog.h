#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <deque>

class Dispatcher;
class SerialControl;

// What crossed the line, oldest first: every write to the port and every framed reply, each with
// the time it happened. Keeps the last capacity entries; the oldest go first. Only records: it
// changes nothing of what is sent or how replies are handled.
class TrafficLog : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype capacity = 100000;

    enum class Direction { Sent, Received };
    struct Entry {
        qint64 msecsSinceEpoch = 0;
        Direction direction = Direction::Sent;
        QByteArray bytes;
    };

    // Records the port's writes and the dispatcher's framed replies.
    TrafficLog(SerialControl &port, Dispatcher &dispatcher, QObject *parent = nullptr);

    qsizetype size() const { return qsizetype(m_entries.size()); }
    const Entry &at(qsizetype index) const { return m_entries[size_t(index)]; }
    void append(Direction direction, const QByteArray &bytes, qint64 msecsSinceEpoch);
    void clear();

    // One entry as a line: local time HH:MM:SS.mmm, "->" for sent or "<-" for received, the text
    // with control characters made visible, and the bytes in hexadecimal.
    static QString line(const Entry &entry);
    static QString time(qint64 msecsSinceEpoch);

signals:
    // Entries were added at the end; dropped of them had to go from the front first.
    void appended(qsizetype added, qsizetype dropped);
    void cleared();

private:
    std::deque<Entry> m_entries;
};
