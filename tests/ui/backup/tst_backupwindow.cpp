/*
 * Drives the main window's Backup and Restore buttons against the simulated switcher through
 * PanelBench. Each test first queues answers in prompts (files to choose, answers to questions).
 * It then presses a button and reads three things: the BackupWindow that opens as the form's
 * child, the snapshot file written into dir, and the simulated device's state. A run counts as
 * ended only once it has stopped and its window shows Close, and windows are closed the way an
 * operator closes them. Checks that nothing is sent compare the bytes the device has heard before
 * and after, holding for twenty link frames so that a late command is still caught.
 */
#include "app/Form1.h"
#include "core/backup/Snapshot.h"
#include "core/backup/SnapshotRun.h"
#include "core/link/Texts.h"
#include "sim/SimSerialControl.h"
#include "tests/support/Accessibility.h"
#include "tests/support/Controls.h"
#include "tests/support/Layout.h"
#include "tests/support/PanelBench.h"
#include "tests/support/Wait.h"
#include "ui/backup/BackupWindow.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <memory>

// "Backup..." and "Restore..." of the main window, on the simulated switcher: where the buttons
// stand, a whole backup into a file, a file refused before anything is sent, a restore, and a
// run stopped halfway.
class tst_backupwindow : public QObject, PanelBench {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void buttonsStandClearOfTheOtherControls();
    void backupWritesWhatTheSwitcherHolds();
    void unwritableFileIsTold_data();
    void unwritableFileIsTold();
    void malformedFileIsRefusedBeforeAnythingIsSent_data();
    void malformedFileIsRefusedBeforeAnythingIsSent();
    void restoreAsksThenWritesTheFile();
    void restoredNamesShowOnThePanel();
    void stoppedBackupLeavesNoFileAndNoMode_data();
    void stoppedBackupLeavesNoFileAndNoMode();

private:
    // The switcher model inside the simulated device, whose routes, mode, IR codes, EDIDs and
    // modes the tests set before a run and read after it.
    SimSwitcher &device() const { return sim->device().switcher(); }
    // Joins a file name to the bench's directory dir; every snapshot these tests write or refuse
    // lives there, which stoppedBackupLeavesNoFileAndNoMode relies on when it lists dir's .json
    // files.
    QString path(const char *name) const { return dir->filePath(QLatin1String(name)); }
    // The window of the run the last button started, once it shows.
    BackupWindow *window() const { return form->findChild<BackupWindow *>(); }
    // The run has ended and the window says how.
    bool ended() const
    {
        // A null window means no run was started. Requiring Close to be visible as well as the run
        // to have stopped gives the window time to fill in the closing text that the tests then
        // read.
        BackupWindow *shown = window();
        return shown && !shown->run().isRunning() &&
               child<QPushButton>(shown, QStringLiteral("Close"))->isVisible();
    }
    QString closingOf(const BackupWindow *shown) const
    {
        return child<QLabel>(shown, QStringLiteral("Closing"))->text();
    }
    QString reportOf(const BackupWindow *shown) const
    {
        // The report as the window shows it, one line per part such as "routes: read" or "edid 8:
        // read"; backupWritesWhatTheSwitcherHolds checks that it equals run().reportText().
        return child<QPlainTextEdit>(shown, QStringLiteral("Report"))->toPlainText();
    }
    // Closes the window as the operator does; it goes, and its run with it.
    void closeWindow();
    // Nothing more goes to the device after it has heard heard: a run's first command goes out
    // within a frame of the link (1 ms here), so twenty frames without one show that none comes.
    bool sendsNothing(const QByteArray &heard) const
    {
        // heard is captured by reference and compared on each round of events, so a single added
        // byte makes holdsFor return false at once, e.g. the first command of a restore that was
        // meant to be refused.
        return holdsFor([&] { return sim->device().heard() == heard; }, 20);
    }
};

