#include "core/backup/SnapshotRun.h"
#include "core/edid/EdidDecoder.h"
#include "core/edid/EdidManager.h"
#include "core/switcher/Switcher.h"
#include "sim/SimEdid.h"
#include "sim/SimSerialControl.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/Wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// Backups and restores against the simulated switcher, which answers at once; replies are framed
// in a few milliseconds, so that a run of hundreds of exchanges takes seconds.
class tst_snapshotrun : public QObject {
    Q_OBJECT
private slots:
    void restoredCopyBacksUpTheSame();
    void namesGoWithTheSnapshot_data();
    void namesGoWithTheSnapshot();
    void corruptEdidByteFailsThatInputAlone();
    void edidWithFindingsIsCopiedFaithfully();
    void backupLeavesTheDialogsStateAndOneStayInEachMode();
    void debugSettingIsLeftToTheAccessCode();
    void stopHalfWayLeavesTheDeviceInNormalMode();
    void silentOrLostDeviceFailsEveryPartWithoutAMessageBox_data();
    void silentOrLostDeviceFailsEveryPartWithoutAMessageBox();
};

namespace {

// A switcher on its port, with short times to wait for it.
struct Station {
    Station()
    {
        sim.device().setBytesPerSecond(0);
        sim.open(1);
    }
    SimSwitcher &device() { return sim.device().switcher(); }

    // Runs a backup or restore to its end.
    bool run(const std::function<void(SnapshotRun &)> &start, int timeoutMs = 60000)
    {
        bool over = false;
        QObject::connect(&runner, &SnapshotRun::finished, &runner, [&over] { over = true; });
        start(runner);
        const bool ended = waitFor([&] { return over; }, timeoutMs);
        runner.disconnect(&runner);
        return ended;
    }
    Snapshot backup(const QList<int> &edidInputs)
    {
        if (!run([&](SnapshotRun &r) { r.startBackup(QStringLiteral("sim"), edidInputs); }))
            return {};
        return runner.snapshot();
    }
    bool restore(const Snapshot &snapshot,
                 const std::set<SnapshotRun::Part> &parts = SnapshotRun::allParts)
    {
        return run([&](SnapshotRun &r) { r.startRestore(snapshot, parts); });
    }
    // "name: outcome" of each part, and the reasons apart.
    QStringList outcomes() const
    {
        QStringList lines;
        for (const SnapshotRun::Item &item : runner.report())
            lines << item.name + u' ' + runner.outcomeWord(item.outcome);
        return lines;
    }
    QString why(const QString &name) const
    {
        for (const SnapshotRun::Item &item : runner.report())
            if (item.name == name)
                return item.why;
        return QStringLiteral("(no such part)");
    }

    QTemporaryDir dir;
    SimSerialControl sim;
    RecordingPrompts prompts;
    Switcher switcher{sim, prompts, QDir(dir.path()),
                      Switcher::Timings{.link = {.frameMs = 4, .watchdogMs = 300},
                                        .routing = {.recallSpacingMs = 5, .statusDelayMs = 5},
                                        .replyMs = 500,
                                        .ackMs = 100,
                                        .stepMs = 300,
                                        .leaveMs = 100}};
    Link &link = switcher.link();
    SnapshotRun runner{switcher};
};

// The sample EDID as another display's: its product code and the sum that makes up for it.
EdidData::Image otherDisplay(quint8 product)
{
    EdidData::Image image = SimEdid::sample();
    const quint8 before = image[10];
    image[10] = product;
    image[127] = quint8(image[127] + before - product);
    return image;
}

// A first switcher set up as an operator would: routes, mode, wiring, some IR codes and
// two EDIDs.
void setUp(SimSwitcher &device)
{
    device.routes = {3, 3, 1, 8, 2, 2, 7, 5};
    device.mode = 0;      // normal switching, debug off
    device.wiring = 0xA5; // outputs 1, 3, 6 and 8 on one wire
    device.irCodes[0] = 0x40;
    device.irCodes[9] = 0xE1;
    device.irCodes[80] = 0xEF;
    device.edid[1] = otherDisplay(0x42);
    device.edid[4] = otherDisplay(0x99);
}

const QStringList allRead{"routes read",    "mode read",      "ir read",        "edid 1 skipped",
                          "edid 2 read",    "edid 3 skipped", "edid 4 skipped", "edid 5 read",
                          "edid 6 skipped", "edid 7 skipped", "edid 8 skipped"};

} // namespace

