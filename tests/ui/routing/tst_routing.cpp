/*
 * Drives the routing panel and its Routing object over a scripted serial port from LinkBench, and
 * checks what reaches the port, the receive log, the lit rows, the stored routes and the prompts
 * shown. Before each test, init opens the fake port and builds the switcher with short routing
 * timings. After each test, cleanup drops the two pointers before the bench is torn down. Tests
 * that need another port, folder or the default timings call build again. Clicks go through the
 * panel's named buttons, while device replies are either dispatched straight into the link or fed
 * through the port, so parsing can be checked apart from timing.
 */
#include "core/link/Link.h"
#include "core/link/Texts.h"
#include "core/routing/PresetFile.h"
#include "core/routing/Routing.h"
#include "sim/SimSerialControl.h"
#include "tests/support/Controls.h"
#include "tests/support/LinkBench.h"
#include "tests/support/Wait.h"
#include "ui/link/Lamp.h"
#include "ui/routing/SwitchPanel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The routing panel on a link to a scripted port, in a temporary working directory.
class tst_routing : public QObject, private LinkBench {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void gridClickSendsItsCommand_data();
    void gridClickSendsItsCommand();
    void reportsLightIndicatorsAndLog_data();
    void reportsLightIndicatorsAndLog();
    void statusRequest();
    void saveWritesTheSlotFile_data();
    void saveWritesTheSlotFile();
    void saveThatFailsSaysSo();
    void recallSendsEachOutputInTurn_data();
    void recallSendsEachOutputInTurn();
    void recallKeepsItsRhythmWithoutBlocking();
    void recallAgainstTheSimulatedSwitcher();

private:
    // An empty folder means the bench's work directory, any other name a subdirectory of the
    // temporary directory. The link timings stay fixed and only the routing timings vary.
    void build(SerialControl &port, RoutingTimings timings, const QString &folder = {});
    // One digit per entry of the link's routeIn, in output order, so routes 1 to 8 in turn read
    // "12345678" and an output with no known route shows 0.
    QString routes() const;
    // Slots here count from 1, one above the panel's zero-based button indices, and the content
    // replaces whatever the slot file held.
    void writeSlot(int slot, const QByteArray &content);
    QPushButton *button(const QString &name) const { return child<QPushButton>(panel, name); }
    QString litRows() const { return ::litRows(panel); }

    // Both point into the switcher most recently built, and are reset by each call to build.
    Routing *routing = nullptr;
    SwitchPanel *panel = nullptr;
};

// The short routing timings keep recall runs quick; tests that need a closed port close it
// afterwards.
void tst_routing::init()
{
    setUpBench();
    fake->open(1);
    build(*fake, {5, 5});
}

// Only the pointers are cleared here, since what they point into goes with the bench; clearing
// them keeps a stale one from reaching the next test.
void tst_routing::cleanup()
{
    panel = nullptr;
    routing = nullptr;
    tearDownBench();
}

void tst_routing::build(SerialControl &port, RoutingTimings timings, const QString &folder)
{
    // The routing of a switcher and its panel, in folder.
    panel = &LinkBench::buildOnSwitcher(
        port, Switcher::Timings{.link = LinkTimings{20, 500}, .routing = timings},
        folder.isEmpty() ? workDir() : QDir(dir->filePath(folder)),
        [](Switcher &switcher) { return std::make_unique<SwitchPanel>(switcher); });
    routing = &switcher->routing();
}

QString tst_routing::routes() const
{
    QString digits;
    for (const quint8 input : link->state.routeIn)
        digits += QString::number(input);
    return digits;
}

void tst_routing::writeSlot(int slot, const QByteArray &content)
{
    QFile file(dir->filePath(PresetFile::fileName(slot)));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Each row names a grid button by index and the line its click must produce. The two digits after
// "cir " are the zero-based output and input, so the row for output 2, input 8 expects "cir 17".
// The closed-port row still carries its line, because the send box and command bytes are filled
// even when nothing is written.
void tst_routing::gridClickSendsItsCommand_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QByteArray>("line");

    QTest::newRow("output 1 input 1") << 11 << true << QByteArray("cir 00\r\n");
    QTest::newRow("output 2 input 8") << 28 << true << QByteArray("cir 17\r\n");
    QTest::newRow("output 1 right arrow") << 20 << true << QByteArray("cir 09\r\n");
    QTest::newRow("output 8 right arrow") << 90 << true << QByteArray("cir 79\r\n");
    QTest::newRow("port closed") << 23 << false << QByteArray("cir 12\r\n");
}

