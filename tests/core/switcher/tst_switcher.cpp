#include "core/edid/EdidDecoder.h"
#include "core/edid/EdidEdit.h"
#include "core/edid/EdidTemplates.h"
#include "core/link/Texts.h"
#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"
#include "sim/SimEdid.h"
#include "sim/SimSerialControl.h"
#include "tests/core/edid/TestDisplays.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/Wait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

// One switcher shared by several callers: operations queue and run one at a time against the
// simulated switcher, which answers at once.
class tst_switcher : public QObject {
    Q_OBJECT
private slots:
    void routeWaitsForTheEdidWriteAndIsReportedToBoth();
    void queuedOperationCancelledNeverReachesTheWire();
    void cancelledEdidReadLeavesEdidMode();
    void windowHoldingEdidModeKeepsOthersWaiting();
    void resultsAreTyped();
    void silentSwitcherFailsWithTheReasonAndLeavesTheMode();
    void routeChangedAtTheFrontPanelIsSignalled();
    void writtenImagesReadBackTheSame_data();
    void writtenImagesReadBackTheSame();
};

namespace {

// A switcher on the simulated port, in a scratch working directory.
struct Rig {
    explicit Rig(const Switcher::Timings &timings = {})
        : timings(timings)
    {
        port.device().setBytesPerSecond(0);
        port.open(1);
    }
    SimSwitcher &device() { return port.device().switcher(); }
    // The command lines the device has heard, in order.
    QStringList heard()
    {
        QStringList lines =
            QString::fromLatin1(port.device().heard()).split(QStringLiteral("\r\n"));
        lines.removeAll(QString());
        return lines;
    }
    static bool finishes(const std::shared_ptr<Operation> &operation, int timeoutMs = 20000)
    {
        return waitFor([&] { return operation->isFinished(); }, timeoutMs);
    }

    Switcher::Timings timings;
    QTemporaryDir dir;
    SimSerialControl port;
    RecordingPrompts prompts;
    Switcher switcher{port, prompts, QDir(dir.path()), timings};
};

// An image unlike the simulator's own, so that a write shows.
EdidData::Image otherImage()
{
    EdidData::Image image = SimEdid::sample();
    image[0x10] = 0x2A; // the week of manufacture
    quint8 sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += image[i];
    image[127] = quint8(256 - sum);
    return image;
}

} // namespace

void tst_switcher::routeWaitsForTheEdidWriteAndIsReportedToBoth()
{
    Rig rig;
    // The panel watches the routes; another caller writes an EDID, a third routes meanwhile.
    QSignalSpy panel(&rig.switcher, &Switcher::routeChanged);
    auto write = rig.switcher.submit<EdidWriteOperation>(3, otherImage());
    QVERIFY(waitFor([&] { return write->percent() >= 10; }));
    auto route = rig.switcher.submit<RouteOperation>(2, 5);
    QCOMPARE(route->state(), Operation::State::Queued);
    QVERIFY2(rig.switcher.queueText().startsWith(QStringLiteral("EDID write to HDMI input 3, ")),
             qPrintable(rig.switcher.queueText()));
    QVERIFY(rig.switcher.queueText().endsWith(
        QStringLiteral(" % done; waiting: route input 5 to output 2")));

    QVERIFY(Rig::finishes(route));
    QVERIFY2(write->succeeded(), qPrintable(write->error()));
    QVERIFY2(route->succeeded(), qPrintable(route->error()));
    QCOMPARE(rig.device().edid[2], otherImage());
    // Nothing of the route went out before the write had left EDID mode.
    const QStringList heard = rig.heard();
    QCOMPARE(heard.indexOf(QStringLiteral("cir 14")), heard.lastIndexOf(QStringLiteral("edo")) + 1);
    QCOMPARE(heard.count(QStringLiteral("cir 14")), 1);
    // Both the caller and whoever watches the switcher learnt the route.
    QCOMPARE(panel.size(), 1);
    QCOMPARE(panel.first(), (QList<QVariant>{2, 5}));
    QCOMPARE(rig.switcher.routes()[1].input, 5);
    QVERIFY(rig.switcher.routes()[1].reportedAt.isValid());
    QVERIFY(rig.switcher.queueText().isEmpty());
}

