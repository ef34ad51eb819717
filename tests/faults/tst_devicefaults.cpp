#include "app/Form1.h"
#include "core/edid/EdidData.h"
#include "core/link/CommControl.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"
#include "sim/SimCommands.h"
#include "sim/SimEdid.h"
#include "sim/SimSerialControl.h"
#include "tests/support/Controls.h"
#include "tests/support/PanelBench.h"
#include "tests/support/Wait.h"
#include "ui/edid/EDIDSet.h"
#include "ui/ir/IrSet.h"
#include "ui/link/Lamp.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

// The whole panel against the simulated switcher when the device misbehaves: it says nothing,
// answers late, wrongly, in pieces or twice, with bytes no text has, or leaves a mode on its own.
// Each case ends in a state the operator can see and trust: what the panel says, what went out
// on the line, what the device now holds, and the panel back at rest.
class tst_devicefaults : public QObject, PanelBench {
    Q_OBJECT
private slots:
    // Every case runs with both framings of transfer replies and must end the same.
    void initTestCase_data();
    void init();
    void cleanup();

    void silentDevice_data();
    void silentDevice();
    void routeReplies_data();
    void routeReplies();
    // Downloads and reads share one table of faults; each is a function of its own, so that
    // the two can run side by side.
    void edidDownloads_data() { edidTransferRows(QStringLiteral("download")); }
    void edidDownloads() { edidTransfer(); }
    void edidReads_data() { edidTransferRows(QStringLiteral("read")); }
    void edidReads() { edidTransfer(); }
    void edidReadRetryLimit_data();
    void edidReadRetryLimit();
    void irTransfers_data();
    void irTransfers();

private:
    static constexpr int edidPort = 5;
    static constexpr int edidTimeoutMs = 600;

    SimSwitcher &device() const { return sim->device().switcher(); }
    // A control command of tavrel-sim, run on the simulated switcher.
    void command(const QString &line);
    // What the host sent from byte offset on, as lines without their CR LF.
    QStringList heardSince(qsizetype offset) const;
    // Waits until no reply has been dispatched for quietMs.
    void settle(int quietMs);
    int quietMs() const
    {
        // A fast step that found no answer is sent again after the short wait.
        return 30 + device().faults.readyDelayMs +
               (device().faults.splitReply ? SimSwitcher::splitPauseMs : 0) +
               (fast ? fastTimings.shortWaitMs + fastTimings.frameMs : 0);
    }
    // Frames long enough for a reply to be taken early by its form.
    static constexpr LinkTimings fastTimings{.frameMs = 12, .watchdogMs = 500, .shortWaitMs = 40};
    bool fast = false;
    EDIDSet *openEdid();
    IrSet *openIr();
    // The device leaves its mode from the dispatch after which done() first holds.
    void leaveWhen(const std::function<bool()> &done, bool edid);
    static void edidTransferRows(const QString &transfer);
    void edidTransfer();

    std::unique_ptr<QSignalSpy> frames; // one entry per reply the dispatcher has handled
    QMetaObject::Connection leaveHook;
};

void tst_devicefaults::initTestCase_data()
{
    QTest::addColumn<QString>("framing");
    QTest::newRow("classic") << "classic";
    QTest::newRow("fast") << "fast";
}

void tst_devicefaults::init()
{
    QFETCH_GLOBAL(QString, framing);
    fast = framing == u"fast";
    setUpPanelBench();
    QVERIFY(writeFile(QStringLiteral("PORTMAP"), "COM1=sim\n"));
    QVERIFY(FramingSetting::save(workDir(), fast ? Framing::Fast : Framing::Classic));
    // The simulated switcher is made by comm on the first open of COM1.
    buildPanel(makeComm(), {.timings = fast ? fastTimings : quickLink});
    frames = std::make_unique<QSignalSpy>(&form->link().log, &ReceiveLog::selectAllRequested);
    form->load();
    QVERIFY(sim && comm->isOpen());
    // The start-up status frame first, so that no case's reply is merged with it.
    QVERIFY(waitFor([&] { return litRows(form.get()) == u"12345678"; }));
    QCOMPARE(prompts.shown.size(), 0);
}