void tst_routing::gridClickSendsItsCommand()
{
    QFETCH(int, index);
    QFETCH(bool, portOpen);
    QFETCH(QByteArray, line);

    if (!portOpen)
        fake->close();
    link->console.toggleMode(); // hex mode: the click must bring back text mode
    // The send box is filled once per click, whether or not the port is open.
    QSignalSpy filled(&link->console, &Console::sendBoxFilled);

    QTest::mouseClick(button(QStringLiteral("Command1_%1").arg(index)), Qt::LeftButton);

    // A closed port receives nothing at all.
    QCOMPARE(fake->written, portOpen ? line : QByteArray());
    // The command byte is the line's two digits read as hex: "cir 17" gives 0x17.
    QCOMPARE(quint8(link->state.cmdBytes[1]), quint8(QByteArray::fromHex(line.mid(4, 2))[0]));
    QCOMPARE(filled.size(), 1);
    // The send box gets the whole line, carriage return and newline included.
    QCOMPARE(filled[0][0].toString(), QString::fromLatin1(line));
    QCOMPARE(link->console.caption(), texts::sendAscii);
    // A closed port raises exactly one prompt, its text and title joined by '|'.
    QCOMPARE(prompts.summary(),
             portOpen ? QStringList() : QStringList{texts::portFail + u'|' + texts::portFailTitle});
    QCOMPARE(litRows(), QStringLiteral("00000000")); // only the device's answer lights anything
}

// Replies are dispatched in order. irMode and edidMode are set first, to show that replies are
// still handled while those dialogs hold the device. logged is the whole log, while lit and
// routeIn give one digit per output. A single report "s35" puts output 3 on input 5 and gives
// "00500000". An output or input of 0 or 9, as in "s90", "s09" and "s19", changes nothing.
void tst_routing::reportsLightIndicatorsAndLog_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<int>("irMode");
    QTest::addColumn<int>("edidMode");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("lit");
    QTest::addColumn<QString>("routeIn");

    using L = QList<QByteArray>;
    // The log a status frame writes when every output is on the input of its own number, one line
    // per output.
    const QString diagonal = QStringLiteral(
        "\r\nHDMI Out1 -> HDMI In 1\r\nHDMI Out2 -> HDMI In 2\r\nHDMI Out3 -> HDMI In 3"
        "\r\nHDMI Out4 -> HDMI In 4\r\nHDMI Out5 -> HDMI In 5\r\nHDMI Out6 -> HDMI In 6"
        "\r\nHDMI Out7 -> HDMI In 7\r\nHDMI Out8 -> HDMI In 8\r\n");
    QTest::newRow("route reply") << L{"s35"} << 0 << 0 << "\r\nHDMI Out3 -> HDMI In 5"
                                 << "00500000"
                                 << "00500000";
    QTest::newRow("while the IR dialog holds the device")
        << L{"s35\r\n"} << 1 << 0 << "\r\nHDMI Out3 -> HDMI In 5"
        << "00500000"
        << "00500000";
    QTest::newRow("while the EDID dialog holds the device")
        << L{"s81"} << 0 << 1 << "\r\nHDMI Out8 -> HDMI In 1"
        << "00000001"
        << "00000001";
    QTest::newRow("a new route unlights the old")
        << L{"s35", "s32"} << 0 << 0 << "\r\nHDMI Out3 -> HDMI In 5\r\nHDMI Out3 -> HDMI In 2"
        << "00200000"
        << "00200000";
    QTest::newRow("no such output or input") << L{"s90", "s09", "s19"} << 0 << 0 << ""
                                             << "00000000"
                                             << "00000000";
    // In a status frame each digit after the leading line break is the input of the next output in
    // turn, so "s12s34s56s78" lights "12345678".
    QTest::newRow("status frame") << L{"\r\ns12s34s56s78\r\n"} << 0 << 0 << diagonal << "12345678"
                                  << "12345678";
    // A 0 in the frame leaves that output as it stood. Output 4, reported on 7 just before, keeps
    // 7, and the frame writes no log line for output 4.
    QTest::newRow("status frame with output 4 at 0")
        << L{"s47", "\r\ns12s30s56s78"} << 0 << 0
        << QString("\r\nHDMI Out4 -> HDMI In 7" +
                   QString(diagonal).remove("\r\nHDMI Out4 -> HDMI In 4"))
        << "12375678"
        << "12375678";
    // Odd outputs on input 2, even outputs on input 1: the log expected from the frame below.
    QString alternating;
    for (int output = 1; output <= 8; ++output)
        alternating +=
            QStringLiteral("\r\nHDMI Out%1 -> HDMI In %2").arg(output).arg(output % 2 ? 2 : 1);
    // Only the first 14 characters count: the line break and four groups of three give eight
    // digits, so the trailing "s33" is ignored.
    QTest::newRow("long status frame, first 14 characters count")
        << L{"\r\ns21s21s21s21s33"} << 0 << 0 << alternating + "\r\n"
        << "21212121"
        << "21212121";
}