void tst_backupwindow::init()
{
    // Sets up the bench whose form, sim, prompts and dir every test uses; cleanup tears it down
    // again.
    setUpPanelBench();
    // A backup is thousands of exchanges, with the simulated switcher answering at once.
    buildPanel(makeSim(), {.timings = quickLink});
    // The form is loaded before it is shown; a panel that fails to show fails init, and with it
    // the test.
    form->load();
    QVERIFY(showPanel());
    // The start-up status frame first, so that no exchange of a run is merged with it.
    QVERIFY(waitFor([&] { return litRows(form.get()) == u"12345678"; }));
    // No prompt shows during start-up, so each test can count prompts.shown from zero.
    QCOMPARE(prompts.shown.size(), 0);
}

void tst_backupwindow::cleanup()
{
    // Undoes what setUpPanelBench and buildPanel set up, so each test starts on a fresh panel and
    // simulated device.
    tearDownPanelBench();
}

void tst_backupwindow::closeWindow()
{
    // QPointer turns null when the window is destroyed, so the wait below checks that Close
    // deletes the window rather than only hiding it.
    QPointer<BackupWindow> shown = window();
    QVERIFY(shown);
    click(shown, QStringLiteral("Close"));
    QVERIFY(waitFor([&] { return shown.isNull(); }));
}

void tst_backupwindow::buttonsStandClearOfTheOtherControls()
{
    // On top of the routing panel, in the strip above its first output plates, which stay put.
    const QList<ControlPlace> controls{
        {"BackupButton", {768, 18, 73, 20}, "Backup..."},
        {"RestoreButton", {848, 18, 73, 20}, "Restore..."},
        {"RoutingPanel", {376, 16, 561, 481}},
        {"Output1", {384, 40, 265, 97}},
        {"Output2", {656, 40, 265, 97}},
    };
    compareControls(form.get(), controls, form.get());
    // A misplaced control has already been reported; stopping here keeps the checks below from
    // adding failures that only follow from it.
    if (QTest::currentTestFailed())
        return;

    // Only the panel they stand on holds them; nothing else is even touched.
    for (const char *name : {"BackupButton", "RestoreButton"})
        QCOMPARE(addedButtonProblem(form.get(), child<QPushButton>(form.get(), QLatin1String(name)),
                                    QStringLiteral("RoutingPanel")),
                 QString());

    // Found and pressed by their captions: a closed port is a warning, and nothing more.
    click(form.get(), QStringLiteral("Command7")); // Disconnect
    // Each caption must raise exactly the port-not-open warning. The list is cleared after each
    // one, so the second button is judged on its own prompt.
    for (const QString &caption : {QStringLiteral("Backup..."), QStringLiteral("Restore...")}) {
        QVERIFY2(Accessibility::press(form.get(), caption), qPrintable(caption));
        // An accessible press clicks a moment later, so the prompt is waited for rather than
        // checked as soon as press returns.
        QVERIFY(waitFor([&] { return !prompts.shown.isEmpty(); }));
        QCOMPARE(prompts.summary(),
                 QStringList{texts::portNotOpen + u'|' + texts::portNotOpenTitle});
        prompts.shown.clear();
    }
    // With the port closed, no file dialog is opened and no window is made: the buttons stop
    // before a file is chosen.
    QCOMPARE(prompts.fileFilters, QStringList());
    QVERIFY(!window());
}