void tst_devicefaults::cleanup()
{
    disconnect(leaveHook);
    frames.reset();
    tearDownPanelBench();
}

void tst_devicefaults::command(const QString &line)
{
    if (line.isEmpty())
        return;
    const QString answer = SimCommands::run(sim->device(), line);
    QVERIFY2(answer.startsWith(line.section(u' ', 0, 1)), qPrintable(answer));
}

QStringList tst_devicefaults::heardSince(qsizetype offset) const
{
    QStringList lines =
        QString::fromLatin1(sim->device().heard().mid(offset)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // The step a fast run sent twice before it fell back to classic framing.
    if (const QString resent = form->link().pace.resentStep(); !resent.isEmpty()) {
        const qsizetype at = lines.indexOf(resent);
        if (at >= 0 && lines.value(at + 1) == resent)
            lines.removeAt(at + 1);
    }
    return lines;
}

void tst_devicefaults::settle(int quietMs)
{
    // Each reply starts the quiet again; what proves the panel at rest is quietMs without one,
    // the longest a reply still due could take under the case's timings.
    while (frames->wait(quietMs)) {
    }
}

EDIDSet *tst_devicefaults::openEdid()
{
    click(form.get(), QStringLiteral("Command9"));
    auto *dialog = child<EDIDSet>(form.get(), QStringLiteral("EDIDSet"));
    dialog->manager().Timer1.setInterval(edidTimeoutMs);
    if (!waitFor([&] { return !form->link().Timer2.isActive(); }))
        qFatal("the EDID Set button did not start the watchdog, or it never ended");
    child<QRadioButton>(dialog, QStringLiteral("Option1_%1").arg(edidPort))->click();
    return dialog;
}

IrSet *tst_devicefaults::openIr()
{
    click(form.get(), QStringLiteral("Command8"));
    if (!waitFor([&] { return !form->link().Timer2.isActive(); }))
        qFatal("the IR SET button did not start the watchdog, or it never ended");
    return child<IrSet>(form.get(), QStringLiteral("IrSet"));
}

void tst_devicefaults::leaveWhen(const std::function<bool()> &done, bool edid)
{
    // Right after a dispatch the next request is on its way and no answer waits unread, so the
    // device's word of leaving arrives as a reply of its own.
    leaveHook =
        connect(&form->link().log, &ReceiveLog::selectAllRequested, this, [this, done, edid] {
            if (!done())
                return;
            disconnect(leaveHook);
            command(edid ? QStringLiteral("edid leave") : QStringLiteral("ir leave"));
        });
}

void tst_devicefaults::silentDevice_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("line");   // what the click sends
    QTest::addColumn<QString>("dialog"); // what it opens, "" for nothing
    QTest::addColumn<QString>("leave");  // what closing the dialog sends
    QTest::addColumn<bool>("warned");    // "Device is not connect!"

    QTest::newRow("IR SET") << "Command8"
                            << "irm"
                            << "IrSet"
                            << "iro" << true;
    QTest::newRow("EDID Set") << "Command9"
                              << "edm"
                              << "EDIDSet"
                              << "edo" << true;
    QTest::newRow("Mode") << "Command5"
                          << "gme"
                          << "Mode"
                          << "" << true;
    QTest::newRow("route") << "Command1_23"
                           << "cir 12"
                           << ""
                           << "" << false;
    QTest::newRow("Status") << "Command6"
                            << "bc "
                            << ""
                            << "" << false;
}

