/*
 * Tests the simulated switcher at three layers. SimSwitcher takes bytes and hands back reply
 * chunks at once, each with a pause; SimDevice sends those chunks over time as toHost signals at a
 * line rate; SimSerialControl wraps a device as a port that a Dispatcher reads into a ReceiveLog
 * and a SharedState. Fault knobs on the switcher bend replies: silence, high bytes, doubled or
 * split replies. SimCommands drives a device through text commands.
 */
#include "core/link/Dispatcher.h"
#include "core/link/ReceiveLog.h"
#include "core/link/SharedState.h"
#include "sim/SimCommands.h"
#include "sim/SimDevice.h"
#include "sim/SimSerialControl.h"
#include "sim/SimSwitcher.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

// Each slot builds its own devices, so no state carries from one test to the next.
class tst_simulator : public QObject {
    Q_OBJECT
private slots:
    void answersCommands_data();
    void answersCommands();
    void bendsRepliesByItsFaultKnobs();
    void pacesRepliesLikeA9600BaudLine();
    void splitReplyReachesThePanelAsTwoReplies();
    void portThatIsUnpluggedReportsItsLoss();
    void takesControlCommands();
};

void tst_simulator::answersCommands_data()
{
    // Each entry of writes goes to its own receive() call; replies holds every reply byte joined,
    // and routes the input of outputs 1 to 8 afterwards.
    QTest::addColumn<QList<QByteArray>>("writes");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<QString>("routes");

    const QString start = QStringLiteral("1 2 3 4 5 6 7 8");
    QTest::newRow("status") << QList<QByteArray>{"bc \r\n"} << QByteArray("\r\ns12s34s56s78\r\n")
                            << start;
    // In "cir 12" the first digit picks the output from 0 and the second the input from 0, so
    // output 2 takes input 3 and the reply is "s23"; positions 8 and 9 step left and right.
    QTest::newRow("switch output 2 to input 3")
        << QList<QByteArray>{"cir 12\r\n"} << QByteArray("s23\r\n") << "1 3 3 4 5 6 7 8";
    QTest::newRow("left arrow wraps below 1")
        << QList<QByteArray>{"cir 08\r\n"} << QByteArray("s18\r\n") << "8 2 3 4 5 6 7 8";
    QTest::newRow("right arrow wraps above 8")
        << QList<QByteArray>{"cir 79\r\n"} << QByteArray("s81\r\n") << "1 2 3 4 5 6 7 1";
    QTest::newRow("right arrow steps up")
        << QList<QByteArray>{"cir 29\r\n"} << QByteArray("s34\r\n") << "1 2 4 4 5 6 7 8";
    // A command split across four writes is held until its "\r\n" arrives.
    QTest::newRow("line in pieces") << QList<QByteArray>{"ci", "r 0", "7\r", "\n"}
                                    << QByteArray("s18\r\n") << "8 2 3 4 5 6 7 8";
    QTest::newRow("two commands in one write")
        << QList<QByteArray>{"cir 00\r\nbc \r\n"} << QByteArray("s11\r\n\r\ns12s34s56s78\r\n")
        << start;
    // Refused commands produce no reply and leave every route as it was.
    QTest::newRow("no output 9") << QList<QByteArray>{"cir 80\r\n"} << QByteArray() << start;
    QTest::newRow("no position A") << QList<QByteArray>{"cir 0A\r\n"} << QByteArray() << start;
    QTest::newRow("unknown command") << QList<QByteArray>{"xyz\r\n"} << QByteArray() << start;
    // 5000 bytes with no line end are given up on, so the "bc" after them is still answered.
    QTest::newRow("endless line") << QList<QByteArray>{QByteArray(5000, 'c'), "\r\nbc \r\n"}
                                  << QByteArray("\r\ns12s34s56s78\r\n") << start;
}

void tst_simulator::answersCommands()
{
    QFETCH(QList<QByteArray>, writes);
    QFETCH(QByteArray, replies);
    QFETCH(QString, routes);

    SimSwitcher device;
    QByteArray sent;
    // Chunk bytes are joined and their pauses ignored, since this layer keeps no time.
    for (const QByteArray &write : writes)
        for (const SimChunk &chunk : device.receive(write))
            sent += chunk.bytes;
    QCOMPARE(sent, replies);
    QStringList inputs;
    for (const int input : device.routes)
        inputs << QString::number(input);
    QCOMPARE(inputs.join(u' '), routes);
}