void tst_snapshotrun::restoredCopyBacksUpTheSame()
{
    Station first;
    setUp(first.device());
    const Snapshot taken = first.backup({2, 5});
    QCOMPARE(first.outcomes(), allRead);
    QCOMPARE(taken.routes, first.device().routes);
    QCOMPARE(taken.edid[4], first.device().edid[4]);
    QVERIFY(!taken.edid[0] && !taken.ip);
    QCOMPARE(taken.port, QStringLiteral("sim"));

    // Through the file, as it would go from one switcher to the other.
    QString why;
    const QString path = first.dir.filePath(QStringLiteral("first.json"));
    QVERIFY2(taken.write(path, &why), qPrintable(why));
    const auto file = Snapshot::read(path, &why);
    QVERIFY2(file, qPrintable(why));

    Station second;
    QVERIFY(second.restore(*file));
    QCOMPARE(second.outcomes(),
             (QStringList{"names skipped", "mode restored", "debug restored", "ir restored",
                          "edid 1 skipped", "edid 2 restored", "edid 3 skipped", "edid 4 skipped",
                          "edid 5 restored", "edid 6 skipped", "edid 7 skipped", "edid 8 skipped",
                          "ip skipped", "routes restored"}));
    QVERIFY(!second.runner.anyFailed());
    QCOMPARE(second.device().savedIrCodes, first.device().irCodes);
    QCOMPARE(second.device().edid[1], first.device().edid[1]);
    QVERIFY(!second.device().edidMode && !second.device().irMode);

    const Snapshot copy = second.backup({2, 5});
    QCOMPARE(second.outcomes(), allRead);
    QVERIFY(copy.sameContent(taken));
    // The panel's grid and the operator saw the routes; no message box came up.
    QCOMPARE(second.link.state.routeIn[3], quint8(8));
    QCOMPARE(second.prompts.summary(), QStringList());
}

void tst_snapshotrun::namesGoWithTheSnapshot_data()
{
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("versionOne"); // the file as the first version wrote it
    QTest::addColumn<bool>("unwritable"); // NAMES cannot be written where it is restored
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("why");

    QTest::newRow("restored") << true << false << false << "names restored"
                              << "";
    QTest::newRow("not asked for") << false << false << false << "names skipped"
                                   << "not asked for";
    QTest::newRow("version 1 file") << true << true << false << "names skipped"
                                    << "the file holds none";
    QTest::newRow("NAMES unwritable") << true << false << true << "names failed"
                                      << "cannot be written";
}

void tst_snapshotrun::namesGoWithTheSnapshot()
{
    QFETCH(bool, asked);
    QFETCH(bool, versionOne);
    QFETCH(bool, unwritable);
    QFETCH(QString, outcome);
    QFETCH(QString, why);

    Station first;
    Names names;
    QVERIFY(names.set(Names::Side::Input, 3, QStringLiteral("Apple TV")));
    QVERIFY(names.set(Names::Side::Output, 2, QStringLiteral("\U0001F3AC Projector")));
    QString reason;
    QVERIFY2(first.switcher.setNames(names, &reason), qPrintable(reason));
    const Snapshot taken = first.backup({});
    // The names are the panel's, not read from the device: no line of their own.
    QVERIFY(!first.outcomes().join(u',').contains(QStringLiteral("names")));

    QJsonObject file = QJsonDocument::fromJson(taken.toJson()).object();
    QCOMPARE(file.value(QStringLiteral("version")), QJsonValue(2));
    if (versionOne) {
        file.insert(QStringLiteral("version"), 1);
        file.remove(QStringLiteral("names"));
    }
    const auto read = Snapshot::fromJson(QJsonDocument(file).toJson(), &reason);
    QVERIFY2(read, qPrintable(reason));

    // The second switcher has names of its own, which stay unless the file's replace them.
    Station second;
    Names own;
    QVERIFY(own.set(Names::Side::Input, 1, QStringLiteral("Lectern")));
    QVERIFY(second.switcher.setNames(own));
    if (unwritable) {
        QVERIFY(QFile::remove(second.dir.filePath(QStringLiteral("NAMES"))));
        QVERIFY(QDir(second.dir.path()).mkdir(QStringLiteral("NAMES")));
    }
    QSignalSpy renamed(&second.switcher, &Switcher::nameChanged);
    QVERIFY(
        second.restore(*read, asked ? std::set{SnapshotRun::Part::Names, SnapshotRun::Part::Routes}
                                    : std::set{SnapshotRun::Part::Routes}));

    // First, before anything went on the line; the routes went all the same.
    QCOMPARE(second.outcomes().first(), outcome);
    QVERIFY2(second.why(QStringLiteral("names")).contains(why),
             qPrintable(second.why(QStringLiteral("names"))));
    QVERIFY(second.outcomes().contains(QStringLiteral("routes restored")));
    const bool restored = outcome == u"names restored";
    QCOMPARE(second.switcher.names(), restored ? names : own);
    QCOMPARE(renamed.size(), restored ? 3 : 0); // input 1 cleared, input 3, output 2 named
    if (restored)
        QCOMPARE(Names::read(QDir(second.dir.path())), std::optional(names));
}