void tst_devicefaults::silentDevice()
{
    QFETCH(QString, button);
    QFETCH(QString, line);
    QFETCH(QString, dialog);
    QFETCH(QString, leave);
    QFETCH(bool, warned);

    command(QStringLiteral("silent on"));
    const qsizetype mark = sim->device().heard().size();
    const QString log = form->link().log.text();
    click(form.get(), button);
    QVERIFY(waitFor([&] { return !form->link().Timer2.isActive(); }, 2000));

    QCOMPARE(heardSince(mark), QStringList{line});
    QCOMPARE(prompts.summary(),
             warned ? QStringList{texts::deviceSilent + u'|' + texts::appTitle} : QStringList());
    QCOMPARE(form->link().log.text(), log);
    QCOMPARE(litRows(form.get()), QStringLiteral("12345678"));
    if (button == u"Command1_23") // a silent device still does what it is told
        QVERIFY(waitFor([&] { return device().routes[1] == 3; }));
    QVERIFY(comm->isOpen());
    if (dialog.isEmpty())
        return;

    // The dialog stays open and usable, and closing it takes the device out of its mode.
    auto *shown = child<QDialog>(form.get(), dialog);
    QVERIFY(shown->isVisible());
    QCOMPARE(form->link().state.irMode + form->link().state.edidMode, leave.isEmpty() ? 0 : 1);
    shown->reject();
    QCOMPARE(heardSince(mark), (leave.isEmpty() ? QStringList{line} : QStringList{line, leave}));
    QCOMPARE(form->link().state.irMode, 0);
    QCOMPARE(form->link().state.edidMode, 0);
    QCOMPARE(prompts.shown.size(), 1);
}

void tst_devicefaults::routeReplies_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("replies"); // how many replies the dispatcher sees
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("lit");

    QString statusLines;
    for (int output = 1; output <= 8; ++output)
        statusLines += QStringLiteral("\r\nHDMI Out%1 -> HDMI In %1").arg(output);
    statusLines += QStringLiteral("\r\n");
    const QString route = QStringLiteral("\r\nHDMI Out2 -> HDMI In 3");

    QTest::newRow("route: good device") << "Command1_23"
                                        << "" << 1 << route << "13345678";
    QTest::newRow("route: silent") << "Command1_23"
                                   << "silent on" << 0 << ""
                                   << "12345678";
    // Cut by a pause longer than a frame: two replies, neither a route report; the operator
    // still reads the device's words in the log.
    QTest::newRow("route: split") << "Command1_23"
                                  << "split on" << 2 << "s23\r\n"
                                  << "12345678";
    QTest::newRow("route: twice in one frame") << "Command1_23"
                                               << "double on" << 1 << route << "13345678";
    QTest::newRow("route: a byte above 127") << "Command1_23"
                                             << "high on" << 1 << ""
                                             << "12345678";
    // The second half of a cut status frame begins like a route report, and is taken for one.
    QTest::newRow("status: split") << "Command6"
                                   << "split on" << 2 << "\r\ns12s34\r\nHDMI Out5 -> HDMI In 6"
                                   << "12346678";
    QTest::newRow("status: twice in one frame") << "Command6"
                                                << "double on" << 1 << statusLines << "12345678";
    QTest::newRow("status: a byte above 127") << "Command6"
                                              << "high on" << 1 << ""
                                              << "12345678";
}

void tst_devicefaults::routeReplies()
{
    QFETCH(QString, button);
    QFETCH(QString, fault);
    QFETCH(int, replies);
    QFETCH(QString, logged);
    QFETCH(QString, lit);

    command(fault);
    const qsizetype mark = sim->device().heard().size();
    const QString log = form->link().log.text();
    const qsizetype before = frames->count();
    click(form.get(), button);
    QVERIFY(waitFor([&] { return frames->count() >= before + replies; }));
    settle(quietMs());

    QCOMPARE(frames->count(), before + replies);
    QCOMPARE(heardSince(mark),
             QStringList{button == u"Command6" ? QStringLiteral("bc ") : QStringLiteral("cir 12")});
    QCOMPARE(form->link().log.text(), log + logged);
    QCOMPARE(litRows(form.get()), lit);
    QString routeIn;
    for (const quint8 input : form->link().state.routeIn)
        routeIn += QString::number(input);
    QCOMPARE(routeIn, lit);
    QCOMPARE(prompts.shown.size(), 0);
}

