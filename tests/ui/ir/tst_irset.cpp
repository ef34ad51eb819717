/*
 * Tests the "IR CODE SET" dialog, built by LinkBench either on the scripted port `fake`, which
 * records what is written to it, or on the simulated switcher `sim`, which answers like a device.
 * Each test calls build or enterSim first. init resets the bench and clears the dialog pointer,
 * and cleanup tears the bench down. The tests drive the dialog through its buttons, code cells and
 * keys. They then check the status text, cell backgrounds, the bytes written or heard, link state
 * such as irMode and codeInt, and the prompts the bench recorded instead of showing them.
 */
#include "core/ir/IrTableFile.h"
#include "core/link/Link.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"
#include "sim/SimSerialControl.h"
#include "tests/support/Accessibility.h"
#include "tests/support/Contrast.h"
#include "tests/support/Controls.h"
#include "tests/support/Layout.h"
#include "tests/support/LinkBench.h"
#include "tests/support/Wait.h"
#include "ui/ir/IrSet.h"

#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace IrCodes;
using namespace IrColours;

// The dialog "IR CODE SET" on a scripted port and against the simulated switcher.
class tst_irset : public QObject, private LinkBench {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layout();
    void cellsTakeOnlyHexadecimalDigits();
    void focusWhitensACellAndAimsTheNextLearntCode();
    void entersAndLeavesIrMode();
    void readChangeWriteAgainstTheSimulatedSwitcher();
    void badTablesAreRefusedBeforeAnythingIsSent();
    void wrongCodeReadBackStopsBeforeSaving();
    void deviceLeavingIrModeClosesTheDialog();
    void tablesGoToFilesAndComeBack();
    void escapeInACodeCellClosesAsCancelDoes();
    void textsStayReadableOnADarkPalette();

private:
    // Builds an IrSet over the given port through LinkBench::build and keeps the pointer to what
    // the bench returns; the test never deletes it.
    void build(SerialControl &port);
    // Opens port 1 of the simulator and enters IR mode; the device must answer "irm" and no prompt
    // may appear, so a test starting here begins inside IR mode with an empty table.
    void enterSim();
    CodeCell *cell(int index) const
    {
        // Code cells are found by object name: codetxt_0 is the custom code cell, and the layout
        // shows cells up to codetxt_80.
        return child<CodeCell>(dialog, QStringLiteral("codetxt_%1").arg(index));
    }
    // Base is the palette role in which the dialog marks a cell white, orange or green, so the
    // tests read marks from it.
    QColor background(int index) const { return cell(index)->palette().color(QPalette::Base); }
    // For a check that nothing more goes out: what the dialog sends follows the device's answer
    // within a frame of the bench's link, so twenty frames without it show that it does not come.
    static constexpr int quietMs = 20 * quickLink.frameMs;

    // Null between tests; each test sets it through build.
    IrSet *dialog = nullptr;
};

void tst_irset::init()
{
    setUpBench();
    // Cleared so a test that never builds cannot reach the previous test's dialog.
    dialog = nullptr;
}

void tst_irset::cleanup()
{
    tearDownBench();
}

void tst_irset::build(SerialControl &port)
{
    dialog = &LinkBench::build(
        port, [](Switcher &switcher) { return std::make_unique<IrSet>(switcher); });
}

void tst_irset::enterSim()
{
    build(*sim);
    sim->open(1);
    dialog->enter();
    QVERIFY(deviceAnswered()); // "irm"
    QCOMPARE(prompts.shown.size(), 0);
}

