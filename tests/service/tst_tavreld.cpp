/*
 * Runs the tavreld program against the tavrel-sim simulator and checks, over real sockets, what
 * Videohub clients, the switcher and tavrelctl each see. Most tests build a Daemon, start it,
 * connect VideohubClient objects and read each one's prelude before asking for later blocks with
 * next(). Assertions then compare three things: the text blocks each client receives, the commands
 * the switcher heard (heard()), and the simulator's own answers (sim.ask). tavrelctl runs through
 * CtlProcess for EDID transfers on the passthrough port, and tavreld itself runs in --check mode
 * for the configuration cases. Every client has its own queue of blocks, so the test can read a
 * reply and a broadcast in the order that client sees them.
 */
#include "tests/service/ServiceDaemon.h"
#include "tests/service/VideohubClient.h"
#include "tests/support/CtlProcess.h"
#include "tests/support/SimProcess.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

// tavreld as control software meets it: the program itself, on tavrel-sim's pseudo-terminal,
// driven by Videohub clients over real sockets and by tavrelctl through its passthrough port.
class tst_tavreld : public QObject {
    Q_OBJECT
private slots:
    void preludeIsWholeAndARouteReachesTheSwitcherAndEveryClient();
    void routeChangedAtTheFrontPanelReachesEveryClient();
    // QtTest runs this function first to fill a table, then runs the function of the same name
    // without the suffix once for each row, with QFETCH reading that row's columns.
    void refusedBlocksAreAnsweredNakAndTheClientStays_data();
    void refusedBlocksAreAnsweredNakAndTheClientStays();
    void locksBelongToTheClientsAddress();
    void labelsAreKeptAcrossARestart();
    void oneBadClientIsLetGoAndNobodyElseNotices();
    void lostSerialLinkIsToldAndComesBack();
    void passthroughClientWritesAnEdidWhileOthersAreRefused();
    void sigtermDuringAPassthroughTransferLeavesEdidMode();
    void wrongConfigurationIsRefusedWithItsLine_data();
    void wrongConfigurationIsRefusedWithItsLine();
};