// The modes are set on the link state directly and the replies dispatched without passing through
// the port, so only the parsing and its effects are checked.
void tst_routing::reportsLightIndicatorsAndLog()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(int, irMode);
    QFETCH(int, edidMode);
    QFETCH(QString, logged);
    QFETCH(QString, lit);
    QFETCH(QString, routeIn);

    link->state.irMode = irMode;
    link->state.edidMode = edidMode;
    for (const QByteArray &reply : replies)
        link->dispatcher.dispatch(reply);
    QCOMPARE(link->log.text(), logged);
    QCOMPARE(litRows(), lit);
    QCOMPARE(routes(), routeIn);
}

void tst_routing::statusRequest()
{
    routing->requestStatus();
    QCOMPARE(fake->written, QByteArray("bc \r\n"));

    // Clears what the port has recorded, so the timer's write is seen alone.
    fake->forget();
    routing->Timer1.start();
    QTRY_COMPARE(fake->written, QByteArray("bc \r\n"));
    QVERIFY(!routing->Timer1.isActive()); // it has run out: nothing more comes from it
    QCOMPARE(fake->writes.size(), 1);     // once

    // With the port closed, the request ends in the port-failure prompt instead of a write.
    fake->close();
    routing->requestStatus();
    QCOMPARE(prompts.summary(), QStringList{texts::portFail + u'|' + texts::portFailTitle});
}

// index is the zero-based save button, which saves to slot index + 1. The file holds one digit per
// output and a line break, with 0 for any output not yet reported, so "s22" alone saves
// "02000000".
void tst_routing::saveWritesTheSlotFile_data()
{
    QTest::addColumn<QByteArray>("reports");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("file");

    QTest::newRow("every output on input 1")
        << QByteArray("\r\ns11s11s11s11") << 1 << QByteArray("11111111\r\n");
    QTest::newRow("before any report") << QByteArray() << 3 << QByteArray("00000000\r\n");
    QTest::newRow("some outputs reported") << QByteArray("s22") << 0 << QByteArray("02000000\r\n");
}

void tst_routing::saveWritesTheSlotFile()
{
    QFETCH(QByteArray, reports);
    QFETCH(int, index);
    QFETCH(QByteArray, file);

    if (!reports.isEmpty())
        link->dispatcher.dispatch(reports);
    // A longer earlier file shows that the save replaces the whole file rather than writing over
    // its start.
    writeSlot(index + 1, "old content that is longer than a preset\r\n");
    const QString before = link->log.text();
    // A save asks the log to select all once, and the spy counts that.
    QSignalSpy selections(&link->log, &ReceiveLog::selectAllRequested);

    QTest::mouseClick(button(QStringLiteral("SaveBTN_%1").arg(index)), Qt::LeftButton);

    QFile saved(dir->filePath(PresetFile::fileName(index + 1)));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), file);
    // The note names the slot counted from 1.
    QCOMPARE(link->log.text(),
             before + QStringLiteral("Save current state as State%1").arg(index + 1));
    QCOMPARE(selections.size(), 1);
    QCOMPARE(prompts.shown.size(), 0);
}

