/*
 * Runs the tavrelctl program as a child process against tavrel-sim on a pseudo-terminal, and
 * checks what it prints, its exit status and the exact command lines the simulator heard. Each
 * test gets a fresh simulator and temporary folder from init. That folder is tavrelctl's working
 * directory and also holds the PORTMAP, NAMES and snapshot files the tests write. Most tests take
 * heard().size() as a mark before a run and compare linesSince(mark) afterwards, so only that
 * run's traffic counts. Some tests add a second simulator, an in-process panel, ser2net, or a
 * CommControl that holds the port, to see how tavrelctl meets other users of the line.
 */
#include "core/edid/EdidData.h"
#include "core/edid/EdidTemplates.h"
#include "core/ir/IrTableFile.h"
#include "core/link/CommControl.h"
#include "core/link/Link.h"
#include "core/link/Protocol.h"
#include "core/modes/AccessCode.h"
#include "sim/SimEdid.h"
#include "sim/SimSerialControl.h"
#include "tests/support/Controls.h"
#include "tests/support/CtlProcess.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/SimProcess.h"
#include "tests/support/Wait.h"
#include "ui/ir/IrSet.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// tavrelctl through the real serial stack: Qt Serial Port on a pseudo-terminal whose other end is
// tavrel-sim, which tells what crossed the line.
class tst_ctlpty : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls init before every test function and cleanup after it, so no test sees
    // another's simulator or files.
    void init();
    void cleanup();

    // A test with a _data slot runs once per row that slot adds, and reads the row's columns with
    // QFETCH.
    void sendsTheLinesOfEachCommand_data();
    void sendsTheLinesOfEachCommand();
    void routeShowsInTheNextStatus();
    void namesStandForNumbersOnTheLine_data();
    void namesStandForNumbersOnTheLine();
    void debugSettingNeedsTheAccessCode();
    void edidWrittenIsReadBackTheSame();
    void edidVerifyNamesTheFirstWrongByte();
    void edidTemplateWrittenIsReadBackTheSame();
    void interruptEndsAnEdidReadCleanly();
    void busyDeviceIsServedClassicAndSaysSo();
    void irTableExportedFromTheDialogWritesBack();
    void portHeldByThePanelIsBusy();
    void monitorShowsRepliesUntilInterrupted();
    void backupRestoredToASecondSwitcherBacksUpTheSame();
    void namesGoWithABackupToAnotherFolder();
    void interruptedRestoreLeavesNormalModeAndSaysWhatWasDone();
    void malformedSnapshotSendsNothing();
    void serialDeviceServerCarriesTheSwitcher();
    void probeFindsTheSwitcherAndLeavesHeldPortsAlone();

private:
    // Every run gets "--port" and the simulator's path ahead of the given arguments and runs in
    // the temporary folder, so bare file names in the arguments resolve there; input goes to the
    // program's standard input.
    CtlProcess::Result ctl(const QStringList &arguments, const QByteArray &input = {});
    // Returns every byte the simulator has received since it started, decoded from the hex of its
    // "heard" answer.
    QByteArray heard();
    // The command lines the device has heard since mark bytes, without their CR LF.
    QStringList linesSince(qsizetype mark);
    QString path(const QString &name) const { return dir->filePath(name); }

    SimProcess sim;
    QString simPath;
    // Replaced in each init, which deletes the previous test's folder and its files.
    std::unique_ptr<QTemporaryDir> dir;
};

namespace {

// What status --json prints for these inputs of outputs 1 to 8, none of them named.
QJsonObject statusJson(std::initializer_list<int> inputs)
{
    // One route object per listed input, with outputs numbered by position: statusJson({1, 3})
    // gives output 1 from input 1 and output 2 from input 3, each with an empty name, under the
    // key "routes".
    QJsonArray routes;
    for (const int input : inputs)
        routes.append(QJsonObject{{"output", routes.size() + 1}, {"input", input}, {"name", ""}});
    return {{"routes", routes}};
}

} // namespace

void tst_ctlpty::init()
{
    // The device answers at once; the pace is the 50 ms frame of every reply.
    simPath = sim.start(QStringLiteral(TAVREL_SIM), {QStringLiteral("--unpaced")});
    // A path outside /dev/ means no pseudo-terminal was made; the message shows what start
    // returned, and the test stops here.
    QVERIFY2(simPath.startsWith(QStringLiteral("/dev/")), qPrintable(simPath));
    dir = std::make_unique<QTemporaryDir>();
}

void tst_ctlpty::cleanup()
{
    sim.quit();
}

CtlProcess::Result tst_ctlpty::ctl(const QStringList &arguments, const QByteArray &input)
{
    CtlProcess::Result result =
        CtlProcess(QStringLiteral(TAVRELCTL))
            .run(QStringList{QStringLiteral("--port"), simPath} + arguments, dir->path(), input);
    // Status 3 is what tavrelctl returns when the port cannot be opened, as the busy-port and
    // ser2net tests expect; the warning only logs the reason, and the result is returned
    // unchanged.
    if (result.status == 3) // why the port would not open, for a check that did not expect it
        qWarning("tavrelctl %s: %s", qPrintable(arguments.join(u' ')), qPrintable(result.err));
    return result;
}

QByteArray tst_ctlpty::heard()
{
    const QString answer = sim.ask(QStringLiteral("heard"));
    // The answer is the word "heard" followed by hex byte pairs; QByteArray::fromHex skips the
    // spaces, so "heard 62 63 20 0D 0A" becomes the five bytes "bc " CR LF.
    return QByteArray::fromHex(answer.mid(QStringLiteral("heard").size()).toLatin1());
}