void tst_switcher::queuedOperationCancelledNeverReachesTheWire()
{
    Rig rig;
    auto read = rig.switcher.submit<EdidReadOperation>(1);
    auto route = rig.switcher.submit<RouteOperation>(4, 7);
    QSignalSpy cancelled(route.get(), &Operation::finished);
    QVERIFY(waitFor([&] { return read->state() == Operation::State::Running; }));
    route->cancel();
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(route->state(), Operation::State::Cancelled);
    QVERIFY(rig.switcher.waiting().isEmpty());

    QVERIFY(Rig::finishes(read));
    QVERIFY(read->succeeded());
    // Nothing else starts: an operation due would start on the next turn of the event loop.
    QVERIFY(holdsFor([&] { return rig.switcher.current() == nullptr; }, 50));
    QVERIFY(!rig.heard().join(u'|').contains(QStringLiteral("cir")));
    QCOMPARE(rig.device().routes[3], 4);
}

void tst_switcher::cancelledEdidReadLeavesEdidMode()
{
    Rig rig;
    auto read = rig.switcher.submit<EdidReadOperation>(2);
    QVERIFY(waitFor([&] { return read->done() >= 40; }));
    read->cancel();
    QVERIFY(Rig::finishes(read));
    QCOMPARE(read->state(), Operation::State::Cancelled);
    QCOMPARE(read->error(), QStringLiteral("cancelled"));
    QCOMPARE(rig.heard().last(), QStringLiteral("edo"));
    QVERIFY(!rig.device().edidMode);
    QCOMPARE(rig.switcher.link().state.edidMode, 0);
    // The switcher takes the next job as usual.
    auto status = rig.switcher.submit<StatusOperation>();
    QVERIFY(Rig::finishes(status));
    QVERIFY2(status->succeeded(), qPrintable(status->error()));
}

void tst_switcher::windowHoldingEdidModeKeepsOthersWaiting()
{
    Rig rig;
    // The EDID dialog opens: the device enters EDID mode at once.
    auto session = std::make_shared<ModeSessionOperation>(DeviceMode::Edid);
    rig.switcher.submit(session);
    QCOMPARE(rig.heard(), QStringList{"edm"});
    QCOMPARE(rig.switcher.link().state.edidMode, 1);
    auto status = rig.switcher.submit<StatusOperation>();
    QVERIFY(holdsFor([&] { return status->state() == Operation::State::Queued; }, 100));
    QCOMPARE(rig.switcher.queueText(), QStringLiteral("EDID mode; waiting: status"));

    // It closes: the device leaves the mode, then the status is asked for.
    session->release();
    QCOMPARE(rig.heard(), (QStringList{"edm", "edo"}));
    QCOMPARE(rig.switcher.link().state.edidMode, 0);
    QVERIFY(Rig::finishes(status));
    QVERIFY2(status->succeeded(), qPrintable(status->error()));
    QCOMPARE(rig.heard().last(), QStringLiteral("bc "));
}

void tst_switcher::resultsAreTyped()
{
    Rig rig;
    rig.device().routes = {3, 3, 1, 8, 2, 2, 7, 5};
    rig.device().edid[5] = otherImage();
    rig.device().mode = 1;
    rig.device().wiring = 0x81;

    auto status = rig.switcher.submit<StatusOperation>();
    auto edid = rig.switcher.submit<EdidReadOperation>(6);
    auto ir = rig.switcher.submit<IrReadOperation>();
    auto mode = rig.switcher.submit<ModeReadOperation>();
    auto routes = rig.switcher.submit<RoutesOperation>(std::array<int, 8>{1, 0, 0, 0, 0, 0, 0, 6});
    QVERIFY(Rig::finishes(routes));
    for (const auto &operation :
         std::initializer_list<std::shared_ptr<Operation>>{status, edid, ir, mode, routes})
        QVERIFY2(operation->succeeded(), qPrintable(operation->summary()));

    QCOMPARE(status->routes(), (std::array<int, 8>{3, 3, 1, 8, 2, 2, 7, 5}));
    QCOMPARE(edid->image(), otherImage());
    for (int i = 0; i < 81; ++i)
        QCOMPARE(ir->table()[i], HTS(quint8(rig.device().irCodes[i])));
    QCOMPARE(mode->mode(), (ModeValues::Choice{true, false}));
    QCOMPARE(mode->wiring(),
             (ModeValues::Wiring{true, false, false, false, false, false, false, true}));
    QCOMPARE(routes->routes(), (std::array<int, 8>{1, 3, 1, 8, 2, 2, 7, 6}));
    QCOMPARE(rig.switcher.mode(), mode->mode());
    QCOMPARE(rig.switcher.routes()[7].input, 6);
}

