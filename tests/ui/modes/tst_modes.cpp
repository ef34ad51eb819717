/*
 * Drives the mode dialog through a ModeController on a LinkBench. Replies are handed straight to
 * the link's dispatcher and options and buttons are clicked. The tests then check the lines
 * written to the port, the prompts shown and the option states. options() folds switch, debug and
 * per-output wiring into one string, and sent() lists the written lines without their line ends,
 * so each case needs only one comparison. The last test runs the same round trip on the simulated
 * switcher.
 */
#include "core/link/Link.h"
#include "core/link/Texts.h"
#include "core/modes/AccessCode.h"
#include "sim/SimSerialControl.h"
#include "tests/support/Accessibility.h"
#include "tests/support/Controls.h"
#include "tests/support/Layout.h"
#include "tests/support/LinkBench.h"
#include "tests/support/Wait.h"
#include "ui/modes/Mode.h"
#include "ui/modes/ModeController.h"
#include "ui/modes/PASSWORD.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The Mode dialog, its replies and the debug unlock, on a scripted port.
class tst_modes : public QObject, private LinkBench {
    Q_OBJECT
private slots:
    // Every test starts with the fake port open and a fresh controller. Tests that need a closed
    // port close it themselves, and againstTheSimulatedSwitcher builds again on the simulated
    // port.
    void init();
    void cleanup();

    void repliesSetTheOptions_data();
    void repliesSetTheOptions();
    void modeReplyAsksForTheWiring();
    void okSendsTheChoices_data();
    void okSendsTheChoices();
    void dialogLifecycle();
    void unlock_data();
    void unlock();
    void layout();
    void againstTheSimulatedSwitcher();

private:
    void build(SerialControl &port);
    // Options as "S D 12345678": switch Q/N, debug 1/0, wiring per output 1/2; "-" for none.
    QString options() const;
    QRadioButton *option(const QString &name) const;
    QStringList sent() const;
    void enterPassword(const QString &entry, bool ok = true);

    ModeController *modes = nullptr; // on a window of its own, as on the main window
};

void tst_modes::init()
{
    setUpBench();
    fake->open(1);
    build(*fake);
}

// The controller was made with the owner widget that the bench keeps, so the pointer is cleared
// before the bench is torn down.
void tst_modes::cleanup()
{
    modes = nullptr;
    tearDownBench();
}

// The callback hands the bench an owner widget and sets modes as it goes. Calling build again
// therefore replaces the controller that the tests reach.
void tst_modes::build(SerialControl &port)
{
    LinkBench::build(port, [this](Switcher &switcher) {
        auto owner = std::make_unique<QWidget>();
        modes = new ModeController(switcher, workDir(), owner.get());
        return owner;
    });
}

QRadioButton *tst_modes::option(const QString &name) const
{
    return child<QRadioButton>(modes->dialog(), name);
}

// Every radio pair is read into one string. For example, after ust0F, Option5_0 to Option5_3 and
// Option6_4 to Option6_7 are checked, which gives "- - 11112222".
QString tst_modes::options() const
{
    if (!modes->dialog())
        return QStringLiteral("<no dialog>");
    // The first name's letter wins when its button is checked, and the second's when only that one
    // is; neither checked gives '-'. For the debug pair, ON (Option4) is read first as '1'.
    const auto pick = [&](const QString &a, const QString &b, QChar ca, QChar cb) {
        return option(a)->isChecked() ? ca : option(b)->isChecked() ? cb : QChar(u'-');
    };
    QString text;
    text += pick(QStringLiteral("Option1"), QStringLiteral("Option2"), u'Q', u'N');
    text += u' ';
    text += pick(QStringLiteral("Option4"), QStringLiteral("Option3"), u'1', u'0');
    text += u' ';
    for (int i = 0; i < 8; ++i)
        text += pick(QStringLiteral("Option5_%1").arg(i), QStringLiteral("Option6_%1").arg(i), u'1',
                     u'2');
    return text;
}

