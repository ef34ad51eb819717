/*
 * Tests the "EDID Set" dialog, built through LinkBench on one of two ports: fake, a scripted port
 * whose written bytes are compared as text and which says nothing unless fed, or sim, the
 * simulated switcher, which answers and can be told to misbehave through its faults. A test builds
 * the dialog with build(), opens the port, and calls enter(), which sends "edm". It then drives
 * the buttons and closes with reject(), which sends "edo". Prompts are answered from the queued
 * nextFiles and nextAnswers and recorded in prompts.shown. Windows that the buttons open are
 * driven through whenShown, because accessible presses click a moment later.
 */
#include "core/edid/EdidData.h"
#include "core/edid/EdidDecoder.h"
#include "core/edid/EdidEdit.h"
#include "core/edid/EdidTemplates.h"
#include "core/link/Link.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"
#include "sim/SimEdid.h"
#include "sim/SimSerialControl.h"
#include "tests/core/edid/TestDisplays.h"
#include "tests/support/Accessibility.h"
#include "tests/support/Contrast.h"
#include "tests/support/Controls.h"
#include "tests/support/Layout.h"
#include "tests/support/LinkBench.h"
#include "tests/support/Wait.h"
#include "ui/edid/EDIDSet.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <memory>

// The dialog "EDID Set" on a scripted port and against the simulated switcher.
class tst_edidset : public QObject, private LinkBench {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layout();
    void entersAndLeavesEdidMode();
    void controlsWaitWhileATransferRuns();
    void downloadIsVerified_data();
    void downloadIsVerified();
    void downloadAsksOnlyAboutFailures_data();
    void downloadAsksOnlyAboutFailures();
    void readRetriesAndSavesTheSameFile();
    void windowMadeWhileATransferRunsKeepsNothingOfIt();
    void deviceLeavingEdidModeClosesTheDialog();
    void detailsWindowFollowsTheView();
    void templatesAndEditsFillTheView();
    void portChosenAnyWayIsThePortUsed_data();
    void portChosenAnyWayIsThePortUsed();
    void escapeClosesAsCancelDoes();
    void textsStayReadableOnADarkPalette();

private:
    // timeoutMs goes to the EDIDSet constructor. downloadIsVerified passes 300, less than the 600
    // ms by which its "late" row delays rdy, so that row times out.
    void build(SerialControl &port, int timeoutMs = 1000);
    // Writes bytes to a file of the working directory; returns its path.
    QString writeFile(const QString &name, const QByteArray &bytes);
    // The simulated switcher's sample EDID as a file; opening it passes the dialog's test, with
    // the status "Open EDID ".
    QString writeSampleFile()
    {
        return writeFile(QStringLiteral("monitor.bin"), EdidData::toFile(SimEdid::sample()));
    }
    // The text of the details window, which must be open.
    QString detailsText() const
    {
        // A missing or hidden window yields a marker text rather than a null pointer, so
        // comparisons fail with a readable value.
        auto *window = dialog->findChild<QDialog *>(QStringLiteral("EdidDetails"));
        if (!window || !window->isVisible())
            return QStringLiteral("<details window not open>");
        return child<QPlainTextEdit>(dialog, QStringLiteral("DetailsText"))->toPlainText();
    }
    // The decoder's report of the image in the view.
    QString reportOfView() const
    {
        // Parses the hex in the view, turns it into file bytes and decodes them. This is the
        // report the details window must start with.
        return EdidDecoder::reportText(
            EdidDecoder::decode(EdidData::toFile(EdidData::parse(viewOf(dialog)))));
    }

    // Set by build from what LinkBench::build returns, and reset by init.
    EDIDSet *dialog = nullptr;
};

void tst_edidset::init()
{
    setUpBench();
    // Cleared so that a test which builds its own dialog cannot see the previous test's pointer.
    dialog = nullptr;
}

void tst_edidset::cleanup()
{
    tearDownBench();
}

void tst_edidset::build(SerialControl &port, int timeoutMs)
{
    // A transfer is 512 exchanges: the bench's short frame keeps it quick.
    dialog = &LinkBench::build(port, [&](Switcher &switcher) {
        // A null parent makes the dialog a window of its own.
        return std::make_unique<EDIDSet>(switcher, nullptr, timeoutMs);
    });
}

void tst_edidset::portChosenAnyWayIsThePortUsed_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("click") << "click";
    QTest::newRow("arrow keys") << "keys";
    QTest::newRow("accessible toggle") << "toggle";
}