void tst_switcher::silentSwitcherFailsWithTheReasonAndLeavesTheMode()
{
    Switcher::Timings timings;
    timings.link.watchdogMs = 100;
    timings.replyMs = 300;
    timings.leaveMs = 50;
    Rig rig;
    Switcher switcher(rig.port, rig.prompts, QDir(rig.dir.path()), timings);
    rig.device().faults.silent = true;

    auto status = switcher.submit<StatusOperation>();
    auto edid = switcher.submit<EdidReadOperation>(1);
    QVERIFY(Rig::finishes(edid));
    QCOMPARE(status->state(), Operation::State::Failed);
    QCOMPARE(status->error(), QStringLiteral("No answer from the switcher within 0.3 s: the status "
                                             "frame that answers \"bc \" did not come."));
    QCOMPARE(edid->state(), Operation::State::Failed);
    QCOMPARE(edid->error(), QStringLiteral("Device is not connect! The switcher did not answer "
                                           "\"edm\" within 100 ms."));
    QCOMPARE(rig.heard().mid(1), (QStringList{"edm", "edo"}));
    // No message box came up: the operation reports what would have been one.
    QVERIFY(rig.prompts.shown.isEmpty());
    QCOMPARE(edid->messages().size(), 1);
    QCOMPARE(edid->messages().first().text, texts::deviceSilent);
}

void tst_switcher::routeChangedAtTheFrontPanelIsSignalled()
{
    Rig rig;
    QSignalSpy changed(&rig.switcher, &Switcher::routeChanged);
    auto status = rig.switcher.submit<StatusOperation>();
    QVERIFY(Rig::finishes(status));
    QCOMPARE(changed.size(), 8);
    changed.clear();
    // Someone presses a button on the front panel; the next status frame shows it.
    rig.device().routes[6] = 2;
    auto again = rig.switcher.submit<StatusOperation>();
    QVERIFY(Rig::finishes(again));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first(), (QList<QVariant>{7, 2}));
}

QTEST_GUILESS_MAIN(tst_switcher)
void tst_switcher::writtenImagesReadBackTheSame_data()
{
    QTest::addColumn<QByteArray>("image");
    // As an input holds it: a single block is followed by zeros.
    for (const EdidTemplates::Template &known : EdidTemplates::all())
        QTest::newRow(qPrintable(known.id)) << EdidTemplates::make(known.id);
    // An HDMI 2.1 display's four blocks, fitted into the input's 256 bytes.
    QTest::newRow("HDMI 2.1 television, fitted")
        << EdidEdit::fit(TestDisplays::hdmi21Television()).bytes;
}

void tst_switcher::writtenImagesReadBackTheSame()
{
    QFETCH(QByteArray, image);
    QCOMPARE(image.size() <= EdidData::size, true);
    // A short frame: the simulated switcher answers at once.
    Switcher::Timings timings;
    timings.link.frameMs = 4;
    Rig rig(timings);
    const EdidData::Image written = EdidData::fromFile(image);
    auto write = rig.switcher.submit<EdidWriteOperation>(4, written);
    auto read = rig.switcher.submit<EdidReadOperation>(4);
    QVERIFY(Rig::finishes(read));
    QVERIFY2(write->succeeded(), qPrintable(write->error()));
    QVERIFY2(read->succeeded(), qPrintable(read->error()));
    QCOMPARE(read->image(), written);
    QCOMPARE(EdidDecoder::decode(EdidData::toFile(read->image())).failures, QStringList());
    QCOMPARE(rig.prompts.summary(), QStringList());
}

#include "tst_switcher.moc"