void tst_backupwindow::backupWritesWhatTheSwitcherHolds()
{
    // Values the device does not start with, so each part of the snapshot can only have come from
    // reading it. The routes include a repeat (3 appears twice).
    device().routes = {3, 3, 1, 8, 5, 2, 7, 4};
    // Mode 2 is read back as quick false and debugOn true in the snapshot checks below.
    device().mode = 2; // normal switching, debug on
    device().irCodes[17] = 0x5A;
    // XOR with 0x01 flips one bit, so snapshot->edid[3] can equal device().edid[3] only if it was
    // read after this change.
    device().edid[3][20] ^= 0x01;
    const QString file = path("whole.json");
    // The next file dialog answers with this path. No question is queued, and the checks below
    // require that none is shown.
    prompts.nextFiles = {file};

    click(form.get(), QStringLiteral("BackupButton"));
    // The window is looked for at once, with no wait: the click must return with it already made.
    BackupWindow *shown = window();
    QVERIFY(shown);
    QCOMPARE(shown->windowTitle(), QStringLiteral("Backup"));
    // Window-modal: it blocks the main window it belongs to, not the whole application.
    QCOMPARE(shown->windowModality(), Qt::WindowModal);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    // Every control of the window has an accessible name, and the three below can be found by
    // theirs.
    QCOMPARE(Accessibility::unnamedControls(shown), QStringList());
    for (const char *name : {"Progress", "Report", "Stop"})
        QVERIFY2(Accessibility::find(shown, QString::fromLatin1(name)), name);
    // A whole backup is thousands of exchanges, hence a bound of one minute instead of waitFor's
    // default of five seconds.
    QVERIFY(waitFor([&] { return ended(); }, 60000));

    // The save dialog was offered exactly Snapshot's file filter.
    QCOMPARE(prompts.fileFilters, QStringList{Snapshot::fileFilter});
    QCOMPARE(prompts.shown.size(), 0);
    QCOMPARE(closingOf(shown),
             QStringLiteral("Backup written to %1.").arg(QDir::toNativeSeparators(file)));
    QCOMPARE(reportOf(shown), shown->run().reportText());
    // The report lists parts in the order the run reads them: routes first, then mode. edid 8 is
    // the last of the EDIDs.
    QVERIFY2(reportOf(shown).startsWith(QStringLiteral("routes: read\nmode: read\n")),
             qPrintable(reportOf(shown)));
    QVERIFY(reportOf(shown).contains(QStringLiteral("edid 8: read")));
    // A backup that ran to its end leaves the bar at 1000 and the Stop button hidden.
    QCOMPARE(child<QProgressBar>(shown, QStringLiteral("Progress"))->value(), 1000);
    QVERIFY(!child<QPushButton>(shown, QStringLiteral("Stop"))->isVisible());

    QString why;
    // Reading the file back through Snapshot::read checks that it parses as well as what it holds;
    // on failure, why carries the reason into the message.
    const auto snapshot = Snapshot::read(file, &why);
    QVERIFY2(snapshot, qPrintable(why));
    QCOMPARE(snapshot->port, QStringLiteral("COM1"));
    QCOMPARE(snapshot->routes, (std::array<int, 8>{3, 3, 1, 8, 5, 2, 7, 4}));
    QCOMPARE(snapshot->quick, false);
    QCOMPARE(snapshot->debugOn, true);
    QVERIFY(snapshot->ir);
    // The IR code set as 0x5A is stored as the text "5A".
    QCOMPARE((*snapshot->ir)[17], QStringLiteral("5A"));
    QVERIFY(snapshot->edid[3]);
    QVERIFY(*snapshot->edid[3] == device().edid[3]);
    // Index 2 holds an EDID other than the bit-flipped one at index 3, so each EDID was read from
    // its own slot and not copied from another.
    QVERIFY(snapshot->edid[2] && *snapshot->edid[2] != device().edid[3]);
    // The run leaves both modes it entered in order to read the EDIDs and IR codes.
    QVERIFY(!device().edidMode && !device().irMode);

    closeWindow();
    // Once the window is gone, the link's prompts are no longer held.
    QVERIFY(!form->link().prompts.isHeld());
}

void tst_backupwindow::unwritableFileIsTold_data()
{
    // Each row runs the same test with this one flag changed, and the checks differ only in how
    // the detail ends.
    QTest::addColumn<bool>("goneBefore"); // the folder is gone before the backup, or during it

    QTest::newRow("before: nothing is read") << true;
    QTest::newRow("during: the report stays") << false;
}