void tst_edidset::portChosenAnyWayIsThePortUsed()
{
    QFETCH(QString, how);
    build(*fake);
    fake->open(1);
    dialog->enter();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Options count from zero, so Option1_3 is the button for port 4.
    auto *port4 = child<QRadioButton>(dialog, QStringLiteral("Option1_3"));
    if (how == u"click") {
        QTest::mouseClick(port4, Qt::LeftButton);
    } else if (how == u"keys") {
        // From port 1, three Right arrows move the checked button within the group to port 4.
        child<QRadioButton>(dialog, QStringLiteral("Option1_0"))->setFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    } else {
        // Toggles the button found by its accessible name rather than by its object name.
        QVERIFY(Accessibility::act(dialog, QStringLiteral("Port 4"),
                                   QAccessibleActionInterface::toggleAction()));
    }
    QVERIFY(port4->isChecked());
    // Clears what was written while entering, so only what the read sends is compared.
    fake->forget();
    click(dialog, QStringLiteral("ReadEDIDBtn"));
    // Reading on port 4 sends "swe 3": the command takes the zero-based index.
    QCOMPARE(fake->written, QByteArray("swe 3\r\n"));
    // The status is read out as its text.
    QCOMPARE(child<QLabel>(dialog, QStringLiteral("StatusPanel1"))->accessibleName(),
             QStringLiteral("Status: EDID Readding... "));
    // The status text can also be found in the accessibility tree.
    QVERIFY(Accessibility::find(dialog, QStringLiteral("Status: EDID Readding... ")));
}

QString tst_edidset::writeFile(const QString &name, const QByteArray &bytes)
{
    const QString path = dir->filePath(name);
    QFile file(path);
    // A short write counts as a failure just as a failed open does. Either only warns, and the
    // path is returned regardless.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qWarning("%s could not be written", qPrintable(path));
    return path;
}

void tst_edidset::layout()
{
    build(*fake);
    QCOMPARE(dialog->windowTitle(), QStringLiteral("EDID Set"));
    const QList<ControlPlace> controls{
        {"Frame1", {12, 12, 345, 45}, "Port Select"},
        {"Option1_0", {8, 16, 33, 17}, "1"},
        {"Option1_7", {300, 16, 33, 17}, "8"},
        {"Command1", {12, 76, 73, 25}, "Open EDID"},
        {"DownloadBtn", {100, 76, 73, 25}, "Download"},
        {"ReadEDIDBtn", {192, 76, 73, 25}, "Read EDID"},
        {"Command5", {280, 76, 73, 25}, "Save as"},
        {"Label1", {4, 116, 25, 17}, "0%"},
        {"ProgressBar1", {28, 112, 311, 25}, ""},
        {"Label2", {344, 116, 37, 17}, "100%"},
        {"Label4",
         {24, 152, 329, 17},
         "00  01  02  03  04  05  06  07  08  09  0A  0B  0C  0D  0E  0F"},
        {"Text1", {20, 172, 337, 249}, ""},
    };
    compareControls(dialog, controls);
    // A misplaced control has already been reported; stopping keeps the checks below from failing
    // only because of it.
    if (QTest::currentTestFailed())
        return;
    // A maximum of 256, the number of bytes in the image that a transfer writes.
    QCOMPARE(child<QProgressBar>(dialog, QStringLiteral("ProgressBar1"))->maximum(), 256);

    fake->open(1);
    dialog->enter();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // Once shown, every control has an accessible name, and each name listed can be found.
    QCOMPARE(Accessibility::unnamedControls(dialog), QStringList());
    for (const char *name :
         {"Port Select", "Port 4", "Open EDID", "Download", "Read EDID", "Save as", "EDID hex view",
          "Transfer progress", "Status", "Templates...", "Edit...", "Details..."})
        QVERIFY2(Accessibility::find(dialog, QString::fromLatin1(name)), name);
    // "Details..." stands at the right end of the status bar, clear of the status texts.
    const auto onDialog = [&](const char *name) {
        auto *widget = child<QWidget>(dialog, QString::fromLatin1(name));
        // Maps the widget's origin into dialog coordinates, so rectangles of widgets with
        // different parents compare directly.
        return QRect(widget->mapTo(dialog, QPoint(0, 0)), widget->size());
    };
    const QRect bar = onDialog("StatusBar1");
    const QRect details = onDialog("DetailsBtn");
    // On failure the message gives the Details button's rectangle.
    QVERIFY2(bar.contains(details), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                   .arg(details.x())
                                                   .arg(details.y())
                                                   .arg(details.width())
                                                   .arg(details.height())));
    // The button is flush with the bar's right edge, and the first status panel ends to its left.
    QCOMPARE(details.right(), bar.right());
    QVERIFY(onDialog("StatusPanel1").right() < details.left());
    // Sixteen of the widest bytes still make one line on screen.
    auto *view = child<QPlainTextEdit>(dialog, QStringLiteral("Text1"));
    EdidData::Image wide;
    // Every byte is 0xCD, so each row of the view is the widest a row of this image can be.
    wide.fill(0xCD);
    view->setPlainText(EdidData::openLayout(wide));
    for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
        view->document()->documentLayout()->blockBoundingRect(block); // lays the block out
        // A count above one means that the block wrapped onto a second line.
        QVERIFY2(block.layout()->lineCount() <= 1, qPrintable(block.text()));
    }

    QVERIFY(Accessibility::press(dialog, QStringLiteral("Read EDID")));
    // The press clicks later, so QTRY_ waits. Port 1 is checked by default, hence "swe 0".
    QTRY_VERIFY(fake->written.endsWith("swe 0\r\n"));
}