QStringList tst_ctlpty::linesSince(qsizetype mark)
{
    // mark is a byte offset into everything heard. A tail that ends in CR LF leaves one empty
    // string after the split: "gme\r\nrup 0\r\n" gives "gme", "rup 0", "", and the empty one is
    // dropped. When nothing new was heard, the split gives a single empty string, which is dropped
    // too, so the result is an empty list.
    QStringList lines = QString::fromLatin1(heard().mid(mark)).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void tst_ctlpty::sendsTheLinesOfEachCommand_data()
{
    // Each row holds the tavrelctl arguments as one shell-like string, the lines the device must
    // hear, and the exact standard output.
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("output");

    // A fresh simulator routes every output to the input of the same number, and that is what
    // status prints.
    QString routes;
    for (int output = 1; output <= 8; ++output)
        routes += QStringLiteral("HDMI Out%1 -> HDMI In %1\n").arg(output);
    QTest::newRow("status") << "status" << QStringList{"bc "} << routes;
    // The route line carries zero-based digits, output first, so output 2 from input 3 goes out as
    // "cir 12".
    QTest::newRow("route") << "route 2 3" << QStringList{"cir 12"} << "HDMI Out2 -> HDMI In 3\n";
    // Reading the mode takes "gme" then "rup 0"; setting the mode or the wiring repeats both
    // before its own lines.
    QTest::newRow("mode") << "--json mode" << QStringList{"gme", "rup 0"}
                          << "{\"debug\":false,\"mode\":\"quick\",\"wiring\":[1,1,1,1,2,2,2,2]}\n";
    QTest::newRow("mode set") << "mode set normal" << QStringList{"gme", "rup 0", "cme 0", "utp F"}
                              << "Switch: Normal Switch\n";
    QTest::newRow("wiring") << "wiring 8 1" << QStringList{"gme", "rup 0", "utp 8F"}
                            << "Output 8: 1 wire\n";
    QTest::newRow("wiring 2") << "wiring 1 2" << QStringList{"gme", "rup 0", "utp E"}
                              << "Output 1: 2 wires\n";
    QTest::newRow("ip dhcp") << "ip dhcp" << QStringList{"dhc"} << "IP address: by DHCP\n";
    // Each octet goes out in hex without a leading zero: 192, 168, 1 and 100 become C0, A8, 1 and
    // 64.
    QTest::newRow("ip set") << "ip set 192.168.1.100" << QStringList{"sip C0 A8 1 64"}
                            << "IP address: 192.168.1.100\n";
    // Saving a preset only asks the device for its status; the eight digits printed are the fresh
    // simulator's routes.
    QTest::newRow("preset save") << "preset save 4" << QStringList{"bc "}
                                 << "State4 saved: 12345678\n";
    // The reply is printed with CR and LF written as backslash escapes, followed by a real
    // newline.
    QTest::newRow("send") << "send gme" << QStringList{"gme"} << "mde1\\r\\n\n";
    // The hex bytes spell the status request "bc " with CR LF, so the device hears that line, and
    // the status frame comes back escaped.
    QTest::newRow("send --hex") << "send --hex \"62 63 20 0D 0A\"" << QStringList{"bc "}
                                << "\\r\\ns12s34s56s78\\r\\n\n";
}

void tst_ctlpty::sendsTheLinesOfEachCommand()
{
    QFETCH(QString, arguments);
    QFETCH(QStringList, lines);
    QFETCH(QString, output);
    // Taken before the run, so that lines heard in earlier steps are left out of the comparison.
    const qsizetype mark = heard().size();

    // QProcess::splitCommand honours the quotes, so the hex row's five byte values stay one
    // argument.
    const CtlProcess::Result result = ctl(QProcess::splitCommand(arguments));

    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, output);
    QCOMPARE(linesSince(mark), lines);
}

void tst_ctlpty::routeShowsInTheNextStatus()
{
    // Output 2 now takes input 3, and the JSON status then shows this in the second route.
    QCOMPARE(ctl({QStringLiteral("route"), QStringLiteral("2"), QStringLiteral("3")}).status, 0);
    const CtlProcess::Result status = ctl({QStringLiteral("--json"), QStringLiteral("status")});
    QCOMPARE(QJsonDocument::fromJson(status.out.toUtf8()).object(),
             statusJson({1, 3, 3, 4, 5, 6, 7, 8}));

    // A preset saved now brings the route back after another change.
    QCOMPARE(ctl({QStringLiteral("preset"), QStringLiteral("save"), QStringLiteral("1")}).status,
             0);
    // Output 2 is changed again so that the recall below has something to undo.
    QCOMPARE(ctl({QStringLiteral("route"), QStringLiteral("2"), QStringLiteral("8")}).status, 0);
    const qsizetype mark = heard().size();
    const CtlProcess::Result recall = ctl({QStringLiteral("--json"), QStringLiteral("preset"),
                                           QStringLiteral("recall"), QStringLiteral("1")});
    QCOMPARE(recall.status, 0);
    // The recall reports the saved routes, with output 2 back on input 3 and not on the 8 set just
    // before.
    QCOMPARE(recall.out, QStringLiteral("{\"active\":true,\"ok\":true,\"preset\":1,"
                                        "\"routes\":[1,3,3,4,5,6,7,8],\"saved\":true}\n"));
    // Recall sends a route line for each of the eight outputs in order, changed or not, and ends
    // with the status request "bc ".
    QCOMPARE(linesSince(mark), (QStringList{"cir 00", "cir 12", "cir 22", "cir 33", "cir 44",
                                            "cir 55", "cir 66", "cir 77", "bc "}));
}

void tst_ctlpty::namesStandForNumbersOnTheLine_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("output");

    // The names set below stand for output 2 and input 3, so the line is the same "cir 12" that
    // "route 2 3" sends.
    QTest::newRow("route") << "route Projector \"Apple TV\"" << QStringList{"cir 12"}
                           << "HDMI Out2 -> HDMI In 3\n";
    // Names match without regard to letter case, and a name and a number can be mixed in one
    // command.
    QTest::newRow("route, letter case aside")
        << "route PROJECTOR 8" << QStringList{"cir 17"} << "HDMI Out2 -> HDMI In 8\n";
    // "stage left" finds output 6, which was named "Stage left".
    QTest::newRow("wiring") << "wiring \"stage left\" 1" << QStringList{"gme", "rup 0", "utp 2F"}
                            << "Output 6: 1 wire\n";
}

