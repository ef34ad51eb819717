#include "app/Form1.h"
#include "ui/edid/EDIDSet.h"
#include "core/edid/EdidData.h"
#include "ui/ir/IrSet.h"
#include "core/link/CommControl.h"
#include "ui/link/Lamp.h"
#include "core/link/Texts.h"
#include "sim/SimEdid.h"
#include "tests/support/Controls.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/SimProcess.h"
#include "tests/support/Wait.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <memory>

// The serial line itself failing, through the real serial stack: Qt Serial Port on a
// pseudo-terminal whose other end is tavrel-sim. A line that goes away in the middle of an
// exchange must be noticed, closed and reported without the panel spinning on a dead descriptor;
// a port that cannot be opened must say why.
class tst_linefaults : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void lostDuringAnExchange_data();
    void lostDuringAnExchange();
    void portsThatDoNotOpen_data();
    void portsThatDoNotOpen();

private:
    // Sends a control command to tavrel-sim and returns its answer line.
    QString ask(const QString &command);
    void writeFile(const QString &name, const QByteArray &content);
    void startPanel();
    // Green lamp, red lamp, caption of Connect.
    QString connectionShown() const
    {
        return QStringLiteral("%1 %2 %3")
            .arg(child<Lamp>(form.get(), QStringLiteral("Shape15"))->isLit())
            .arg(child<Lamp>(form.get(), QStringLiteral("Shape16"))->isLit())
            .arg(child<QPushButton>(form.get(), QStringLiteral("Command7"))->text());
    }

    SimProcess sim;
    QString simPath;
    std::unique_ptr<QTemporaryDir> dir;
    RecordingPrompts prompts;
    std::unique_ptr<CommControl> comm;
    std::unique_ptr<Form1> form;
};

void tst_linefaults::init()
{
    // The device answers as fast as the pseudo-terminal carries it.
    simPath = sim.start(QStringLiteral(TAVREL_SIM), {QStringLiteral("--unpaced")});
    QVERIFY2(simPath.startsWith(QStringLiteral("/dev/")), qPrintable(simPath));
    dir = std::make_unique<QTemporaryDir>();
    prompts = {};
}

void tst_linefaults::cleanup()
{
    form.reset();
    comm.reset();
    sim.quit();
}

QString tst_linefaults::ask(const QString &command)
{
    return sim.ask(command);
}

