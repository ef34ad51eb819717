/*
 * Drives the main window built by the panel bench over a FakeSerialControl, one fresh port per
 * test, and checks start-up, connecting, lost ports, the console, the receive log, layout,
 * accessibility, tab order and the kept settings. Each test arranges files in the temporary
 * directory or the port's knobs, builds the form, acts through clicks, keys or accessibility
 * presses, and compares what the port saw, the lamps, the prompts and the files. One test swaps in
 * the simulated switcher through a port map so Find is answered over the switcher's protocol.
 */
#include "app/DataFolder.h"
#include "app/Form1.h"
#include "core/link/ComPortFile.h"
#include "core/link/Texts.h"
#include "sim/SimSerialControl.h"
#include "tests/support/Accessibility.h"
#include "tests/support/Contrast.h"
#include "tests/support/Controls.h"
#include "tests/support/FakeSerialControl.h"
#include "tests/support/Layout.h"
#include "tests/support/PanelBench.h"
#include "tests/support/Wait.h"
#include "ui/link/Lamp.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <memory>

// The main window against a scripted port, in a temporary working directory.
class tst_form1 : public QObject, PanelBench {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startsUp_data();
    void startsUp();
    void startsUpOnceShown();
    void portChangeClosesAndRemembers();
    void connectButtonOpensAndCloses();
    void failedConnectShowsTheReason();
    void lostPortFallsBackToDisconnected();
    void watchdogReportsASilentDeviceOnce();
    void consoleSendsWhatIsTyped();
    void hexModeFiltersKeys();
    void repliesAppearInTheReceiveLog();
    void layout();
    void portListTellsWhatEachPortOpens();
    void everyControlCanBeFoundAndUsed();
    void findAndReconnectAreToldApartFromTheReplies();
    void transferFramingIsAChoiceKept();
    void receiveLogShowsItsSelectionOnlyWithFocus();
    void aboutTellsWhereTheSettingsAre();
    void tabGoesInReadingOrder();
    void textsStayReadableOnADarkPalette();
    void dataFolderIsTheUsersWhenTheMenuStartsThePanel();

private:
    void makeForm();
    void writeComPort(const QByteArray &content);
    QByteArray comPort() const;
    // The two lamps and the connect button's caption are what most tests read back for the
    // connection state; startsUp shows the green lamp lit exactly when the port opened.
    bool greenLit() const { return child<Lamp>(form.get(), "Shape15")->isLit(); }
    bool redLit() const { return child<Lamp>(form.get(), "Shape16")->isLit(); }
    QString caption() const { return child<QPushButton>(form.get(), "Command7")->text(); }

    std::unique_ptr<FakeSerialControl> port;
};

// Each test gets a new bench and a new fake port, so nothing written, opened or configured carries
// over.
void tst_form1::init()
{
    setUpPanelBench();
    port = std::make_unique<FakeSerialControl>();
}

void tst_form1::cleanup()
{
    // The bench, with the window built on the port, goes first and only then the port itself.
    tearDownPanelBench();
    port.reset();
}

void tst_form1::makeForm()
{
    // Every window built this way uses LinkTimings{10, 50}; findAndReconnect passes the same
    // timings together with a simulator.
    buildPanel(*port, {.timings = LinkTimings{10, 50}});
}