// Compares the whole prelude text, masked only at the Unique ID, then follows one routing request
// from a client to the switcher and to both clients.
void tst_tavreld::preludeIsWholeAndARouteReachesTheSwitcherAndEveryClient()
{
    Daemon daemon;
    // Set before start so that the prelude shows it: "front 2 6" counts from one, so it appears
    // zero-based as "1 5" in the routing block.
    daemon.sim.ask(QStringLiteral("front 2 6"));
    QVERIFY(daemon.start());
    VideohubClient first;
    VideohubClient second;
    QVERIFY(first.connectTo(daemon.videohub));
    QVERIFY(second.connectTo(daemon.videohub));
    QString shown = QString::fromLatin1(first.prelude());
    // The Unique ID is twelve uppercase hex digits that are not fixed, so it is checked by pattern
    // and replaced with "*" before the exact comparison.
    static const QRegularExpression uniqueId(QStringLiteral("Unique ID: [0-9A-F]{12}\n"));
    QVERIFY2(uniqueId.match(shown).hasMatch(), qPrintable(shown));
    shown.replace(uniqueId, QStringLiteral("Unique ID: *\n"));
    const QString expected = QStringLiteral("PROTOCOL PREAMBLE:\nVersion: 2.8\n\n"
                                            "VIDEOHUB DEVICE:\nDevice present: true\n"
                                            "Model name: Tavrel 8x8 HDMI Matrix\n"
                                            "Friendly name: Hall A\nUnique ID: *\n"
                                            "Video inputs: 8\nVideo processing units: 0\n"
                                            "Video outputs: 8\nVideo monitoring outputs: 0\n"
                                            "Serial ports: 0\n\n"
                                            "INPUT LABELS:\n0 Input 1\n1 Input 2\n2 Input 3\n"
                                            "3 Input 4\n4 Input 5\n5 Input 6\n6 Input 7\n"
                                            "7 Input 8\n\n"
                                            "OUTPUT LABELS:\n0 Output 1\n1 Output 2\n2 Output 3\n"
                                            "3 Output 4\n4 Output 5\n5 Output 6\n6 Output 7\n"
                                            "7 Output 8\n\n"
                                            "VIDEO OUTPUT LOCKS:\n0 U\n1 U\n2 U\n3 U\n4 U\n5 U\n"
                                            "6 U\n7 U\n\n"
                                            "VIDEO OUTPUT ROUTING:\n0 0\n1 5\n2 2\n3 3\n4 4\n5 5\n"
                                            "6 6\n7 7\n\n"
                                            "CONFIGURATION:\nTake Mode: false\n\n"
                                            "END PRELUDE:\n\n");
    QCOMPARE(shown, expected);
    // Drains the second client's prelude so that its next() returns the routing broadcast rather
    // than the prelude.
    second.prelude();

    // Output 3 to input 5: answered first, then told to both once the switcher has it.
    first.send(routeBlock(2, 4));
    // The sender gets its ACK first, and only then the broadcast block it shares with every other
    // client.
    QCOMPARE(first.next()->text(), QByteArray("ACK\n\n"));
    QCOMPARE(first.next()->text(), routeBlock(2, 4));
    QCOMPARE(second.next()->text(), routeBlock(2, 4));
    QVERIFY(daemon.heard().contains(QStringLiteral("cir 24")));
    // The simulator counts from one, so output 3 now shows input 5, and output 2 still holds the 6
    // set before start: "1 6 5 4 5 6 7 8".
    QCOMPARE(daemon.sim.ask(QStringLiteral("routes")), QStringLiteral("routes 1 6 5 4 5 6 7 8"));

    // A header alone asks for its block; a ping is acknowledged.
    second.send("VIDEO OUTPUT ROUTING:\n\nPING:\n\n");
    QCOMPARE(second.next()->text(), QByteArray("ACK\n\n"));
    QCOMPARE(second.next()->text(),
             QByteArray("VIDEO OUTPUT ROUTING:\n0 0\n1 5\n2 4\n3 3\n4 4\n5 5\n6 6\n7 7\n\n"));
    QCOMPARE(second.next()->text(), QByteArray("ACK\n\n"));
    // A clean stop is expected to give status 0.
    QCOMPARE(daemon.stop(), 0);
}

// Nobody asks for this change; it has to reach the clients through the daemon's own status
// polling.
void tst_tavreld::routeChangedAtTheFrontPanelReachesEveryClient()
{
    Daemon daemon;
    QVERIFY(daemon.start());
    VideohubClient clients[2];
    for (VideohubClient &client : clients) {
        QVERIFY(client.connectTo(daemon.videohub));
        client.prelude();
    }
    // One-based "front 8 1" is zero-based output 7 to input 0, hence routeBlock(7, 0). The 3000 ms
    // wait leaves room for the one-second poll.
    daemon.sim.ask(QStringLiteral("front 8 1"));
    // The status is asked for every second.
    for (VideohubClient &client : clients)
        QCOMPARE(client.next(3000)->text(), routeBlock(7, 0));
}

// Each row is one block that the daemon must refuse without dropping the client.
void tst_tavreld::refusedBlocksAreAnsweredNakAndTheClientStays_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::newRow("output out of range") << QByteArray("VIDEO OUTPUT ROUTING:\n8 1\n\n");
    QTest::newRow("input out of range") << QByteArray("VIDEO OUTPUT ROUTING:\n1 8\n\n");
    QTest::newRow("not a number") << QByteArray("VIDEO OUTPUT ROUTING:\none 2\n\n");
    QTest::newRow("one bad line of two") << QByteArray("VIDEO OUTPUT ROUTING:\n1 2\n1 -1\n\n");
    // Label text of 41 bytes.
    QTest::newRow("label too long") << "INPUT LABELS:\n0 " + QByteArray(41, 'x') + "\n\n";
    // A lone 0xE9 byte with no continuation bytes is not valid UTF-8.
    QTest::newRow("label not UTF-8") << QByteArray("OUTPUT LABELS:\n0 Caf\xE9\n\n");
    QTest::newRow("unknown lock state") << QByteArray("VIDEO OUTPUT LOCKS:\n0 X\n\n");
    // The prelude advertises "Take Mode: false", and a request to turn it on is refused.
    QTest::newRow("take mode") << QByteArray("CONFIGURATION:\nTake Mode: true\n\n");
    QTest::newRow("unknown header") << QByteArray("VIDEO INPUT STATUS:\n\n");
    QTest::newRow("not a header") << QByteArray("hello\n\n");
}