// Nothing here creates the folder "gone", so the preset cannot be written. save(1) targets State2,
// and the failure shows one message naming it and leaves the log empty.
void tst_routing::saveThatFailsSaysSo()
{
    build(*fake, {}, QStringLiteral("gone"));
    routing->save(1);
    QCOMPARE(prompts.summary(),
             QStringList{QStringLiteral("State2 not saved: the file could not be written.|") +
                         texts::appTitle});
    QVERIFY(prompts.shown[0].detail.contains(QStringLiteral("State2")));
    QCOMPARE(link->log.text(), QString()); // no note for a save that did not happen
}

// Each row gives a slot 1 file, the routes known before, and the lines the recall must send
// without their endings, closing with the status request "bc ". A digit 1 to 8 is sent for its
// output, and 0 or 9 skips the output. A non-digit byte, a comma cutoff or the end of a short file
// falls back to the route already known, sent again unless it is 0. For example, "1x3,5678" with
// output 2 known on 7 sends "cir 00", "cir 16" and "cir 22", and stores "17300000".
void tst_routing::recallSendsEachOutputInTurn_data()
{
    QTest::addColumn<QByteArray>("file"); // "<missing>" for no file
    QTest::addColumn<QByteArray>("routesBefore");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("routesAfter");
    QTest::addColumn<QString>("shown");

    // Eight zero bytes: no route known for any output.
    const QByteArray none = QByteArray(8, '\0');
    const QString portFail = texts::portFail + u'|' + texts::portFailTitle;
    QTest::newRow("every output on input 1")
        << QByteArray("11111111\r\n") << none << true
        << QStringList{"cir 00", "cir 10", "cir 20", "cir 30", "cir 40",
                       "cir 50", "cir 60", "cir 70", "bc "}
        << "11111111"
        << "";
    QTest::newRow("never saved") << QByteArray("<missing>") << none << true << QStringList()
                                 << "00000000"
                                 << "State1 not saved|Tavrel";
    QTest::newRow("0 and 9 send nothing")
        << QByteArray("90345678\r\n") << QByteArray::fromHex("0505000000000000") << true
        << QStringList{"cir 22", "cir 33", "cir 44", "cir 55", "cir 66", "cir 77", "bc "}
        << "55345678"
        << "";
    QTest::newRow("short file: the rest as they stand")
        << QByteArray("12") << QByteArray::fromHex("0000050000000000") << true
        << QStringList{"cir 00", "cir 11", "cir 24", "bc "} << "12500000"
        << "";
    QTest::newRow("damaged, and cut at a comma")
        << QByteArray("1x3,5678") << QByteArray::fromHex("0007000000000000") << true
        << QStringList{"cir 00", "cir 16", "cir 22", "bc "} << "17300000"
        << "";
    QTest::newRow("binary") << QByteArray("\xff\xfe\x01\x00", 4)
                            << QByteArray::fromHex("0102030405060708") << true
                            << QStringList{"cir 00", "cir 11", "cir 22", "cir 33", "cir 44",
                                           "cir 55", "cir 66", "cir 77", "bc "}
                            << "12345678"
                            << "";
    QTest::newRow("empty, nothing known")
        << QByteArray("") << none << true << QStringList{"bc "} << "00000000"
        << "";
    // A closed port sends nothing and shows the port prompt, yet the first output's route is
    // already recorded.
    QTest::newRow("port closed") << QByteArray("11111111\r\n") << none << false << QStringList()
                                 << "10000000" << portFail;
}