void tst_form1::writeComPort(const QByteArray &content)
{
    QFile file(dir->filePath(ComPortFile::fileName));
    // A QVERIFY failure here leaves only this helper; the calling test runs on and is reported
    // failed.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

QByteArray tst_form1::comPort() const
{
    QFile file(dir->filePath(ComPortFile::fileName));
    // "<unreadable>" is the same marker the startsUp data uses, so a directory in the file's place
    // compares equal to it.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void tst_form1::startsUp_data()
{
    QTest::addColumn<QByteArray>("stored"); // "<missing>", "<directory>" or the file's content
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QByteArray>("storedAfter");
    QTest::addColumn<int>("portNo");
    QTest::addColumn<int>("listIndex");

    // portNo is the stored index plus one and listIndex the stored index: " 3 " opens COM4 and
    // selects entry 3, while anything unusable falls back to index 0 and is rewritten as " 0 " CR
    // LF.
    QTest::newRow("first run, port opens")
        << QByteArray("<missing>") << true << QByteArray(" 0 \r\n") << 1 << 0;
    QTest::newRow("first run, port fails")
        << QByteArray("<missing>") << false << QByteArray(" 0 \r\n") << 1 << 0;
    QTest::newRow("COM4 stored") << QByteArray(" 3 \r\n") << true << QByteArray(" 3 \r\n") << 4
                                 << 3;
    QTest::newRow("stored without blanks is rewritten")
        << QByteArray("9") << true << QByteArray(" 9 \r\n") << 10 << 9;
    // Index 12 names port 13, beyond the ten-entry list: it is still tried (and made to fail
    // here), nothing is selected and the file is left as it was.
    QTest::newRow("index beyond the list")
        << QByteArray("12") << false << QByteArray("12") << 13 << -1;
    QTest::newRow("negative") << QByteArray("-1 \r\n") << true << QByteArray(" 0 \r\n") << 1 << 0;
    QTest::newRow("above 255") << QByteArray("300") << true << QByteArray(" 0 \r\n") << 1 << 0;
    QTest::newRow("no number") << QByteArray("COM3") << true << QByteArray(" 0 \r\n") << 1 << 0;
    QTest::newRow("empty") << QByteArray("") << true << QByteArray(" 0 \r\n") << 1 << 0;
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x07", 4) << true << QByteArray(" 0 \r\n")
                            << 1 << 0;
    QTest::newRow("unreadable and unwritable")
        << QByteArray("<directory>") << true << QByteArray("<unreadable>") << 1 << 0;
}

void tst_form1::startsUp()
{
    QFETCH(QByteArray, stored);
    QFETCH(bool, opens);
    QFETCH(QByteArray, storedAfter);
    QFETCH(int, portNo);
    QFETCH(int, listIndex);

    // A directory of the file's name makes the stored port both unreadable and unwritable.
    if (stored == "<directory>")
        QVERIFY(QDir(dir->path()).mkdir(ComPortFile::fileName));
    else if (stored != "<missing>")
        writeComPort(stored);
    port->openSucceeds = opens;
    makeForm();
    QVERIFY(!greenLit() && !redLit()); // before start-up has tried the port

    form->load();

    QCOMPARE(comPort(), storedAfter);
    // Start-up opens exactly one port, the one the file names.
    QCOMPARE(port->opened, QList<int>{portNo});
    QCOMPARE(form->link().state.portNo, portNo);
    auto *list = child<QComboBox>(form.get(), "Combo1");
    QCOMPARE(list->count(), 10);
    QCOMPARE(list->itemText(9), QStringLiteral("COM10"));
    QCOMPARE(list->currentIndex(), listIndex);
    QCOMPARE(greenLit(), opens);
    QCOMPARE(redLit(), !opens);
    QCOMPARE(caption(), opens ? texts::disconnectCaption : texts::connectCaption);
    // The status request goes out only when the port opened.
    QCOMPARE(port->written, opens ? QByteArray("bc \r\n") : QByteArray());
    QCOMPARE(prompts.summary(),
             opens ? QStringList() : QStringList{texts::portFail + u'|' + texts::portFailTitle});
    // The prompt's detail carries the port's own failure text.
    if (!opens)
        QCOMPARE(prompts.shown[0].detail, port->openFailure);
}

namespace {

// Counts the paints of the window it watches, and notes whether the port was open at the first.
struct PaintWatch : QObject {
    explicit PaintWatch(const FakeSerialControl &watched)
        : port(watched)
    {
    }
    // Only the first paint samples the port; returning false lets every paint through to the
    // window.
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && paints++ == 0)
            openAtFirst = port.isOpen();
        return false;
    }
    const FakeSerialControl &port;
    int paints = 0;
    bool openAtFirst = false;
};

// Runs the event loop until everything posted so far has been delivered.
bool postedEventsDelivered(QObject *receiver)
{
    bool delivered = false;
    // The call is queued behind everything already posted to the receiver's thread, so once it has
    // run those events have been delivered too.
    QMetaObject::invokeMethod(
        receiver, [&] { delivered = true; }, Qt::QueuedConnection);
    return waitFor([&] { return delivered; });
}

} // namespace

void tst_form1::startsUpOnceShown()
{
    // The first frame goes up before the port is opened; then the start-up follows by itself.
    makeForm();
    // The filter goes in before show() so the very first paint is counted; openAtFirst false
    // proves the port opened after it.
    PaintWatch firstShown(*port);
    form->installEventFilter(&firstShown);
    form->show();
    form->loadOnceShown();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(waitFor([&] { return port->isOpen(); }));
    QVERIFY(firstShown.paints > 0);
    QVERIFY(!firstShown.openAtFirst);
    QCOMPARE(port->opened, QList<int>{1});
    QCOMPARE(port->written, QByteArray("bc \r\n"));

    // A window that is not painted (started minimised) starts up all the same, once.
    form.reset();
    // The old window was dropped before the port it was built on is replaced, and the new one is
    // built on the new port.
    port = std::make_unique<FakeSerialControl>();
    makeForm();
    // Here loadOnceShown comes with no window shown; the port opens all the same, before any
    // paint.
    form->loadOnceShown();
    QVERIFY(waitFor([&] { return port->isOpen(); }));
    PaintWatch shownLater(*port);
    form->installEventFilter(&shownLater);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // Painted, and what a paint starts (on the next turn of the event loop) has run.
    QVERIFY(waitFor([&] { return shownLater.paints > 0; }));
    QVERIFY(postedEventsDelivered(form.get()));
    // A paint after start-up does not start it again: COM1 is still the only port opened.
    QCOMPARE(port->opened, QList<int>{1});
}