// One daemon serves every row. The function-local statics keep it alive between rows, and the row
// tagged "not a header" releases it. That tag must stay on the last row, or the rows after it
// start a fresh daemon.
void tst_tavreld::refusedBlocksAreAnsweredNakAndTheClientStays()
{
    QFETCH(QByteArray, block);
    static Daemon *shared = nullptr;
    static std::unique_ptr<Daemon> keep;
    if (!shared) {
        keep = std::make_unique<Daemon>();
        // If the start fails, QVERIFY returns before shared is set, so the next row tries to start
        // the daemon again.
        QVERIFY(keep->start());
        shared = keep.get();
    }
    VideohubClient client;
    QVERIFY(client.connectTo(shared->videohub));
    client.prelude();
    // Lines may end in CR LF or CR too.
    QByteArray crlf = block;
    // Sends the same block twice in one write, first with LF and then with CR LF, so "hello\n\n"
    // is followed by "hello\r\n\r\n". Each copy must draw its own NAK.
    crlf.replace('\n', "\r\n");
    client.send(block + crlf);
    QCOMPARE(client.next()->text(), QByteArray("NAK\n\n"));
    QCOMPARE(client.next()->text(), QByteArray("NAK\n\n"));
    // A ping answered after the two refusals shows that the connection still parses blocks.
    client.send("PING:\n\n");
    QCOMPARE(client.next()->text(), QByteArray("ACK\n\n"));
    QVERIFY(client.isConnected());
    // Stops the shared daemon after the last row so it does not keep running into the tests that
    // follow.
    if (QByteArray(QTest::currentDataTag()) == "not a header")
        keep.reset();
}

void tst_tavreld::locksBelongToTheClientsAddress()
{
    Daemon daemon;
    QVERIFY(daemon.start());
    VideohubClient mine;
    VideohubClient theirs;
    QVERIFY(mine.connectTo(daemon.videohub));
    // Connects from a second loopback address, 127.0.0.2. If binding to it fails, the socket's
    // error is printed.
    QVERIFY2(theirs.connectTo(daemon.videohub, QHostAddress(QStringLiteral("127.0.0.2"))),
             qPrintable(theirs.socket().errorString()));
    mine.prelude();
    theirs.prelude();

    // The locker sees its output as O (owned), and the other address sees the same lock as L.
    mine.send("VIDEO OUTPUT LOCKS:\n0 O\n\n");
    QCOMPARE(mine.next()->text(), QByteArray("ACK\n\n"));
    QCOMPARE(mine.next()->text(), QByteArray("VIDEO OUTPUT LOCKS:\n0 O\n\n"));
    QCOMPARE(theirs.next()->text(), QByteArray("VIDEO OUTPUT LOCKS:\n0 L\n\n"));
    // A second connection from the same address owns the lock too.
    VideohubClient mineAgain;
    QVERIFY(mineAgain.connectTo(daemon.videohub));
    QVERIFY(mineAgain.prelude().contains("VIDEO OUTPUT LOCKS:\n0 O\n"));

    // The other address may neither route the output nor unlock it, only force it open.
    theirs.send(routeBlock(0, 3) + "VIDEO OUTPUT LOCKS:\n0 U\n\n");
    QCOMPARE(theirs.next()->text(), QByteArray("NAK\n\n"));
    QCOMPARE(theirs.next()->text(), QByteArray("NAK\n\n"));
    mine.send(routeBlock(0, 3));
    QCOMPARE(mine.next()->text(), QByteArray("ACK\n\n"));
    // The owner's route is broadcast to the other address as well. Each client's queue is read on
    // its own, so the order between the two clients does not matter.
    QCOMPARE(theirs.next()->text(), routeBlock(0, 3));
    QCOMPARE(mine.next()->text(), routeBlock(0, 3));
    // F forces the lock open from the other address, and every client then sees the output as U.
    theirs.send("VIDEO OUTPUT LOCKS:\n0 F\n\n");
    QCOMPARE(theirs.next()->text(), QByteArray("ACK\n\n"));
    QCOMPARE(theirs.next()->text(), QByteArray("VIDEO OUTPUT LOCKS:\n0 U\n\n"));
    QCOMPARE(mine.next()->text(), QByteArray("VIDEO OUTPUT LOCKS:\n0 U\n\n"));
}

