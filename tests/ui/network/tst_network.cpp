/*
 * Tests the four-field address control ipBox and the SetIP dialog, which writes the chosen setting
 * to the port. The pure conversions come first: IpSettings::sipOperands, ipBox::CountIF, and
 * setAddress with Address and their error numbers. Next comes keyboard editing of a shown ipBox.
 * The dialog tests open SetIP over the owner widget the bench built on the fake port. They check
 * what OK, Cancel and Escape write, the layout and accessible names, readability on a dark
 * palette, and the sip round trip on the simulated switcher.
 */
#include "core/link/Link.h"
#include "core/link/Texts.h"
#include "core/network/IpSettings.h"
#include "sim/SimSerialControl.h"
#include "tests/support/Accessibility.h"
#include "tests/support/Contrast.h"
#include "tests/support/Controls.h"
#include "tests/support/Layout.h"
#include "tests/support/LinkBench.h"
#include "tests/support/Wait.h"
#include "ui/network/SetIP.h"
#include "ui/network/ipBox.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

// The IPv4 entry control and the IP settings dialog.
class tst_network : public QObject, private LinkBench {
    Q_OBJECT
private slots:
    // Each test starts with the fake port open and default timings; againstTheSimulatedSwitcher
    // builds again on the simulated port with quickLink.
    void init();
    void cleanup();

    void convertsTheAddressForSip_data();
    void convertsTheAddressForSip();
    void countsCharacters_data();
    void countsCharacters();
    void writesAndReadsTheAddress_data();
    void writesAndReadsTheAddress();
    void editsLikeAnAddressControl();
    void okSendsTheChoice_data();
    void okSendsTheChoice();
    void layout();
    void againstTheSimulatedSwitcher();
    void escapeClosesAsCancelDoes();
    void textsStayReadableOnADarkPalette();

private:
    // The window the dialog opens over, on a link to port.
    void build(SerialControl &port, LinkTimings timings);
    // Opens over whichever owner the last build made, so it must follow build.
    SetIP *openDialog() { return SetIP::openFor(*switcher, owner); }

    QWidget *owner = nullptr;
};

void tst_network::init()
{
    setUpBench();
    fake->open(1);
    build(*fake, {});
}

// The owner widget belongs to the bench, so the pointer is cleared before the bench is torn down.
void tst_network::cleanup()
{
    owner = nullptr;
    tearDownBench();
}

// The bench builds and keeps the owner widget and hands back a reference to it. No dialog is made
// here; each test makes one through openDialog.
void tst_network::build(SerialControl &port, LinkTimings timings)
{
    owner = &LinkBench::build(
        port, [](Switcher &) { return std::make_unique<QWidget>(); }, timings);
}

// Each part becomes hex in upper case with no leading zero: 192 gives C0, 168 gives A8 and 100
// gives 64. An empty part reads as 0 here, though ipBox refuses the same text.
void tst_network::convertsTheAddressForSip_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("operands");

    QTest::newRow("192.168.1.100") << "192.168.1.100"
                                   << "C0 A8 1 64";
    QTest::newRow("255.255.255.255") << "255.255.255.255"
                                     << "FF FF FF FF";
    QTest::newRow("0.0.0.1") << "0.0.0.1"
                             << "0 0 0 1";
    QTest::newRow("10.0.0.1") << "10.0.0.1"
                              << "A 0 0 1";
    QTest::newRow("empty run") << "1..2.3"
                               << "1 0 2 3";
}

void tst_network::convertsTheAddressForSip()
{
    QFETCH(QString, address);
    QFETCH(QString, operands);
    QCOMPARE(IpSettings::sipOperands(address), operands);
}

// Worked example for the last row: "1.2.3" holds two dots, and the final character adds one more,
// giving 3.
void tst_network::countsCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");

    QTest::newRow("three dots") << "1.2.3.4" << 3;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("no dots") << "1234" << 0;
    // Counted over UTF-16 bytes: a character whose code holds 0x2E counts once.
    QTest::newRow("a character holding the dot's byte") << QString::fromUtf8("1.2.3\u2E80") << 3;
}

void tst_network::countsCharacters()
{
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(int(ipBox::CountIF(text, QStringLiteral("."))), count);
}

void tst_network::writesAndReadsTheAddress_data()
{
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    QTest::addColumn<int>("error"); // 0 for none

    QTest::newRow("10.0.0.1") << "10.0.0.1"
                              << "10.0.0.1" << 0;
    QTest::newRow("leading zeros") << "010.001.0.00"
                                   << "10.1.0.0" << 0;
    QTest::newRow("fifth part ignored") << "1.2.3.4.5"
                                        << "1.2.3.4" << 0;
    QTest::newRow("three parts") << "1.2.3"
                                 << "9.9.9.9" << int(ipBox::formatError);
    QTest::newRow("above 255") << "1.2.3.256"
                               << "9.9.9.9" << int(ipBox::conversionError);
    QTest::newRow("empty part") << "1..2.3"
                                << "9.9.9.9" << int(ipBox::conversionError);
    QTest::newRow("not a number") << "1.x.3.4"
                                  << "9.9.9.9" << int(ipBox::conversionError);
    QTest::newRow("sign") << "1.-2.3.4"
                          << "9.9.9.9" << int(ipBox::conversionError);
    QTest::newRow("dot counted in another character")
        << QString::fromUtf8("1.2.3\u2E80") << "9.9.9.9" << int(ipBox::conversionError);
}