void tst_form1::portChangeClosesAndRemembers()
{
    makeForm();
    form->load();
    QVERIFY(port->isOpen());
    // The checks below count on forget() emptying written while opened still lists COM1 from
    // start-up.
    port->forget();

    auto *list = child<QComboBox>(form.get(), "Combo1");
    // setCurrentIndex alone emits no activated(), the signal a user's pick sends and the one the
    // panel reacts to, so it is emitted by hand.
    list->setCurrentIndex(3);
    emit list->activated(3); // as when the operator picks COM4

    QVERIFY(!port->isOpen());
    QVERIFY(!greenLit() && redLit());
    QCOMPARE(caption(), texts::connectCaption);
    // Entry 3 is stored as " 3 " CR LF and opened as port 4 on the next Connect.
    QCOMPARE(comPort(), QByteArray(" 3 \r\n"));
    QCOMPARE(port->opened, QList<int>{1}); // not reopened by itself

    click(form.get(), "Command7");
    QCOMPARE(port->opened, (QList<int>{1, 4}));
    QVERIFY(greenLit() && !redLit());
    QCOMPARE(port->written, QByteArray()); // Connect sends no status request
}

void tst_form1::connectButtonOpensAndCloses()
{
    makeForm();
    form->load();
    auto *button = child<QPushButton>(form.get(), "Command7");
    // Each click toggles: the first closes the port opened at start-up, the second reopens it,
    // with no prompt either way.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!port->isOpen());
    QVERIFY(!greenLit() && redLit());
    QCOMPARE(button->text(), texts::connectCaption);
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(port->isOpen());
    QVERIFY(greenLit() && !redLit());
    QCOMPARE(button->text(), texts::disconnectCaption);
    QCOMPARE(prompts.shown.size(), 0);
}

void tst_form1::failedConnectShowsTheReason()
{
    makeForm();
    form->load();
    click(form.get(), "Command7"); // disconnect
    port->openSucceeds = false;
    // The failure text set here must come back as the prompt's detail.
    port->openFailure = QStringLiteral("/dev/ttyUSB0: Permission denied");

    click(form.get(), "Command7");

    QCOMPARE(prompts.summary(), QStringList{texts::portFail + u'|' + texts::portFailTitle});
    QCOMPARE(prompts.shown[0].detail, port->openFailure);
    QVERIFY(!greenLit() && redLit());
    QCOMPARE(caption(), texts::connectCaption);
}

void tst_form1::lostPortFallsBackToDisconnected()
{
    makeForm();
    form->load();
    // lose() with a reason: lamps and caption fall back, and the prompt's detail contains that
    // reason.
    port->lose(QStringLiteral("/dev/ttyUSB0: Input/output error"));

    QVERIFY(!greenLit() && redLit());
    QCOMPARE(caption(), texts::connectCaption);
    QCOMPARE(prompts.summary(), QStringList{texts::portFail + u'|' + texts::portFailTitle});
    QVERIFY(prompts.shown[0].detail.contains(QStringLiteral("Input/output error")));

    port->openSucceeds = true;
    click(form.get(), "Command7"); // reconnect
    QVERIFY(port->isOpen() && greenLit());
}

void tst_form1::watchdogReportsASilentDeviceOnce()
{
    makeForm();
    form->load();
    // The watchdog is idle after start-up until something starts it.
    QTimer &watchdog = form->link().Timer2;
    QVERIFY(!watchdog.isActive());

    watchdog.start();
    // Running out gives exactly one deviceSilent prompt under the application title, and the timer
    // is not left running.
    QTRY_COMPARE(prompts.summary(), QStringList{texts::deviceSilent + u'|' + texts::appTitle});
    QVERIFY(!watchdog.isActive()); // it has run out: it says nothing more
    QCOMPARE(prompts.shown.size(), 1);

    // The device answered in time: the watchdog stops before it runs out, and says nothing.
    QSignalSpy ranOut(&watchdog, &QTimer::timeout);
    watchdog.start();
    watchdog.stop();
    // Twice the interval passes with no timeout once the timer is stopped, so a stop in time keeps
    // it quiet.
    QVERIFY(holdsFor([&] { return ranOut.isEmpty(); }, 2 * watchdog.interval()));
    QCOMPARE(prompts.shown.size(), 1);
}