// Each write to the fake port becomes one line, with its last two bytes (the line end) cut off, so
// each write is expected to carry a whole line.
QStringList tst_modes::sent() const
{
    QStringList lines;
    for (const QByteArray &write : fake->writes)
        lines << QString::fromLatin1(write.chopped(2));
    return lines;
}

// As these rows show, the mde digit is read as two bits. Bit 0 picks Quick (1, 3) over Normal (0,
// 2), and bit 1 turns debug on (2, 3). Digits above 3 leave both pairs unchecked, and a missing or
// non-digit value reads as 0. An ust value sets one bit per output, as ust80 shows for output 8
// and ust0F for outputs 1 to 4; a set bit checks one wire.
void tst_modes::repliesSetTheOptions_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("shown");

    QTest::newRow("mde3") << QByteArray("mde3") << "Q 1 --------";
    QTest::newRow("mde0") << QByteArray("mde0\r\n") << "N 0 --------";
    QTest::newRow("mde1") << QByteArray("mde1") << "Q 0 --------";
    QTest::newRow("mde2") << QByteArray("mde2") << "N 1 --------";
    QTest::newRow("mde7 changes nothing") << QByteArray("mde7") << "- - --------";
    QTest::newRow("mdeF changes nothing") << QByteArray("mdeF") << "- - --------";
    QTest::newRow("not a digit counts as 0") << QByteArray("mdez") << "N 0 --------";
    QTest::newRow("no digit counts as 0") << QByteArray("mde") << "N 0 --------";
    QTest::newRow("ust80") << QByteArray("ust80") << "- - 22222221";
    QTest::newRow("ust0F") << QByteArray("ust0F\r\n") << "- - 11112222";
    QTest::newRow("ustff") << QByteArray("ustff") << "- - 11111111";
    QTest::newRow("ust5 and a line end") << QByteArray("ust5\r\n") << "- - 22221212";
}

// Timer2 is started first so the mde rows can show that their reply stops it. A reply alone
// creates the dialog, hidden. An mde reply also writes rup 0, an ust reply writes nothing, and
// neither leaves a log entry.
void tst_modes::repliesSetTheOptions()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, shown);
    link->Timer2.start();
    link->dispatcher.dispatch(reply);
    QVERIFY(modes->dialog());
    QVERIFY(!modes->dialog()->isVisible()); // made hidden: no one asked for it yet
    QCOMPARE(options(), shown);
    if (reply.startsWith("mde")) {
        QVERIFY(!link->Timer2.isActive());
        QCOMPARE(sent(), QStringList{QStringLiteral("rup 0")});
    } else {
        QCOMPARE(sent(), QStringList());
    }
    QCOMPARE(link->log.text(), QString());
}

// The rup operand follows codeInt: 80 gives rup 50 and 81 gives rup 51. An mde reply sends it even
// for mde9, and last() skips the rup 50 still held from the first reply.
void tst_modes::modeReplyAsksForTheWiring()
{
    link->state.codeInt = 80; // after a complete IR read
    link->dispatcher.dispatch("mde3");
    QCOMPARE(sent(), QStringList{QStringLiteral("rup 50")});
    link->state.codeInt = 81;
    link->dispatcher.dispatch("mde9");
    QCOMPARE(sent().last(), QStringLiteral("rup 51"));
}

// The cme operand uses the same bits as an mde reply (1 for Quick, 2 for debug on). The utp
// operand carries the ust bits in hex: outputs 1 and 8 on one wire give 81, and ust0F with output
// 4 moved to two wires gives 7. With nothing selected, both go out as 0.
void tst_modes::okSendsTheChoices_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<bool>("portOpen");
    QTest::addColumn<QStringList>("lines");

    using R = QList<QByteArray>;
    QTest::newRow("normal, off, 1 wire on outputs 1 and 8")
        << R{} << QStringList{"Option2", "Option5_0", "Option5_7"} << true
        << QStringList{"cme 0", "utp 81"};
    QTest::newRow("silent device: nothing selected")
        << R{} << QStringList() << true << QStringList{"cme 0", "utp 0"};
    QTest::newRow("debug reported on, still locked")
        << R{"mde2"} << QStringList() << true << QStringList{"rup 0", "cme 2", "utp 0"};
    QTest::newRow("quick, wiring as reported") << R{"ust0F"} << QStringList{"Option1", "Option6_3"}
                                               << true << QStringList{"cme 1", "utp 7"};
    QTest::newRow("port closed") << R{} << QStringList() << false << QStringList();
}