void tst_irset::layout()
{
    build(*fake);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("IR CODE SET"));
    QCOMPARE(dialog->size(), QSize(506, 361));
    // Each entry gives an object name, a rectangle (x, y, width, height) and a caption. Label1 at
    // y 20 with height 17 only fits inside Frame1's 41-pixel height, so controls inside a frame
    // are given in that frame's coordinates.
    const QList<ControlPlace> controls{
        {"Frame1", {8, 8, 257, 41}, "Receive Code"},
        {"Label1", {8, 20, 73, 17}, "Custom Code:"},
        {"CstCode", {80, 16, 33, 18}, ""},
        {"Label2", {144, 20, 73, 17}, "Data Code:"},
        {"DataCode", {208, 16, 33, 18}, ""},
        {"Command1", {280, 16, 105, 33}, "Read Code"},
        {"Command2", {392, 16, 105, 33}, "Write Code"},
        {"Frame2", {8, 56, 489, 273}, "Wait to modify code"},
        {"Label4", {8, 24, 73, 17}, "Custom Code:"},
        {"ImportBtn", {296, 16, 89, 25}, "Import..."},
        {"ExportBtn", {392, 16, 89, 25}, "Export..."},
        {"codetxt_0", {80, 20, 33, 18}, ""},
        {"Shape1", {8, 48, 377, 217}, ""},
        {"Shape2", {392, 48, 89, 217}, ""},
        {"Label5_0", {72, 56, 17, 17}, "1"},
        {"Label5_8", {408, 56, 9, 17}, "<"},
        {"Label5_9", {456, 56, 9, 17}, ">"},
        {"Label3_7", {16, 240, 49, 17}, "Output8"},
        {"codetxt_1", {64, 72, 33, 18}, ""},
        {"codetxt_80", {440, 240, 33, 18}, ""},
        {"ProgressBar1", {104, 340, 393, 17}, ""},
    };
    compareControls(dialog, controls);
    // A layout mismatch stops the test here, so the lookups below do not run on controls that may
    // be missing.
    if (QTest::currentTestFailed())
        return;
    // The progress bar's maximum of 80 is the highest cell index.
    QCOMPARE(child<QProgressBar>(dialog, QStringLiteral("ProgressBar1"))->maximum(), 80);
    QCOMPARE(child<QWidget>(dialog, QStringLiteral("Shape1"))->palette().color(QPalette::Window),
             QColor(255, 224, 192));

    fake->open(1);
    dialog->enter();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Every control must carry an accessible name; the list below names the ones a screen reader
    // user needs to find.
    QCOMPARE(Accessibility::unnamedControls(dialog), QStringList());
    for (const char *name :
         {"Read Code", "Write Code", "Custom code", "Output 3 input 5 code",
          "Output 8 right arrow code", "Received custom code", "Received data code", "Status",
          "Transfer progress", "Wait to modify code"})
        QVERIFY2(Accessibility::find(dialog, QString::fromLatin1(name)), name);
    // Pressed through accessibility rather than by mouse; the first request of a read is "ric 0".
    // QTRY waits because the write reaches the fake port later.
    QVERIFY(Accessibility::press(dialog, QStringLiteral("Read Code")));
    QTRY_VERIFY(fake->written.endsWith("ric 0\r\n"));
}

void tst_irset::cellsTakeOnlyHexadecimalDigits()
{
    build(*fake);
    CodeCell *code = cell(5);
    // None of 'g', '-' or space is a hexadecimal digit, so the cell stays empty.
    QTest::keyClicks(code, QStringLiteral("g- "));
    QCOMPARE(code->text(), QString());
    QTest::keyClicks(code, QStringLiteral("aB7"));
    QCOMPARE(code->text(), QStringLiteral("aB")); // a third character does not fit
    // Backspace removes the last digit, and Return neither adds nor clears anything.
    QTest::keyClick(code, Qt::Key_Backspace);
    QCOMPARE(code->text(), QStringLiteral("a"));
    QTest::keyClick(code, Qt::Key_Return);
    QCOMPARE(code->text(), QStringLiteral("a"));
}

void tst_irset::focusWhitensACellAndAimsTheNextLearntCode()
{
    build(*fake);
    fake->open(1);
    dialog->enter();
    QVERIFY(QTest::qWaitForWindowActive(dialog));
    click(dialog, QStringLiteral("Command2")); // an empty table: every cell orange
    // Writing an empty table fails the format check before anything is sent.
    QCOMPARE(statusOf(dialog), QStringLiteral("format error!"));
    QCOMPARE(background(80), orange);

    // A click gives the cell the focus, and the focus turns its mark back to white.
    QTest::mouseClick(cell(80), Qt::LeftButton);
    QCOMPARE(background(80), white);
    // codefocus records the cell that takes the next learnt code.
    QCOMPARE(dialog->manager().codefocus, 80);
    QCOMPARE(background(79), orange); // only the cell that got the focus
    QTest::mouseClick(cell(0), Qt::LeftButton);
    // Focus on the custom code cell 0 aims the next learnt data code at cell 1, not at 0.
    QCOMPARE(dialog->manager().codefocus, 1);
}

