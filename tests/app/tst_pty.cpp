#include "app/Form1.h"
#include "core/edid/EdidData.h"
#include "core/link/ComPortFile.h"
#include "core/link/CommControl.h"
#include "core/link/Texts.h"
#include "sim/SimEdid.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/SimProcess.h"
#include "tests/support/Wait.h"
#include "ui/edid/EDIDSet.h"
#include "ui/ir/IrSet.h"
#include "ui/link/Lamp.h"
#include "ui/link/ReceiveLogView.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>

// The panel through the real serial stack: Qt Serial Port on a pseudo-terminal whose other end is
// tavrel-sim.
class tst_pty : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstRunTalksToTheDeviceOnCom1();
    void hungUpLineIsNoticed();
    void adapterPluggedBackIsReconnected();
    void portsThatCannotBeOpened();
    void floodOfDeviceOutputIsTakenWhole();
    void edidDownloadIsVerifiedThroughTheLine_data();
    void edidDownloadIsVerifiedThroughTheLine();
    void irWriteIsVerifiedThroughTheLine();

private:
    // Between two attempts to open a lost port again: a tenth of the panel's second.
    static constexpr int reconnectMs = 100;
    // Sends a control command to tavrel-sim and returns its answer line.
    QString ask(const QString &command);
    void writePortMap(const QByteArray &content);
    void startPanel(LinkTimings timings = {});

    SimProcess sim;
    QString simPath;
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<CommControl> comm;
    RecordingPrompts prompts;
    std::unique_ptr<Form1> form;
};

void tst_pty::init()
{
    // The flood comes as fast as the pseudo-terminal takes it, not at 9600 baud.
    const QByteArray test = QTest::currentTestFunction();
    const bool flood = test.startsWith("flood") || test.startsWith("edid") || test.startsWith("ir");
    simPath = sim.start(QStringLiteral(TAVREL_SIM),
                        flood ? QStringList{QStringLiteral("--unpaced")} : QStringList{});
    QVERIFY2(simPath.startsWith(QStringLiteral("/dev/")), qPrintable(simPath));
    dir = std::make_unique<QTemporaryDir>();
    prompts.shown.clear();
}

void tst_pty::cleanup()
{
    form.reset();
    comm.reset();
    sim.quit();
}

QString tst_pty::ask(const QString &command)
{
    return sim.ask(command);
}

void tst_pty::writePortMap(const QByteArray &content)
{
    QFile map(dir->filePath(QStringLiteral("PORTMAP")));
    QVERIFY(map.open(QIODevice::WriteOnly));
    map.write(content);
}

void tst_pty::startPanel(LinkTimings timings)
{
    comm = std::make_unique<CommControl>(QDir(dir->path()), nullptr);
    form = std::make_unique<Form1>(Form1::Setup{
        .port = *comm, .prompts = prompts, .workDir = QDir(dir->path()), .timings = timings});
    form->load();
}

void tst_pty::firstRunTalksToTheDeviceOnCom1()
{
    writePortMap("COM1=" + simPath.toLocal8Bit() + "\n");
    startPanel();

    QCOMPARE(prompts.shown.size(), 0);
    QVERIFY(form->findChild<Lamp *>(QStringLiteral("Shape15"))->isLit());
    QFile stored(dir->filePath(ComPortFile::fileName));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), QByteArray(" 0 \r\n"));

    // The device's status frame, as the log shows it.
    QString log;
    for (int output = 1; output <= 8; ++output)
        log += QStringLiteral("\r\nHDMI Out%1 -> HDMI In %1").arg(output);
    log += QStringLiteral("\r\n");
    QTRY_COMPARE(form->link().log.text(), log);
    // It answered exactly the status request.
    QCOMPARE(ask(QStringLiteral("heard")), QStringLiteral("heard 62 63 20 0D 0A"));

    QCOMPARE(ask(QStringLiteral("send hello\\r\\n")), QStringLiteral("send 7"));
    log += QStringLiteral("hello\r\n");
    QTRY_COMPARE(form->link().log.text(), log);

    // Bytes of any value: the read is rejected as a whole and nothing is logged.
    QSignalSpy replies(&form->link().dispatcher, &Dispatcher::framed);
    ask(QStringLiteral("send \\xb0\\xff\\x00junk"));
    QVERIFY(waitFor([&] {
        return std::any_of(replies.cbegin(), replies.cend(), [](const QList<QVariant> &reply) {
            return reply.at(0).toByteArray().endsWith("junk");
        });
    }));
    QCOMPARE(form->link().log.text(), log);
}