void tst_modes::okSendsTheChoices()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QStringList, clicks);
    QFETCH(bool, portOpen);
    QFETCH(QStringList, lines);

    modes->open();
    QVERIFY(modes->dialog()->isVisible());
    for (const QByteArray &reply : replies)
        link->dispatcher.dispatch(reply);
    for (const QString &name : clicks)
        option(name)->click();
    // forget() drops the gme written by open() and any rup sent for an mde reply. That is why
    // those rows list rup 0 first and the comparison below leaves it out with mid(1).
    fake->forget();
    if (!portOpen)
        fake->close();

    // Held by QPointer because OK may discard the dialog, which the last check allows for.
    QPointer<Mode> dialog = modes->dialog();
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("Command1")), Qt::LeftButton);

    QCOMPARE(sent(), replies.isEmpty() || !replies[0].startsWith("mde") ? lines : lines.mid(1));
    // One message, however many lines failed; the dialog closes all the same.
    QCOMPARE(prompts.summary(),
             portOpen ? QStringList() : QStringList{texts::portFail + u'|' + texts::portFailTitle});
    QVERIFY(!dialog || !dialog->isVisible());
}

// A reply sent before any open() makes the dialog, and open() then reuses it. The debug unlock set
// on it here must not carry over: Cancel discards the dialog, and the next open() builds a new one
// with no options checked, pswd 0 and both debug options disabled.
void tst_modes::dialogLifecycle()
{
    link->dispatcher.dispatch("ust80");
    QPointer<Mode> hidden = modes->dialog();
    QVERIFY(hidden && !hidden->isVisible());

    modes->open(); // shows that same dialog, and asks the device again
    QCOMPARE(modes->dialog(), hidden.data());
    QVERIFY(hidden->isVisible());
    QCOMPARE(sent(), QStringList{QStringLiteral("gme")});
    QVERIFY(link->Timer2.isActive());
    QCOMPARE(options(), QStringLiteral("- - 22222221"));
    hidden->pswd = 1;
    hidden->unlockDebug();

    hidden->reject(); // Cancel sends nothing and discards the dialog
    QVERIFY(waitFor([&] { return hidden.isNull(); }));
    QCOMPARE(sent(), QStringList{QStringLiteral("gme")});

    modes->open();
    QCOMPARE(options(), QStringLiteral("- - --------"));
    QCOMPARE(modes->dialog()->pswd, 0);
    QVERIFY(!option(QStringLiteral("Option3"))->isEnabled());
    QVERIFY(!option(QStringLiteral("Option4"))->isEnabled());

    // With the port closed, open() shows the port-not-open prompt and writes nothing, not even
    // gme. forget() comes after the reject so that only what open() writes is checked.
    fake->close();
    modes->dialog()->reject();
    fake->forget();
    modes->open();
    QCOMPARE(prompts.summary(), QStringList{texts::portNotOpen + u'|' + texts::portNotOpenTitle});
    QCOMPARE(sent(), QStringList());
}

