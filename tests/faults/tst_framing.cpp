#include "core/ir/IrManager.h"
#include "core/link/Link.h"
#include "core/link/TransferPace.h"
#include "core/switcher/Switcher.h"
#include "sim/SimCommands.h"
#include "sim/SimSerialControl.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/Wait.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// IR transfers against a simulated switcher whose timing strays from the protocol's: it needs
// time after it answers, answers later than the short wait, or sends a reply in two pieces. With
// fast framing each case ends as classic framing ends it, or better, and never with a code taken
// that the device does not hold. Frames are shortened to 20 ms, as every wait scales with them.
class tst_framing : public QObject {
    Q_OBJECT
private slots:
    // Every case runs with both framings.
    void initTestCase_data();
    void endsAsClassicOrBetter_data();
    void endsAsClassicOrBetter();
};

namespace {

constexpr LinkTimings timings{.frameMs = 20, .watchdogMs = 500, .shortWaitMs = 40};

std::array<int, IrCodes::count> newTable()
{
    std::array<int, IrCodes::count> codes{};
    codes[0] = 0x6B;
    for (int i = 1; i < IrCodes::count; ++i)
        codes[i] = 0x90 + i;
    return codes;
}

} // namespace

void tst_framing::initTestCase_data()
{
    QTest::addColumn<QString>("framing");
    QTest::newRow("classic") << "classic";
    QTest::newRow("fast") << "fast";
}

void tst_framing::endsAsClassicOrBetter_data()
{
    QTest::addColumn<QString>("transfer"); // "read" the device's table, or "write" newTable()
    QTest::addColumn<QString>("device");   // control commands of the simulated switcher
    QTest::addColumn<bool>("fallsBack");   // with fast framing

    struct Row {
        const char *name;
        const char *transfer;
        const char *device;
        bool fallsBack;
    };
    const Row rows[] = {
        {"read: good device", "read", "", false},
        {"write: good device", "write", "", false},
        // Each next command comes within the guard of the last reply and is lost; repeated, it is
        // heard, and from there on every command keeps a frame's distance.
        {"read: busy after each answer", "read", "busy 12", true},
        {"write: busy after each answer", "write", "busy 12", true},
        // Every answer comes after the short wait: the repeated step is answered twice, and the
        // second answer must not be taken for the next code.
        {"read: slower than the short wait", "read", "delay 45", true},
        // The first byte alone, the rest within the frame: the reply is still whole.
        {"read: replies in two pieces", "read", "lag 10", false},
        {"write: replies in two pieces", "write", "lag 10", false},
    };
    for (const Row &row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.transfer)
                                << QString::fromLatin1(row.device) << row.fallsBack;
}

void tst_framing::endsAsClassicOrBetter()
{
    QFETCH_GLOBAL(QString, framing);
    QFETCH(QString, transfer);
    QFETCH(QString, device);
    QFETCH(bool, fallsBack);
    fallsBack = fallsBack && framing == u"fast";

    SimSerialControl port;
    port.device().setBytesPerSecond(0);
    QVERIFY(port.open(1));
    RecordingPrompts prompts;
    QTemporaryDir dir;
    Switcher::Timings switcherTimings;
    switcherTimings.link = timings;
    Switcher switcher(port, prompts, QDir(dir.path()), switcherTimings);
    Link &link = switcher.link();
    link.pace.setFraming(*FramingSetting::fromName(framing));
    struct : IrManager::View {
        QString status;
        void setCellText(int, const QString &) override {}
        void setCellMark(int, IrCodes::Mark) override {}
        void focusCell(int) override {}
        void setCstCode(const QString &) override {}
        void setDataCode(const QString &) override {}
        void setStatus(const QString &text) override { status = text; }
        void setProgress(int) override {}
        void closeWindow() override {}
    } table;
    IrManager manager(switcher, table);
    manager.setReplyTimeout(1000);
    QSignalSpy finished(&manager, &IrManager::finished);
    SimSwitcher &sw = port.device().switcher();
    const auto held = sw.irCodes;

    QVERIFY(link.enterMode(DeviceMode::Ir));
    QVERIFY(waitFor([&] { return !link.Timer2.isActive(); }));
    for (const QString &line : device.split(u';', Qt::SkipEmptyParts))
        QVERIFY(!SimCommands::run(port.device(), line).contains(u':'));
    const qsizetype mark = port.device().heard().size();

    manager.opening();
    if (transfer == u"read") {
        manager.startRead();
    } else {
        IrTableFile::Table cells;
        for (int i = 0; i < IrCodes::count; ++i)
            cells[i] = HTS(quint8(newTable()[i]));
        manager.setTable(cells);
        manager.writeCode();
    }
    QVERIFY(waitFor([&] { return !finished.isEmpty(); }, 30000));
    QVERIFY2(finished.first().at(0).toBool(), qPrintable(finished.first().at(1).toString()));
    link.leaveMode(DeviceMode::Ir);
    QVERIFY(waitFor([&] { return !link.pace.isHolding(); }));
    QVERIFY(waitFor([&] { return port.device().isIdle(); }));

    if (transfer == u"read") {
        QCOMPARE(table.status, QStringLiteral("Read OK!"));
        for (int i = 0; i < IrCodes::count; ++i)
            QCOMPARE(manager.table()[i], HTS(quint8(held[i])));
    } else {
        QCOMPARE(table.status, QStringLiteral("Write OK!"));
        QCOMPARE(sw.irCodes, newTable());
        QCOMPARE(sw.savedIrCodes, newTable()); // "sav" was heard
    }
    QVERIFY(!sw.irMode); // and so was "iro"
    QCOMPARE(prompts.shown.size(), 0);
    QCOMPARE(link.pace.fellBack(), fallsBack);
    if (fallsBack) {
        // The first step after an answer, sent twice; nothing else went out twice.
        const QString resent = link.pace.resentStep();
        QVERIFY(link.pace.fallbackNote().contains(u'"' + resent + u'"'));
        const QStringList lines = QString::fromLatin1(port.device().heard().mid(mark))
                                      .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(lines.count(resent), 2);
        QCOMPARE(QSet<QString>(lines.begin(), lines.end()).size(), lines.size() - 1);
    }
}

QTEST_GUILESS_MAIN(tst_framing)
#include "tst_framing.moc"