void tst_edidset::entersAndLeavesEdidMode()
{
    build(*fake);
    dialog->enter();
    // With the port closed, enter shows the not-open warning, writes nothing and leaves the dialog
    // hidden.
    QCOMPARE(prompts.summary(), QStringList{texts::portNotOpen + u'|' + texts::portNotOpenTitle});
    QCOMPARE(fake->written, QByteArray());
    QVERIFY(!dialog->isVisible());

    fake->open(1);
    // Two rounds show that closing leaves things as entering found them. Each enter writes "edm"
    // alone, sets edidMode to 1, starts Timer2 and checks port 1 again.
    for (int round = 0; round < 2; ++round) {
        fake->forget();
        dialog->enter();
        QCOMPARE(fake->written, QByteArray("edm\r\n"));
        QCOMPARE(link->state.edidMode, 1);
        QVERIFY(link->Timer2.isActive());
        QVERIFY(dialog->isVisible());
        QVERIFY(child<QRadioButton>(dialog, QStringLiteral("Option1_0"))->isChecked());
        dialog->reject(); // the close box
        QCOMPARE(fake->written, QByteArray("edm\r\nedo\r\n"));
        QCOMPARE(link->state.edidMode, 0);
        // Stopped after each round, so the next round starts with Timer2 inactive.
        link->Timer2.stop();
    }
}

void tst_edidset::controlsWaitWhileATransferRuns()
{
    build(*fake);
    fake->open(1);
    dialog->enter();
    const QStringList names{"Command1",  "DownloadBtn", "ReadEDIDBtn",  "Command5",
                            "Option1_0", "Option1_7",   "TemplatesBtn", "EditBtn"};
    // One digit per control, in the order of names, so a wrong state shows which control it is.
    const auto enabled = [&] {
        QString states;
        for (const QString &name : names)
            states += child<QWidget>(dialog, name)->isEnabled() ? u'1' : u'0';
        return states;
    };
    QCOMPARE(enabled(), QStringLiteral("11111111"));

    click(dialog, QStringLiteral("ReadEDIDBtn"));
    // Read EDID turns all eight controls off at once and makes the view read-only.
    QCOMPARE(enabled(), QStringLiteral("00000000"));
    QVERIFY(child<QPlainTextEdit>(dialog, QStringLiteral("Text1"))->isReadOnly());
    // Feeding rdy lets the read go on to its first "red 0 ". The controls stay off while the read
    // runs.
    fake->feed("rdy");
    QTRY_VERIFY(fake->written.endsWith("red 0 \r\n"));
    QCOMPARE(enabled(), QStringLiteral("00000000"));

    dialog->reject(); // closing ends the read
    // Closing ends the read, turns the controls back on and makes the view editable again.
    QCOMPARE(enabled(), QStringLiteral("11111111"));
    QVERIFY(!child<QPlainTextEdit>(dialog, QStringLiteral("Text1"))->isReadOnly());
    link->Timer2.stop();
}

void tst_edidset::downloadIsVerified_data()
{
    QTest::addColumn<QString>("fault"); // "index:amount" for each byte the device stores wrong
    QTest::addColumn<QString>("finalStatus");
    QTest::addColumn<QString>("shown");

    // The good device and "lower-case read replies" both end in Download OK! with no prompt.
    QTest::newRow("good device") << ""
                                 << "Download OK!"
                                 << "";
    // A wrong byte breaks the sum, which is tested first.
    QTest::newRow("byte 40 stored wrong") << "40:1"
                                          << "CheckSum error!"
                                          << "EDID CheckSum error!|Tavrel";
    // Two wrong bytes that keep the sum: only the byte-by-byte comparison sees them.
    QTest::newRow("bytes 40 and 41 wrong, sum kept") << "40:1 41:-1"
                                                     << "Verify EDID ERR!"
                                                     << "Verify EDID ERR!|Tavrel";
    // One wrong byte in each block, kept in the total sum by opposite amounts (+2 and -2).
    QTest::newRow("bytes 127 and 255 wrong, sum kept") << "127:2 255:-2"
                                                       << "Verify EDID ERR!"
                                                       << "Verify EDID ERR!|Tavrel";
    // A wrong header byte gives its own status and prompt, different from the sum and verify
    // errors.
    QTest::newRow("header stored wrong") << "3:1"
                                         << "EDID error!"
                                         << "EDID format error!|Tavrel";
    QTest::newRow("lower-case read replies") << "lower"
                                             << "Download OK!"
                                             << "";
    // An "ok" that ends with a line end, and a bad answer to byte 9, both end in DownLoad Err!
    // without a prompt.
    QTest::newRow("ok with a line end") << "okcrlf"
                                        << "DownLoad Err!"
                                        << "";
    QTest::newRow("bad answer to byte 9") << "bad 9"
                                          << "DownLoad Err!"
                                          << "";
    // No rdy at all, or a rdy after the 300 ms time-out, both show Time Out! and its prompt.
    QTest::newRow("no rdy") << "noready"
                            << "Time Out!"
                            << "Time Out!|Tavrel";
    QTest::newRow("rdy too late") << "late"
                                  << "Time Out!"
                                  << "Time Out!|Tavrel";
}