// Drives the unlock through the password dialog. Unlock opens it, and it is already visible when
// the click returns. The entry is typed into an empty field, then OK or Cancel is pressed by name,
// and either way the password dialog must be hidden afterwards.
void tst_modes::enterPassword(const QString &entry, bool ok)
{
    QTest::mouseClick(modes->dialog()->findChild<QPushButton *>(QStringLiteral("Command3")),
                      Qt::LeftButton);
    auto *password = modes->dialog()->findChild<PASSWORD *>();
    QVERIFY(password && password->isVisible());
    auto *text = password->findChild<QLineEdit *>(QStringLiteral("Text1"));
    QCOMPARE(text->echoMode(), QLineEdit::Password); // the code is not shown as it is typed
    QCOMPARE(text->text(), QString());
    text->setText(entry);
    QTest::mouseClick(password->findChild<QPushButton *>(ok ? QStringLiteral("Command1")
                                                            : QStringLiteral("Command2")),
                      Qt::LeftButton);
    QVERIFY(!password->isVisible());
}

// With no setting file, the built-in code is accepted only exactly as written, so case changes,
// blanks and an empty entry are all refused. A file holding another code's digest in hex, line end
// included, replaces the built-in code. A file that is not a digest makes the entry fail with its
// own message.
void tst_modes::unlock_data()
{
    QTest::addColumn<QByteArray>("setting"); // ACCESSCODE content, or "<none>"
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<bool>("unlocked");
    QTest::addColumn<QString>("shown");

    const QByteArray none("<none>");
    const QString wrong = QStringLiteral("Password wrong!|Tavrel");
    QTest::newRow("the code") << none << "d2 a9 03" << true << true << "";
    QTest::newRow("upper case") << none << "D2 A9 03" << true << false << wrong;
    QTest::newRow("leading blank") << none << " d2 a9 03" << true << false << wrong;
    QTest::newRow("trailing blank") << none << "d2 a9 03 " << true << false << wrong;
    QTest::newRow("empty") << none << "" << true << false << wrong;
    QTest::newRow("cancelled") << none << "d2 a9 03" << false << false << "";
    const QByteArray other = AccessCode::digestOf(QStringLiteral("rack 7")).toHex() + "\n";
    QTest::newRow("a code of the site's own") << other << "rack 7" << true << true << "";
    QTest::newRow("the factory code, replaced") << other << "d2 a9 03" << true << false << wrong;
    QTest::newRow("setting that is no digest")
        << QByteArray("d2 a9 03") << "d2 a9 03" << true << false
        << "The access code cannot be checked.|Tavrel";
}