void tst_snapshotrun::corruptEdidByteFailsThatInputAlone()
{
    Station first;
    setUp(first.device());
    const Snapshot taken = first.backup({2, 5});

    Station second;
    second.device().faults.corrupt[20] = 1;
    second.device().faults.corruptPort = 4; // HDMI input 5
    QVERIFY(second.restore(taken, {SnapshotRun::Part::Edid, SnapshotRun::Part::Routes}));
    QVERIFY(second.runner.anyFailed());
    const QStringList outcomes = second.outcomes();
    QVERIFY2(outcomes.contains(QStringLiteral("edid 2 restored")), qPrintable(outcomes.join(',')));
    QVERIFY(outcomes.contains(QStringLiteral("edid 5 failed")));
    QVERIFY(outcomes.contains(QStringLiteral("routes restored")));
    QVERIFY(outcomes.contains(QStringLiteral("mode skipped")));
    QCOMPARE(second.why(QStringLiteral("mode")), QStringLiteral("not asked for"));
    // The byte's sum no longer adds up either; the byte is named all the same.
    const QString why = second.why(QStringLiteral("edid 5"));
    QVERIFY2(why.endsWith(QStringLiteral("Byte 20 (0x14) reads back as %1; %2 was written.")
                              .arg(QString::number(taken.edid[4]->at(20) + 1, 16).toUpper(),
                                   QString::number(taken.edid[4]->at(20), 16).toUpper())),
             qPrintable(why));
    QVERIFY(!second.device().edidMode);
}

void tst_snapshotrun::edidWithFindingsIsCopiedFaithfully()
{
    // As read from a display: one with block sums that only add up together (a failure), one
    // without the 640 x 480 every sink must offer (a warning).
    EdidData::Image sums = SimEdid::sample();
    ++sums[127];
    --sums[255];
    EdidData::Image no640 = SimEdid::sample();
    no640[35] &= ~0x20;
    no640[127] += 0x20;
    QVERIFY(!EdidDecoder::decode(EdidData::toFile(sums)).failures.isEmpty());
    QVERIFY(EdidDecoder::decode(EdidData::toFile(no640)).failures.isEmpty());
    // Memories that hold no EDID at all: random bytes, and an erased one.
    EdidData::Image random{};
    quint32 seed = 0x2545F491;
    for (quint8 &byte : random) {
        seed = seed * 1103515245 + 12345;
        byte = quint8(seed >> 16);
    }
    EdidData::Image erased{};
    erased.fill(0xFF);
    QCOMPARE(EdidData::test(random), EdidData::Outcome::FormatError);
    QCOMPARE(EdidData::test(erased), EdidData::Outcome::FormatError);
    Snapshot taken;
    taken.edid[0] = random;
    taken.edid[2] = sums;
    taken.edid[3] = erased;
    taken.edid[6] = no640;

    Station second;
    QVERIFY(second.restore(taken, {SnapshotRun::Part::Edid}));
    QVERIFY(!second.runner.anyFailed());
    QCOMPARE(second.device().edid[0], random);
    QCOMPARE(second.device().edid[2], sums);
    QCOMPARE(second.device().edid[3], erased);
    QCOMPARE(second.device().edid[6], no640);
    for (const QString &item : {QStringLiteral("edid 3"), QStringLiteral("edid 7")})
        QVERIFY2(second.why(item).startsWith(
                     QStringLiteral("written as the snapshot holds it; the decoder finds: ")),
                 qPrintable(second.why(item)));
    for (const QString &item : {QStringLiteral("edid 1"), QStringLiteral("edid 4")})
        QCOMPARE(second.why(item), QStringLiteral("written as the snapshot holds it: not an EDID "
                                                  "(it does not begin with the EDID header)"));
    QCOMPARE(second.prompts.summary(), QStringList());
}

void tst_snapshotrun::backupLeavesTheDialogsStateAndOneStayInEachMode()
{
    Station station;
    setUp(station.device());
    // What the EDID dialog keeps: the text in its view, and the port it chose.
    EdidManager window(station.switcher);
    const QString typed = QStringLiteral("00 FF FF FF FF FF FF 00");
    window.viewEdited(typed);
    window.choosePort(6);
    QSignalSpy modeSeen(&station.switcher, &Switcher::wiringChanged);

    station.backup({2, 5, 7});
    QCOMPARE(window.viewText(), typed);
    QCOMPARE(window.Port, quint8(6));
    // What the backup read is known to the switcher, as any caller's reply is.
    QCOMPARE(modeSeen.size(), 1);
    QVERIFY(station.switcher.wiring().has_value());
    // Three inputs read in one stay in EDID mode, the IR codes in one in IR mode.
    const QString heard = QString::fromLatin1(station.sim.device().heard());
    QCOMPARE(heard.count(QStringLiteral("edm\r\n")), 1);
    QCOMPARE(heard.count(QStringLiteral("edo\r\n")), 1);
    QCOMPARE(heard.count(QStringLiteral("irm\r\n")), 1);
    QCOMPARE(heard.count(QStringLiteral("iro\r\n")), 1);
}