void tst_form1::consoleSendsWhatIsTyped()
{
    makeForm();
    form->load();
    port->forget();
    auto *box = child<QPlainTextEdit>(form.get(), "Text2");
    auto *send = child<QPushButton>(form.get(), "Command3");

    // Return puts a line break in the box and the send turns it into CR LF: "ab" then Return goes
    // out as "ab" CR LF.
    QTest::keyClicks(box, QStringLiteral("ab"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::mouseClick(send, Qt::LeftButton);
    QCOMPARE(port->written, QByteArray("ab\r\n"));

    // With writes failing, the send reports the port failure prompt.
    port->writesFail = true;
    QTest::mouseClick(send, Qt::LeftButton);
    QCOMPARE(prompts.summary(), QStringList{texts::portFail + u'|' + texts::portFailTitle});
    QCOMPARE(box->toPlainText(), QStringLiteral("ab\n")); // kept for another try

    form->link().log.appendRaw(QStringLiteral("old"));
    // Clear empties the log and its view, but not the send box.
    click(form.get(), "Command2");
    QCOMPARE(form->link().log.text(), QString());
    QCOMPARE(child<QPlainTextEdit>(form.get(), "Text1")->toPlainText(), QString());
    QCOMPARE(box->toPlainText(), QStringLiteral("ab\n"));

    // A command line shown by another window goes into the box in text mode, ready to repeat.
    port->writesFail = false;
    port->forget();
    auto *label = child<QToolButton>(form.get(), "Label9");
    // The mode is switched to hex first, so showSent is seen switching it back to text.
    QTest::mouseClick(label, Qt::LeftButton);
    form->link().console.showSent(QStringLiteral("cir 12\r\n"));
    QCOMPARE(label->text(), texts::sendAscii);
    // The whole box is selected, so typing replaces the shown command.
    QCOMPARE(box->textCursor().selectedText().size(), box->toPlainText().size());
    QTest::mouseClick(send, Qt::LeftButton);
    QCOMPARE(port->written, QByteArray("cir 12\r\n"));
}

void tst_form1::hexModeFiltersKeys()
{
    makeForm();
    form->load();
    port->forget();
    auto *label = child<QToolButton>(form.get(), "Label9");
    auto *box = child<QPlainTextEdit>(form.get(), "Text2");
    QCOMPARE(label->text(), texts::sendAscii);

    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(label->text(), texts::sendHex);
    // Of these keys g, Z and the dash never reach the box; after Return and Backspace "01 " is
    // left.
    QTest::keyClicks(box, QStringLiteral("0g1 Z-f"));
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->toPlainText(), QStringLiteral("01 "));
    QTest::keyClicks(box, QStringLiteral("aF"));
    click(form.get(), "Command3");
    // Blanks separate but are not sent: "01 aF" goes out as the two bytes 0x01 and 0xAF.
    QCOMPARE(port->written, QByteArray::fromHex("01AF"));

    QTest::mouseClick(label, Qt::LeftButton);
    QCOMPARE(label->text(), texts::sendAscii);
    QTest::keyClicks(box, QStringLiteral("g"));
    // Text mode takes any key again, so g is kept.
    QCOMPARE(box->toPlainText(), QStringLiteral("01 aFg"));
}

void tst_form1::repliesAppearInTheReceiveLog()
{
    makeForm();
    form->load();
    auto *log = child<QPlainTextEdit>(form.get(), "Text1");
    // The log keeps CR LF as received while the widget shows plain line breaks; a reply without a
    // line end is appended as it stands.
    port->feed("hello\r\n");
    QTRY_COMPARE(form->link().log.text(), QStringLiteral("hello\r\n"));
    port->feed("S12");
    QTRY_COMPARE(form->link().log.text(), QStringLiteral("hello\r\nS12"));
    QCOMPARE(log->toPlainText(), QStringLiteral("hello\nS12"));
    // The whole log is selected with the caret at its end, so the newest line is in view.
    QCOMPARE(log->textCursor().selectionStart(), 0);
    QCOMPARE(log->textCursor().selectionEnd(), log->toPlainText().size());
    QCOMPARE(log->textCursor().position(), log->toPlainText().size());
}

void tst_form1::layout()
{
    makeForm();
    QCOMPARE(form->windowTitle(), texts::windowCaption);
    // The window has a fixed 945 x 557 size: minimum equals maximum and there is no maximise
    // button.
    QCOMPARE(form->size(), QSize(945, 557));
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));

    const QList<ControlPlace> controls{
        {"Frame1", {8, 16, 353, 441}, "Message"},   {"Label8", {16, 16, 49, 25}, "Receive"},
        {"Text1", {8, 32, 337, 289}, ""},           {"Label9", {16, 352, 65, 17}, "Send(ASC)"},
        {"Text2", {8, 368, 257, 65}, ""},           {"Command2", {272, 368, 65, 25}, "Clear"},
        {"Command3", {272, 408, 65, 25}, "Send"},   {"Command6", {284, 328, 61, 25}, "Status"},
        {"Command8", {146, 328, 61, 25}, "IR SET"}, {"Command9", {215, 328, 61, 25}, "EDID Set"},
        {"Command5", {8, 328, 61, 25}, "Mode"},     {"Command4", {77, 328, 61, 25}, "Set IP "},
    };
    // The routing grid, in main-window coordinates.
    const QList<ControlPlace> grid{
        {"Command1_11", {392, 104, 25, 25}, "1"},   {"Command1_23", {728, 104, 25, 25}, "3"},
        {"Command1_88", {888, 416, 25, 25}, "8"},   {"Command1_19", {464, 48, 41, 24}, ""},
        {"Command1_90", {800, 360, 41, 24}, ""},    {"Shape17_0", {400, 80, 17, 17}, ""},
        {"Shape17_4", {520, 80, 17, 17}, ""},       {"Shape24_7", {888, 392, 17, 17}, ""},
        {"Label12", {860, 354, 56, 32}, "8"},       {"StateBTN_0", {392, 456, 57, 25}, "State1"},
        {"SaveBTN_3", {864, 456, 57, 25}, "Save4"},
    };
    compareControls(form.get(), controls);
    compareControls(form.get(), grid, form.get());
    // Once a place has failed the test stops here, before the presence checks.
    if (QTest::currentTestFailed())
        return;
    for (const char *name : {"Shape15", "Shape16", "Combo1", "Command7"})
        QVERIFY(form->findChild<QWidget *>(QLatin1String(name)));
}