void tst_routing::recallSendsEachOutputInTurn()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, routesBefore);
    QFETCH(bool, portOpen);
    QFETCH(QStringList, sent);
    QFETCH(QString, routesAfter);
    QFETCH(QString, shown);

    if (file != "<missing>")
        writeSlot(1, file);
    // The routes before are stored as raw byte values, one per output.
    for (int k = 0; k < 8; ++k)
        link->state.routeIn[k] = quint8(routesBefore[k]);
    if (!portOpen)
        fake->close();

    QTest::mouseClick(button(QStringLiteral("StateBTN_0")), Qt::LeftButton);
    // Waits until every expected line is out before checking that none follows.
    if (!sent.isEmpty())
        QTRY_COMPARE(fake->writes.size(), sent.size());
    // The recall is over, and its status request with it: nothing more goes out.
    QVERIFY(waitFor([&] { return !routing->isRecalling() && !routing->Timer1.isActive(); }));

    QStringList lines;
    // Each write is one line, and its last two bytes, the line ending, are dropped.
    for (const QByteArray &write : fake->writes)
        lines << QString::fromLatin1(write.chopped(2));
    QCOMPARE(lines, sent);
    QCOMPARE(routes(), routesAfter);
    QCOMPARE(prompts.summary(), shown.isEmpty() ? QStringList() : QStringList{shown});
    QVERIFY(!routing->isRecalling());
    QCOMPARE(litRows(), QStringLiteral("00000000")); // the device's answers do that
}

// Runs with the default routing timings rather than init's short ones, so the gaps between writes
// can be measured. Slot 2 is recalled through index 1.
void tst_routing::recallKeepsItsRhythmWithoutBlocking()
{
    build(*fake, {});
    writeSlot(2, "11111111\r\n");
    QElapsedTimer clock;
    QList<qint64> at;
    // Each write is timestamped as it reaches the port.
    fake->onWrite = [&](const QByteArray &) { at << clock.elapsed(); };

    clock.start();
    routing->recall(1);
    QCOMPARE(at.size(), 1); // the first command at once, the others from a timer
    QTRY_COMPARE_WITH_TIMEOUT(at.size(), 9, 3000);

    // 95 ms is the lowest gap accepted between consecutive commands, leaving room for timer slack.
    for (int i = 1; i < 8; ++i)
        QVERIFY2(at[i] - at[i - 1] >= 95, qPrintable(QString::number(at[i] - at[i - 1])));
    // 100 ms after the last command Timer1 starts, and 100 ms later the status request goes out.
    QVERIFY2(at[8] - at[7] >= 190, qPrintable(QString::number(at[8] - at[7])));
    QCOMPARE(fake->writes.last(), QByteArray("bc \r\n"));

    // A reply that arrives meanwhile is shown at once.
    fake->forget();
    at.clear();
    clock.restart();
    // This recall is still pacing its commands when a reply is fed through the port. The reply
    // reaches the log anyway, so the recall does not hold up the event loop.
    routing->recall(1);
    fake->feed("s11");
    QTRY_COMPARE(link->log.text(), QStringLiteral("\r\nHDMI Out1 -> HDMI In 1"));
    QVERIFY(routing->isRecalling());
}

// The simulated switcher answers at the serial line's own speed. Slot 3, recalled through button
// index 2, swaps each pair of outputs.
void tst_routing::recallAgainstTheSimulatedSwitcher()
{
    sim->device().setBytesPerSecond(SimDevice::lineBytesPerSecond); // at the line's own pace
    sim->open(1);
    build(*sim, {});
    writeSlot(3, "21436587\r\n");

    QTest::mouseClick(button(QStringLiteral("StateBTN_2")), Qt::LeftButton);

    // The device's route replies come one by one, then its status frame relights every row.
    QTRY_COMPARE_WITH_TIMEOUT(litRows(), QStringLiteral("21436587"), 10000);
    // Sixteen log lines: one reply per route command, then eight from the status frame.
    QTRY_COMPARE_WITH_TIMEOUT(link->log.text().count(QStringLiteral("HDMI Out")), 16, 10000);
    QVERIFY(link->log.text().startsWith(
        QStringLiteral("\r\nHDMI Out1 -> HDMI In 2\r\nHDMI Out2 -> HDMI In 1")));
    // The simulated device itself ends with those routes.
    QCOMPARE(sim->device().switcher().routes, (std::array<int, 8>{2, 1, 4, 3, 6, 5, 8, 7}));

    // Round trip: what the device reported is what the next save stores.
    QTest::mouseClick(button(QStringLiteral("SaveBTN_0")), Qt::LeftButton);
    QFile saved(dir->filePath(PresetFile::fileName(1)));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray("21436587\r\n"));
    QCOMPARE(prompts.shown.size(), 0);
}

QTEST_MAIN(tst_routing)
#include "tst_routing.moc"