void tst_backupwindow::unwritableFileIsTold()
{
    QFETCH(bool, goneBefore);
    // The file sits in a subfolder, so removing the folder makes the same path unwritable either
    // before or during the run.
    QDir folder(path("folder"));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    const QString file = folder.filePath(QStringLiteral("lost.json"));
    prompts.nextFiles = {file};
    if (goneBefore)
        QVERIFY(folder.removeRecursively());
    // The bytes heard so far. The "before" row compares against them to show that nothing was
    // sent.
    const QByteArray before = sim->device().heard();

    click(form.get(), QStringLiteral("BackupButton"));
    if (goneBefore) {
        // An unwritable path is refused before any run starts: there is no window and no byte goes
        // out.
        QVERIFY(!window());
        QCOMPARE(sim->device().heard(), before);
    } else {
        // More than one report entry means the run is already reading when the folder is removed.
        QVERIFY(waitFor([&] { return window() && window()->run().report().size() > 1; }));
        QVERIFY(folder.removeRecursively());
        // The failure comes only when the file is written at the end, after every part has been
        // read, hence the longer bound. The prompt is waited for together with the end of the run.
        QVERIFY(waitFor([&] { return ended() && !prompts.shown.isEmpty(); }, 30000));
        QCOMPARE(closingOf(window()),
                 QStringLiteral("Backup failed: the snapshot could not be written to %1.")
                     .arg(QDir::toNativeSeparators(file)));
    }
    // Both rows show the same message and title. Only the detail's ending tells them apart.
    QCOMPARE(prompts.summary(),
             QStringList{QStringLiteral("The snapshot could not be saved.|") + texts::appTitle});
    const QString detail = prompts.shown[0].detail;
    QVERIFY2(detail.startsWith(QDir::toNativeSeparators(file) + u':'), qPrintable(detail));
    // Comparing with goneBefore means the ending ". Nothing was read." is required before the run
    // and forbidden during it, where the report stays in the window instead.
    QVERIFY2(detail.endsWith(QStringLiteral(". Nothing was read.")) == goneBefore,
             qPrintable(detail));
    // No file is left at the path, not even a partial one.
    QVERIFY(!QFile::exists(file));
}

void tst_backupwindow::malformedFileIsRefusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("named"); // what the reason must name

    // Each row pairs file content with what the refusal's detail must name: index 7 of the routes
    // (a 9), the version field (3), and text that is not JSON at all.
    QTest::newRow("route out of range")
        << QByteArray(R"({"format": "tavrel-snapshot", "version": 1,)"
                      R"( "routes": [1, 2, 3, 4, 5, 6, 7, 9]})")
        << QStringLiteral("routes[7]");
    QTest::newRow("another version") << QByteArray(R"({"format": "tavrel-snapshot", "version": 3})")
                                     << QStringLiteral("version");
    QTest::newRow("not JSON") << QByteArray("routes=1,2,3") << QStringLiteral("not JSON");
}

void tst_backupwindow::malformedFileIsRefusedBeforeAnythingIsSent()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, named);
    const QString file = path("bad.json");
    {
        // The scope closes the QFile before the restore is pressed, so the content is on disk when
        // it is read.
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(content);
    }
    prompts.nextFiles = {file};
    // A Yes is queued for the restore question. Finding it still unused afterwards shows that the
    // file was refused before any question was asked.
    prompts.nextAnswers = {true};
    const QByteArray before = sim->device().heard();

    // The file is checked as soon as it is chosen, before any window, question or command.
    click(form.get(), QStringLiteral("RestoreButton"));

    QCOMPARE(prompts.summary(),
             QStringList{QStringLiteral("The snapshot cannot be restored.|") + texts::appTitle});
    // The detail must start with the file's path, name the faulty field, and end by saying nothing
    // was sent.
    const QString detail = prompts.shown[0].detail;
    QVERIFY2(detail.startsWith(QDir::toNativeSeparators(file)) && detail.contains(named) &&
                 detail.endsWith(QStringLiteral(". Nothing was sent.")),
             qPrintable(detail));
    QCOMPARE(prompts.nextAnswers.size(), 1); // nothing was asked
    QVERIFY(!window());
    // Holding for twenty frames catches a command sent just after the click returns, which an
    // immediate comparison could miss.
    QVERIFY(sendsNothing(before));
    QCOMPARE(sim->device().heard(), before);
}