void tst_linefaults::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(dir->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

void tst_linefaults::startPanel()
{
    comm = std::make_unique<CommControl>(QDir(dir->path()), nullptr);
    comm->setPortLister([] { return QStringList(); });
    form = std::make_unique<Form1>(Form1::Setup{.port = *comm,
                                                .prompts = prompts,
                                                .workDir = QDir(dir->path()),
                                                .timings = LinkTimings{5, 500}});
    form->load();
}

void tst_linefaults::lostDuringAnExchange_data()
{
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<QStringList>("shown");

    const QString portFail = texts::portFail + u'|' + texts::portFailTitle;
    // The byte under way finds no answer and times out.
    QTest::newRow("EDID download")
        << "EDID download" << QStringList{portFail, QStringLiteral("Time Out!|Tavrel")};
    // An IR transfer has no time-out: it stands where the line left it.
    QTest::newRow("IR write") << "IR write" << QStringList{portFail};
    // The rest of the recall goes nowhere; its status request then fails, and says so.
    QTest::newRow("preset recall") << "preset recall" << QStringList{portFail, portFail};
}

void tst_linefaults::lostDuringAnExchange()
{
    QFETCH(QString, exchange);
    QFETCH(QStringList, shown);

    writeFile(QStringLiteral("PORTMAP"), "COM1=" + simPath.toLocal8Bit() + "\n");
    writeFile(QStringLiteral("State1"), "21436587\r\n");
    // The number of a pseudo-terminal that hung up goes to the next one opened, perhaps the
    // simulator of a test running beside this one: the panel does not try the line again.
    writeFile(QStringLiteral("RECONNECT"), "0\r\n");
    startPanel();
    QVERIFY(comm->isOpen());
    // The status frame first: a reply merged with it would be taken for part of the frame.
    QVERIFY(waitFor([&] { return form->link().log.text().contains(QStringLiteral("Out8")); }));

    QDialog *dialog = nullptr;
    if (exchange == u"EDID download") {
        click(form.get(), QStringLiteral("Command9"));
        auto *edid = child<EDIDSet>(form.get(), QStringLiteral("EDIDSet"));
        edid->manager().Timer1.setInterval(500);
        QVERIFY(waitFor([&] { return !form->link().Timer2.isActive(); }));
        const QString file = dir->filePath(QStringLiteral("monitor.bin"));
        writeFile(QStringLiteral("monitor.bin"), EdidData::toFile(SimEdid::sample()));
        prompts.nextFiles = {file};
        click(edid, QStringLiteral("Command1"));
        click(edid, QStringLiteral("DownloadBtn"));
        QVERIFY(waitFor([&] { return edid->manager().slave >= 32; }, 20000));
        dialog = edid;
    } else if (exchange == u"IR write") {
        click(form.get(), QStringLiteral("Command8"));
        auto *ir = child<IrSet>(form.get(), QStringLiteral("IrSet"));
        QVERIFY(waitFor([&] { return !form->link().Timer2.isActive(); }));
        click(ir, QStringLiteral("Command1"));
        QVERIFY(waitFor([&] { return statusOf(ir) == u"Read OK!"; }, 20000));
        child<QLineEdit>(ir, QStringLiteral("codetxt_9"))->setText(QStringLiteral("E9"));
        click(ir, QStringLiteral("Command2"));
        QVERIFY(waitFor([&] { return form->link().state.codeInt >= 20; }, 20000));
        dialog = ir;
    } else {
        click(form.get(), QStringLiteral("StateBTN_0")); // the first switch command goes at once
    }
    QCOMPARE(prompts.shown.size(), 0);

    // From the hang-up on: how soon the loss is noticed, and what it costs meanwhile.
    QElapsedTimer clock;
    qint64 lostAfterMs = -1;
    connect(comm.get(), &SerialControl::lost, comm.get(), [&] { lostAfterMs = clock.elapsed(); });
    const std::clock_t cpuBefore = std::clock();
    clock.start();
    QCOMPARE(ask(QStringLiteral("lose")), QStringLiteral("lose"));
    QEventLoop idle;
    QTimer::singleShot(std::max(0, 1500 - int(clock.elapsed())), &idle, &QEventLoop::quit);
    idle.exec();
    const double cpuSeconds = double(std::clock() - cpuBefore) / CLOCKS_PER_SEC;
    const double wallSeconds = double(clock.elapsed()) / 1000;

    // What follows the loss may come after the window (a time-out, a recall's last step).
    QVERIFY(waitFor([&] { return prompts.shown.size() >= shown.size(); }, 3000));
    QVERIFY2(lostAfterMs >= 0 && lostAfterMs <= 2000, qPrintable(QString::number(lostAfterMs)));
    // A dead descriptor that kept waking the event loop would take a whole core.
    QVERIFY2(cpuSeconds < wallSeconds / 2,
             qPrintable(QStringLiteral("%1 s of CPU in %2 s").arg(cpuSeconds).arg(wallSeconds)));
    QVERIFY(!comm->isOpen());
    QCOMPARE(connectionShown(), QStringLiteral("0 1 ") + texts::connectCaption);
    QVERIFY2(prompts.summary() == shown, qPrintable(prompts.summary().join(QStringLiteral(" / "))));
    QVERIFY2(
        prompts.shown[0].detail.startsWith(QStringLiteral("The connection was lost: ") + simPath),
        qPrintable(prompts.shown[0].detail));
    QVERIFY(!form->link().Timer2.isActive());

    if (auto *edid = qobject_cast<EDIDSet *>(dialog)) {
        QVERIFY(!edid->manager().isBusy());
        QVERIFY(!edid->manager().Timer1.isActive());
        QCOMPARE(statusOf(edid), QStringLiteral("Time Out!"));
        QVERIFY(child<QPushButton>(edid, QStringLiteral("DownloadBtn"))->isEnabled());
    } else if (dialog) {
        QCOMPARE(statusOf(dialog), QStringLiteral("Writing"));
    }
    if (dialog) {
        // The dialog stays until the operator closes it; then no mode is left raised.
        QVERIFY(dialog->isVisible());
        dialog->reject();
        QCOMPARE(form->link().state.irMode, 0);
        QCOMPARE(form->link().state.edidMode, 0);
        QCOMPARE(prompts.shown.size(), shown.size());
    }
}

void tst_linefaults::portsThatDoNotOpen_data()
{
    QTest::addColumn<QString>("target"); // what PORTMAP maps COM1 to ("<line>": the sim's line)
    QTest::addColumn<bool>("busy");      // another control holds the port
    QTest::addColumn<QStringList>("reason");

    QTest::newRow("busy") << "<line>" << true
                          << QStringList{"<line>", "Permission error while locking the device",
                                         "another program may be using the port"};
    QTest::newRow("missing") << "/dev/no-such-tty-linefaults" << false
                             << QStringList{"/dev/no-such-tty-linefaults",
                                            "No such file or directory",
                                            "is the adapter plugged in"};
    // Refused even to root: a read-only kernel setting stands in for a device the account may
    // not open.
    QTest::newRow("denied") << "/proc/sys/kernel/ostype" << false
                            << QStringList{"/proc/sys/kernel/ostype", "Permission denied",
                                           "join the dialout group"};
    QTest::newRow("not a serial line") << "/dev/null" << false << QStringList{"/dev/null"};
    QTest::newRow("no such port") << "" << false
                                  << QStringList{"COM1 opens nothing: COM1 has no line in PORTMAP "
                                                 "and the system reports no serial port."};
}

void tst_linefaults::portsThatDoNotOpen()
{
    QFETCH(QString, target);
    QFETCH(bool, busy);
    QFETCH(QStringList, reason);

    target.replace(QStringLiteral("<line>"), simPath);
    reason.replaceInStrings(QStringLiteral("<line>"), simPath);
    if (target.startsWith(u"/proc/")) {
        QFile probe(target);
        if (probe.open(QIODevice::ReadWrite))
            QSKIP("this system lets the test open a read-only kernel setting");
    }
    if (!target.isEmpty())
        writeFile(QStringLiteral("PORTMAP"), "COM1=" + target.toLocal8Bit() + "\n");
    CommControl holder(QDir(dir->path()), nullptr);
    if (busy)
        QVERIFY(holder.open(1));

    startPanel();

    QVERIFY(!comm->isOpen());
    QCOMPARE(connectionShown(), QStringLiteral("0 1 ") + texts::connectCaption);
    QCOMPARE(prompts.summary(), QStringList{texts::portFail + u'|' + texts::portFailTitle});
    for (const QString &part : reason)
        QVERIFY2(prompts.shown[0].detail.contains(part), qPrintable(prompts.shown[0].detail));

    // Connect tries again, and says so again; nothing is retried behind the operator's back.
    click(form.get(), QStringLiteral("Command7"));
    QCOMPARE(prompts.shown.size(), 2);
    QCOMPARE(prompts.shown[1].detail, prompts.shown[0].detail);
    QCOMPARE(connectionShown(), QStringLiteral("0 1 ") + texts::connectCaption);
    if (!busy)
        return;

    // Once the other program lets go, Connect opens the port.
    holder.close();
    click(form.get(), QStringLiteral("Command7"));
    QVERIFY(comm->isOpen());
    QCOMPARE(connectionShown(), QStringLiteral("1 0 ") + texts::disconnectCaption);
    QCOMPARE(prompts.shown.size(), 2);
}

QTEST_MAIN(tst_linefaults)
#include "tst_linefaults.moc"