void tst_snapshotrun::debugSettingIsLeftToTheAccessCode()
{
    Station station;
    station.device().mode = 1; // quick switching, debug off
    Snapshot wanted;
    wanted.quick = false;
    wanted.debugOn = true;
    QVERIFY(station.restore(wanted, {SnapshotRun::Part::Mode}));
    QCOMPARE(station.device().mode, 0);
    QCOMPARE(station.outcomes().mid(0, 3),
             (QStringList{"names skipped", "mode restored", "debug skipped"}));
    QVERIFY2(station.why(QStringLiteral("debug")).contains(QStringLiteral("access code")),
             qPrintable(station.why(QStringLiteral("debug"))));
    QVERIFY(!station.runner.anyFailed());
}

void tst_snapshotrun::stopHalfWayLeavesTheDeviceInNormalMode()
{
    Station first;
    setUp(first.device());
    const Snapshot taken = first.backup({2, 5});

    Station second;
    QString stoppedIn;
    connect(&second.runner, &SnapshotRun::progressed, &second.runner,
            [&](int permille, const QString &doing) {
                if (stoppedIn.isEmpty() && doing.contains(QStringLiteral("EDID")) &&
                    second.device().edidMode && permille > 300) {
                    stoppedIn = doing;
                    second.runner.stop();
                }
            });
    QVERIFY(second.restore(taken));
    QVERIFY(!stoppedIn.isEmpty());
    QVERIFY(second.runner.wasStopped());
    QVERIFY(!second.device().edidMode && !second.device().irMode);
    const QStringList outcomes = second.outcomes();
    QCOMPARE(outcomes.mid(0, 4),
             (QStringList{"names skipped", "mode restored", "debug restored", "ir restored"}));
    QVERIFY2(outcomes.contains(QStringLiteral("edid 2 failed")), qPrintable(outcomes.join(',')));
    QCOMPARE(second.why(QStringLiteral("edid 2")), QStringLiteral("stopped before it ended"));
    QCOMPARE(outcomes.last(), QStringLiteral("routes skipped"));
    QCOMPARE(second.why(QStringLiteral("routes")), QStringLiteral("the run was stopped before it"));
    // Nothing of the run's reaches the device once it has left its mode.
    const qsizetype heard = second.sim.device().heard().size();
    // The simulator hears at once: a line still due would come within a tenth of a second.
    QVERIFY(holdsFor([&] { return second.sim.device().heard().size() == heard; }, 100));
    QVERIFY(second.sim.device().heard().endsWith("edo\r\n"));
}

void tst_snapshotrun::silentOrLostDeviceFailsEveryPartWithoutAMessageBox_data()
{
    QTest::addColumn<bool>("lost");
    QTest::newRow("silent") << false;
    QTest::newRow("cable pulled") << true;
}

void tst_snapshotrun::silentOrLostDeviceFailsEveryPartWithoutAMessageBox()
{
    QFETCH(bool, lost);
    Station station;
    if (lost) {
        connect(&station.runner, &SnapshotRun::progressed, &station.runner,
                [&](int, const QString &doing) {
                    if (doing == u"Reading the IR codes" && station.sim.isOpen())
                        QMetaObject::invokeMethod(
                            &station.sim, [&] { station.sim.unplug(); }, Qt::QueuedConnection);
                });
    } else {
        station.device().faults.silent = true;
    }
    QVERIFY(station.run([](SnapshotRun &r) { r.startBackup(QStringLiteral("sim"), {1}); }));
    const QStringList outcomes = station.outcomes();
    if (lost) {
        QCOMPARE(outcomes.mid(0, 4),
                 (QStringList{"routes read", "mode read", "ir failed", "edid 1 failed"}));
        QVERIFY2(station.why(QStringLiteral("edid 1"))
                     .startsWith(QStringLiteral("The connection "
                                                "was lost")),
                 qPrintable(station.why(QStringLiteral("edid 1"))));
    } else {
        QCOMPARE(outcomes.mid(0, 4),
                 (QStringList{"routes failed", "mode failed", "ir failed", "edid 1 failed"}));
        QCOMPARE(station.why(QStringLiteral("ir")),
                 QStringLiteral("The switcher did not enter IR code set mode: it did not answer "
                                "\"irm\"."));
    }
    // What went wrong is in the report, not in message boxes; the prompts are the operator's again.
    QCOMPARE(station.prompts.summary(), QStringList());
    QVERIFY(!station.link.prompts.isHeld());
}

QTEST_GUILESS_MAIN(tst_snapshotrun)
#include "tst_snapshotrun.moc"