void tst_backupwindow::restoreAsksThenWritesTheFile()
{
    // Only routes are filled in, so the restore has one part to write.
    Snapshot snapshot;
    snapshot.routes = std::array<int, 8>{8, 7, 6, 5, 4, 3, 2, 1};
    const QString file = path("routes.json");
    QString why;
    // The snapshot is written the same way the backup writes one, so restore reads a file Snapshot
    // itself produced.
    QVERIFY2(snapshot.write(file, &why), qPrintable(why));
    const QString where = QDir::toNativeSeparators(file);
    const QByteArray before = sim->device().heard();

    // No: nothing goes out.
    prompts.nextFiles = {file};
    click(form.get(), QStringLiteral("RestoreButton"));
    // The question names the file in native form and every part the restore overwrites. With no
    // answer queued, it is answered No.
    QCOMPARE(prompts.summary(),
             QStringList{QStringLiteral("Restore %1 to the switcher? Its routes, mode, wiring, IR "
                                        "codes and EDIDs will be overwritten by what the file "
                                        "holds.|%2")
                             .arg(where, texts::appTitle)});
    // After No there is no window, and the device hears nothing.
    QVERIFY(!window());
    QVERIFY(sendsNothing(before));
    QCOMPARE(sim->device().heard(), before);

    // The prompts are cleared so that the final count of one is this round's question alone.
    prompts.shown.clear();
    prompts.nextFiles = {file};
    prompts.nextAnswers = {true};
    click(form.get(), QStringLiteral("RestoreButton"));
    BackupWindow *shown = window();
    QVERIFY(shown);
    QCOMPARE(shown->windowTitle(), QStringLiteral("Restore"));
    // A restore writes every part the snapshot holds, hence the 30-second bound.
    QVERIFY(waitFor([&] { return ended(); }, 30000));
    QCOMPARE(closingOf(shown), QStringLiteral("Restore of %1 done.").arg(where));
    QVERIFY2(reportOf(shown).contains(QStringLiteral("routes: restored")),
             qPrintable(reportOf(shown)));
    // The device holds the snapshot's routes, and the panel's lit rows follow them without being
    // asked.
    QCOMPARE(device().routes, (std::array<int, 8>{8, 7, 6, 5, 4, 3, 2, 1}));
    QCOMPARE(litRows(form.get()), QStringLiteral("87654321"));
    // The question was the only prompt: a successful restore adds none.
    QCOMPARE(prompts.shown.size(), 1);
    closeWindow();
}

void tst_backupwindow::restoredNamesShowOnThePanel()
{
    Snapshot snapshot;
    // Every output routed from input 3 is the input that is given a name.
    snapshot.routes = std::array<int, 8>{3, 3, 3, 3, 3, 3, 3, 3};
    Names names;
    // set returns whether the name was taken; input 3 and output 2 are named.
    QVERIFY(names.set(Names::Side::Input, 3, QStringLiteral("Apple TV")));
    QVERIFY(names.set(Names::Side::Output, 2, QStringLiteral("Projector")));
    snapshot.names = names;
    const QString file = path("named.json");
    QString why;
    QVERIFY2(snapshot.write(file, &why), qPrintable(why));
    prompts.nextFiles = {file};
    prompts.nextAnswers = {true};

    click(form.get(), QStringLiteral("RestoreButton"));
    // When the snapshot carries names, the question adds them to what is overwritten. value(0)
    // gives an empty prompt if none was shown, so the check fails rather than crashing.
    QVERIFY2(prompts.shown.value(0).text.contains(
                 QStringLiteral("Its routes, mode, wiring, IR codes, EDIDs and names of the "
                                "inputs and outputs will be overwritten")),
             qPrintable(prompts.shown.value(0).text));
    BackupWindow *shown = window();
    QVERIFY(shown);
    QVERIFY(waitFor([&] { return ended(); }, 30000));
    // Names come first in the restore's report, before routes.
    QVERIFY2(reportOf(shown).startsWith(QStringLiteral("names: restored\n")),
             qPrintable(reportOf(shown)));
    closeWindow();

    // The panel's buttons and plates say them, and they are kept beside COMPORT.
    auto *button = child<QPushButton>(form.get(), QStringLiteral("Command1_23"));
    // The tooltip and the accessible description give the number first, then the name.
    QCOMPARE(button->toolTip(), QStringLiteral("Input 3: Apple TV"));
    QCOMPARE(child<QWidget>(form.get(), QStringLiteral("Output2"))->accessibleDescription(),
             QStringLiteral("Output 2: Projector"));
    // Names are read back from the work directory equal to those restored.
    QCOMPARE(Names::read(workDir()), std::optional(names));
}