void tst_form1::portListTellsWhatEachPortOpens()
{
    // describePorts returns one text per port, the first for COM1; each tooltip reads "COMn opens"
    // and that text, e.g. COM10 opens /dev/ttyUSB10.
    buildPanel(*port, {.describePorts = [](int count) {
        QStringList described{QStringLiteral("the simulated switcher")};
        for (int portNo = 2; portNo <= count; ++portNo)
            described << QStringLiteral("/dev/ttyUSB%1").arg(portNo);
        return described;
    }});
    form->load();
    auto *list = child<QComboBox>(form.get(), "Combo1");
    // The tooltips are read after the popup has been shown once and hidden.
    list->showPopup();
    list->hidePopup();
    QCOMPARE(list->itemData(0, Qt::ToolTipRole).toString(),
             QStringLiteral("COM1 opens the simulated switcher"));
    QCOMPARE(list->itemData(9, Qt::ToolTipRole).toString(),
             QStringLiteral("COM10 opens /dev/ttyUSB10"));
}

void tst_form1::everyControlCanBeFoundAndUsed()
{
    makeForm();
    form->load();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // No control may be left without an accessible name, and each listed name must be found.
    QCOMPARE(Accessibility::unnamedControls(form.get()), QStringList());
    for (const char *name : {"Receive log",
                             "Send box",
                             "Connected lamp",
                             "Disconnect lamp",
                             "Clear",
                             "Send",
                             "Send(ASC)",
                             "Disconnect",
                             "Message",
                             "Connect State",
                             "Com Select",
                             "Status",
                             "IR SET",
                             "Mode",
                             "Set IP ",
                             "EDID Set",
                             "Names...",
                             "Output 2",
                             "Output 2 input 3",
                             "Output 1 left arrow",
                             "Output 8 on input 8",
                             "State1",
                             "Save4"})
        QVERIFY2(Accessibility::find(form.get(), QString::fromLatin1(name)), name);

    // On Linux a drop-down is named by its label, here the caption of its frame.
    QAccessibleInterface *list =
        Accessibility::findLabelled(form.get(), QStringLiteral("Com Select"));
    QVERIFY(list);
    QCOMPARE(list->role(), QAccessible::ComboBox);

    QAccessibleInterface *green = Accessibility::find(form.get(), QStringLiteral("Connected lamp"));
    QCOMPARE(green->role(), QAccessible::Indicator);
    QVERIFY(green->state().checked);

    // A pressed button clicks itself a moment later, as if animated.
    QVERIFY(Accessibility::press(form.get(), QStringLiteral("Disconnect")));
    QTRY_VERIFY(!port->isOpen());
    QVERIFY(!green->state().checked);
    QVERIFY(Accessibility::press(form.get(), QStringLiteral("Send(ASC)")));
    // Pressing the mode label switches the console to hex.
    QTRY_COMPARE(form->link().console.mode(), Console::Mode::Hex);

    // After the disconnect the button is named Connect.
    QVERIFY(Accessibility::press(form.get(), QStringLiteral("Connect")));
    QTRY_VERIFY(port->isOpen());
    port->forget();
    // "Output 2 input 3" sends "cir 12": output index 1, position 2, which the simulated switcher
    // takes as routing output 2 to input 3.
    QVERIFY(Accessibility::press(form.get(), QStringLiteral("Output 2 input 3")));
    QTRY_COMPARE(port->written, QByteArray("cir 12\r\n"));
}