void tst_network::writesAndReadsTheAddress()
{
    QFETCH(QString, written);
    QFETCH(QString, read);
    QFETCH(int, error);

    ipBox box;
    QCOMPARE(box.Address(), QStringLiteral("0.0.0.0")); // a new control
    QVERIFY(!box.setAddress(QStringLiteral("9.9.9.9")));
    const auto refused = box.setAddress(written);
    QCOMPARE(refused ? refused->number : 0, error);
    if (error == ipBox::formatError)
        QCOMPARE(refused->description,
                 QString::fromUtf8("Ip 地址格式错误\r\n正确的格式应该为: 255.255.255.255"));
    QCOMPARE(box.Address(), read);
}

void tst_network::editsLikeAnAddressControl()
{
    ipBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    // Typed key by key into whichever field has the focus, as a keyboard does.
    const auto type = [](const QString &keys) {
        for (const QChar key : keys)
            QTest::keyClick(QApplication::focusWidget(), key.toLatin1());
    };
    auto *first = child<QLineEdit>(&box, QStringLiteral("field1"));
    first->setFocus();
    first->selectAll();
    // Trace: 192 fills field1 and focus moves to field2. 168 fills that field, 1 goes to field3, x
    // is refused, and the dot moves focus to field4 for 100.
    type(QStringLiteral("192"));        // a full field moves on
    type(QStringLiteral("168.1x.100")); // so does a dot; letters are refused
    QCOMPARE(box.Address(), QStringLiteral("192.168.1.100"));

    // A field left blank reads as 0.
    child<QLineEdit>(&box, QStringLiteral("field3"))->clear();
    QCOMPARE(box.Address(), QStringLiteral("192.168.0.100"));

    // Above 255 is held at 255.
    auto *second = child<QLineEdit>(&box, QStringLiteral("field2"));
    second->setFocus();
    second->selectAll();
    QTest::keyClicks(second, QStringLiteral("300"));
    QCOMPARE(second->text(), QStringLiteral("255"));

    // Backspace at the start of a field goes back into the one before.
    auto *fourth = child<QLineEdit>(&box, QStringLiteral("field4"));
    fourth->setFocus();
    fourth->setCursorPosition(0);
    QTest::keyClick(fourth, Qt::Key_Backspace);
    QCOMPARE(QApplication::focusWidget(), child<QLineEdit>(&box, QStringLiteral("field3")));
}

// With nothing typed, the fixed address goes out as the default 0.0.0.1. Choosing automatic last
// sends dhc whatever address was typed. The byToggle rows pick the options through the
// accessibility toggle instead of a click.
void tst_network::okSendsTheChoice_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("address"); // written into the control, or empty
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("byToggle"); // the options chosen by their accessible toggle action

    QTest::newRow("automatic") << QStringList() << "" << true << "dhc" << false;
    QTest::newRow("fixed, nothing typed")
        << QStringList{"Option2"} << "" << true << "sip 0 0 0 1" << false;
    QTest::newRow("fixed 192.168.1.100")
        << QStringList{"Option2"} << "192.168.1.100" << true << "sip C0 A8 1 64" << false;
    QTest::newRow("fixed 192.168.1.100, by a screen reader")
        << QStringList{"Option2"} << "192.168.1.100" << true << "sip C0 A8 1 64" << true;
    QTest::newRow("fixed, then automatic again")
        << QStringList{"Option2", "Option1"} << "10.1.1.1" << true << "dhc" << false;
    QTest::newRow("fixed, then automatic again, by a screen reader")
        << QStringList{"Option2", "Option1"} << "10.1.1.1" << true << "dhc" << true;
    QTest::newRow("port closed") << QStringList() << "" << false << "" << false;
}

