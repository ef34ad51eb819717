#include "core/link/CommControl.h"
#include "core/link/Connection.h"
#include "core/link/Link.h"
#include "core/link/PortMap.h"
#include "core/link/TcpSerialControl.h"
#include "core/link/Texts.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Network ports of serial device servers: COMn=tcp://HOST:PORT in PORTMAP opens a raw TCP
// connection behind the serial control, against a server of the test's own.
class tst_tcpport : public QObject {
    Q_OBJECT
private slots:
    void init();

    void addressesInPortMap_data();
    void addressesInPortMap();
    void carriesBytesBothWays();
    void failuresAreThePortsReasons_data();
    void failuresAreThePortsReasons();
    void connectionThatDoesNotComeTimesOut();
    void serverClosingIsALostPort();

private:
    void writePortMap(const QByteArray &content);

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<QTcpServer> server;
};

void tst_tcpport::init()
{
    dir = std::make_unique<QTemporaryDir>();
    server = std::make_unique<QTcpServer>();
    // With no port given, listen lets the system pick a free one, which the tests read back with
    // serverPort.
    QVERIFY(server->listen(QHostAddress::LocalHost));
}

void tst_tcpport::writePortMap(const QByteArray &content)
{
    QFile file(dir->filePath(QStringLiteral("PORTMAP")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile closes when it leaves scope, so the map is on disk before the caller goes on.
    file.write(content);
}

void tst_tcpport::addressesInPortMap_data()
{
    QTest::addColumn<QString>("line");
    // An empty host marks a line that must be refused.
    QTest::addColumn<QString>("host"); // empty: not understood
    QTest::addColumn<int>("port");

    QTest::newRow("name") << "tcp://rack-7.example:4001"
                          << "rack-7.example" << 4001;
    QTest::newRow("upper case") << "TCP://10.0.0.5:23"
                                << "10.0.0.5" << 23;
    // IPv6 addresses are written in brackets, and the host comes back without them.
    QTest::newRow("IPv6") << "tcp://[::1]:7000"
                          << "::1" << 7000;
    // A bare trailing slash is accepted, but a path after it is refused.
    QTest::newRow("trailing slash") << "tcp://10.0.0.5:23/"
                                    << "10.0.0.5" << 23;
    QTest::newRow("no port") << "tcp://10.0.0.5"
                             << "" << 0;
    // Port numbers must be 1 to 65535, so 0 and 65536 are both refused.
    QTest::newRow("port 0") << "tcp://10.0.0.5:0"
                            << "" << 0;
    QTest::newRow("port too high") << "tcp://10.0.0.5:65536"
                                   << "" << 0;
    QTest::newRow("no host") << "tcp://:4001"
                             << "" << 0;
    QTest::newRow("a path") << "tcp://10.0.0.5:23/ttyS0"
                            << "" << 0;
    // Any user part before the host is refused.
    QTest::newRow("a user") << "tcp://admin@10.0.0.5:23"
                            << "" << 0;
}

void tst_tcpport::addressesInPortMap()
{
    QFETCH(QString, line);
    QFETCH(QString, host);
    QFETCH(int, port);

    const PortMap map = PortMap::parse(QStringLiteral("COM3=%1\n").arg(line).toUtf8());
    // An empty system list means a refused line resolves to Nothing, with no fallback port to hide
    // it.
    const PortTarget target = map.resolve(3, {});
    if (host.isEmpty()) {
        QCOMPARE(target.kind, PortTarget::Kind::Nothing);
        // The problem names the line number and repeats the whole line as it was written.
        QCOMPARE(map.problems(),
                 QStringList{QStringLiteral("PORTMAP line 1 is not COMn=<device>, COMn=sim or "
                                            "COMn=tcp://HOST:PORT: COM3=%1")
                                 .arg(line)});
        return;
    }
    QCOMPARE(target.kind, PortTarget::Kind::Network);
    QCOMPARE(target.host, host);
    QCOMPARE(int(target.port), port);
    QVERIFY(map.problems().isEmpty());
}

void tst_tcpport::carriesBytesBothWays()
{
    writePortMap(QStringLiteral("COM4=tcp://127.0.0.1:%1\n").arg(server->serverPort()).toUtf8());
    CommControl comm(QDir(dir->path()), {});
    QSignalSpy received(&comm, &SerialControl::received);
    // open returns at once, but the server sees the connection only once the event loop runs,
    // hence the wait.
    QVERIFY(comm.open(4));
    QVERIFY(comm.isOpen());
    QVERIFY(waitFor([&] { return server->hasPendingConnections(); }));
    QTcpSocket *peer = server->nextPendingConnection();

    QVERIFY(comm.output("bc \r\n"));
    QVERIFY(waitFor([&] { return peer->bytesAvailable() >= 5; }));
    QCOMPARE(peer->readAll(), QByteArray("bc \r\n"));

    // Every byte value crosses unchanged.
    QByteArray all;
    // All 256 byte values, NUL, CR and LF among them, must pass without being translated.
    for (int value = 0; value < 256; ++value)
        all += char(value);
    peer->write(all);
    QByteArray got;
    // input may hand the bytes over in several pieces, so they are gathered until the count is
    // reached.
    QVERIFY(waitFor([&] {
        got += comm.input();
        return got.size() >= all.size();
    }));
    QCOMPARE(got, all);
    // Only at least one received signal is checked, since how the bytes are split into chunks is
    // not fixed.
    QVERIFY(received.count() >= 1);

    comm.close();
    QVERIFY(!comm.isOpen());
    // Closing the control closes the socket, which the peer sees as a disconnection.
    QVERIFY(waitFor([&] { return peer->state() == QAbstractSocket::UnconnectedState; }));
}

void tst_tcpport::failuresAreThePortsReasons_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("reason");

    // A port that was just free refuses.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 freePort = closed.serverPort();
    closed.close();
    QTest::newRow("refused") << QStringLiteral("tcp://127.0.0.1:%1").arg(freePort)
                             << QStringLiteral("127.0.0.1:%1 refused the connection: nothing "
                                               "listens on that port.")
                                    .arg(freePort);
    // The host lies under a domain name reserved never to resolve, so the lookup fails.
    QTest::newRow("unknown host") << "tcp://no-such-host.invalid:4001"
                                  << "The host no-such-host.invalid is not known.";
}

void tst_tcpport::failuresAreThePortsReasons()
{
    QFETCH(QString, address);
    QFETCH(QString, reason);
    writePortMap(QStringLiteral("COM2=%1\n").arg(address).toUtf8());
    CommControl comm(QDir(dir->path()), {});
    QString why;
    // A failed open returns false, fills the reason, and leaves the control closed.
    QVERIFY(!comm.open(2, &why));
    QCOMPARE(why, reason);
    QVERIFY(!comm.isOpen());
}

void tst_tcpport::connectionThatDoesNotComeTimesOut()
{
    // A listening socket with a full backlog that nobody accepts from: the kernel lets further
    // connection requests go unanswered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    // A backlog of 0 makes the queue of pending connections as short as the kernel allows.
    QCOMPARE(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);
    QList<std::shared_ptr<QTcpSocket>> fillers;
    // Filler sockets take up the backlog; each wait is capped at 200 ms, whether or not it
    // connects.
    for (int i = 0; i < 4; ++i) {
        auto filler = std::make_shared<QTcpSocket>();
        filler->connectToHost(QHostAddress::LocalHost, port);
        filler->waitForConnected(200);
        fillers << filler;
    }

    TcpSerialControl control(QStringLiteral("127.0.0.1"), port);
    // 300 ms is what the reason below shows as 0.3 s.
    control.setConnectTimeout(300);
    QString why;
    const bool opened = control.open(1, &why);
    ::close(listener);
    // If the kernel answers anyway, no timeout can be provoked, so the test skips rather than
    // fails.
    if (opened)
        QSKIP("this system answers connection requests beyond the backlog");
    QCOMPARE(why, QStringLiteral("127.0.0.1:%1 did not answer within 0.3 s.").arg(port));
}

void tst_tcpport::serverClosingIsALostPort()
{
    // The panel's own connection logic: the loss is told as a lost serial port is.
    writePortMap(QStringLiteral("COM1=tcp://127.0.0.1:%1\n").arg(server->serverPort()).toUtf8());
    CommControl comm(QDir(dir->path()), {});
    RecordingPrompts prompts;
    Link link(comm, prompts);
    Connection connection(link, QDir(dir->path()));
    // startUp opens COM1 through the map and sends the status request, which the peer reads below.
    connection.startUp();
    QCOMPARE(connection.state(), Connection::State::Open);
    QVERIFY(waitFor([&] { return server->hasPendingConnections(); }));
    QTcpSocket *peer = server->nextPendingConnection();
    QVERIFY(waitFor([&] { return peer->bytesAvailable() >= 5; }));
    QCOMPARE(peer->readAll(), QByteArray("bc \r\n"));

    // The server side closing the socket stands for the device server dropping the line.
    peer->close();

    QVERIFY(waitFor([&] { return connection.state() == Connection::State::Closed; }));
    QVERIFY(!comm.isOpen());
    // A single prompt with the same text as a lost serial port, whose detail names the peer that
    // closed.
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown[0].text, texts::portFail);
    QCOMPARE(prompts.shown[0].detail,
             QStringLiteral("The connection was lost: 127.0.0.1:%1 closed the connection.")
                 .arg(server->serverPort()));
}

QTEST_GUILESS_MAIN(tst_tcpport)
#include "tst_tcpport.moc"
