#include "app/Form1.h"
#include "core/link/Texts.h"
#include "tests/support/Accessibility.h"
#include "tests/support/Controls.h"
#include "tests/support/Layout.h"
#include "tests/support/PanelBench.h"
#include "tests/support/Wait.h"
#include "ui/routing/NamesDialog.h"

#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

// The names of the inputs and outputs in the panel: "Names..." and its window, the routing
// panel's buttons and plates that tell them, and NAMES beside COMPORT.
class tst_namespanel : public QObject, PanelBench {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void namesButtonStandsClearAndOpensTheWindow();
    void namesShowOnThePanelAndAreKept();
    void badNameIsRefusedWithTheReason_data();
    void badNameIsRefusedWithTheReason();
    void unreadableNamesAreToldOnceAtStart();

private:
    void start();
    // Opens the window as the operator does, by its button's caption.
    NamesDialog *openWindow();
    QByteArray namesFile() const;
    // The tooltip of a control of the main window, which its accessible description repeats.
    QString told(const char *name) const;
};

void tst_namespanel::init()
{
    setUpPanelBench();
}

void tst_namespanel::cleanup()
{
    tearDownPanelBench();
}

void tst_namespanel::start()
{
    buildPanel(makeSim(), {.timings = quickLink});
    form->load();
    QVERIFY(showPanel());
}

NamesDialog *tst_namespanel::openWindow()
{
    if (!Accessibility::press(form.get(), QStringLiteral("Names...")))
        return nullptr;
    NamesDialog *shown = nullptr;
    waitFor([&] {
        shown = form->findChild<NamesDialog *>();
        return shown && shown->isVisible();
    });
    return shown;
}