void tst_ctlpty::namesStandForNumbersOnTheLine()
{
    QFETCH(QString, arguments);
    QFETCH(QStringList, lines);
    QFETCH(QString, output);
    // The names are set with "in", "out" and "output", each in its own tavrelctl run before the
    // mark, so any traffic they make is not compared.
    for (const char *naming :
         {"set in 3 \"Apple TV\"", "set out 2 Projector", "set output 6 \"Stage left\""})
        QCOMPARE(ctl(QStringList{QStringLiteral("names")} +
                     QProcess::splitCommand(QString::fromLatin1(naming)))
                     .status,
                 0);
    const qsizetype mark = heard().size();

    const CtlProcess::Result result = ctl(QProcess::splitCommand(arguments));

    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    QCOMPARE(result.out, output);
    QCOMPARE(linesSince(mark), lines);
}

void tst_ctlpty::debugSettingNeedsTheAccessCode()
{
    // The access-code file holds the hex digest of the phrase; tavrelctl is given the phrase on
    // standard input.
    QFile digest(path(QString::fromLatin1(AccessCode::fileName)));
    QVERIFY(digest.open(QIODevice::WriteOnly));
    digest.write(AccessCode::digestOf(QStringLiteral("open sesame")).toHex());
    digest.close();
    const QStringList on{QStringLiteral("mode"), QStringLiteral("debug"), QStringLiteral("on")};
    const qsizetype mark = heard().size();

    // Four near misses: a trailing space, other letter case, an empty line, and no input at all.
    // Only the last, with nothing on standard input, is refused as "no access code"; the other
    // three get "Password wrong!". Each one exits with status 2.
    for (const QByteArray &wrong : {QByteArray("open sesame \n"), QByteArray("OPEN SESAME\n"),
                                    QByteArray("\n"), QByteArray()}) {
        const CtlProcess::Result refused = ctl(on, wrong);
        QCOMPARE(refused.status, 2);
        QVERIFY2(refused.err.contains(wrong.isEmpty() ? QStringLiteral("no access code")
                                                      : QStringLiteral("Password wrong!")),
                 qPrintable(refused.err));
    }
    // No refusal sent any line, not even the mode read.
    QCOMPARE(linesSince(mark), QStringList());

    const CtlProcess::Result accepted = ctl(on, "open sesame\n");
    QCOMPARE(accepted.status, 0);
    QCOMPARE(accepted.out, QStringLiteral("Debug: ON\n"));
    // The accepted phrase leads to the same exchange as "mode set normal", with "cme 3" in place
    // of "cme 0".
    QCOMPARE(linesSince(mark), (QStringList{"gme", "rup 0", "cme 3", "utp F"}));
}