void tst_edidset::downloadIsVerified()
{
    QFETCH(QString, fault);
    QFETCH(QString, finalStatus);
    QFETCH(QString, shown);

    // 300 ms for a reply, so the "noready" and "late" rows end quickly.
    build(*sim, 300);
    sim->open(1);
    SimSwitcher::Faults &faults = sim->device().switcher().faults;
    // A fault such as "40:1 41:-1" becomes corrupt[40] = 1 and corrupt[41] = -1: the device stores
    // each of those bytes off by that amount.
    if (fault.contains(u':')) {
        for (const QString &change : fault.split(u' '))
            faults.corrupt[change.section(u':', 0, 0).toInt()] = change.section(u':', 1).toInt();
    } else if (fault.startsWith(u"bad")) {
        // "bad 9" makes the answer about byte 9 bad, once.
        faults.badAt = fault.section(u' ', 1).toInt();
        faults.badTimes = 1;
    }
    faults.lowerCase = fault == u"lower";
    faults.okLineEnd = fault == u"okcrlf";
    faults.noReady = fault == u"noready";
    // The late rdy comes after 600 ms, past the 300 ms given to build above.
    faults.readyDelayMs = fault == u"late" ? 600 : 0;

    dialog->enter();
    QVERIFY(deviceAnswered()); // "edm"
    // The file dialog's answer is queued before Open EDID is clicked.
    prompts.nextFiles = {writeSampleFile()};
    click(dialog, QStringLiteral("Command1"));
    QCOMPARE(statusOf(dialog), QStringLiteral("Open EDID "));          // the sample passes its test
    child<QRadioButton>(dialog, QStringLiteral("Option1_3"))->click(); // port 4

    // Open from the start: the differences come with the end of the transfer.
    click(dialog, QStringLiteral("DetailsBtn"));
    // Records every framed reply, so that the "late" row can see its rdy arrive after the
    // time-out.
    QSignalSpy replies(&link->dispatcher, &Dispatcher::framed);
    click(dialog, QStringLiteral("DownloadBtn"));
    // isBusy turning false marks the end of the transfer, whatever its outcome.
    QVERIFY(waitFor([&] { return !dialog->manager().isBusy(); }, 20000));

    QCOMPARE(statusOf(dialog), finalStatus);
    // No prompt is expected when shown is empty, or exactly that one prompt otherwise.
    QCOMPARE(prompts.summary(), shown.isEmpty() ? QStringList() : QStringList{shown});
    // Exactly the bytes stored wrong, as sent and as read back, in the manager and on screen.
    const SimEdid::Block sample = SimEdid::sample();
    // Each wrong byte yields one line: its offset in decimal and through HTS, the sample's byte as
    // sent, and that byte plus the amount as read. quint8 wraps the read byte to eight bits, so a
    // byte of 255 plus 1 reads 0.
    QStringList expected;
    for (const auto &[index, amount] : faults.corrupt)
        expected << QStringLiteral("byte %1 (0x%2): sent %3, read %4")
                        .arg(index)
                        .arg(HTS(quint8(index)), HTS(sample[index]),
                             HTS(quint8(sample[index] + amount)));
    QStringList found;
    for (const EdidManager::Difference &difference : dialog->manager().differences())
        found << QStringLiteral("byte %1 (0x%2): sent %3, read %4")
                     .arg(difference.offset)
                     .arg(HTS(quint8(difference.offset)), HTS(difference.sent),
                          HTS(difference.read));
    // Both lists use the same format, so this compares the number, the order and the values of the
    // differences.
    QCOMPARE(found, expected);
    const QString details = detailsText();
    // The details text opens with the decoder's report of the view. The differences heading
    // appears only when some byte was stored wrong.
    QVERIFY2(details.startsWith(reportOfView()), qPrintable(details));
    QCOMPARE(details.contains(QStringLiteral("Differences after the last verification:")),
             !expected.isEmpty());
    const QStringList detailLines = details.split(u'\n');
    // Each expected difference line is also one of the details window's lines.
    for (const QString &line : std::as_const(expected))
        QVERIFY2(detailLines.contains(line), qPrintable(line));
    // Only a good download must leave the sample in the slot of port 4, edid[3].
    if (finalStatus == u"Download OK!")
        QCOMPARE(sim->device().switcher().edid[3], SimEdid::sample());
    if (fault == u"late") {
        // The rdy comes after the time-out, and finds no transfer to drive: nothing went out for
        // it, and nothing waits to go out.
        QVERIFY(waitFor([&] {
            return std::any_of(replies.cbegin(), replies.cend(), [](const QList<QVariant> &reply) {
                return reply.at(0).toByteArray().contains("rdy");
            });
        }));
        QVERIFY(!link->pace.isHolding());
        QVERIFY(!sim->device().heard().contains("wed"));
        // The status stays Time Out!: the late rdy does not change it.
        QCOMPARE(statusOf(dialog), finalStatus);
    }
    // Download is enabled again at the end of every row.
    QVERIFY(child<QPushButton>(dialog, QStringLiteral("DownloadBtn"))->isEnabled());
    dialog->reject();
}

void tst_edidset::downloadAsksOnlyAboutFailures_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("yes"); // the answer to a question, were one asked
    QTest::newRow("warnings only") << "warnings" << false;
    // Rows: warnings alone send with no question. Failures ask a question, and the rows answer it
    // No and then Yes.
    QTest::newRow("a failure, No") << "failures" << false;
    QTest::newRow("a failure, Yes") << "failures" << true;
}