// The setting file is written to the work directory before the dialog opens. After the entry, the
// debug pair's enabled state and pswd show whether the unlock took, and only gme, from open(), has
// been written.
void tst_modes::unlock()
{
    QFETCH(QByteArray, setting);
    QFETCH(QString, entry);
    QFETCH(bool, ok);
    QFETCH(bool, unlocked);
    QFETCH(QString, shown);

    if (setting != "<none>") {
        QFile file(dir->filePath(QString::fromLatin1(AccessCode::fileName)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(setting);
    }
    modes->open();
    enterPassword(entry, ok);

    QCOMPARE(option(QStringLiteral("Option3"))->isEnabled(), unlocked);
    QCOMPARE(option(QStringLiteral("Option4"))->isEnabled(), unlocked);
    QCOMPARE(modes->dialog()->pswd, unlocked ? 1 : 0);
    QCOMPARE(prompts.summary(), shown.isEmpty() ? QStringList() : QStringList{shown});
    QCOMPARE(sent(), QStringList{QStringLiteral("gme")}); // the unlock itself sends nothing

    // An unlock lasts only as long as that dialog: after Cancel and a new open(), the ON option is
    // disabled again.
    if (unlocked) { // until the dialog closes
        QPointer<Mode> dialog = modes->dialog();
        dialog->reject();
        QVERIFY(waitFor([&] { return dialog.isNull(); }));
        modes->open();
        QVERIFY(!option(QStringLiteral("Option4"))->isEnabled());
    }
}

// Checks the size, place and text of a sample of controls, then that every control has an
// accessible name, then the password dialog's own layout.
void tst_modes::layout()
{
    modes->open();
    Mode *dialog = modes->dialog();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Mode Select"));
    QCOMPARE(dialog->size(), QSize(364, 305));
    const QList<ControlPlace> controls{
        {"Frame1", {8, 8, 137, 65}, "Switch"},
        {"Option1", {16, 16, 97, 17}, "Quick Switch"},
        {"Option2", {16, 40, 105, 17}, "Normal Switch"},
        {"Frame2", {152, 8, 113, 65}, "Debug"},
        {"Command3", {24, 16, 57, 17}, "Unlock"},
        {"Option3", {8, 37, 41, 20}, "OFF"},
        {"Option4", {64, 37, 41, 20}, "ON"},
        {"Command1", {276, 12, 77, 25}, "OK"},
        {"Command2", {276, 48, 77, 25}, "Cancel"},
        {"Frame3", {8, 84, 349, 217}, "UTP Output Set"},
        {"Frame4_0", {12, 16, 157, 45}, "Output 1"},
        {"Frame4_5", {180, 112, 157, 45}, "Output 6"},
        {"Frame4_4", {12, 116, 157, 45}, "Output 5"},
        {"Option5_7", {8, 20, 61, 17}, "1 wire"},
        {"Option6_7", {76, 20, 65, 17}, "2 wires"},
    };
    compareControls(dialog, controls);
    // A layout mismatch has already failed the test, so the accessibility checks are skipped
    // rather than piled on top of it.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QCOMPARE(Accessibility::unnamedControls(dialog), QStringList());
    QVERIFY(Accessibility::find(dialog, QStringLiteral("Quick Switch")));
    QVERIFY(Accessibility::find(dialog, QStringLiteral("Output 8")));

    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("Command3")), Qt::LeftButton);
    auto *password = dialog->findChild<PASSWORD *>();
    QCOMPARE(password->windowTitle(), QStringLiteral("Password"));
    QCOMPARE(password->size(), QSize(209, 73));
    QCOMPARE(password->findChild<QLineEdit *>(QStringLiteral("Text1"))->geometry(),
             QRect(72, 8, 129, 25));
    QCOMPARE(Accessibility::unnamedControls(password), QStringList());
    password->reject();
}

// The simulated device starts at mode 1 and wiring 0x0F, so its replies must show Quick, debug off
// and outputs 1 to 4 on one wire. OK, after choosing Normal and output 8 on one wire, must change
// the device to mode 0 and wiring 0x8F.
void tst_modes::againstTheSimulatedSwitcher()
{
    sim->open(1);
    build(*sim);
    sim->device().switcher().mode = 1;
    sim->device().switcher().wiring = 0x0F;

    modes->open();
    QVERIFY2(waitFor([&] { return options() == u"Q 0 11112222"; }), qPrintable(options()));
    QVERIFY(!link->Timer2.isActive());

    option(QStringLiteral("Option2"))->click();
    option(QStringLiteral("Option5_7"))->click();
    // Created before OK so that it sees the frames carrying both acknowledgements.
    QSignalSpy framed(&link->dispatcher, &Dispatcher::framed);
    QTest::mouseClick(modes->dialog()->findChild<QPushButton *>(QStringLiteral("Command1")),
                      Qt::LeftButton);
    QVERIFY(waitFor([&] { return sim->device().switcher().wiring == 0x8F; }));
    QCOMPARE(sim->device().switcher().mode, 0);

    // What the device now reports is the change. Asked before both acknowledgements are framed,
    // its answer would end up in their frame, as on the line.
    QVERIFY(waitFor([&] {
        qsizetype acks = 0;
        for (const QList<QVariant> &frame : framed)
            acks += frame.at(0).toByteArray().count("Ack");
        return acks == 2;
    }));
    // Reopened only after the old dialog is gone, so the fresh replies show the change: Normal,
    // debug off, 11112221.
    QVERIFY(waitFor([&] { return !modes->dialog(); }));
    modes->open();
    QVERIFY2(waitFor([&] { return options() == u"N 0 11112221"; }), qPrintable(options()));
    QCOMPARE(prompts.shown.size(), 0);
}

QTEST_MAIN(tst_modes)
#include "tst_modes.moc"