void tst_form1::findAndReconnectAreToldApartFromTheReplies()
{
    QFile map(dir->filePath(QStringLiteral("PORTMAP")));
    QVERIFY(map.open(QIODevice::WriteOnly));
    // The map sends COM1 to a tty that does not exist and COM2 and COM3 to the simulator, built
    // unpaced so its replies come on the next turn of the event loop.
    map.write("COM1=/dev/no-such-tty-form1\nCOM2=sim\nCOM3=sim\n");
    map.close();
    buildPanel(*port, {.timings = LinkTimings{10, 50}, .simulator = [](QObject *parent) {
                           auto *sim = new SimSerialControl(parent);
                           sim->device().setBytesPerSecond(0);
                           return sim;
                       }});
    form->load();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    // The new controls stand in free space of their frames.
    compareControls(form.get(), {{"PanelMessages", {72, 16, 273, 16}, ""},
                                 {"FindButton", {12, 14, 81, 20}, "Find"},
                                 {"ReconnectCheck", {12, 60, 89, 18}, "Reconnect"}});
    // Every sibling of each new control is checked for overlap with it; a failure names the
    // control found under it.
    for (const char *name : {"PanelMessages", "FindButton", "ReconnectCheck"}) {
        const QWidget *added = child<QWidget>(form.get(), name);
        for (const QObject *other : added->parentWidget()->children()) {
            const auto *sibling = qobject_cast<const QWidget *>(other);
            QVERIFY2(!sibling || sibling == added ||
                         !sibling->geometry().intersects(added->geometry()),
                     qPrintable(sibling->objectName() + QStringLiteral(" under ") +
                                QLatin1String(name)));
        }
    }

    // COM1 is the panel's own and is not touched; COM2 answers first.
    QVERIFY(Accessibility::press(form.get(), QStringLiteral("Find")));
    const auto *messages = child<QLabel>(form.get(), "PanelMessages");
    // The search is done when Find is enabled again and its summary prompt is up, within 5000 ms.
    QVERIFY(waitFor(
        [&] {
            return child<QPushButton>(form.get(), "FindButton")->isEnabled() &&
                   !prompts.shown.isEmpty();
        },
        5000));
    QCOMPARE(messages->text(), QStringLiteral("The switcher answered on COM2."));
    // COM2 answered, so the list now selects its entry, index 1.
    QCOMPARE(child<QComboBox>(form.get(), "Combo1")->currentIndex(), 1);
    QCOMPARE(prompts.shown.size(), 1);
    // The first three lines of the detail tell each port's fate: COM1 is skipped as the panel's
    // own open port, COM3 is not tried once COM2 answered.
    QCOMPARE(prompts.shown[0].detail.split(u'\n').mid(0, 3),
             (QStringList{"COM1 (/dev/no-such-tty-form1): open here already, not tried",
                          "COM2 (the simulated switcher): the switcher answered",
                          "COM3 (the simulated switcher): not tried"}));
    // Find's own exchanges stay out of the receive log.
    QVERIFY(!form->link().log.text().contains(QStringLiteral("switcher")));

    // A lost port: the attempts are told there, and so is their end.
    click(form.get(), "Command7");
    QVERIFY(port->isOpen());
    // With opens failing the lost port cannot come back at once, so the reconnecting message can
    // be read first.
    port->openSucceeds = false;
    port->lose();
    QVERIFY2(messages->text().startsWith(QStringLiteral("Reconnecting... COM2 was lost at ")),
             qPrintable(messages->text()));
    port->openSucceeds = true;
    // Once opens succeed again, the reconnection must be reported within 3000 ms.
    QVERIFY(waitFor([&] { return messages->text().startsWith(u"Reconnected to COM2 at "); }, 3000));
    QVERIFY(port->isOpen());

    // Off, and kept so.
    QTest::mouseClick(child<QCheckBox>(form.get(), "ReconnectCheck"), Qt::LeftButton);
    QFile setting(dir->filePath(QStringLiteral("RECONNECT")));
    QVERIFY(setting.open(QIODevice::ReadOnly));
    // Unticking Reconnect stores "0" CR LF in the RECONNECT file.
    QCOMPARE(setting.readAll(), QByteArray("0\r\n"));
}