QByteArray tst_namespanel::namesFile() const
{
    QFile file(dir->filePath(QStringLiteral("NAMES")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

QString tst_namespanel::told(const char *name) const
{
    auto *widget = child<QWidget>(form.get(), QLatin1String(name));
    const QString description =
        QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Description);
    return description == widget->toolTip() ? description
                                            : QStringLiteral("tooltip \"%1\", description \"%2\"")
                                                  .arg(widget->toolTip(), description);
}

void tst_namespanel::namesButtonStandsClearAndOpensTheWindow()
{
    start();
    // Over the routing panel, in the free part of the strip above its plates.
    compareControls(form.get(), {{"NamesButton", {544, 18, 57, 20}, "Names..."},
                                 {"FramingCheck", {392, 19, 150, 18}, "Fast transfers"},
                                 {"AboutButton", {608, 18, 73, 20}, "About..."}});
    QCOMPARE(addedButtonProblem(form.get(), child<QPushButton>(form.get(), "NamesButton"),
                                QStringLiteral("RoutingPanel")),
             QString());

    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QPointer<NamesDialog> shown = openWindow();
    QVERIFY(shown);
    QCOMPARE(shown->windowTitle(), QStringLiteral("Names"));
    QCOMPARE(Accessibility::unnamedControls(shown), QStringList());
    for (const QString &side : {QStringLiteral("Input"), QStringLiteral("Output")}) {
        for (int number = 1; number <= 8; ++number) {
            const QString label = QStringLiteral("%1 %2").arg(side).arg(number);
            QAccessibleInterface *byName =
                Accessibility::find(shown, label + QStringLiteral(" name"));
            QVERIFY2(byName, qPrintable(label));
            QCOMPARE(byName->role(), QAccessible::EditableText);
            QCOMPARE(Accessibility::findLabelled(shown, label), byName);
        }
    }
    // The keyboard reaches it: the first line has the focus, Escape closes as Cancel does.
    QVERIFY(
        waitFor([&] { return QApplication::focusWidget() == shown->line(Names::Side::Input, 1); }));
    QTest::keyClick(shown, Qt::Key_Escape);
    QVERIFY(waitFor([&] { return shown.isNull(); }));
    QCOMPARE(namesFile(), QByteArray("<none>"));
    QCOMPARE(prompts.shown.size(), 0);
}

void tst_namespanel::namesShowOnThePanelAndAreKept()
{
    start();
    QCOMPARE(told("Command1_23"), QStringLiteral("Input 3")); // output 2's button of input 3
    QCOMPARE(told("Output2"), QStringLiteral("Output 2"));

    NamesDialog *shown = openWindow();
    QVERIFY(shown);
    QTest::keyClicks(shown->line(Names::Side::Input, 3), QStringLiteral("Apple TV"));
    QTest::keyClicks(shown->line(Names::Side::Output, 2), QStringLiteral("Projector"));
    QPointer<NamesDialog> closing = shown;
    click(shown, QStringLiteral("OK"));
    QVERIFY(waitFor([&] { return closing.isNull(); }));

    // Every output's button of input 3 says it, and output 2's plate.
    for (const char *button : {"Command1_13", "Command1_23", "Command1_83"})
        QCOMPARE(told(button), QStringLiteral("Input 3: Apple TV"));
    QCOMPARE(told("Command1_24"), QStringLiteral("Input 4"));
    QCOMPARE(told("Output2"), QStringLiteral("Output 2: Projector"));
    QCOMPARE(told("Output3"), QStringLiteral("Output 3"));
    // Beside COMPORT, which the start-up wrote.
    QVERIFY(QFile::exists(dir->filePath(QStringLiteral("COMPORT"))));
    QCOMPARE(namesFile(), QByteArray("input 3 Apple TV\noutput 2 Projector\n"));

    // Opened again it shows them; a name cleared is gone from the panel and the file.
    shown = openWindow();
    QVERIFY(shown);
    QCOMPARE(shown->line(Names::Side::Input, 3)->text(), QStringLiteral("Apple TV"));
    shown->line(Names::Side::Input, 3)->clear();
    closing = shown;
    click(shown, QStringLiteral("OK"));
    QVERIFY(waitFor([&] { return closing.isNull(); }));
    QCOMPARE(told("Command1_83"), QStringLiteral("Input 3"));
    QCOMPARE(told("Output2"), QStringLiteral("Output 2: Projector"));
    QCOMPARE(namesFile(), QByteArray("output 2 Projector\n"));

    // Named elsewhere (a restore, say), the panel follows.
    QVERIFY(form->switcher().setName(Names::Side::Input, 8, QStringLiteral("Camera")));
    QCOMPARE(told("Command1_58"), QStringLiteral("Input 8: Camera"));
    QCOMPARE(prompts.shown.size(), 0);
}

void tst_namespanel::badNameIsRefusedWithTheReason_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("pasted"); // put in whole, as a paste does, rather than typed
    QTest::addColumn<bool>("unwritable");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");

    QTest::newRow("41 characters")
        << QString(41, u'x') << false << false << "The name given to Output 5 cannot be used."
        << "A name has at most 40 characters; this one has 41.";
    QTest::newRow("tab") << "Stage\tleft" << true << false
                         << "The name given to Output 5 cannot be used."
                         << "A name may not hold control characters or line breaks (U+0009).";
    QTest::newRow("NAMES cannot be written")
        << "Stage left" << false << true << "The names could not be kept."
        << "NAMES cannot be written";
}

void tst_namespanel::badNameIsRefusedWithTheReason()
{
    QFETCH(QString, typed);
    QFETCH(bool, pasted);
    QFETCH(bool, unwritable);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    start();
    // Made once the panel has read what NAMES holds: a folder no file can replace.
    if (unwritable)
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("NAMES")));
    NamesDialog *shown = openWindow();
    QVERIFY(shown);
    QTest::keyClicks(shown->line(Names::Side::Input, 1), QStringLiteral("Lectern"));
    QLineEdit *line = shown->line(Names::Side::Output, 5);
    if (pasted)
        line->setText(typed);
    else
        QTest::keyClicks(line, typed);

    click(shown, QStringLiteral("OK"));

    QCOMPARE(prompts.summary(), QStringList{message + u'|' + texts::appTitle});
    QVERIFY2(prompts.shown[0].detail.contains(reason), qPrintable(prompts.shown[0].detail));
    // Nothing typed is lost and nothing is kept: the window stays, the panel is as it was.
    QVERIFY(shown->isVisible());
    QCOMPARE(line->text(), typed);
    QCOMPARE(shown->line(Names::Side::Input, 1)->text(), QStringLiteral("Lectern"));
    QCOMPARE(told("Command1_11"), QStringLiteral("Input 1"));
    QCOMPARE(told("Output5"), QStringLiteral("Output 5"));
    if (!unwritable) {
        QCOMPARE(shown->focusWidget(), line);
        QCOMPARE(namesFile(), QByteArray("<none>"));
    }
}

void tst_namespanel::unreadableNamesAreToldOnceAtStart()
{
    const QByteArray broken = "input 1 Lectern\noutput 9 Lobby\n";
    QVERIFY(writeFile(QStringLiteral("NAMES"), broken));
    start();
    QCOMPARE(prompts.summary(),
             QStringList{QStringLiteral("The names of the inputs and outputs cannot be read; the "
                                        "panel goes on without them.|") +
                         texts::appTitle});
    QVERIFY2(
        prompts.shown[0].detail.contains(QStringLiteral("NAMES: Line 2: There is no output 9")),
        qPrintable(prompts.shown[0].detail));
    QCOMPARE(told("Command1_11"), QStringLiteral("Input 1"));

    form->load();
    QCOMPARE(prompts.shown.size(), 1);
    QCOMPARE(namesFile(), broken);
}

QTEST_MAIN(tst_namespanel)
#include "tst_namespanel.moc"