void tst_devicefaults::edidTransferRows(const QString &transfer)
{
    QTest::addColumn<QString>("transfer"); // "download" of the sample, or "read"
    QTest::addColumn<QString>("fault");    // a control command of the simulated switcher
    QTest::addColumn<int>("leaveAt");      // the device leaves EDID mode once byte leaveAt - 1
                                           // has been asked for; -1: it stays
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");
    // download: the bytes at the front of the port that now hold the sample;
    // read: the bytes at the front of the view that hold the port's EDID
    QTest::addColumn<int>("good");

    const QString timeOut = QStringLiteral("Time Out!|Tavrel");
    const bool down = transfer == u"download";
    const QString ok = down ? QStringLiteral("Download OK!") : QStringLiteral("Read EDID OK!");
    const QString err = down ? QStringLiteral("DownLoad Err!") : QStringLiteral("Read EDID Err!");
    const auto row = [&](const char *name) -> QTestData & {
        return QTest::newRow(qPrintable(transfer + QStringLiteral(": ") + name)) << transfer;
    };
    row("good device") << "" << -1 << ok << "" << 256;
    row("rdy late, within the time-out") << "edid late 150" << -1 << ok << "" << 256;
    row("rdy after the time-out") << "edid late 900" << -1 << "Time Out!" << timeOut << 0;
    row("rdy never") << "edid noready on" << -1 << "Time Out!" << timeOut << 0;
    row("silent") << "silent on" << -1 << "Time Out!" << timeOut << 0;
    // The verification compares values, so a read-back in lower case verifies.
    row("lower-case read replies") << "edid lower on" << -1 << ok << "" << 256;
    // A write answered with a line end is a bad answer: the download stops after byte 0.
    row("ok and CR LF") << "edid okcrlf on" << -1 << (down ? err : ok) << "" << (down ? 1 : 256);
    // A download stops at a bad answer; a read asks for the byte again.
    row("bad answer at the first byte")
        << "edid bad 0" << -1 << (down ? err : ok) << "" << (down ? 0 : 256);
    row("bad answer at byte 128") << "edid bad 128" << -1 << (down ? err : ok) << ""
                                  << (down ? 128 : 256);
    row("bad answer at the last byte")
        << "edid bad 255" << -1 << (down ? err : ok) << "" << (down ? 255 : 256);
    // "r" then "dy": the cut rdy is a bad answer to the port selection.
    row("replies split") << "split on" << -1 << err << "" << 0;
    // "rdyrdy" starts the transfer; "okok" or a ten-character read reply is bad.
    row("replies twice in one frame") << "double on" << -1 << err << "" << (down ? 1 : 0);
    row("a byte above 127") << "high on" << -1 << err << "" << 0;
    // Byte 99 is asked for when the device leaves: a download stops at once, a read asks
    // again into the silence and times out.
    row("device leaves EDID mode") << "" << 100 << (down ? err : QStringLiteral("Time Out!"))
                                   << (down ? QString() : timeOut) << 99;
}