void tst_tavreld::labelsAreKeptAcrossARestart()
{
    Daemon daemon;
    QVERIFY(daemon.start());
    {
        VideohubClient client;
        QVERIFY(client.connectTo(daemon.videohub));
        client.prelude();
        // Sends two blocks in one write: a multi-byte UTF-8 input label, and an output label with
        // leading spaces, which comes back trimmed as "1 Projector". Each block gets its ACK
        // followed by its echo.
        client.send("INPUT LABELS:\n3 Apple TV \xE2\x9C\x93\n\nOUTPUT LABELS:\n  1 Projector\n\n");
        QCOMPARE(client.next()->text(), QByteArray("ACK\n\n"));
        QCOMPARE(client.next()->text(), QByteArray("INPUT LABELS:\n3 Apple TV \xE2\x9C\x93\n\n"));
        QCOMPARE(client.next()->text(), QByteArray("ACK\n\n"));
        QCOMPARE(client.next()->text(), QByteArray("OUTPUT LABELS:\n1 Projector\n\n"));
    }
    QCOMPARE(daemon.stop(), 0);
    // Restarts the same Daemon object; the labels have to appear in the new prelude.
    QVERIFY(daemon.start());
    VideohubClient client;
    QVERIFY(client.connectTo(daemon.videohub));
    const QByteArray prelude = client.prelude();
    QVERIFY2(prelude.contains("\n3 Apple TV \xE2\x9C\x93\n") && prelude.contains("\n1 Projector\n"),
             prelude.constData());
}

// Caps the clients at three through configuration text passed to start, then shows that one client
// sending an overlong line does not disturb the others.
void tst_tavreld::oneBadClientIsLetGoAndNobodyElseNotices()
{
    Daemon daemon;
    QVERIFY(daemon.start("max-clients=3\n"));
    VideohubClient good;
    VideohubClient bad;
    QVERIFY(good.connectTo(daemon.videohub));
    QVERIFY(bad.connectTo(daemon.videohub));
    good.prelude();
    bad.prelude();
    // The readiness probe has gone; a third client fits, a fourth is refused with a reason.
    VideohubClient third;
    QVERIFY(third.connectTo(daemon.videohub));
    third.prelude();
    VideohubClient fourth;
    QVERIFY(fourth.connectTo(daemon.videohub));
    // The refused client gets a reason as text and is then disconnected.
    QVERIFY(fourth.waitForDisconnect());
    QVERIFY2(fourth.received().startsWith("This switcher serves at most 3 clients"),
             fourth.received().constData());

    // 4 KiB without a line end.
    bad.send(QByteArray(4097, 'A'));
    QVERIFY(bad.waitForDisconnect());
    good.send(routeBlock(5, 1));
    QCOMPARE(good.next()->text(), QByteArray("ACK\n\n"));
    QCOMPARE(good.next()->text(), routeBlock(5, 1));
    QVERIFY(good.isConnected());
}