void tst_irset::entersAndLeavesIrMode()
{
    build(*fake);
    dialog->enter();
    // Without an open port, enter shows the port-not-open prompt, sends nothing and leaves the
    // dialog hidden.
    QCOMPARE(prompts.summary(), QStringList{texts::portNotOpen + u'|' + texts::portNotOpenTitle});
    QCOMPARE(fake->written, QByteArray());
    QVERIFY(!dialog->isVisible());

    fake->open(1);
    // Two rounds show that a second opening starts like the first: the table is empty again even
    // though 7E was typed, and codefocus is back at 1.
    for (int round = 0; round < 2; ++round) {
        // Clears what the fake port has recorded, so each round compares only its own bytes.
        fake->forget();
        dialog->enter();
        QCOMPARE(fake->written, QByteArray("irm\r\n"));
        QCOMPARE(link->state.irMode, 1);
        QVERIFY(link->Timer2.isActive());
        QVERIFY(dialog->isVisible());
        QCOMPARE(cell(7)->text(), QString()); // every opening starts with an empty table
        QCOMPARE(dialog->manager().codefocus, 1);
        cell(7)->setText(QStringLiteral("7E"));
        dialog->reject();
        // Rejecting the dialog sends "iro" after "irm" and leaves IR mode.
        QCOMPARE(fake->written, QByteArray("irm\r\niro\r\n"));
        QCOMPARE(link->state.irMode, 0);
        // Timer2 is stopped here, so the check in the next round shows that enter starts it again.
        link->Timer2.stop();
    }
}

void tst_irset::readChangeWriteAgainstTheSimulatedSwitcher()
{
    enterSim();
    SimSwitcher &device = sim->device().switcher();
    click(dialog, QStringLiteral("Command1"));
    QVERIFY(waitFor([&] { return statusOf(dialog) == u"Read OK!"; }));
    // After a read, each checked cell holds the device's code as HTS writes it, two hexadecimal
    // digits.
    for (const int i : {0, 1, 40, 80})
        QCOMPARE(cell(i)->text(), HTS(quint8(device.irCodes[i])));
    // After a full read codeInt stands at 80, the last index. After a full write (checked below)
    // it stands at 81.
    QCOMPARE(link->state.codeInt, 80);

    cell(3)->setText(QStringLiteral("a1"));
    cell(50)->setText(QStringLiteral("B2"));
    cell(arrowKey(4, true))->setText(QStringLiteral("0")); // one digit: no other key has code 00
    click(dialog, QStringLiteral("Command2"));
    QVERIFY(waitFor([&] { return statusOf(dialog) == u"Write OK!"; }));
    QCOMPARE(link->state.codeInt, 81);
    // "sav" follows the last verified answer a frame later; the device then saves what it holds.
    QVERIFY(waitFor([&] { return device.savedIrCodes == device.irCodes; }));
    QCOMPARE(device.savedIrCodes[3], 0xA1);
    QCOMPARE(device.savedIrCodes[50], 0xB2);
    // The one-digit "0" went out and was stored as the value 0x00.
    QCOMPARE(device.savedIrCodes[arrowKey(4, true)], 0x00);
    QCOMPARE(cell(3)->text(), QStringLiteral("a1")); // written as typed, verified as a value

    // Three key presses on the remote land in consecutive cells.
    QTest::mouseClick(cell(10), Qt::LeftButton);
    for (const int data : {0xE1, 0xE2, 0xE3}) { // one press at a time, as a hand does it
        // The target is read before the key press because learning a code moves codefocus to the
        // next cell.
        const int target = dialog->manager().codefocus;
        // learn(0x99, data) has the device send a remote key press with custom code 0x99 and the
        // given data code.
        sim->device().send(device.learn(0x99, data));
        QVERIFY(waitFor([&] { return cell(target)->text() == HTS(quint8(data)); }));
    }
    QCOMPARE(cell(10)->text(), QStringLiteral("E1"));
    QCOMPARE(cell(11)->text(), QStringLiteral("E2"));
    // Learning also fills the custom code cell and the CstCode field, and DataCode shows the last
    // data code, E3.
    QCOMPARE(cell(0)->text(), QStringLiteral("99"));
    QCOMPARE(child<QLineEdit>(dialog, QStringLiteral("CstCode"))->text(), QStringLiteral("99"));
    QCOMPARE(child<QLineEdit>(dialog, QStringLiteral("DataCode"))->text(), QStringLiteral("E3"));
    // Presses into cells 10, 11 and 12 leave codefocus at 13.
    QCOMPARE(dialog->manager().codefocus, 13);
    QCOMPARE(prompts.shown.size(), 0);
    dialog->reject();
}