void tst_devicefaults::edidTransfer()
{
    QFETCH(QString, transfer);
    QFETCH(QString, fault);
    QFETCH(int, leaveAt);
    QFETCH(QString, status);
    QFETCH(QString, shown);
    QFETCH(int, good);

    const bool download = transfer == u"download";
    const SimEdid::Block sample = SimEdid::sample();
    SimEdid::Block before;
    before.fill(0xEE);
    SimEdid::Block own = sample; // a monitor of its own, still summed right
    own[20] = 0x81;
    own[127] = quint8(own[127] - 1);
    device().edid[edidPort] = download ? before : own;

    EDIDSet *dialog = openEdid();
    EdidManager &manager = dialog->manager();
    if (download) {
        const QString file = dir->filePath(QStringLiteral("monitor.bin"));
        QFile monitor(file);
        QVERIFY(monitor.open(QIODevice::WriteOnly));
        monitor.write(EdidData::toFile(sample));
        monitor.close();
        prompts.nextFiles = {file};
        click(dialog, QStringLiteral("Command1"));
    }
    QCOMPARE(prompts.shown.size(), 0);
    command(fault);
    if (leaveAt >= 0)
        leaveWhen([&] { return manager.isBusy() && manager.slave == leaveAt; }, true);
    const qsizetype mark = sim->device().heard().size();

    click(dialog, download ? QStringLiteral("DownloadBtn") : QStringLiteral("ReadEDIDBtn"));
    QVERIFY(waitFor([&] { return !manager.isBusy(); }, 30000));
    settle(quietMs());

    QCOMPARE(statusOf(dialog), status);
    QCOMPARE(prompts.summary(), shown.isEmpty() ? QStringList() : QStringList{shown});
    // At rest: the controls usable again, no time-out left to report on.
    for (const QString &name :
         {QStringLiteral("Command1"), QStringLiteral("DownloadBtn"), QStringLiteral("ReadEDIDBtn"),
          QStringLiteral("Command5"), QStringLiteral("Option1_0")})
        QVERIFY2(child<QWidget>(dialog, name)->isEnabled(), qPrintable(name));
    QVERIFY(!child<QPlainTextEdit>(dialog, QStringLiteral("Text1"))->isReadOnly());
    QVERIFY(!manager.Timer1.isActive());
    QCOMPARE(form->link().state.edidMode, 1);
    QVERIFY(dialog->isVisible());

    const QStringList lines = heardSince(mark);
    QCOMPARE(lines.value(0), QStringLiteral("swe %1").arg(edidPort));
    if (download) {
        // Every byte that went out is the file's byte for its index, in order.
        const QStringList written = lines.filter(QStringLiteral("wed "));
        QStringList expectedLines;
        for (int i = 0; i < written.size() && i < 256; ++i)
            expectedLines
                << QStringLiteral("wed %1 %2").arg(hexNumber(unsigned(i)), HTS(sample[i]));
        QCOMPARE(written, expectedLines);
        SimEdid::Block expected = before;
        std::copy_n(sample.begin(), good, expected.begin());
        QCOMPARE(device().edid[edidPort], expected);
        QCOMPARE(lines.contains(QStringLiteral("swe %1 1").arg(edidPort)), good == 256);
    } else {
        for (const QString &line : lines)
            QVERIFY2(line.startsWith(u"swe ") || line.startsWith(u"red "), qPrintable(line));
        QCOMPARE(device().edid[edidPort], own); // a read changes nothing on the device
        const QString view = viewOf(dialog);
        QCOMPARE(EdidData::byteUnits(view), good);
        const EdidData::Image image = EdidData::parse(view);
        QVERIFY(std::equal(image.begin(), image.begin() + good, own.begin()));
    }

    dialog->reject();
    QCOMPARE(heardSince(mark).last(), QStringLiteral("edo"));
    QCOMPARE(form->link().state.edidMode, 0);
}

void tst_devicefaults::edidReadRetryLimit_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("bad");      // bad answers in a row for that byte
    QTest::addColumn<int>("requests"); // requests for that byte in all
    QTest::addColumn<bool>("ended");

    // The first bad answer for a byte asks again and starts the count; the fifth ends the read,
    // with its sixth request already out, whose answer is then dropped.
    QTest::newRow("byte 100, four bad answers") << 100 << 4 << 5 << false;
    QTest::newRow("byte 100, five bad answers") << 100 << 5 << 6 << true;
    QTest::newRow("byte 100, six bad answers") << 100 << 6 << 6 << true;
    QTest::newRow("byte 255, five bad answers") << 255 << 5 << 6 << true;
    // Nothing was retried before, so byte 0 already counts its first bad answer.
    QTest::newRow("byte 0, three bad answers") << 0 << 3 << 4 << false;
    QTest::newRow("byte 0, four bad answers") << 0 << 4 << 5 << true;
}