// When the simulator goes away, clients are told the device is absent and requests are refused.
// Once the link returns, the state blocks are sent again in a fixed order.
void tst_tavreld::lostSerialLinkIsToldAndComesBack()
{
    Daemon daemon;
    QVERIFY(daemon.start());
    VideohubClient client;
    QVERIFY(client.connectTo(daemon.videohub));
    client.prelude();
    daemon.sim.quit();
    // Allows up to 5000 ms for the daemon to notice the loss.
    const auto gone = client.next(5000);
    QVERIFY(gone && gone->header == "VIDEOHUB DEVICE:");
    QVERIFY(gone->lines.contains("Device present: false"));
    client.send(routeBlock(1, 1));
    QCOMPARE(client.next()->text(), QByteArray("NAK\n\n"));

    // The adapter is back at the same path: every block but the preamble comes again.
    QVERIFY(daemon.startSim());
    const auto back = client.next(10000);
    QVERIFY(back && back->lines.contains("Device present: true"));
    QStringList headers;
    // Reads exactly the five blocks that follow the device block, in the order they arrive.
    for (int i = 0; i < 5; ++i)
        headers << QString::fromLatin1(client.next()->header);
    QCOMPARE(headers, (QStringList{"INPUT LABELS:", "OUTPUT LABELS:", "VIDEO OUTPUT LOCKS:",
                                   "VIDEO OUTPUT ROUTING:", "CONFIGURATION:"}));
    client.send(routeBlock(1, 1));
    QCOMPARE(client.next()->text(), QByteArray("ACK\n\n"));
}

// Holds the switcher for a tavrelctl EDID write through the passthrough port and checks that
// Videohub clients and a second passthrough client are turned away until the write finishes.
void tst_tavreld::passthroughClientWritesAnEdidWhileOthersAreRefused()
{
    Daemon daemon;
    QVERIFY(daemon.start());
    VideohubClient client;
    QVERIFY(client.connectTo(daemon.videohub));
    client.prelude();

    // An EDID as the switcher's own input 1 holds it, with one byte changed and its sum mended.
    CtlProcess ctl(QStringLiteral(TAVRELCTL));
    const QString port = QStringLiteral("tcp://127.0.0.1:%1").arg(daemon.passthrough);
    const QString read = daemon.dir.filePath(QStringLiteral("read.bin"));
    // Classic framing: across a busy machine's sockets an answer may come later than the fast
    // framing's wait for it.
    const auto first = ctl.run({QStringLiteral("--port"), port, QStringLiteral("--framing"),
                                QStringLiteral("classic"), QStringLiteral("edid"),
                                QStringLiteral("read"), QStringLiteral("1"), read});
    QVERIFY2(first.status == 0, qPrintable(first.err));
    QFile file(read);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray image = file.readAll();
    // Adding 1 at byte 16 and taking 1 from byte 127, the checksum byte of a 128-byte EDID block,
    // leaves the sum of all bytes unchanged, so the block stays valid.
    image[16] = char(image[16] + 1);
    image[127] = char(image[127] - 1);
    const QString written = daemon.dir.filePath(QStringLiteral("written.bin"));
    QFile out(written);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(image) == image.size());
    out.close();

    ctl.start({QStringLiteral("--port"), port, QStringLiteral("--framing"),
               QStringLiteral("classic"), QStringLiteral("edid"), QStringLiteral("write"),
               QStringLiteral("3"), written});
    // The read went in and out of EDID mode; the write is in it once it is heard a second time.
    QVERIFY(waitFor([&] { return daemon.heard().count(QStringLiteral("edm")) == 2; }, 10000));
    // While the passthrough transfer holds the switcher, both a route and a label change are
    // refused.
    client.send(routeBlock(4, 4) + "INPUT LABELS:\n0 Camera\n\n");
    QCOMPARE(client.next()->text(), QByteArray("NAK\n\n"));
    QCOMPARE(client.next()->text(), QByteArray("NAK\n\n"));
    // A second passthrough client is told who holds the line.
    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, daemon.passthrough);
    QVERIFY(waitFor([&] { return second.state() == QAbstractSocket::UnconnectedState; }));
    QVERIFY(second.readAll().contains("held by the passthrough client at 127.0.0.1"));

    // The write may take long, so tavrelctl gets up to 120 s to finish.
    const auto done = ctl.finish(120000);
    QVERIFY2(done.status == 0, qPrintable(done.out + done.err));
    QVERIFY(daemon.sim.ask(QStringLiteral("edid dump 2"))
                .contains(QString::fromLatin1(image.toHex().toUpper())));
    // The switcher is everyone's again.
    client.send(routeBlock(4, 4));
    QCOMPARE(
        client
            .until(
                [](const VideohubClient::Block &b) { return b.header != "VIDEO OUTPUT ROUTING:"; },
                10000)
            ->text(),
        QByteArray("ACK\n\n"));
}