void tst_irset::badTablesAreRefusedBeforeAnythingIsSent()
{
    enterSim();
    click(dialog, QStringLiteral("Command1"));
    QVERIFY(waitFor([&] { return statusOf(dialog) == u"Read OK!"; }));
    // A snapshot of everything the device has heard so far, taken after the read; the refused
    // write must add nothing to it.
    const QByteArray heard = sim->device().heard();

    cell(20)->setText(cell(21)->text().toLower()); // a duplicate, in another case
    click(dialog, QStringLiteral("Command2"));
    // The duplicate check ignores case, so "7e" and "7E" count as the same code, and both cells
    // are marked green.
    QCOMPARE(statusOf(dialog), QStringLiteral("the same code!"));
    QCOMPARE(background(20), green);
    QCOMPARE(background(21), green);

    cell(20)->setText(QStringLiteral("x"));
    // For quietMs the device hears nothing new, which shows the refused write sent no request.
    QVERIFY(holdsFor([&] { return sim->device().heard() == heard; }, quietMs));
    QCOMPARE(sim->device().heard(), heard);
    dialog->reject();
}

void tst_irset::wrongCodeReadBackStopsBeforeSaving()
{
    enterSim();
    SimSwitcher &device = sim->device().switcher();
    // This fault makes the simulated device's code at index 37 differ during the exchange, so the
    // write fails there.
    device.faults.irWrongAt = 37;
    click(dialog, QStringLiteral("Command1"));
    QVERIFY(waitFor([&] { return statusOf(dialog) == u"Read OK!"; }));
    cell(37)->setText(HTS(quint8(device.irCodes[37]))); // what the device really holds
    const auto saved = device.savedIrCodes;

    click(dialog, QStringLiteral("Command2"));
    // The write stops at the failing index: codeInt stays 37, no "sav" follows, and savedIrCodes
    // keep their earlier contents.
    QVERIFY(waitFor([&] { return statusOf(dialog) == u"Write error!"; }));
    QVERIFY(holdsFor([&] { return !sim->device().heard().endsWith("sav\r\n"); }, quietMs));
    QCOMPARE(link->state.codeInt, 37);
    QVERIFY(!sim->device().heard().endsWith("sav\r\n"));
    QCOMPARE(device.savedIrCodes, saved);
    dialog->reject();
}

void tst_irset::deviceLeavingIrModeClosesTheDialog()
{
    enterSim();
    click(dialog, QStringLiteral("Command1"));
    // The device leaves IR mode on its own while a read is under way.
    sim->device().send(sim->device().switcher().leaveIrMode());
    QVERIFY(waitFor([&] { return !dialog->isVisible(); }));
    // The dialog closes with this prompt, clears irMode and sends "iro" to the device.
    QCOMPARE(prompts.summary(), QStringList{QStringLiteral("Device quit IR Set mode!|Tavrel")});
    QCOMPARE(link->state.irMode, 0);
    QVERIFY(sim->device().heard().endsWith("iro\r\n"));
    // The device's own "iro" answers the panel's and is taken without a trace; a reply sent
    // before it has been would share its frame.
    QVERIFY(waitFor([&] { return sim->device().isIdle() && !link->dispatcher.isFraming(); }));
    // Later answers are no longer the dialog's.
    const QString before = link->log.text();
    sim->device().send(QByteArray("rok 12"));
    QVERIFY(waitFor([&] { return link->log.text() != before; }));
    // Once the dialog has closed, a later "rok 12" is no longer taken by it and lands unchanged in
    // the link's log.
    QCOMPARE(link->log.text(), before + QStringLiteral("rok 12"));
}