void tst_devicefaults::edidReadRetryLimit()
{
    QFETCH(int, index);
    QFETCH(int, bad);
    QFETCH(int, requests);
    QFETCH(bool, ended);

    EDIDSet *dialog = openEdid();
    command(QStringLiteral("edid bad %1 %2").arg(index).arg(bad));
    const qsizetype mark = sim->device().heard().size();
    click(dialog, QStringLiteral("ReadEDIDBtn"));
    QVERIFY(waitFor([&] { return !dialog->manager().isBusy(); }, 30000));
    settle(quietMs());

    const QStringList lines = heardSince(mark);
    QCOMPARE(lines.count(QStringLiteral("red %1 ").arg(hexNumber(unsigned(index)))), requests);
    // Nothing is asked for after the read has ended.
    QCOMPARE(lines.last(), ended ? QStringLiteral("red %1 ").arg(hexNumber(unsigned(index)))
                                 : QStringLiteral("red FF "));
    QCOMPARE(statusOf(dialog),
             ended ? QStringLiteral("Read EDID Err!") : QStringLiteral("Read EDID OK!"));
    QCOMPARE(prompts.shown.size(), 0);
    QCOMPARE(dialog->manager().Verify, quint8(0));
    QVERIFY(!dialog->manager().Timer1.isActive());
    QVERIFY(child<QPushButton>(dialog, QStringLiteral("ReadEDIDBtn"))->isEnabled());
    const QString view = viewOf(dialog);
    // The view keeps what was read before the read ended.
    QCOMPARE(EdidData::byteUnits(view), ended ? index : 256);
    const EdidData::Image image = EdidData::parse(view);
    const SimEdid::Block stored = device().edid[edidPort];
    QVERIFY(std::equal(image.begin(), image.begin() + EdidData::byteUnits(view), stored.begin()));
    dialog->reject();
}

void tst_devicefaults::irTransfers_data()
{
    QTest::addColumn<QString>("transfer"); // "read", or "write" of the table read with code 9 E9
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("leaveAt"); // the device leaves IR mode once codeInt reaches it
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("shown");
    // read: cells filled with the device's codes from cell 0 on; write: 81 when the device has
    // saved the new table, 0 when it keeps the old one
    QTest::addColumn<int>("good");

    const QString quit = QStringLiteral("Device quit IR Set mode!|Tavrel");
    QTest::newRow("read: good device") << "read"
                                       << "" << -1 << "Read OK!"
                                       << "" << 81;
    // Every answer cut in two: "rok" alone carries no code, and the read stops there instead of
    // reporting an empty table as read.
    QTest::newRow("read: replies split") << "read"
                                         << "split on" << -1 << "format error!"
                                         << "" << 0;
    QTest::newRow("read: replies twice in one frame") << "read"
                                                      << "double on" << -1 << "Read OK!"
                                                      << "" << 81;
    // Replies that are no text, or none at all: the read waits, nothing more goes out.
    QTest::newRow("read: a byte above 127") << "read"
                                            << "high on" << -1 << ""
                                            << "" << 0;
    QTest::newRow("read: silent") << "read"
                                  << "silent on" << -1 << ""
                                  << "" << 0;
    QTest::newRow("read: device leaves IR mode") << "read"
                                                 << "" << 40 << "Reading" << quit << 40;

    QTest::newRow("write: good device") << "write"
                                        << "" << -1 << "Write OK!"
                                        << "" << 81;
    // A write waits for a whole "wok": nothing more goes out, nothing is saved, and the status
    // is still that of the read before.
    QTest::newRow("write: replies split") << "write"
                                          << "split on" << -1 << "Read OK!"
                                          << "" << 0;
    QTest::newRow("write: replies twice in one frame") << "write"
                                                       << "double on" << -1 << "Write OK!"
                                                       << "" << 81;
    QTest::newRow("write: a byte above 127") << "write"
                                             << "high on" << -1 << "Read OK!"
                                             << "" << 0;
    QTest::newRow("write: silent") << "write"
                                   << "silent on" << -1 << "Read OK!"
                                   << "" << 0;
    QTest::newRow("write: code 37 reads back wrong") << "write"
                                                     << "ir wrong 37" << -1 << "Write error!"
                                                     << "" << 0;
    QTest::newRow("write: device leaves IR mode") << "write"
                                                  << "" << 40 << "Writing" << quit << 0;
}

