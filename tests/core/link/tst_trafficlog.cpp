/*
 * Checks TrafficLog, which listens to a serial control and to the Link's dispatcher and keeps a
 * timestamped entry for each write and each framed reply. A real exchange runs through CommControl
 * with the simulator behind PORTMAP, and the entries must come in order with times that never go
 * back. TrafficLog::line turns one entry into a text line, and the log holds at most capacity
 * entries, dropping the oldest first.
 */
#include "core/link/CommControl.h"
#include "core/link/Link.h"
#include "core/link/TrafficLog.h"
#include "sim/SimSerialControl.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// The record of the traffic: what it holds of a real exchange, its lines, and its limit.
class tst_trafficlog : public QObject {
    Q_OBJECT
private slots:
    void recordsWritesAndFramedRepliesInOrder();
    void linesShowTimeDirectionTextAndHex_data();
    void linesShowTimeDirectionTextAndHex();
    void keepsTheNewestEntriesOnly();
};

void tst_trafficlog::recordsWritesAndFramedRepliesInOrder()
{
    QTemporaryDir dir;
    QFile map(dir.filePath(QStringLiteral("PORTMAP")));
    QVERIFY(map.open(QIODevice::WriteOnly));
    map.write("COM1=sim\n");
    map.close();
    CommControl comm(QDir(dir.path()), [](QObject *parent) {
        auto *sim = new SimSerialControl(parent);
        sim->device().setBytesPerSecond(0);
        return sim;
    });
    RecordingPrompts prompts;
    Link link(comm, prompts, {5, 500});
    TrafficLog traffic(comm, link.dispatcher);
    QVERIFY(comm.open(1));

    // Taken before the first send, so no entry may have an earlier time.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(link.send(QStringLiteral("bc ")));
    // Each command yields two entries, the write and its reply; waiting for both before the next
    // send keeps the order fixed.
    QVERIFY(waitFor([&] { return traffic.size() >= 2; }));
    QVERIFY(link.send(QStringLiteral("gme")));
    QVERIFY(waitFor([&] { return traffic.size() >= 4; }));

    using D = TrafficLog::Direction;
    QList<std::pair<D, QByteArray>> seen;
    qint64 last = before;
    for (qsizetype i = 0; i < traffic.size(); ++i) {
        const TrafficLog::Entry &entry = traffic.at(i);
        seen.append({entry.direction, entry.bytes});
        // Times may be equal but never go back.
        QVERIFY(entry.msecsSinceEpoch >= last);
        last = entry.msecsSinceEpoch;
    }
    // Sent entries carry the CR LF that send appends, and each reply is a single entry, its
    // leading CR LF included.
    QCOMPARE(seen, (QList<std::pair<D, QByteArray>>{{D::Sent, "bc \r\n"},
                                                    {D::Received, "\r\ns12s34s56s78\r\n"},
                                                    {D::Sent, "gme\r\n"},
                                                    {D::Received, "mde1\r\n"}}));
}

void tst_trafficlog::linesShowTimeDirectionTextAndHex_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");

    QTest::newRow("command") << int(TrafficLog::Direction::Sent) << QByteArray("bc \r\n")
                             << "12:34:56.007 -> bc \\r\\n  [62 63 20 0D 0A]";
    QTest::newRow("reply") << int(TrafficLog::Direction::Received) << QByteArray("ok")
                           << "12:34:56.007 <- ok  [6F 6B]";
    // Bytes outside printable ASCII show as \x with two upper-case hex digits, a tab as \t, and a
    // backslash doubled so it cannot be read as the start of an escape.
    QTest::newRow("high and control bytes")
        << int(TrafficLog::Direction::Received) << QByteArray("a\xB0\x01\t\\", 5)
        << "12:34:56.007 <- a\\xB0\\x01\\t\\\\  [61 B0 01 09 5C]";
}

void tst_trafficlog::linesShowTimeDirectionTextAndHex()
{
    QFETCH(int, direction);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    // Only the time of day appears in the line; 7 ms prints as 007.
    const qint64 at = QDateTime(QDate(2026, 12, 13), QTime(12, 34, 56, 7)).toMSecsSinceEpoch();
    QCOMPARE(TrafficLog::line({at, TrafficLog::Direction(direction), bytes}), line);
}

void tst_trafficlog::keepsTheNewestEntriesOnly()
{
    SimSerialControl port;
    RecordingPrompts prompts;
    Link link(port, prompts);
    TrafficLog traffic(port, link.dispatcher);
    QSignalSpy appended(&traffic, &TrafficLog::appended);
    // i serves as both the bytes and the timestamp, so every entry can be told apart.
    for (qsizetype i = 0; i < TrafficLog::capacity + 50; ++i)
        traffic.append(TrafficLog::Direction::Sent, QByteArray::number(i), i);
    QCOMPARE(traffic.size(), TrafficLog::capacity);
    // The 50 oldest entries are gone, so the first one left holds 50.
    QCOMPARE(traffic.at(0).bytes, QByteArray("50"));
    // The newest entry stays last, with timestamp capacity + 49.
    QCOMPARE(traffic.at(traffic.size() - 1).msecsSinceEpoch, TrafficLog::capacity + 49);
    QCOMPARE(appended.last(), (QList<QVariant>{1, 1}));

    traffic.clear();
    QCOMPARE(traffic.size(), 0);
}

QTEST_GUILESS_MAIN(tst_trafficlog)
#include "tst_trafficlog.moc"