// Stops the daemon while tavrelctl is mid-read and checks that the switcher is taken out of EDID
// mode and that both kinds of client see the end.
void tst_tavreld::sigtermDuringAPassthroughTransferLeavesEdidMode()
{
    Daemon daemon;
    QVERIFY(daemon.start());
    VideohubClient client;
    QVERIFY(client.connectTo(daemon.videohub));
    client.prelude();
    CtlProcess ctl(QStringLiteral(TAVRELCTL));
    ctl.start({QStringLiteral("--port"),
               QStringLiteral("tcp://127.0.0.1:%1").arg(daemon.passthrough), QStringLiteral("edid"),
               QStringLiteral("read"), QStringLiteral("2"),
               daemon.dir.filePath(QStringLiteral("edid.bin"))});
    // The transfer counts as under way once "edm" has been heard and more than 20 lines have been
    // heard in total.
    QVERIFY(waitFor(
        [&] {
            const QStringList heard = daemon.heard();
            return heard.contains(QStringLiteral("edm")) && heard.size() > 20;
        },
        20000));
    QCOMPARE(daemon.stop(), 0);
    // The last thing the switcher heard has to be "edo", after the transfer was cut.
    QCOMPARE(daemon.heard().constLast(), QStringLiteral("edo"));
    // The Videohub client was told before it was let go.
    QVERIFY(client.waitForDisconnect());
    QVERIFY(client.received().endsWith("VIDEOHUB DEVICE:\nDevice present: false\n\n"));
    // tavrelctl's read was cut off, so it has to end with a non-zero status.
    QVERIFY(ctl.finish().status != 0);
}

void tst_tavreld::wrongConfigurationIsRefusedWithItsLine_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("said");
    const QByteArray head = "[General]\nstate-dir=/tmp\n\n[a]\nport=sim\n";
    QTest::newRow("unknown key") << head + "colour=red\n"
                                 << QStringLiteral(":6: unknown key \"colour\"");
    QTest::newRow("bad interval") << head + "status-interval=soon\n"
                                  << QStringLiteral(":6: status-interval is a whole number");
    QTest::newRow("bad address") << head + "videohub=1.2.3:9990\n"
                                 << QStringLiteral(":6: videohub: \"1.2.3:9990\" is not");
    QTest::newRow("bad id") << QByteArray("[Hall_A]\nport=sim\n")
                            << QStringLiteral(":1: a switcher's id is made of");
    QTest::newRow("reserved id") << QByteArray("[general]\nport=sim\n")
                                 << QStringLiteral(":1: \"general\" is reserved");
    QTest::newRow("no port") << QByteArray("[a]\nname=x\n")
                             << QStringLiteral(":1: [a] names no port");
    QTest::newRow("two on one port")
        << QByteArray(
               "[a]\nport=/dev/ttyUSB0\n[b]\nport=/dev/ttyUSB0\nvideohub=9992\npassthrough=9993\n")
        << QStringLiteral(":3: [b] uses the port /dev/ttyUSB0, as [a] does");
    QTest::newRow("two on one address")
        << QByteArray("[a]\nport=sim\nvideohub=0.0.0.0:9990\n[b]\nport=sim\npassthrough=9992\n")
        << QStringLiteral(":4: [b] videohub listens on 127.0.0.1:9990, as [a] videohub does");
}

// Writes the file into a temporary directory and runs tavreld with --check on it, expecting exit
// status 2 and stderr starting with the file's path followed by the row's ":line: message".
void tst_tavreld::wrongConfigurationIsRefusedWithItsLine()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tavreld.conf"));
    QFile config(path);
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(file);
    config.close();
    CtlProcess tavreld(QStringLiteral(TAVRELD));
    const auto result = tavreld.run({QStringLiteral("--check"), QStringLiteral("--config"), path});
    QCOMPARE(result.status, 2);
    QVERIFY2(result.err.startsWith(path + said), qPrintable(result.err));
}

QTEST_GUILESS_MAIN(tst_tavreld)
#include "tst_tavreld.moc"