void tst_form1::transferFramingIsAChoiceKept()
{
    makeForm();
    form->load();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto *check = child<QCheckBox>(form.get(), "FramingCheck");
    // The new check box sits at its place, and addedButtonProblem finds nothing wrong with it in
    // RoutingPanel.
    compareControls(form.get(), {{"FramingCheck", {392, 19, 150, 18}, "Fast transfers"}});
    QCOMPARE(addedButtonProblem(form.get(), check, QStringLiteral("RoutingPanel")), QString());
    // Fast transfers is on by default.
    QVERIFY(check->isChecked());
    QCOMPARE(form->link().pace.framing(), Framing::Fast);

    // A step that finds no answer at full speed goes once more, and the panel says so.
    QVERIFY(port->isOpen());
    port->written.clear();
    form->link().pace.begin();
    // Nothing is fed back for "ric 5", so the step goes out once more and the pace falls back,
    // within 2000 ms.
    QVERIFY(form->link().pace.sendStep(QStringLiteral("ric 5"), ReplyShape::IrRead));
    const auto *messages = child<QLabel>(form.get(), "PanelMessages");
    QVERIFY(waitFor([&] { return form->link().pace.fellBack(); }, 2000));
    QCOMPARE(port->written, QByteArray("ric 5\r\nric 5\r\n"));
    QVERIFY2(
        messages->text().startsWith(QStringLiteral("A transfer fell back to classic framing at ")),
        qPrintable(messages->text()));
    QCOMPARE(messages->toolTip(), form->link().pace.fallbackNote());
    // The next step waits in case a second answer comes; a transfer ended meanwhile sends it
    // not at all, and what it sends on leaving goes out.
    QVERIFY(form->link().pace.sendStep(QStringLiteral("ric 6"), ReplyShape::IrRead));
    QVERIFY(form->link().pace.isHolding());
    form->link().pace.finish();
    QVERIFY(form->link().send(QStringLiteral("iro")));
    QVERIFY(waitFor([&] { return !form->link().pace.isHolding(); }, 2000));
    // "ric 6" never appears: only the two "ric 5" and the "iro" sent after finish() reached the
    // port.
    QCOMPARE(port->written, QByteArray("ric 5\r\nric 5\r\niro\r\n"));

    // Classic, and kept so for the next start.
    QTest::mouseClick(check, Qt::LeftButton);
    // Unticking selects classic framing and writes "classic" CR LF to FRAMING; a window built
    // afterwards starts unticked and classic.
    QCOMPARE(form->link().pace.framing(), Framing::Classic);
    QFile setting(dir->filePath(QStringLiteral("FRAMING")));
    QVERIFY(setting.open(QIODevice::ReadOnly));
    QCOMPARE(setting.readAll(), QByteArray("classic\r\n"));
    form.reset();
    makeForm();
    QVERIFY(!child<QCheckBox>(form.get(), "FramingCheck")->isChecked());
    QCOMPARE(form->link().pace.framing(), Framing::Classic);
}

void tst_form1::receiveLogShowsItsSelectionOnlyWithFocus()
{
    makeForm();
    form->load();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto *log = child<QPlainTextEdit>(form.get(), "Text1");
    QString lines;
    // Forty lines are more than the log shows at once, so it must scroll to keep the newest in
    // view.
    for (int i = 1; i <= 40; ++i)
        lines += QStringLiteral("reply line %1\r\n").arg(i);
    port->feed(lines.toLatin1());
    QTRY_COMPARE(form->link().log.text(), lines);
    QCOMPARE(log->textCursor().selectedText().size(), log->toPlainText().size());

    const QColor highlight = log->palette().color(QPalette::Active, QPalette::Highlight);
    // Counts viewport pixels in the active highlight colour, grabbed as the user would see them.
    const auto highlighted = [&] {
        const QImage image = log->viewport()->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == highlight;
        return count;
    };
    // Unfocused, the log is no block of highlight; the newest line is in view all the same.
    child<QPushButton>(form.get(), "Command7")->setFocus();
    QVERIFY(!log->hasFocus());
    QCOMPARE(highlighted(), 0);
    QVERIFY(log->verticalScrollBar()->value() > 0);
    // Block 39, counted from zero, is the 40th line; its cursor rectangle must fall inside the
    // viewport.
    QTextCursor newest(log->document()->findBlockByNumber(39));
    QCOMPARE(newest.block().text(), QStringLiteral("reply line 40"));
    QVERIFY(log->viewport()->rect().contains(log->cursorRect(newest)));

    // With the focus the selection shows, and the keyboard copies it.
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    log->setFocus();
    QVERIFY(log->hasFocus());
    QVERIFY(highlighted() > 0);
    // Ctrl+C copies the whole log, since all of it stays selected.
    QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), log->toPlainText());
}