void tst_pty::hungUpLineIsNoticed()
{
    writePortMap("COM1=" + simPath.toLocal8Bit() + "\n");
    // The number of a pseudo-terminal that hung up goes to the next one opened, perhaps the
    // simulator of a test running beside this one: the panel does not try the line again.
    QFile reconnect(dir->filePath(QStringLiteral("RECONNECT")));
    QVERIFY(reconnect.open(QIODevice::WriteOnly));
    reconnect.write("0\r\n");
    reconnect.close();
    startPanel();
    QVERIFY(comm->isOpen());

    QCOMPARE(ask(QStringLiteral("lose")), QStringLiteral("lose"));

    // The port closes, and the loss is told on the next turn of the event loop.
    QVERIFY(waitFor([&] { return !comm->isOpen() && !prompts.shown.isEmpty(); }, 2000));
    QVERIFY(form->findChild<Lamp *>(QStringLiteral("Shape16"))->isLit());
    QCOMPARE(form->findChild<QPushButton *>(QStringLiteral("Command7"))->text(),
             texts::connectCaption);
    QCOMPARE(prompts.summary(), QStringList{texts::portFail + u'|' + texts::portFailTitle});
    QVERIFY(!prompts.shown[0].detail.isEmpty());
}

void tst_pty::adapterPluggedBackIsReconnected()
{
    // The port by a stable name, as /dev/serial/by-id/ names are: a link to whatever device the
    // adapter is this time.
    const QString stable = dir->filePath(QStringLiteral("usb-switcher"));
    QVERIFY(QFile::link(simPath, stable));
    writePortMap("COM1=" + stable.toLocal8Bit() + "\n");
    startPanel({.reconnectMs = reconnectMs});
    QVERIFY(comm->isOpen());
    const auto lamp = [&](const char *name) {
        return form->findChild<Lamp *>(QLatin1String(name))->isLit();
    };

    // Unplugged: the device goes, and its name with it.
    QCOMPARE(ask(QStringLiteral("lose")), QStringLiteral("lose"));
    QVERIFY(QFile::remove(stable));
    // The port closes, and the loss is told on the next turn of the event loop.
    QVERIFY(waitFor([&] { return !comm->isOpen() && !prompts.shown.isEmpty(); }, 3000));
    QVERIFY(!lamp("Shape15") && lamp("Shape16"));
    // Attempts on a name that is not there say nothing: three of them, at the interval the
    // panel was started with.
    QVERIFY(holdsFor([&] { return prompts.shown.size() == 1; }, 3 * reconnectMs));
    QCOMPARE(prompts.summary(), QStringList{texts::portFail + u'|' + texts::portFailTitle});

    // Plugged back: another device behind the same name.
    SimProcess back;
    const QString backPath = back.start(QStringLiteral(TAVREL_SIM));
    QVERIFY(backPath.startsWith(QStringLiteral("/dev/")));
    QVERIFY(QFile::link(backPath, stable));
    QElapsedTimer clock;
    clock.start();
    QVERIFY(waitFor([&] { return comm->isOpen(); }, 3000));
    QVERIFY2(clock.elapsed() <= 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(lamp("Shape15") && !lamp("Shape16"));
    // Asked for its status, as at a fresh connect.
    QVERIFY(waitFor([&] { return back.ask(QStringLiteral("heard")) == u"heard 62 63 20 0D 0A"; }));
    QCOMPARE(prompts.shown.size(), 1);
    form.reset();
    comm.reset();
}

void tst_pty::portsThatCannotBeOpened()
{
    writePortMap("COM1=" + simPath.toLocal8Bit() + "\nCOM2=/dev/no-such-tty-pty\n");
    CommControl first(QDir(dir->path()), nullptr);
    first.setPortLister([] { return QStringList(); });
    QVERIFY(first.open(1));

    QString reason;
    CommControl second(QDir(dir->path()), nullptr);
    second.setPortLister([] { return QStringList(); });
    QVERIFY(!second.open(1, &reason)); // busy: the first one holds it
    QVERIFY2(reason.contains(simPath), qPrintable(reason));

    QVERIFY(!second.open(2, &reason));
    QVERIFY2(reason.contains(QStringLiteral("/dev/no-such-tty-pty")), qPrintable(reason));

    QVERIFY(!second.open(3, &reason));
    QVERIFY2(reason.contains(QStringLiteral("COM3")), qPrintable(reason));
    QVERIFY(!second.open(4, &reason)); // a sim line, but no simulator in this build
    Q_UNUSED(reason);
}

void tst_pty::floodOfDeviceOutputIsTakenWhole()
{
    writePortMap("COM1=" + simPath.toLocal8Bit() + "\n");
    // No status frame: merged into the flood it would take the whole read with it.
    QCOMPARE(ask(QStringLiteral("silent on")), QStringLiteral("silent on"));
    startPanel();
    const qsizetype size = 1024 * 1024;

    // One endless line: nothing lost, and the screen breaks it into lines it can lay out.
    QCOMPARE(ask(QStringLiteral("flood %1 raw").arg(size)), QStringLiteral("flood %1").arg(size));
    QTRY_COMPARE_WITH_TIMEOUT(form->link().log.text().size(), size, 60000);
    QCOMPARE(form->link().log.text().count(u'x'), size);
    auto *shown = form->findChild<QPlainTextEdit *>(QStringLiteral("Text1"));
    QTRY_COMPARE(shown->blockCount(), size / ReceiveLogView::maxLine);

    ask(QStringLiteral("flood %1").arg(size));
    QTRY_COMPARE_WITH_TIMEOUT(form->link().log.text().size(), 2 * size, 60000);
    QVERIFY(form->link().log.text().endsWith(QStringLiteral("ABCDEFGHIJKLMNOPQR\r\n")));
    QVERIFY(comm->isOpen());
    QCOMPARE(prompts.shown.size(), 0);
}

void tst_pty::edidDownloadIsVerifiedThroughTheLine_data()
{
    QTest::addColumn<bool>("throughService");
    QTest::newRow("serial line") << false;
    // tavreld holds the line and lends it to the panel on its passthrough port.
    QTest::newRow("tavreld's passthrough port") << true;
}

void tst_pty::edidDownloadIsVerifiedThroughTheLine()
{
    QFETCH(bool, throughService);
    QProcess service;
    if (throughService) {
        // Two ports the system has free: the Videohub one, which nobody uses here, and the
        // passthrough one.
        QTcpServer first, second;
        QVERIFY(first.listen(QHostAddress::LocalHost, 0) &&
                second.listen(QHostAddress::LocalHost, 0));
        const quint16 videohub = first.serverPort();
        const quint16 port = second.serverPort();
        first.close();
        second.close();
        service.start(QStringLiteral(TAVRELD),
                      {QStringLiteral("--port"), simPath, QStringLiteral("--videohub"),
                       QString::number(videohub), QStringLiteral("--passthrough"),
                       QString::number(port), QStringLiteral("--state-dir"),
                       dir->filePath(QStringLiteral("state"))});
        QVERIFY(waitFor([&] {
            QTcpSocket ready;
            // Its Videohub port: a probe of the passthrough port would hold the line itself.
            ready.connectToHost(QHostAddress::LocalHost, videohub);
            return ready.waitForConnected(200);
        }));
        writePortMap("COM1=tcp://127.0.0.1:" + QByteArray::number(port) + "\n");
        // Classic framing: the fast one's short wait for an answer is for a line of its own.
        QFile framing(dir->filePath(QStringLiteral("FRAMING")));
        QVERIFY(framing.open(QIODevice::WriteOnly) && framing.write("classic\n") > 0);
    } else {
        writePortMap("COM1=" + simPath.toLocal8Bit() + "\n");
    }
    // The device answers at once; a short frame keeps 512 exchanges quick. Through the service an
    // answer crosses two more sockets and a busy machine's scheduler: it gets more time.
    startPanel(throughService ? LinkTimings{20, 3000} : LinkTimings{5, 500});
    const QString file = dir->filePath(QStringLiteral("monitor.bin"));
    {
        QFile monitor(file);
        QVERIFY(monitor.open(QIODevice::WriteOnly));
        monitor.write(EdidData::toFile(SimEdid::sample()));
    }

    // The status frame first: a reply merged with it would be taken for part of the frame.
    QVERIFY(waitFor([&] { return form->link().log.text().contains(QStringLiteral("Out8")); }));
    QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("Command9")), Qt::LeftButton);
    auto *dialog = form->findChild<EDIDSet *>();
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(waitFor([&] { return !form->link().Timer2.isActive(); })); // "edm" answered, or not
    QVERIFY2(prompts.summary().isEmpty(), qPrintable(prompts.summary().join(u'|')));
    prompts.nextFiles = {file};
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
    dialog->findChild<QRadioButton *>(QStringLiteral("Option1_3"))->click();
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("DownloadBtn")),
                      Qt::LeftButton);

    QVERIFY(waitFor([&] { return !dialog->manager().isBusy(); }, 60000));
    QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("StatusPanel1"))->text(),
             QStringLiteral("Download OK!"));
    QCOMPARE(ask(QStringLiteral("edid dump 3")),
             QStringLiteral("edid dump ") +
                 QString::fromLatin1(EdidData::toFile(SimEdid::sample()).toHex().toUpper()));
    QCOMPARE(prompts.summary(), QStringList());

    dialog->reject();
    QCOMPARE(form->link().state.edidMode, 0);
    if (throughService) {
        service.terminate();
        QVERIFY(service.waitForFinished(10000));
        QCOMPARE(service.exitCode(), 0);
    }
}