// Displays' own EDIDs commonly carry warnings: such a file goes to the device exactly as any valid
// file does. Only failures are a question, and No sends nothing.
void tst_edidset::downloadAsksOnlyAboutFailures()
{
    QFETCH(QString, kind);
    QFETCH(bool, yes);

    // The sample is changed in two ways that each keep the dialog's own test passing, so only the
    // decoder can tell the rows apart.
    EdidData::Image image = SimEdid::sample();
    if (kind == u"warnings") {
        // Without the 640x480 every sink must offer, the sum kept.
        image[35] &= ~0x20;
        // Byte 35 loses 0x20, byte 127 gains 0x20, so the sum over the block is unchanged.
        image[127] = quint8(image[127] + 0x20);
    } else {
        // Each block's checksum wrong, the sum of all 256 bytes right: the test passes, the
        // decoder fails both blocks.
        ++image[127];
        --image[255];
    }
    // Confirms that each row is what it claims: failures only in the "failures" row, problems of
    // some kind in both, and EdidData::test passing either way.
    const EdidDecoder::Info info = EdidDecoder::decode(EdidData::toFile(image));
    QCOMPARE(info.failures.isEmpty(), kind == u"warnings");
    QVERIFY(!info.problems.isEmpty());
    QCOMPARE(EdidData::test(image), EdidData::Outcome::Pass);

    build(*sim, 300);
    sim->open(1);
    dialog->enter();
    QVERIFY(deviceAnswered()); // "edm"
    prompts.nextFiles = {writeFile(QStringLiteral("display.bin"), EdidData::toFile(image))};
    click(dialog, QStringLiteral("Command1"));
    QCOMPARE(statusOf(dialog), QStringLiteral("Open EDID "));
    child<QRadioButton>(dialog, QStringLiteral("Option1_2"))->click(); // port 3
    // Prompts from opening the file are cleared, so the summary holds only a download question, if
    // one is asked.
    prompts.shown.clear();
    prompts.nextAnswers = {yes};
    // Only what is heard after this point counts as the download.
    const QByteArray before = sim->device().heard();

    click(dialog, QStringLiteral("DownloadBtn"));
    QVERIFY(waitFor([&] { return !dialog->manager().isBusy(); }, 20000));

    const bool asked = kind == u"failures";
    // Warnings always go; failures go only on Yes.
    const bool goes = !asked || yes;
    QCOMPARE(prompts.summary(),
             asked ? QStringList{QStringLiteral("This EDID has failures: a source may not read it. "
                                                "Download it all the same?|Tavrel")}
                   : QStringList());
    // The Part's lines: the port, 256 bytes as the view holds them, the verification's reads.
    QByteArray expected;
    if (goes) {
        // The port, then 256 "wed <offset> <byte>" lines, then "swe 2 1", then 256 "red <offset> "
        // lines read back for the verification.
        expected += "swe 2\r\n";
        for (int i = 0; i < EdidData::size; ++i)
            expected += QStringLiteral("wed %1 %2\r\n")
                            .arg(hexNumber(unsigned(i)), HTS(image[i]))
                            .toLatin1();
        expected += "swe 2 1\r\n";
        for (int i = 0; i < EdidData::size; ++i)
            expected += QStringLiteral("red %1 \r\n").arg(hexNumber(unsigned(i))).toLatin1();
    }
    // Compares everything heard since the file was opened, so a No must leave nothing at all.
    QCOMPARE(sim->device().heard().mid(before.size()), expected);
    // Without a download the status stays at the file's "Open EDID ".
    QCOMPARE(statusOf(dialog),
             goes ? QStringLiteral("Download OK!") : QStringLiteral("Open EDID "));
    if (goes)
        QCOMPARE(sim->device().switcher().edid[2], image);
    dialog->reject();
}