void tst_form1::tabGoesInReadingOrder()
{
    makeForm();
    form->load();
    form->show();
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // Twenty named controls, then ten grid buttons per output and two buttons per slot: 20 + 80 +
    // 8 = 108 stops.
    QStringList expected{"Text1",          "Command5",      "Command4",     "Command8",
                         "Command9",       "Command6",      "Label9",       "Text2",
                         "Command2",       "Command3",      "FindButton",   "Combo1",
                         "ReconnectCheck", "Command7",      "FramingCheck", "NamesButton",
                         "AboutButton",    "TrafficButton", "BackupButton", "RestoreButton"};
    for (int output = 1; output <= 8; ++output)
        for (const int position : {9, 10, 1, 2, 3, 4, 5, 6, 7, 8})
            expected << QStringLiteral("Command1_%1").arg(output * 10 + position);
    for (int slot = 0; slot < 4; ++slot)
        expected << QStringLiteral("StateBTN_%1").arg(slot)
                 << QStringLiteral("SaveBTN_%1").arg(slot);
    // Every control Tab can reach is in the list once.
    QStringList reachable;
    for (QWidget *widget : form->findChildren<QWidget *>())
        if ((widget->focusPolicy() & Qt::TabFocus) && widget->isVisible() && widget->isEnabled())
            reachable << widget->objectName();
    // Sorted lists compare the sets: every tabbable, visible, enabled control is expected once and
    // nothing else.
    reachable.sort();
    QStringList sorted = expected;
    sorted.sort();
    QCOMPARE(reachable, sorted);

    child<QWidget>(form.get(), "Text1")->setFocus();
    QStringList visited{QApplication::focusWidget()->objectName()};
    // From Text1, 107 presses of Tab must visit the rest in the listed order.
    for (qsizetype i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited << QApplication::focusWidget()->objectName();
    }
    QCOMPARE(visited, expected);
}

void tst_form1::textsStayReadableOnADarkPalette()
{
    // The dark palette is held for the whole test, from before the window is built.
    const DarkPalette dark;
    makeForm();
    form->load();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    // The banner is the maker's orange logo, the same on every palette. The dialogs' texts are
    // checked in their own tests.
    QCOMPARE(faintTexts(form.get()), QStringList{QStringLiteral("Banner (#ff8000 on #d4d0c8)")});
}

void tst_form1::aboutTellsWhereTheSettingsAre()
{
    makeForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto *about = child<QPushButton>(form.get(), "AboutButton");
    compareControls(form.get(), {{"AboutButton", {608, 18, 73, 20}, "About..."}});
    QCOMPARE(addedButtonProblem(form.get(), about, QStringLiteral("RoutingPanel")), QString());
    QVERIFY(Accessibility::press(form.get(), QStringLiteral("About...")));
    QTRY_COMPARE(prompts.shown.size(), 1);
    QCOMPARE(prompts.shown[0].title, QStringLiteral("About Tavrel"));
    // The detail ends with the temporary data directory in the platform's separators.
    QVERIFY2(prompts.shown[0].detail.endsWith(QDir::toNativeSeparators(dir->path())),
             qPrintable(prompts.shown[0].detail));
}

void tst_form1::dataFolderIsTheUsersWhenTheMenuStartsThePanel()
{
    QTemporaryDir home;
    const QByteArray before = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    // The scope guard puts XDG_DATA_HOME back even when a check fails and the test returns early.
    const auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", before); });
    QString why;

    // From a terminal: the directory it was started in.
    const auto fromTerminal = DataFolder::choose({QStringLiteral("tavrel")}, &why);
    QVERIFY(fromTerminal);
    QCOMPARE(fromTerminal->absolutePath(), QDir::current().absolutePath());

    // From the menu: the user's data folder, made on the first start.
    const QStringList fromMenu{QStringLiteral("tavrel"), QStringLiteral("--user-data")};
    const auto chosen = DataFolder::choose(fromMenu, &why);
    QVERIFY2(chosen, qPrintable(why));
    QVERIFY(chosen->absolutePath().startsWith(home.filePath(QStringLiteral("data"))));
    QVERIFY(chosen->exists());
    // A second choice finds the folder made by the first and returns the same path.
    QCOMPARE(DataFolder::choose(fromMenu, &why)->absolutePath(), chosen->absolutePath());

    // A data folder that cannot be made is said so, not replaced by the current directory.
    QFile blocker(home.filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // With XDG_DATA_HOME naming a plain file no folder can be made under it, and why names that
    // file.
    qputenv("XDG_DATA_HOME", blocker.fileName().toLocal8Bit());
    QVERIFY(!DataFolder::choose(fromMenu, &why));
    QVERIFY2(why.contains(QDir::toNativeSeparators(blocker.fileName())), qPrintable(why));
}

QTEST_MAIN(tst_form1)
#include "tst_form1.moc"