void tst_irset::tablesGoToFilesAndComeBack()
{
    enterSim();
    click(dialog, QStringLiteral("Command1"));
    QVERIFY(waitFor([&] { return statusOf(dialog) == u"Read OK!"; }));
    // The temporary directory and the exported file are removed when dir goes out of scope at the
    // end of the test.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("table.txt"));

    // A table the write check refuses is not exported: it could not be written back.
    cell(30)->setText(QStringLiteral("g"));
    // The bench hands this path to the next file dialog instead of asking a user.
    prompts.nextFiles = {file};
    click(dialog, QStringLiteral("ExportBtn"));
    QCOMPARE(statusOf(dialog), QStringLiteral("format error!"));
    QCOMPARE(background(30), orange);
    QVERIFY(!QFile::exists(file));

    cell(30)->setText(QStringLiteral("7e"));
    click(dialog, QStringLiteral("ExportBtn"));
    QCOMPARE(statusOf(dialog), QStringLiteral("Export done!"));
    // The export dialog was offered IrTableFile's filter.
    QCOMPARE(prompts.fileFilters.last(), IrTableFile::fileFilter);
    QCOMPARE(prompts.shown.size(), 0);

    // Imported, the file replaces every cell and clears every mark.
    for (int i = 0; i < IrCodes::count; ++i)
        cell(i)->clear();
    // Marking every cell orange first shows that a successful import clears the marks (cell 80 is
    // white again).
    click(dialog, QStringLiteral("Command2")); // every cell orange
    prompts.nextFiles = {file};
    click(dialog, QStringLiteral("ImportBtn"));
    QCOMPARE(statusOf(dialog), QStringLiteral("Import done!"));
    // Cells 0 and 80 come back with the values exported from the simulated table, and cell 30
    // comes back in the lower case it was typed in.
    QCOMPARE(cell(0)->text(), QStringLiteral("80"));
    QCOMPARE(cell(30)->text(), QStringLiteral("7e"));
    QCOMPARE(cell(80)->text(), QStringLiteral("50"));
    QCOMPARE(background(80), white);

    // A damaged file changes nothing and says where it is damaged.
    QFile damaged(file);
    QVERIFY(damaged.open(QIODevice::Append));
    // The appended line repeats index 12, so the import fails and its message names both lines
    // that hold that index.
    damaged.write("12\t7E\n");
    damaged.close();
    cell(5)->setText(QStringLiteral("ab"));
    prompts.nextFiles = {file};
    click(dialog, QStringLiteral("ImportBtn"));
    QCOMPARE(prompts.summary(), QStringList{QStringLiteral("The IR code table could not be "
                                                           "imported.|") +
                                            texts::appTitle});
    QVERIFY2(prompts.shown[0].detail.endsWith(QStringLiteral("Line 85: index 12 stands on line 16 "
                                                             "already.")),
             qPrintable(prompts.shown[0].detail));
    // A failed import leaves the table untouched: cell 5 keeps "ab", which was typed after the
    // export.
    QCOMPARE(cell(5)->text(), QStringLiteral("ab"));
    dialog->reject();
}

void tst_irset::escapeInACodeCellClosesAsCancelDoes()
{
    build(*fake);
    fake->open(1);
    dialog->enter();
    QVERIFY(dialog->isVisible());
    fake->forget();
    // The key goes to the cell that holds the focus; what the cell leaves, the dialog gets.
    QTest::keyClick(cell(5), Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());
    // Escape sends exactly what Cancel does, "iro", and the dialog ends as Rejected.
    QCOMPARE(fake->written, QByteArray("iro\r\n"));
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    // Timer2 is stopped by the test itself before cleanup.
    link->Timer2.stop();
}

void tst_irset::textsStayReadableOnADarkPalette()
{
    // DarkPalette applies a dark palette for the lifetime of this object, so the dialog is built
    // under it.
    const DarkPalette dark;
    build(*fake);
    fake->open(1);
    dialog->enter();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // faintTexts lists texts whose contrast against their background is too low; an empty list
    // means all of them stay readable.
    QCOMPARE(faintTexts(dialog), QStringList());
    dialog->reject();
    link->Timer2.stop();
}

QTEST_MAIN(tst_irset)
#include "tst_irset.moc"