void tst_ctlpty::edidWrittenIsReadBackTheSame()
{
    // Another monitor than the inputs hold: another product code, the base block summed again.
    EdidData::Image image = SimEdid::sample();
    // Bytes 10 and 11 hold the product code, low byte first, so these two give 0x1234.
    image[10] = 0x34;
    image[11] = 0x12;
    // The first 127 bytes plus byte 127 must sum to a multiple of 256. If they sum to 0x2F30, sum
    // % 256 is 0x30 and byte 127 becomes 0xD0. If the remainder is 0, the outer % 256 turns 256
    // into 0.
    int sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += image[i];
    image[127] = quint8((256 - sum % 256) % 256);
    QFile file(path(QStringLiteral("monitor.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(EdidData::toFile(image));
    file.close();
    const qsizetype mark = heard().size();

    // Input 4 on the command line becomes "swe 3" and "edid dump 3" on the line, because input
    // numbers go out zero-based.
    const CtlProcess::Result written = ctl({QStringLiteral("edid"), QStringLiteral("write"),
                                            QStringLiteral("4"), QStringLiteral("monitor.bin")});
    QCOMPARE(written.err, QString());
    QCOMPARE(written.status, 0);
    QCOMPARE(sim.ask(QStringLiteral("edid dump 3")),
             QStringLiteral("edid dump ") +
                 QString::fromLatin1(EdidData::toFile(image).toHex().toUpper()));
    const QStringList lines = linesSince(mark);
    // The count is "edm", the input select, 256 byte writes, a second select, 256 byte reads and
    // "edo": one write and one read for each of the file's 256 bytes.
    QCOMPARE(lines.size(), 1 + 1 + 256 + 1 + 256 + 1);
    // Offsets are written in hex without a leading zero, and values with two hex digits.
    QCOMPARE(lines.mid(0, 4), (QStringList{"edm", "swe 3", "wed 0 00", "wed 1 FF"}));
    // Two lines come before the writes, so entry 2 + 11 writes byte 11, at offset "B", with the
    // 0x12 set above.
    QCOMPARE(lines[2 + 11], QStringLiteral("wed B 12"));
    // Entry 257 writes byte 255, the last one. The input is then selected again with an extra
    // argument, and the reads start at offset 0.
    QCOMPARE(lines.mid(257, 4),
             (QStringList{"wed FF " + HTS(image[255]), "swe 3 1", "red 0 ", "red 1 "}));
    QCOMPARE(lines.last(), QStringLiteral("edo"));

    // A read back to a file through --json reports its checksum check as "passed".
    const CtlProcess::Result read =
        ctl({QStringLiteral("--json"), QStringLiteral("edid"), QStringLiteral("read"),
             QStringLiteral("4"), QStringLiteral("back.bin")});
    QCOMPARE(read.status, 0);
    QCOMPARE(QJsonDocument::fromJson(read.out.toUtf8()).object().value(QStringLiteral("check")),
             QJsonValue(QStringLiteral("passed")));
    QFile back(path(QStringLiteral("back.bin")));
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), EdidData::toFile(image));
}

void tst_ctlpty::edidTemplateWrittenIsReadBackTheSame()
{
    // A named template is written like a file; read back, the input holds exactly what
    // EdidTemplates::make builds for that name.
    const CtlProcess::Result written =
        ctl({QStringLiteral("edid"), QStringLiteral("write"), QStringLiteral("3"),
             QStringLiteral("template:1080p60-stereo")});
    QCOMPARE(written.err, QString());
    QCOMPARE(written.status, 0);

    const CtlProcess::Result read = ctl({QStringLiteral("edid"), QStringLiteral("read"),
                                         QStringLiteral("3"), QStringLiteral("back.bin")});
    QCOMPARE(read.status, 0);
    QFile back(path(QStringLiteral("back.bin")));
    QVERIFY(back.open(QIODevice::ReadOnly));
    QCOMPARE(back.readAll(), EdidTemplates::make(QStringLiteral("1080p60-stereo")));
}

void tst_ctlpty::edidVerifyNamesTheFirstWrongByte()
{
    QFile file(path(QStringLiteral("monitor.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(EdidData::toFile(SimEdid::sample()));
    file.close();
    // The input stores byte 20 one higher than it is sent.
    sim.ask(QStringLiteral("edid corrupt 20 1"));
    const qsizetype mark = heard().size();

    const CtlProcess::Result result = ctl({QStringLiteral("edid"), QStringLiteral("write"),
                                           QStringLiteral("1"), QStringLiteral("monitor.bin")});

    // A mismatch in the read-back exits with status 1 and prints nothing on standard output. The
    // error names the first wrong byte in decimal and hex, with the value read and the value
    // written.
    QCOMPARE(result.status, 1);
    const quint8 sent = SimEdid::sample()[20];
    QCOMPARE(result.err, QStringLiteral("tavrelctl: EDID CheckSum error! Byte 20 (0x14) reads back "
                                        "as %1; %2 was written.\n")
                             .arg(HTS(quint8(sent + 1)), HTS(sent)));
    QCOMPARE(result.out, QString());
    // Even after the failed check, "edo" is the last line sent, so the device leaves its EDID
    // mode.
    QCOMPARE(linesSince(mark).last(), QStringLiteral("edo"));
}

void tst_ctlpty::busyDeviceIsServedClassicAndSaysSo()
{
    // The device loses a command that comes within 30 ms of its last reply.
    QCOMPARE(sim.ask(QStringLiteral("busy 30")), QStringLiteral("busy 30"));
    // The device's IR table as space-separated hex codes, with the answer's prefix cut off, to
    // compare both reads against.
    const QString table = sim.ask(QStringLiteral("ir dump")).mid(QStringLiteral("ir dump ").size());
    const qsizetype mark = heard().size();

    const CtlProcess::Result fast =
        ctl({QStringLiteral("ir"), QStringLiteral("read"), QStringLiteral("fast.txt")});
    QCOMPARE(fast.err, QString());
    QCOMPARE(fast.status, 0);
    // The first code is asked a frame after "irm" is answered, the second at once after.
    QVERIFY2(fast.out.contains(QStringLiteral("\nFell back to classic framing: the switcher did "
                                              "not answer \"ric 1\" within 100 ms, so it was "
                                              "sent once more")),
             qPrintable(fast.out));
    // With the default framing, the second "ric 1" is the resend after the first one was lost: two
    // on the line, and one command dropped by the simulator.
    QCOMPARE(linesSince(mark).count(QStringLiteral("ric 1")), 2);
    QCOMPARE(sim.ask(QStringLiteral("dropped")), QStringLiteral("dropped 1"));

    const CtlProcess::Result classic =
        ctl({QStringLiteral("--framing"), QStringLiteral("classic"), QStringLiteral("--json"),
             QStringLiteral("ir"), QStringLiteral("read"), QStringLiteral("classic.txt")});
    QCOMPARE(classic.status, 0);
    QCOMPARE(QJsonDocument::fromJson(classic.out.toUtf8()).object().value(u"framing"),
             QJsonValue(QStringLiteral("classic")));
    // Forced classic framing reads the whole table without another loss, since the drop count
    // stays at 1; its JSON names the framing used.
    QCOMPARE(sim.ask(QStringLiteral("dropped")), QStringLiteral("dropped 1"));

    // Both read the table the device holds, code for code.
    for (const QString &name : {QStringLiteral("fast.txt"), QStringLiteral("classic.txt")}) {
        QString why;
        const auto codes = IrTableFile::read(path(name), &why);
        QVERIFY2(codes, qPrintable(why));
        // IrTableFile::read gives the codes in order, so joined with spaces they must equal the
        // simulator's dump text.
        QCOMPARE(QStringList(codes->begin(), codes->end()).join(u' '), table);
    }
}

void tst_ctlpty::interruptEndsAnEdidReadCleanly()
{
    CtlProcess process(QStringLiteral(TAVRELCTL));
    process.start({QStringLiteral("--port"), simPath, QStringLiteral("edid"),
                   QStringLiteral("read"), QStringLiteral("2"), QStringLiteral("input2.bin")},
                  dir->path());
    // The process is started without waiting for it. The wait ends once the device has heard the
    // read of offset 0x10, so the interrupt lands partway through the 256 reads.
    QVERIFY(waitFor([&] { return heard().contains("red 10 \r\n"); }, 20000));

    process.interrupt();
    const CtlProcess::Result result = process.finish();

    // An interrupted run exits with 130 and says only that it was interrupted.
    QCOMPARE(result.status, 130);
    QCOMPARE(result.err, QStringLiteral("tavrelctl: interrupted\n"));
    // No file, not even half of one, and the device has left its EDID mode.
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    // linesSince(0) covers everything heard since the simulator started, so "edo" must be the very
    // last line.
    QCOMPARE(linesSince(0).last(), QStringLiteral("edo"));
}

void tst_ctlpty::irTableExportedFromTheDialogWritesBack()
{
    // The panel's IR dialog reads the in-process simulated switcher's table, one code is changed,
    // and the table is exported.
    SimSerialControl panelPort;
    panelPort.device().setBytesPerSecond(0);
    RecordingPrompts prompts;
    // The switcher runs over the in-process port. Its link timings are passed in, and its routing
    // timings are left at their defaults.
    Switcher switcher(panelPort, prompts, QDir(dir->path()),
                      Switcher::Timings{.link = {5, 500}, .routing = {}});
    Link &link = switcher.link();
    IrSet dialog(switcher);
    QVERIFY(panelPort.open(1));
    dialog.enter();
    // Entering the dialog starts an exchange with the device; the read button is pressed only once
    // Link's Timer2 has stopped.
    QVERIFY(waitFor([&] { return !link.Timer2.isActive(); }));
    click(&dialog, QStringLiteral("Command1"));
    QVERIFY(waitFor([&] { return statusOf(&dialog) == u"Read OK!"; }, 20000));
    child<QLineEdit>(&dialog, QStringLiteral("codetxt_9"))->setText(QStringLiteral("E9"));
    // The export's file chooser is answered with this path through the recording prompts.
    prompts.nextFiles = {path(QStringLiteral("table.txt"))};
    click(&dialog, QStringLiteral("ExportBtn"));
    QCOMPARE(statusOf(&dialog), QStringLiteral("Export done!"));
    // The export offered the IR table file filter and no other.
    QCOMPARE(prompts.fileFilters, QStringList{IrTableFile::fileFilter});
    // The mark is taken only now, so only tavrelctl's lines are compared.
    const qsizetype mark = heard().size();

    const CtlProcess::Result written =
        ctl({QStringLiteral("ir"), QStringLiteral("write"), QStringLiteral("table.txt")});

    QCOMPARE(written.err, QString());
    QCOMPARE(written.status, 0);
    // "sav" and "iro" are tavrelctl's last lines: the simulator may still be reading them.
    QVERIFY(waitFor([&] { return linesSince(mark).endsWith(QStringLiteral("iro")); }, 3000));
    // Code 9 holds the E9 typed into the dialog, so the file carried the change into the device's
    // saved table.
    QVERIFY(sim.ask(QStringLiteral("ir saved"))
                .startsWith(QStringLiteral("ir saved 80 01 02 03 04 05 06 07 08 E9 0A")));
    const QStringList lines = linesSince(mark);
    // "irm", 81 writes, 81 reads, "sav" and "iro": the table has 81 codes, at offsets 0 to 0x50.
    QCOMPARE(lines.size(), 1 + 81 + 81 + 1 + 1);
    QCOMPARE(lines.mid(0, 3), (QStringList{"irm", "wic 0 80", "wic 1 01"}));
    // Entry 1 + 9 is the write of code 9, which carries the dialog's E9.
    QCOMPARE(lines[1 + 9], QStringLiteral("wic 9 E9"));
    // Entry 81 is the last write, at offset 0x50; the reads then start from offset 0.
    QCOMPARE(lines.mid(81, 3), (QStringList{"wic 50 50", "ric 0", "ric 1"}));
    QCOMPARE(lines.mid(lines.size() - 3), (QStringList{"ric 50", "sav", "iro"}));

    // Read back, the table is the file the dialog wrote.
    QCOMPARE(ctl({QStringLiteral("ir"), QStringLiteral("read"), QStringLiteral("back.txt")}).status,
             0);
    QFile exported(path(QStringLiteral("table.txt")));
    QFile back(path(QStringLiteral("back.txt")));
    QVERIFY(exported.open(QIODevice::ReadOnly) && back.open(QIODevice::ReadOnly));
    // The read-back file is compared byte for byte with the dialog's export.
    QCOMPARE(back.readAll(), exported.readAll());
}

void tst_ctlpty::portHeldByThePanelIsBusy()
{
    QFile map(path(QStringLiteral("PORTMAP")));
    QVERIFY(map.open(QIODevice::WriteOnly));
    map.write("COM1=" + simPath.toLocal8Bit() + "\n");
    map.close();
    CommControl panel(QDir(dir->path()), nullptr);
    // The port map makes COM1 the simulator's pseudo-terminal, and this CommControl holds it as a
    // running panel would.
    QVERIFY(panel.open(1));
    const qsizetype mark = heard().size();

    const CtlProcess::Result result = ctl({QStringLiteral("status")});

    // tavrelctl gives up with status 3, names the path it could not open, sends nothing, and
    // leaves the panel's port open.
    QCOMPARE(result.status, 3);
    QVERIFY2(result.err.startsWith(QStringLiteral("tavrelctl: %1 cannot be opened: ").arg(simPath)),
             qPrintable(result.err));
    QCOMPARE(linesSince(mark), QStringList());
    QVERIFY(panel.isOpen());
}

void tst_ctlpty::monitorShowsRepliesUntilInterrupted()
{
    CtlProcess process(QStringLiteral(TAVRELCTL));
    process.start({QStringLiteral("--port"), simPath, QStringLiteral("monitor")}, dir->path());
    // What the device says before the port is open is not the monitor's to show.
    const QString line = QStringLiteral(" <- s35\\r\\n  [73 33 35 0D 0A]\n");
    // Each try sends the reply once more and allows 100 ms for it to appear; the tries go on for
    // up to ten seconds.
    QVERIFY(waitFor(
        [&] {
            // Sent again until the monitor, which may not have opened the port yet, shows it.
            sim.ask(QStringLiteral("send s35\\r\\n"));
            return waitFor([&] { return process.outputSoFar().contains(line); }, 100);
        },
        10000));

    process.interrupt();
    const CtlProcess::Result result = process.finish();

    QCOMPARE(result.status, 130);
    // Each reply as the panel's traffic monitor shows it: its local time to the millisecond.
    static const QRegularExpression first(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d( <- .*)\n"));
    // Only the first output line is matched. It must start with a time of the form hh:mm:ss.mmm,
    // and the rest must be the expected reply line. Copies from later tries may follow and are not
    // checked.
    const auto match = first.match(result.out);
    QVERIFY2(match.hasMatch(), qPrintable(result.out));
    QCOMPARE(match.captured(1) + u'\n', line);
    QCOMPARE(result.err, QStringLiteral("tavrelctl: interrupted\n"));
}

namespace {

QJsonObject jsonOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened, or whose content is not a JSON object, yields an empty object,
    // so a missing snapshot fails the comparisons that follow.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// What a snapshot says of the switcher, without when and where it was taken.
QJsonObject content(QJsonObject snapshot)
{
    // The snapshot is taken by value, so the caller's object keeps both keys.
    snapshot.remove(QStringLiteral("taken"));
    snapshot.remove(QStringLiteral("port"));
    return snapshot;
}

void writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    // A failed open marks the current test as failed, and nothing is written.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(object).toJson());
}

} // namespace

void tst_ctlpty::backupRestoredToASecondSwitcherBacksUpTheSame()
{
    // The first switcher as an operator leaves it.
    for (const char *command : {"route 2 5", "route 7 1", "mode set normal", "wiring 3 1"}) {
        const CtlProcess::Result result = ctl(QProcess::splitCommand(QString::fromLatin1(command)));
        QVERIFY2(result.status == 0,
                 qPrintable(QString::fromLatin1(command) + QStringLiteral(": ") + result.err));
    }
    // With --edid none, every EDID part is left out. The report lists routes, mode and IR as read,
    // and EDID of input 1 as skipped.
    const CtlProcess::Result backup = ctl({QStringLiteral("backup"), QStringLiteral("first.json"),
                                           QStringLiteral("--edid"), QStringLiteral("none")});
    QCOMPARE(backup.err, QString());
    QCOMPARE(backup.status, 0);
    QVERIFY2(backup.out.startsWith(QStringLiteral("routes: read\nmode: read\nir: read\nedid 1: "
                                                  "skipped: not asked for\n")),
             qPrintable(backup.out));
    QVERIFY(backup.out.endsWith(QStringLiteral("Backup written to first.json.\n")));
    const QJsonObject first = jsonOf(path(QStringLiteral("first.json")));
    // "route 2 5" and "route 7 1" changed outputs 2 and 7; every other output keeps its own input.
    QCOMPARE(first.value(QStringLiteral("routes")).toArray(), (QJsonArray{1, 5, 3, 4, 5, 6, 1, 8}));

    // The file, with an address to set, goes to a second switcher.
    QJsonObject withAddress = first;
    // The address is added only to the copy; first stays as it was backed up, for the comparison
    // at the end.
    withAddress.insert(QStringLiteral("ip"),
                       QJsonObject{{QStringLiteral("address"), QStringLiteral("10.0.0.7")}});
    writeJson(path(QStringLiteral("clone.json")), withAddress);
    SimProcess second;
    const QString secondPath =
        second.start(QStringLiteral(TAVREL_SIM), {QStringLiteral("--unpaced")});
    QVERIFY(secondPath.startsWith(QStringLiteral("/dev/")));
    // Runs tavrelctl against the second simulator, in the same folder.
    const auto onSecond = [&](QStringList arguments) {
        return CtlProcess(QStringLiteral(TAVRELCTL))
            .run(QStringList{QStringLiteral("--port"), secondPath} + arguments, dir->path());
    };
    const CtlProcess::Result restore = onSecond(
        {QStringLiteral("--json"), QStringLiteral("restore"), QStringLiteral("clone.json")});
    QCOMPARE(restore.err, QString());
    QCOMPARE(restore.status, 0);
    const QJsonObject report = QJsonDocument::fromJson(restore.out.toUtf8()).object();
    QCOMPARE(report.value(QStringLiteral("ok")), QJsonValue(true));
    QStringList outcomes;
    // Each part of the JSON report becomes the string "name outcome".
    for (const QJsonValue part : report.value(QStringLiteral("parts")).toArray())
        outcomes << part[QStringLiteral("name")].toString() + u' ' +
                        part[QStringLiteral("outcome")].toString();
    // The first folder has no names, so that part is skipped; EDID of input 1 is skipped because
    // the backup left it out.
    QCOMPARE(outcomes.mid(0, 5), (QStringList{"names skipped", "mode restored", "debug restored",
                                              "ir restored", "edid 1 skipped"}));
    // Since mid(12) must be exactly these two entries, the report has 14 parts; entries 5 to 11
    // are not checked here.
    QCOMPARE(outcomes.mid(12), (QStringList{"ip restored", "routes restored"}));
    // The second switcher now has the first one's mode and wiring, plus the address from the file.
    QCOMPARE(second.ask(QStringLiteral("settings")),
             QStringLiteral("settings mode 0 wiring 0f address 10.0.0.7"));
    QCOMPARE(second.ask(QStringLiteral("routes")), QStringLiteral("routes 1 5 3 4 5 6 1 8"));

    // Backed up in turn, the second switcher's file differs from the first's in time and port
    // only.
    QCOMPARE(onSecond({QStringLiteral("backup"), QStringLiteral("second.json"),
                       QStringLiteral("--edid"), QStringLiteral("none")})
                 .status,
             0);
    const QJsonObject copy = jsonOf(path(QStringLiteral("second.json")));
    // content drops "taken" and "port", so everything else must match; the port entry names the
    // second pseudo-terminal.
    QCOMPARE(content(copy), content(first));
    QCOMPARE(copy.value(QStringLiteral("port")).toString(), secondPath);
}

void tst_ctlpty::namesGoWithABackupToAnotherFolder()
{
    // Three names, one of them raw non-ASCII bytes, to check that names cross the backup byte for
    // byte.
    const QByteArray names = "input 3 Apple TV\ninput 8 \xF0\x9F\x8E\xAC\noutput 2 Projector\n";
    QFile file(path(QStringLiteral("NAMES")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(names) == names.size());
    file.close();
    const CtlProcess::Result backup = ctl({QStringLiteral("backup"), QStringLiteral("named.json"),
                                           QStringLiteral("--edid"), QStringLiteral("none")});
    QCOMPARE(backup.status, 0);
    // The backup's report does not mention names.
    QVERIFY2(!backup.out.contains(QStringLiteral("names")), qPrintable(backup.out));
    const QJsonObject taken = jsonOf(path(QStringLiteral("named.json")));
    // The names are stored under "names", with "outputs" indexed from zero, so index 1 is output
    // 2.
    QCOMPARE(taken.value(QStringLiteral("version")), QJsonValue(2));
    QCOMPARE(taken.value(QStringLiteral("names"))[QStringLiteral("outputs")][1],
             QJsonValue(QStringLiteral("Projector")));

    // Restored with another folder's settings, and without the names where they are not asked
    // for.
    const QTemporaryDir other;
    const QTemporaryDir third;
    // --dir points tavrelctl at another settings folder, and --only limits which parts are
    // restored.
    const auto restore = [&](const QTemporaryDir &folder, const QString &parts) {
        return ctl({QStringLiteral("--dir"), folder.path(), QStringLiteral("restore"),
                    path(QStringLiteral("named.json")), QStringLiteral("--only"), parts});
    };
    const CtlProcess::Result named = restore(other, QStringLiteral("routes,names"));
    QCOMPARE(named.err, QString());
    QCOMPARE(named.status, 0);
    // Names come first in the report; mode is skipped because it is not in --only.
    QVERIFY2(named.out.startsWith(QStringLiteral("names: restored\nmode: skipped: not asked "
                                                 "for\n")),
             qPrintable(named.out));
    QFile restored(other.filePath(QStringLiteral("NAMES")));
    QVERIFY(restored.open(QIODevice::ReadOnly));
    // The other folder's NAMES file equals the original byte for byte.
    QCOMPARE(restored.readAll(), names);

    const CtlProcess::Result unnamed = restore(third, QStringLiteral("routes"));
    QCOMPARE(unnamed.status, 0);
    QVERIFY2(unnamed.out.startsWith(QStringLiteral("names: skipped: not asked for\n")),
             qPrintable(unnamed.out));
    // Without "names" in --only, the third folder gets no NAMES file at all.
    QVERIFY(!QFile::exists(third.filePath(QStringLiteral("NAMES"))));
}

void tst_ctlpty::interruptedRestoreLeavesNormalModeAndSaysWhatWasDone()
{
    QJsonArray codes;
    // Code i is set to i + 0x10, so code 0x20 goes out as "wic 20 30", which the wait below looks
    // for.
    for (int i = 0; i < IrCodes::count; ++i)
        codes.append(HTS(quint8(i + 0x10)));
    // The file has no names or debug entries. Its routes reverse the outputs, and they must never
    // reach the device.
    writeJson(path(QStringLiteral("codes.json")),
              QJsonObject{{QStringLiteral("format"), QStringLiteral("tavrel-snapshot")},
                          {QStringLiteral("version"), 1},
                          {QStringLiteral("mode"), QStringLiteral("normal")},
                          {QStringLiteral("ir"), codes},
                          {QStringLiteral("routes"), QJsonArray{8, 7, 6, 5, 4, 3, 2, 1}}});
    CtlProcess process(QStringLiteral(TAVRELCTL));
    process.start({QStringLiteral("--port"), simPath, QStringLiteral("restore"),
                   QStringLiteral("codes.json")},
                  dir->path());
    // The interrupt lands partway through the IR writes, after the mode has already been restored.
    QVERIFY(waitFor([&] { return heard().contains("wic 20 30\r\n"); }, 20000));

    process.interrupt();
    const CtlProcess::Result result = process.finish();

    QCOMPARE(result.status, 130);
    QCOMPARE(result.err, QStringLiteral("tavrelctl: Restore of codes.json stopped; the parts above "
                                        "that say restored were done.\n"));
    const QStringList lines = result.out.split(u'\n');
    // Parts are reported in the order names, mode, debug, ir; ir ends as failed because the run
    // was stopped inside it.
    QCOMPARE(lines.mid(0, 4), (QStringList{"names: skipped: the file holds none", "mode: restored",
                                           "debug: skipped: the file holds none",
                                           "ir: failed: stopped before it ended"}));
    // Routes come after ir and are reported as never started.
    QVERIFY(lines.contains(QStringLiteral("routes: skipped: the run was stopped before it")));
    // The device has left its IR mode, and its routes are as they were.
    QCOMPARE(linesSince(0).last(), QStringLiteral("iro"));
    QCOMPARE(sim.ask(QStringLiteral("routes")), QStringLiteral("routes 1 2 3 4 5 6 7 8"));
}

void tst_ctlpty::malformedSnapshotSendsNothing()
{
    // Output 8's input is 9, one above the highest allowed.
    QJsonObject broken{{QStringLiteral("format"), QStringLiteral("tavrel-snapshot")},
                       {QStringLiteral("version"), 1},
                       {QStringLiteral("routes"), QJsonArray{1, 2, 3, 4, 5, 6, 7, 9}}};
    writeJson(path(QStringLiteral("broken.json")), broken);
    const qsizetype mark = heard().size();

    const CtlProcess::Result result =
        ctl({QStringLiteral("restore"), QStringLiteral("broken.json")});

    // The file is rejected with status 2 before the port is opened, and the message names the key,
    // the output, the range and the value.
    QCOMPARE(result.status, 2);
    QCOMPARE(result.err,
             QStringLiteral("tavrelctl: broken.json: \"routes[7]\" (output 8) must be a "
                            "whole number from 0 to 8, not 9. Nothing was sent.\n"));
    // Nothing went out: the refusal came before the port was opened, so a tenth of a second is
    // ample for a line that was sent after all to reach the device.
    QVERIFY(holdsFor([&] { return heard().size() == mark; }, 100));
}

void tst_ctlpty::serialDeviceServerCarriesTheSwitcher()
{
    // The simulated switcher's pseudo-terminal served on a local TCP port by ser2net, as a serial
    // device server in a rack serves a switcher's RS-232 port.
    const QString ser2net = QStandardPaths::findExecutable(
        QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    // A missing ser2net fails the test rather than skipping it.
    if (ser2net.isEmpty())
        QFAIL("ser2net is not installed; ./tools/setup test installs it");
    // Listening without a port number lets the system pick a free local port. It is closed at once
    // so that ser2net can take that number.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QFile config(path(QStringLiteral("ser2net.yaml")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    // ser2net accepts TCP on that local port and connects it to the pseudo-terminal at 9600 baud,
    // no parity, 8 data bits and 1 stop bit.
    config.write(QStringLiteral("connection: &switcher\n"
                                "    accepter: tcp,127.0.0.1,%1\n"
                                "    connector: serialdev,%2,9600n81,local\n")
                     .arg(port)
                     .arg(simPath)
                     .toUtf8());
    config.close();
    QProcess server;
    // ser2net's standard output and error are merged into a single channel.
    server.setProcessChannelMode(QProcess::MergedChannels);
    server.start(ser2net, {QStringLiteral("-n"), QStringLiteral("-c"), config.fileName(),
                           QStringLiteral("-P"), path(QStringLiteral("ser2net.pid"))});
    QVERIFY(server.waitForStarted());
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    const auto overNetwork = [&](const QStringList &arguments) {
        return CtlProcess(QStringLiteral(TAVRELCTL))
            .run(QStringList{QStringLiteral("--port"), address} + arguments, dir->path());
    };
    // ser2net listens once it has read its configuration.
    CtlProcess::Result status;
    QVERIFY(waitFor(
        [&] {
            // Status is retried until it exits 0, for up to ten seconds; the last result is kept
            // for the check that follows.
            status = overNetwork({QStringLiteral("--json"), QStringLiteral("status")});
            return status.status == 0;
        },
        10000));
    QCOMPARE(QJsonDocument::fromJson(status.out.toUtf8()).object(),
             statusJson({1, 2, 3, 4, 5, 6, 7, 8}));
    const qsizetype mark = heard().size();

    const CtlProcess::Result route =
        overNetwork({QStringLiteral("route"), QStringLiteral("2"), QStringLiteral("3")});
    QCOMPARE(route.err, QString());
    QCOMPARE(route.status, 0);
    QCOMPARE(route.out, QStringLiteral("HDMI Out2 -> HDMI In 3\n"));
    // Through TCP and ser2net, the device hears the same "cir 12" as over the direct line.
    QCOMPARE(linesSince(mark), QStringList{QStringLiteral("cir 12")});
    QCOMPARE(sim.ask(QStringLiteral("routes")), QStringLiteral("routes 1 3 3 4 5 6 7 8"));

    // Once ser2net has stopped, nothing listens on the port, so tavrelctl fails with status 3 and
    // says the connection was refused.
    server.terminate();
    QVERIFY(server.waitForFinished(5000));
    const CtlProcess::Result gone = overNetwork({QStringLiteral("status")});
    QCOMPARE(gone.status, 3);
    QVERIFY2(gone.err.contains(QStringLiteral("refused the connection")), qPrintable(gone.err));
}

void tst_ctlpty::probeFindsTheSwitcherAndLeavesHeldPortsAlone()
{
    // Two pseudo-terminals: a device that never answers, and the simulated switcher.
    SimProcess mute;
    const QString mutePath = mute.start(QStringLiteral(TAVREL_SIM), {QStringLiteral("--unpaced")});
    QVERIFY(mutePath.startsWith(QStringLiteral("/dev/")));
    // The mute simulator sends nothing, not even a status frame, so a probe gets no answer from
    // it.
    QCOMPARE(mute.ask(QStringLiteral("silent on")), QStringLiteral("silent on"));
    QFile map(path(QStringLiteral("PORTMAP")));
    QVERIFY(map.open(QIODevice::WriteOnly));
    // COM1 is the mute device and COM2 is the switcher.
    map.write("COM1=" + mutePath.toLocal8Bit() + "\nCOM2=" + simPath.toLocal8Bit() + "\n");
    map.close();
    // Output that is not a JSON array gives an empty list.
    const auto probe = [&] {
        const CtlProcess::Result result =
            ctl({QStringLiteral("--json"), QStringLiteral("ports"), QStringLiteral("--probe")});
        QList<QJsonObject> entries;
        for (const QJsonValue entry : QJsonDocument::fromJson(result.out.toUtf8()).array())
            entries << entry.toObject();
        return entries;
    };

    const QList<QJsonObject> found = probe();
    // The listing has ten entries in port order; the first three are COM1, COM2 and a port the
    // probe did not try.
    QCOMPARE(found.size(), 10);
    QCOMPARE(found[0].value(QStringLiteral("probe")).toString(), QStringLiteral("no answer"));
    QCOMPARE(found[1].value(QStringLiteral("switcher")), QJsonValue(true));
    QCOMPARE(found[2].value(QStringLiteral("probe")).toString(), QStringLiteral("not tried"));
    // The mute device heard the status request "bc ", so it was probed. mid(6) drops the "heard "
    // prefix.
    QVERIFY(QString::fromLatin1(
                QByteArray::fromHex(mute.ask(QStringLiteral("heard")).mid(6).toLatin1()))
                .contains(QStringLiteral("bc \r\n")));

    // Held by another program (here, this test as a panel would), the switcher's port is not
    // touched.
    CommControl panel(QDir(dir->path()), nullptr);
    // This CommControl opens COM2 and holds the switcher's pseudo-terminal.
    QVERIFY(panel.open(2));
    const qsizetype mark = heard().size();
    const QList<QJsonObject> held = probe();
    // The held port is reported as one that cannot be opened and not as a switcher; no line
    // reached it, and the holder keeps it open.
    QVERIFY2(held[1]
                 .value(QStringLiteral("probe"))
                 .toString()
                 .startsWith(QStringLiteral("cannot be opened: ")),
             qPrintable(held[1].value(QStringLiteral("probe")).toString()));
    QCOMPARE(held[1].value(QStringLiteral("switcher")), QJsonValue(false));
    QCOMPARE(linesSince(mark), QStringList());
    QVERIFY(panel.isOpen());
}

// QTEST_MAIN supplies main, and the moc include is needed because the Q_OBJECT class is declared
// in this source file.
QTEST_MAIN(tst_ctlpty)
#include "tst_ctlpty.moc"