void tst_pty::irWriteIsVerifiedThroughTheLine()
{
    writePortMap("COM1=" + simPath.toLocal8Bit() + "\n");
    startPanel({5, 500});
    QVERIFY(waitFor([&] { return form->link().log.text().contains(QStringLiteral("Out8")); }));

    QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("Command8")), Qt::LeftButton);
    auto *dialog = form->findChild<IrSet *>();
    QVERIFY(dialog && dialog->isVisible());
    auto *status = dialog->findChild<QLabel *>(QStringLiteral("StatusPanel1"));
    QVERIFY(waitFor([&] { return !form->link().Timer2.isActive(); })); // "irm" answered
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);
    QVERIFY(waitFor([&] { return status->text() == u"Read OK!"; }, 20000));

    dialog->findChild<QLineEdit *>(QStringLiteral("codetxt_9"))->setText(QStringLiteral("e9"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("Command2")), Qt::LeftButton);
    QVERIFY(waitFor([&] { return status->text() == u"Write OK!"; }, 20000));
    // "sav" follows the last answer; the device has it once it has crossed the line.
    QVERIFY(waitFor([&] {
        return ask(QStringLiteral("ir saved"))
            .startsWith(QStringLiteral("ir saved 80 01 02 03 04 05 06 07 08 E9 0A"));
    }));
    QCOMPARE(prompts.summary(), QStringList());

    dialog->reject();
    QCOMPARE(form->link().state.irMode, 0);
}

QTEST_MAIN(tst_pty)
#include "tst_pty.moc"