void tst_devicefaults::irTransfers()
{
    QFETCH(QString, transfer);
    QFETCH(QString, fault);
    QFETCH(int, leaveAt);
    QFETCH(QString, status);
    QFETCH(QString, shown);
    QFETCH(int, good);

    IrSet *dialog = openIr();
    const auto cell = [&](int index) {
        return child<QLineEdit>(dialog, QStringLiteral("codetxt_%1").arg(index));
    };
    const auto saved = device().savedIrCodes;
    std::array<int, 81> table = device().irCodes;
    if (transfer == u"write") {
        click(dialog, QStringLiteral("Command1"));
        QVERIFY(waitFor([&] { return statusOf(dialog) == u"Read OK!"; }));
        cell(9)->setText(QStringLiteral("E9"));
        table[9] = 0xE9;
    }
    QCOMPARE(prompts.shown.size(), 0);
    command(fault);
    if (leaveAt >= 0)
        leaveWhen([&] { return form->link().state.codeInt == leaveAt; }, false);
    const qsizetype mark = sim->device().heard().size();

    click(dialog, transfer == u"read" ? QStringLiteral("Command1") : QStringLiteral("Command2"));
    QVERIFY(waitFor(
        [&] { return statusOf(dialog) == status && dialog->isVisible() == (leaveAt < 0); }, 20000));
    settle(quietMs());

    QCOMPARE(statusOf(dialog), status);
    QCOMPARE(prompts.summary(), shown.isEmpty() ? QStringList() : QStringList{shown});
    const QStringList lines = heardSince(mark);
    if (transfer == u"read") {
        for (int i = 0; i < 81; ++i)
            QCOMPARE(cell(i)->text(), i < good ? HTS(quint8(table[i])) : QString());
        if (status == u"format error!")
            QCOMPARE(cell(0)->palette().color(QPalette::Base), IrColours::orange);
        QCOMPARE(lines.count(), leaveAt < 0 ? std::max(good, 1) : good + 2); // and "iro"
    } else {
        // Every code went out as it stands in its cell.
        const QStringList written = lines.filter(QStringLiteral("wic "));
        QStringList expectedLines;
        for (int i = 0; i < written.size() && i < 81; ++i)
            expectedLines
                << QStringLiteral("wic %1 %2").arg(hexNumber(unsigned(i)), cell(i)->text());
        QCOMPARE(written, expectedLines);
        QCOMPARE(lines.count(QStringLiteral("sav")), good ? 1 : 0);
        QCOMPARE(device().savedIrCodes, good ? table : saved);
    }
    if (leaveAt >= 0) {
        // Closed by the device: out of IR mode on both sides.
        QCOMPARE(lines.last(), QStringLiteral("iro"));
        QCOMPARE(form->link().state.irMode, 0);
        return;
    }
    QCOMPARE(form->link().state.irMode, 1);
    dialog->reject();
    QCOMPARE(heardSince(mark).last(), QStringLiteral("iro"));
    QCOMPARE(form->link().state.irMode, 0);
}

QTEST_MAIN(tst_devicefaults)
#include "tst_devicefaults.moc"