void tst_backupwindow::stoppedBackupLeavesNoFileAndNoMode_data()
{
    // Each row picks the part to stop in, how to stop it, and which mode the device is in at that
    // moment.
    QTest::addColumn<QString>("doing");   // stopped while the window says so
    QTest::addColumn<QString>("cut");     // the part cut off
    QTest::addColumn<bool>("byEscape");   // Escape rather than Stop
    QTest::addColumn<bool>("inEdidMode"); // the device's mode then, instead of IR code set mode

    // Rows: one stops while the IR codes are read, using the Stop button, with the device in IR
    // code set mode. The other stops while the EDID of HDMI input 2 is read, using Escape, with
    // the device in EDID mode.
    QTest::newRow("IR codes, Stop button")
        << QStringLiteral("Reading the IR codes") << QStringLiteral("ir") << false << false;
    QTest::newRow("an EDID, Escape") << QStringLiteral("Reading the EDID of HDMI input 2")
                                     << QStringLiteral("edid 2") << true << true;
}

void tst_backupwindow::stoppedBackupLeavesNoFileAndNoMode()
{
    QFETCH(QString, doing);
    QFETCH(QString, cut);
    QFETCH(bool, byEscape);
    QFETCH(bool, inEdidMode);
    const QString file = path("stopped.json");
    prompts.nextFiles = {file};

    click(form.get(), QStringLiteral("BackupButton"));
    // QPointer, so the check after the stop can tell whether the window was deleted.
    QPointer<BackupWindow> shown = window();
    QVERIFY(shown);
    auto *label = child<QLabel>(shown, QStringLiteral("Doing"));
    // The Doing label names the part being read. Waiting for it, and then checking the device's
    // mode, makes sure the stop lands in the middle of that part.
    QVERIFY(waitFor([&] { return label->text() == doing; }, 30000));
    QVERIFY(inEdidMode ? device().edidMode : device().irMode);
    if (byEscape)
        QTest::keyClick(shown, Qt::Key_Escape);
    else
        click(shown, QStringLiteral("Stop"));
    QVERIFY(shown); // it stays until the run has ended
    // Stopping waits for the part in progress to be cut off and the modes to be left, hence the
    // ten-second bound.
    QVERIFY(waitFor([&] { return ended(); }, 10000));

    QCOMPARE(closingOf(shown), QStringLiteral("Backup stopped; nothing was written to %1.")
                                   .arg(QDir::toNativeSeparators(file)));
    // The part that was cut off is reported as failed. Every later part is reported as skipped, so
    // the report ends with the last EDID, edid 8.
    QVERIFY2(reportOf(shown).contains(cut + QStringLiteral(": failed: stopped before it ended\n")),
             qPrintable(reportOf(shown)));
    QVERIFY(
        reportOf(shown).endsWith(QStringLiteral("edid 8: skipped: the run was stopped before it")));
    // Both the simulated device and the link's own state are out of both modes.
    QVERIFY(!device().edidMode && !device().irMode);
    QVERIFY(!form->link().state.edidMode && !form->link().state.irMode);
    // A stopped backup writes no .json file into dir, not even part of one.
    QCOMPARE(QDir(dir->path()).entryList({QStringLiteral("*.json")}, QDir::Files), QStringList());
    // Stopping is no error, so no prompt is shown.
    QCOMPARE(prompts.shown.size(), 0);
    closeWindow();
}

QTEST_MAIN(tst_backupwindow)
#include "tst_backupwindow.moc"