void tst_simulator::bendsRepliesByItsFaultKnobs()
{
    SimSwitcher device;
    device.faults.silent = true;
    // With silent set, no chunk is returned, yet the route still changes.
    QCOMPARE(device.receive("cir 00\r\n"), QList<SimChunk>());
    QCOMPARE(device.routes[0], 1); // silent, but it still switches

    // Faults are reset between knobs so each check sees exactly one.
    device.faults = {};
    device.faults.highBytes = true;
    // value(0) gives an empty chunk when nothing came back, so the check fails instead of indexing
    // past the list.
    const QByteArray high = device.receive("bc \r\n").value(0).bytes;
    QVERIFY(high.contains('\xb0'));

    device.faults = {};
    device.faults.doubleReply = true;
    // The doubled reply comes as one chunk with no pause.
    const QList<SimChunk> doubled{SimChunk{0, "s22\r\ns22\r\n"}};
    QCOMPARE(device.receive("cir 11\r\n"), doubled);

    device.faults = {};
    device.faults.splitReply = true;
    const QList<SimChunk> split = device.receive("cir 22\r\n");
    QCOMPARE(split.size(), 2);
    QCOMPARE(split[0].bytes + split[1].bytes, QByteArray("s33\r\n"));
    // The second half waits longer than the Dispatcher's frame time, so the reader takes the
    // halves as two replies.
    QVERIFY(split[1].pauseMs > Dispatcher::defaultFrameMs);
}

void tst_simulator::pacesRepliesLikeA9600BaudLine()
{
    SimDevice device;
    QByteArray arrived;
    connect(&device, &SimDevice::toHost, this, [&](const QByteArray &bytes) { arrived += bytes; });
    QElapsedTimer clock;
    clock.start();
    device.fromHost("bc \r\n");
    const QByteArray frame = device.switcher().statusFrame();
    QTRY_COMPARE(arrived, frame);
    // Five bytes in and sixteen out cannot cross a 960-bytes-a-second line any faster.
    QVERIFY(clock.elapsed() >= (5 + frame.size()) * 1000 / SimDevice::lineBytesPerSecond);
    // heard() returns what the host wrote, unchanged.
    QCOMPARE(device.heard(), QByteArray("bc \r\n"));
}

void tst_simulator::splitReplyReachesThePanelAsTwoReplies()
{
    SimSerialControl port;
    port.open(1);
    port.device().switcher().faults.splitReply = true;
    ReceiveLog log;
    SharedState state;
    Dispatcher dispatcher(port, log, state);
    QStringList replies;
    const auto routes =
        dispatcher.take(ReplyKind::Route, [&](const QString &reply) { replies << reply; });
    // The spy's count of selectAllRequested is how the test knows both halves were handled.
    QSignalSpy dispatched(&log, &ReceiveLog::selectAllRequested);

    QVERIFY(port.output("bc \r\n"));
    QTRY_COMPARE(dispatched.size(), 2);
    // The first half is too short for a status frame; the second starts like a route reply.
    QCOMPARE(log.text(), QStringLiteral("\r\ns12s34"));
    QCOMPARE(replies, QStringList{QStringLiteral("s56s78\r\n")});
}

void tst_simulator::portThatIsUnpluggedReportsItsLoss()
{
    SimSerialControl port;
    QSignalSpy lost(&port, &SerialControl::lost);
    port.unplug();
    QCOMPARE(lost.size(), 0); // nothing to lose while closed
    port.open(1);
    port.unplug();
    QCOMPARE(lost.size(), 1);
    QVERIFY(!port.isOpen());
    QVERIFY(!port.output("bc \r\n"));
}

void tst_simulator::takesControlCommands()
{
    SimDevice device;
    device.setBytesPerSecond(0);
    QByteArray arrived;
    connect(&device, &SimDevice::toHost, this, [&](const QByteArray &bytes) { arrived += bytes; });

    QCOMPARE(SimCommands::run(device, "split on"), QStringLiteral("split on"));
    QVERIFY(device.switcher().faults.splitReply);
    QCOMPARE(SimCommands::run(device, "split maybe"), QStringLiteral("split: say on or off"));
    QCOMPARE(SimCommands::run(device, "send s12\\r\\n\\xb0\\\\"), QStringLiteral("send 7"));
    QTRY_COMPARE(arrived, QByteArray("s12\r\n\xb0\\"));
    // An unknown escape and a \x with only one hex digit are both refused.
    QCOMPARE(SimCommands::run(device, "send \\q"), QStringLiteral("send: bad escape"));
    QCOMPARE(SimCommands::run(device, "send \\x4"), QStringLiteral("send: bad escape"));
    device.fromHost("cir 12\r\n");
    // heard prints the host's bytes in hex: "cir 12\r\n" is 63 69 72 20 31 32 0D 0A.
    QCOMPARE(SimCommands::run(device, "heard"), QStringLiteral("heard 63 69 72 20 31 32 0D 0A"));
    // Retried because the device may take time to act on the command.
    QTRY_COMPARE(SimCommands::run(device, "routes"), QStringLiteral("routes 1 3 3 4 5 6 7 8"));
    // One answer, and every byte that crossed the line either way.
    QTRY_COMPARE(SimCommands::run(device, "traffic"),
                 QStringLiteral("traffic 8 %1 1").arg(arrived.size()));
    // More than the seven bytes sent earlier, because the reply to "cir 12" arrived as well.
    QVERIFY(arrived.size() > 7);
    QVERIFY(SimCommands::run(device, "frobnicate").startsWith(QStringLiteral("unknown command")));
}

QTEST_GUILESS_MAIN(tst_simulator)
#include "tst_simulator.moc"