// An operation owns its transfer: a window made while one runs shares nothing with it, sees none
// of its bytes, and works on after the operation and its transfer are gone.
void tst_edidset::windowMadeWhileATransferRunsKeepsNothingOfIt()
{
    sim->open(1);
    EdidData::Image image = SimEdid::sample();
    image[0x10] = 0x2A; // the week of manufacture
    // Recomputes byte 127 so that bytes 0..127 sum to a multiple of 256. For example, if bytes
    // 0..126 sum to 5000, then 5000 % 256 = 136 and byte 127 becomes 120, and 5000 + 120 = 5120 =
    // 20 * 256. If the sum is already a multiple, quint8(256) gives 0.
    int sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += image[i];
    image[127] = quint8(256 - sum % 256);
    QCOMPARE(EdidData::test(image), EdidData::Outcome::Pass);
    std::shared_ptr<EdidWriteOperation> write;
    // The factory submits a write of image with argument 6 and waits for it to reach 10% before
    // making the dialog, so the window is made while the transfer runs.
    dialog = &LinkBench::build(*sim, [&](Switcher &on) {
        write = on.submit<EdidWriteOperation>(6, image);
        // The inner lambda gives QVERIFY a void function to return from, since the factory itself
        // must return the dialog.
        [&] { QVERIFY(waitFor([&] { return write->percent() >= 10; })); }();
        return std::make_unique<EDIDSet>(on, nullptr, 300);
    });
    // The write is still running after the dialog exists, and then ends on its own with success.
    QCOMPARE(write->state(), Operation::State::Running);
    QVERIFY(waitFor([&] { return write->isFinished(); }, 20000));
    QVERIFY2(write->succeeded(), qPrintable(write->error()));
    // The new dialog's view and status stay empty: none of the write's bytes reach it.
    QCOMPARE(viewOf(dialog), QString());
    QCOMPARE(statusOf(dialog), QString());
    // The operation, and its transfer, go.
    write.reset();
    // A short wait lets queued events run after the operation is released, before the dialog is
    // used.
    QTest::qWait(10);

    dialog->enter();
    QVERIFY(deviceAnswered());                                         // "edm"
    child<QRadioButton>(dialog, QStringLiteral("Option1_5"))->click(); // port 6
    click(dialog, QStringLiteral("ReadEDIDBtn"));
    QVERIFY(waitFor([&] { return !dialog->manager().isBusy(); }, 20000));
    QCOMPARE(statusOf(dialog), QStringLiteral("Read EDID OK!"));
    // The read on port 6 gives back image byte for byte.
    QCOMPARE(EdidData::parse(viewOf(dialog)), image);
    dialog->reject();
}

void tst_edidset::readRetriesAndSavesTheSameFile()
{
    build(*sim);
    sim->open(1);
    SimEdid::Block stored = SimEdid::sample();
    stored[20] = 0x81; // a device of its own: different input definition, sum put right again
    stored[127] = quint8(stored[127] - 1);
    // edid[5] is the slot that the read through Option1_5, port 6, returns.
    sim->device().switcher().edid[5] = stored;
    sim->device().switcher().faults.badAt = 16;
    sim->device().switcher().faults.badTimes = 3; // asked again three times, then answered

    dialog->enter();
    QVERIFY(deviceAnswered());
    child<QRadioButton>(dialog, QStringLiteral("Option1_5"))->click();
    click(dialog, QStringLiteral("ReadEDIDBtn"));
    QVERIFY(waitFor([&] { return !dialog->manager().isBusy(); }, 20000));
    QCOMPARE(statusOf(dialog), QStringLiteral("Read EDID OK!"));
    // The retries end in success, with no prompt.
    QCOMPARE(prompts.shown.size(), 0);

    const QString path = dir->filePath(QStringLiteral("read.bin"));
    prompts.nextFiles = {path};
    // Save as writes the image just read. The file must equal stored in EdidData::toFile form.
    click(dialog, QStringLiteral("Command5"));
    QCOMPARE(statusOf(dialog), QStringLiteral("Save done!"));
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), EdidData::toFile(stored));
    dialog->reject();
}

void tst_edidset::deviceLeavingEdidModeClosesTheDialog()
{
    build(*sim);
    sim->open(1);
    dialog->enter();
    QVERIFY(deviceAnswered()); // "edm"
    QVERIFY(sim->device().switcher().edidMode);

    // The device leaves EDID mode on its own, without being asked.
    sim->device().send(sim->device().switcher().leaveEdidMode());
    QTRY_VERIFY(!dialog->isVisible());
    // The dialog closes with its own prompt, and the link's edidMode drops to 0.
    QCOMPARE(prompts.summary(), QStringList{QStringLiteral("Device quit EDID Set mode!|Tavrel")});
    QCOMPARE(link->state.edidMode, 0);
    // The dialog still writes "edo" as it closes.
    QVERIFY(sim->device().heard().endsWith("edo\r\n"));
}

namespace {

// Runs act on the window of that name once it shows: a press through the accessible action clicks
// a moment later, so the window is not there yet when the press returns.
void whenShown(QWidget *owner, const QString &name, const std::function<void(QDialog *)> &act)
{
    // Parented to owner, so the timer is destroyed with it if the window never shows.
    auto *timer = new QTimer(owner);
    // Polls every 10 ms. A window that is missing or not yet visible just waits for the next tick.
    QObject::connect(timer, &QTimer::timeout, owner, [owner, name, act, timer] {
        auto *window = owner->findChild<QDialog *>(name);
        if (!window || !window->isVisible())
            return;
        // Stopped before act runs, so act's own event loops (QTRY_ and press) cannot trigger it a
        // second time. deleteLater, because the timer is still in its own signal.
        timer->stop();
        timer->deleteLater();
        act(window);
    });
    timer->start(10);
}

} // namespace

