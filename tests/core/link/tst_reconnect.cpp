#include "core/link/Connection.h"
#include "core/link/Link.h"
#include "core/link/Texts.h"
#include "tests/support/FakeSerialControl.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {
// The panel tries every second; a fiftieth of that here. Where no attempt may come, the test
// waits out three intervals: what it proves is that none came in the time three would take.
constexpr int reconnectMs = 20;
} // namespace

// A lost port is opened again by itself, every second, until it opens or the operator takes over.
class tst_reconnect : public QObject {
    Q_OBJECT
private slots:
    void init();

    void lostPortOpensAgainWhenItComesBack();
    void operatorTakesOver_data();
    void operatorTakesOver();
    void settingTurnsItOffAndIsKept();

private:
    void start();

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeSerialControl> port;
    std::unique_ptr<RecordingPrompts> prompts;
    std::unique_ptr<Link> link;
    std::unique_ptr<Connection> connection;
};

void tst_reconnect::init()
{
    dir = std::make_unique<QTemporaryDir>();
}

void tst_reconnect::start()
{
    connection.reset();
    link.reset();
    port = std::make_unique<FakeSerialControl>();
    prompts = std::make_unique<RecordingPrompts>();
    link = std::make_unique<Link>(*port, *prompts, LinkTimings{.reconnectMs = reconnectMs});
    connection = std::make_unique<Connection>(*link, QDir(dir->path()));
    connection->startUp();
    QCOMPARE(connection->state(), Connection::State::Open);
    port->forget();
}

void tst_reconnect::lostPortOpensAgainWhenItComesBack()
{
    start();
    QSignalSpy reconnected(connection.get(), &Connection::reconnected);
    port->openSucceeds = false;
    port->lose();
    QCOMPARE(connection->state(), Connection::State::Closed);
    QVERIFY(connection->isReconnecting());
    // The loss is told once; the attempts that fail meanwhile say nothing.
    QVERIFY(waitFor([&] { return port->opened.size() >= 3; }, 4000));
    QCOMPARE(prompts->summary(), QStringList{texts::portFail + u'|' + texts::portFailTitle});
    QCOMPARE(connection->state(), Connection::State::Closed);

    port->openSucceeds = true;
    QVERIFY(waitFor([&] { return connection->state() == Connection::State::Open; }, 2000));
    QVERIFY(!connection->isReconnecting());
    QCOMPARE(reconnected.count(), 1);
    QCOMPARE(reconnected[0][0].toInt(), 1);
    // As a fresh connect does, it asks for the status.
    QCOMPARE(port->writes, QList<QByteArray>{"bc \r\n"});
    QCOMPARE(prompts->shown.size(), 1);
}

void tst_reconnect::operatorTakesOver_data()
{
    QTest::addColumn<bool>("choosesAnotherPort");
    QTest::newRow("Connect") << false;
    QTest::newRow("another port") << true;
}

void tst_reconnect::operatorTakesOver()
{
    QFETCH(bool, choosesAnotherPort);
    start();
    port->openSucceeds = false;
    port->lose();
    QVERIFY(connection->isReconnecting());

    if (choosesAnotherPort)
        connection->changePort(4);
    else
        connection->toggle(); // Connect, which fails and says so
    QVERIFY(!connection->isReconnecting());
    const qsizetype tries = port->opened.size();
    port->openSucceeds = true;
    QVERIFY(holdsFor([&] { return port->opened.size() == tries; }, 3 * reconnectMs));
    QCOMPARE(port->opened.size(), tries);
    QCOMPARE(connection->state(), Connection::State::Closed);
}

void tst_reconnect::settingTurnsItOffAndIsKept()
{
    start();
    QVERIFY(connection->reconnects());
    connection->setReconnects(false);
    QFile setting(dir->filePath(QString::fromLatin1(Connection::reconnectFileName)));
    QVERIFY(setting.open(QIODevice::ReadOnly));
    QCOMPARE(setting.readAll(), QByteArray("0\r\n"));
    setting.close();

    // The next start of the panel reads it back.
    start();
    QVERIFY(!connection->reconnects());
    port->lose();
    QVERIFY(!connection->isReconnecting());
    QVERIFY(holdsFor([&] { return port->opened.size() == 1; }, 3 * reconnectMs));
    QCOMPARE(port->opened.size(), 1); // the start-up's own
    QCOMPARE(connection->state(), Connection::State::Closed);

    connection->setReconnects(true);
    start();
    QVERIFY(connection->reconnects());
}

QTEST_GUILESS_MAIN(tst_reconnect)
#include "tst_reconnect.moc"