void tst_network::okSendsTheChoice()
{
    QFETCH(QStringList, clicks);
    QFETCH(QString, address);
    QFETCH(bool, portOpen);
    QFETCH(QString, line);
    QFETCH(bool, byToggle);

    QPointer<SetIP> dialog = openDialog();
    for (const QString &name : clicks) {
        auto *option = child<QRadioButton>(dialog, name);
        if (byToggle)
            QVERIFY(Accessibility::act(dialog, option->text(),
                                       QAccessibleActionInterface::toggleAction()));
        else
            option->click();
        QVERIFY(option->isChecked());
    }
    // clicks.value(-1) is an empty string when no option was clicked. Frame1, which holds the
    // address, is therefore expected to be visible only when Option2 was the last choice.
    QCOMPARE(child<QGroupBox>(dialog, QStringLiteral("Frame1"))->isVisibleTo(dialog),
             clicks.value(clicks.size() - 1) == u"Option2");
    if (!address.isEmpty())
        QVERIFY(!child<ipBox>(dialog, QStringLiteral("ipBox1"))->setAddress(address));
    if (!portOpen)
        fake->close();

    QTest::mouseClick(child<QPushButton>(dialog, QStringLiteral("Command1")), Qt::LeftButton);

    // Exactly one line with its \r\n end is written, or nothing when the port is closed, in which
    // case the port-fail prompt is shown once.
    QCOMPARE(fake->written, line.isEmpty() ? QByteArray() : line.toLatin1() + "\r\n");
    QCOMPARE(prompts.summary(),
             portOpen ? QStringList() : QStringList{texts::portFail + u'|' + texts::portFailTitle});
    QVERIFY(waitFor([&] { return dialog.isNull(); })); // closed and discarded either way

    // Cancel sends nothing.
    fake->forget();
    dialog = openDialog();
    child<QRadioButton>(dialog, QStringLiteral("Option2"))->click();
    QTest::mouseClick(child<QPushButton>(dialog, QStringLiteral("Command2")), Qt::LeftButton);
    QCOMPARE(fake->written, QByteArray());
}

void tst_network::layout()
{
    SetIP *dialog = openDialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Set IP"));
    QCOMPARE(dialog->size(), QSize(287, 143));
    const QList<ControlPlace> controls{
        {"Option1", {16, 8, 225, 17}},    {"Option2", {16, 32, 193, 17}},
        {"Frame1", {8, 32, 273, 73}},     {"Label1", {8, 40, 89, 17}},
        {"ipBox1", {120, 32, 145, 25}},   {"Command1", {144, 112, 65, 25}},
        {"Command2", {216, 112, 65, 25}},
    };
    compareControls(dialog, controls);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(child<ipBox>(dialog, QStringLiteral("ipBox1"))->Address(), QStringLiteral("0.0.0.1"));
    QVERIFY(child<QRadioButton>(dialog, QStringLiteral("Option1"))->isChecked());
    QCOMPARE(dialog->autoIp, 1);

    child<QRadioButton>(dialog, QStringLiteral("Option2"))->click();
    QCOMPARE(dialog->autoIp, 0);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(Accessibility::unnamedControls(dialog), QStringList());
    QVERIFY(Accessibility::find(dialog, QStringLiteral("IP address, field 4")));
    QVERIFY(Accessibility::press(dialog, QStringLiteral("Cancel")));
}

// On the simulated switcher, a fixed address goes through as sip and clears dhcp, leaving the four
// parts stored as typed.
void tst_network::againstTheSimulatedSwitcher()
{
    sim->open(1);
    build(*sim, quickLink);
    SetIP *dialog = openDialog();
    child<QRadioButton>(dialog, QStringLiteral("Option2"))->click();
    QVERIFY(
        !child<ipBox>(dialog, QStringLiteral("ipBox1"))->setAddress(QStringLiteral("10.20.30.40")));
    QTest::mouseClick(child<QPushButton>(dialog, QStringLiteral("Command1")), Qt::LeftButton);
    QVERIFY(waitFor([&] { return !sim->device().switcher().dhcp; }));
    QCOMPARE(sim->device().switcher().address, (std::array<int, 4>{10, 20, 30, 40}));
}

// The finished signal, rather than visibility, shows that Escape closed the dialog with Rejected
// and that nothing was written, just as Cancel does.
void tst_network::escapeClosesAsCancelDoes()
{
    QPointer<SetIP> dialog = openDialog();
    QVERIFY(dialog && dialog->isVisible());
    QSignalSpy finished(dialog.data(), &QDialog::finished);
    // The key goes where the dialog's focus is; what that control leaves, the dialog gets.
    QWidget *target = dialog->focusWidget();
    QTest::keyClick(target ? target : dialog.data(), Qt::Key_Escape);
    QTRY_COMPARE(finished.size(), 1); // closed, and then discarded
    QVERIFY(!dialog || !dialog->isVisible());
    QCOMPARE(fake->written, QByteArray());
    QCOMPARE(finished[0][0].toInt(), int(QDialog::Rejected));
}

// The dialog is opened while dark exists, and faintTexts must find no text on it.
void tst_network::textsStayReadableOnADarkPalette()
{
    const DarkPalette dark;
    SetIP *dialog = openDialog();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(faintTexts(dialog), QStringList());
    dialog->close();
}

QTEST_MAIN(tst_network)
#include "tst_network.moc"