void tst_edidset::templatesAndEditsFillTheView()
{
    build(*fake);
    fake->open(1);
    dialog->enter();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    link->Timer2.stop(); // the scripted port says nothing to "edm"

    // A template, chosen by its title, is in the view as an opened file would be.
    QStringList unnamed{QStringLiteral("<not shown>")};
    whenShown(dialog, QStringLiteral("EdidTemplates"), [&](QDialog *window) {
        unnamed = Accessibility::unnamedControls(window);
        auto *list = child<QListWidget>(window, QStringLiteral("TemplateList"));
        // The list opens on "1080p60 stereo"; the test picks another template.
        QCOMPARE(list->currentItem()->text(), QStringLiteral("1080p60 stereo"));
        list->setCurrentItem(
            list->findItems(QStringLiteral("4K60 HDR multichannel"), Qt::MatchExactly).value(0));
        QVERIFY(Accessibility::press(window, QStringLiteral("OK")));
    });
    QVERIFY(Accessibility::press(dialog, QStringLiteral("Templates...")));
    QTRY_VERIFY(unnamed != QStringList{QStringLiteral("<not shown>")});
    // The window closes after OK, and only then is the view compared.
    QTRY_VERIFY(!dialog->findChild<QDialog *>(QStringLiteral("EdidTemplates")));
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u',')));
    // The same template made by its key, compared with the view as a parsed image.
    const QByteArray hdr = EdidTemplates::make(QStringLiteral("4k60-hdr-multichannel"));
    QCOMPARE(EdidData::parse(viewOf(dialog)), EdidData::fromFile(hdr));

    // A format that is none is refused where it was typed; the form stays for it to be mended.
    EdidEdit::Plan plan;
    // plan holds what the form is given below, so that EdidEdit::steps can compute the expected
    // bytes and change lines.
    plan.max = EdidEdit::Cap{1920, 1080, 60};
    plan.audio = EdidEdit::Audio::Stereo;
    plan.name = QStringLiteral("Lobby");
    unnamed = QStringList{QStringLiteral("<not shown>")};
    whenShown(dialog, QStringLiteral("EdidEdit"), [&](QDialog *window) {
        unnamed = Accessibility::unnamedControls(window);
        auto *max = child<QLineEdit>(window, QStringLiteral("MaxFormat"));
        // A format without a rate is refused with a prompt while the form stays open.
        max->setText(QStringLiteral("1920x1080"));
        QVERIFY(Accessibility::press(window, QStringLiteral("OK")));
        QTRY_COMPARE(prompts.summary().value(0),
                     QStringLiteral("The highest format is a resolution and rate such as "
                                    "1920x1080@60, not \"1920x1080\".|Tavrel"));
        QVERIFY(window->isVisible());
        // Reset so that the summary later holds only the report of the edit.
        prompts = {};
        max->setText(QStringLiteral("1920x1080@60"));
        // Index 1 of AudioChoice matches plan.audio, Stereo.
        child<QComboBox>(window, QStringLiteral("AudioChoice"))->setCurrentIndex(1);
        child<QLineEdit>(window, QStringLiteral("MonitorName"))->setText(QStringLiteral("Lobby"));
        QVERIFY(Accessibility::press(window, QStringLiteral("OK")));
    });
    QVERIFY(Accessibility::press(dialog, QStringLiteral("Edit...")));
    QTRY_VERIFY(unnamed != QStringList{QStringLiteral("<not shown>")});
    // The form closes only after the second OK.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->findChild<QDialog *>(QStringLiteral("EdidEdit")), 10000);
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u',')));
    // The view holds what the edits make of the template, and the operator is told each change.
    QByteArray edited = EdidData::toFile(EdidData::fromFile(hdr));
    QStringList changes;
    for (const EdidEdit::Step &step : EdidEdit::steps(plan)) {
        const EdidEdit::Result result = step.apply(edited);
        QVERIFY(result.ok());
        changes << result.changes;
        edited = result.bytes;
    }
    QCOMPARE(EdidData::parse(viewOf(dialog)), EdidData::fromFile(edited));
    // The count in the message is the number of change lines, and the detail lists them one per
    // line.
    QCOMPARE(prompts.summary(),
             QStringList{QStringLiteral("The EDID in the view was edited: %1 changes.|Tavrel")
                             .arg(changes.size())});
    QCOMPARE(prompts.shown[0].detail, changes.join(u'\n'));
    const EdidDecoder::Info info = EdidDecoder::decode(edited);
    QCOMPARE(info.name, std::optional<QString>(QStringLiteral("Lobby")));
    // Stereo leaves a single audio entry.
    QCOMPARE(info.cta->audio.size(), 1);

    // Cancelled, nothing changes.
    prompts = {};
    bool cancelled = false;
    whenShown(dialog, QStringLiteral("EdidEdit"), [&cancelled](QDialog *window) {
        cancelled = true;
        // DropHdr is checked before Cancel, so the unchanged view shows that a cancelled form
        // applies nothing.
        child<QCheckBox>(window, QStringLiteral("DropHdr"))->setChecked(true);
        QVERIFY(Accessibility::press(window, QStringLiteral("Cancel")));
    });
    QVERIFY(Accessibility::press(dialog, QStringLiteral("Edit...")));
    QTRY_VERIFY(cancelled);
    QTRY_VERIFY(!dialog->findChild<QDialog *>(QStringLiteral("EdidEdit")));
    QCOMPARE(EdidData::parse(viewOf(dialog)), EdidData::fromFile(edited));
    QCOMPARE(prompts.summary(), QStringList());

    // An HDMI 2.1 display's file: its first 256 bytes in the view still count four blocks, until
    // Fit takes the count down to the two that are there.
    const QByteArray longer = TestDisplays::hdmi21Television();
    prompts.nextFiles = {writeFile(QStringLiteral("hdmi21.bin"), longer)};
    click(dialog, QStringLiteral("Command1"));
    // The count comes from the file, not from the 256 bytes the view holds.
    QCOMPARE(
        EdidDecoder::decode(EdidData::toFile(EdidData::parse(viewOf(dialog)))).extensionOverride,
        3);
    bool fitChosen = false;
    whenShown(dialog, QStringLiteral("EdidEdit"), [&fitChosen](QDialog *window) {
        // Fit is a toggle set through its accessible action. fitChosen records whether the action
        // was found and done.
        fitChosen = Accessibility::act(window, QStringLiteral("Fit in 256 bytes"),
                                       QAccessibleActionInterface::toggleAction());
        QVERIFY(Accessibility::press(window, QStringLiteral("OK")));
    });
    QVERIFY(Accessibility::press(dialog, QStringLiteral("Edit...")));
    QTRY_VERIFY(fitChosen);
    QTRY_VERIFY(!dialog->findChild<QDialog *>(QStringLiteral("EdidEdit")));
    // The view equals EdidEdit::fit applied to the whole longer file.
    QCOMPARE(EdidData::toFile(EdidData::parse(viewOf(dialog))), EdidEdit::fit(longer).bytes);
}

void tst_edidset::detailsWindowFollowsTheView()
{
    build(*fake);
    fake->open(1);
    dialog->enter();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(Accessibility::press(dialog, QStringLiteral("Details...")));
    QTRY_VERIFY(dialog->findChild<QDialog *>(QStringLiteral("EdidDetails")));
    auto *window = dialog->findChild<QDialog *>(QStringLiteral("EdidDetails"));
    QVERIFY(window->isVisible());
    QCOMPARE(window->windowTitle(), QStringLiteral("EDID details"));
    // Not modal, so the dialog stays usable beside it.
    QVERIFY(!window->isModal());
    // The window itself bears the same name: the text view is the one among its parts.
    QAccessibleInterface *windowNode = QAccessible::queryAccessibleInterface(window);
    QAccessibleInterface *textNode = nullptr;
    // Searches the window's accessible children for the one whose name is the window's own title.
    for (int i = 0; i < windowNode->childCount() && !textNode; ++i)
        if (windowNode->child(i)->text(QAccessible::Name) == u"EDID details")
            textNode = windowNode->child(i);
    QVERIFY(textNode);
    QCOMPARE(textNode->object(), child<QPlainTextEdit>(dialog, QStringLiteral("DetailsText")));
    // The text view is read-only, and the dialog has no unnamed controls with it open.
    QVERIFY(textNode->state().readOnly);
    QCOMPARE(Accessibility::unnamedControls(dialog), QStringList());
    QCOMPARE(detailsText(), reportOfView());

    // It follows what the view holds, typed or opened.
    child<QPlainTextEdit>(dialog, QStringLiteral("Text1"))
        ->setPlainText(EdidData::openLayout(SimEdid::sample()));
    // Text set straight into the view, as if typed, updates the report.
    const QString sampleReport = reportOfView();
    QVERIFY(!sampleReport.isEmpty());
    QCOMPARE(detailsText(), sampleReport);
    SimEdid::Block broken = SimEdid::sample();
    // Changing byte 20 changes the report, so a stale report would show.
    ++broken[20];
    prompts.nextFiles = {writeFile(QStringLiteral("broken.bin"), EdidData::toFile(broken))};
    click(dialog, QStringLiteral("Command1"));
    QCOMPARE(detailsText(), reportOfView());
    QVERIFY(detailsText() != sampleReport);

    // Asked for again, the same window comes to the front.
    window->hide();
    // Clicking Details again shows the same window; no second one is made.
    click(dialog, QStringLiteral("DetailsBtn"));
    QCOMPARE(dialog->findChildren<QDialog *>(QStringLiteral("EdidDetails")).size(), 1);
    QVERIFY(window->isVisible());

    dialog->reject();
    // Closing the dialog hides the details window too.
    QVERIFY(!window->isVisible());
    link->Timer2.stop();
}

void tst_edidset::escapeClosesAsCancelDoes()
{
    build(*fake);
    fake->open(1);
    dialog->enter();
    QVERIFY(dialog->isVisible());
    fake->forget();
    // The key goes where the dialog's focus is; what that control leaves, the dialog gets.
    QWidget *target = dialog->focusWidget();
    // Escape is sent to the focused control when there is one, and to the dialog otherwise.
    QTest::keyClick(target ? target : dialog, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());
    // Escape leaves EDID mode as Cancel does: only "edo" is written, and the result is Rejected.
    QCOMPARE(fake->written, QByteArray("edo\r\n"));
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    link->Timer2.stop();
}

void tst_edidset::textsStayReadableOnADarkPalette()
{
    // Made before build, so the dialog is built and shown while it is in effect.
    const DarkPalette dark;
    build(*fake);
    fake->open(1);
    dialog->enter();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    // faintTexts must find none of the dialog's texts on the dark palette.
    QCOMPARE(faintTexts(dialog), QStringList());
    dialog->reject();
    link->Timer2.stop();
}

QTEST_MAIN(tst_edidset)
#include "tst_edidset.moc"
