/*
 * Drives IrManager through a Switcher built on a fake serial port, feeding device replies by hand
 * and checking both the lines written to the port and what a recording view shows. init() rebuilds
 * the port, prompts, switcher, view and manager before each test and calls opening(). Reads send
 * "ric n" for each cell and take "rok code" replies. Writes send "wic n code", take "wok", read
 * every cell back to verify, and end with "sav". "rir" replies learn a custom code and a data code
 * from a remote, and the link's codeInt, which marks the position in a transfer, is read and
 * preset directly.
 */
#include "core/ir/IrManager.h"
#include "core/link/Link.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"
#include "core/switcher/Switcher.h"
#include "tests/support/FakeSerialControl.h"
#include "tests/support/RecordingPrompts.h"

#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace IrCodes;

// What the manager shows, recorded.
class FakeIrView : public IrManager::View {
public:
    // One entry per table cell; cell 0 holds the custom code.
    QStringList cells = QStringList(count, QString());
    QList<Mark> marks = QList<Mark>(count, Mark::None);
    // focus and progress stay -1 until the manager sets them.
    int focus = -1;
    QString cst, data, status;
    int progress = -1;
    // closed counts closeWindow calls, so a test can require exactly one.
    int closed = 0;

    void setCellText(int index, const QString &text) override { cells[index] = text; }
    void setCellMark(int index, Mark mark) override { marks[index] = mark; }
    void focusCell(int index) override { focus = index; }
    void setCstCode(const QString &text) override { cst = text; }
    void setDataCode(const QString &text) override { data = text; }
    void setStatus(const QString &text) override { status = text; }
    void setProgress(int value) override { progress = value; }
    void closeWindow() override { ++closed; }
};

// The IR code transfers and checks against a scripted port.
class tst_irmanager : public QObject {
    Q_OBJECT
private slots:
    void init();

    void writeCheckMarksCells_data();
    void writeCheckMarksCells();
    void readsTheWholeTable();
    void writesAndVerifies_data();
    void writesAndVerifies();
    void restartsAtOnce();
    void learnsCodesFromARemote_data();
    void learnsCodesFromARemote();
    void writeCheckFindsLearntDuplicates();
    void focusRule();
    void deviceRepliesOutsideATransfer();
    void lostPortEndsATransfer();

private:
    void fillValidTable();
    QStringList sent() const;
    QList<int> cellsMarked(Mark mark) const;
    // This returns a reference into the link state, so a test can preset the position, as
    // writeCheckMarksCells does, and read it after.
    int &codeInt() { return link->state.codeInt; }
    // The operator types into a cell.
    void type(int index, const QString &text)
    {
        // The view is updated before the manager is told, matching a real field, which already
        // shows what was typed.
        view.cells[index] = text;
        manager->cellEdited(index, text);
    }

    // Members are destroyed in reverse order, so the manager goes before the view and the
    // switcher, and the switcher before the port it refers to.
    std::unique_ptr<FakeSerialControl> port;
    RecordingPrompts prompts;
    QTemporaryDir dir;
    std::unique_ptr<Switcher> switcher;
    Link *link = nullptr;
    FakeIrView view;
    std::unique_ptr<IrManager> manager;
};

void tst_irmanager::init()
{
    // The manager and switcher are dropped first because they refer to the port and view that are
    // replaced next.
    manager.reset();
    switcher.reset();
    port = std::make_unique<FakeSerialControl>();
    port->open(1);
    prompts = {};
    switcher = std::make_unique<Switcher>(*port, prompts, QDir(dir.path()));
    link = &switcher->link();
    // Assigning leaves the view at the same address, with every cell empty and every mark None,
    // before the manager is given it.
    view = {};
    manager = std::make_unique<IrManager>(*switcher, view);
    manager->opening();
}

void tst_irmanager::fillValidTable()
{
    // The custom code is 80, and the data codes are all distinct, so a write check passes on this
    // table.
    type(0, QStringLiteral("80"));
    for (int i = 1; i < count; ++i)
        type(i, HTS(quint8(0x80 + i))); // 81 to D0
}

QStringList tst_irmanager::sent() const
{
    QStringList lines;
    // The last two bytes of each write are dropped, leaving the command text, such as "ric 0".
    for (const QByteArray &write : port->writes)
        lines << QString::fromLatin1(write.chopped(2));
    return lines;
}

QList<int> tst_irmanager::cellsMarked(Mark mark) const
{
    QList<int> found;
    for (int i = 0; i < count; ++i)
        if (view.marks[i] == mark)
            found << i;
    return found;
}

void tst_irmanager::writeCheckMarksCells_data()
{
    QTest::addColumn<QStringList>("changes"); // "index=text" on a valid table of distinct codes
    QTest::addColumn<bool>("empty");          // start from an empty table instead
    QTest::addColumn<QList<int>>("orangeCells");
    QTest::addColumn<QList<int>>("greenCells");
    QTest::addColumn<QString>("status");

    QList<int> all;
    for (int i = 0; i < count; ++i)
        all << i;
    // An empty table marks every cell as a format error, including the custom code cell.
    QTest::newRow("empty table") << QStringList() << true << all << QList<int>() << "format error!";
    // The custom code is not compared with the data codes, so equal values there pass.
    QTest::newRow("custom code equal to a data code")
        << QStringList{"0=81"} << false << QList<int>() << QList<int>() << "";
    QTest::newRow("3f and 3F") << QStringList{"5=3f", "70=3F"} << false << QList<int>()
                               << QList<int>{5, 70} << "the same code!";
    QTest::newRow("A and 0A are one code") << QStringList{"5=A", "6=0A"} << false << QList<int>()
                                           << QList<int>{5, 6} << "the same code!";
    // With both kinds of mark present, the status reported is the duplicate one.
    QTest::newRow("empty cell and a pair")
        << QStringList{"3=", "10=22", "11=22"} << false << QList<int>{3} << QList<int>{10, 11}
        << "the same code!";
    QTest::newRow("three equal cells") << QStringList{"2=77", "3=77", "4=77"} << false
                                       << QList<int>() << QList<int>{2, 3, 4} << "the same code!";
    // Malformed codes are flagged wherever they are, cell 0 included.
    QTest::newRow("malformed codes") << QStringList{"0=123", "9=g1", "12= 1"} << false
                                     << QList<int>{0, 9, 12} << QList<int>() << "format error!";
}

void tst_irmanager::writeCheckMarksCells()
{
    QFETCH(QStringList, changes);
    QFETCH(bool, empty);
    QFETCH(QList<int>, orangeCells);
    QFETCH(QList<int>, greenCells);
    QFETCH(QString, status);

    if (!empty)
        fillValidTable();
    for (const QString &change : changes)
        type(change.section(u'=', 0, 0).toInt(), change.section(u'=', 1));
    // 33 is an arbitrary position: only a passing check resets it, to 0.
    codeInt() = 33;

    manager->writeCode();

    QCOMPARE(cellsMarked(Mark::Format), orangeCells);
    QCOMPARE(cellsMarked(Mark::Duplicate), greenCells);
    QCOMPARE(view.status, status);
    const bool passed = orangeCells.isEmpty() && greenCells.isEmpty();
    // A passing check sends only the first write, cell 0's custom code as typed, and then waits
    // for its reply.
    QCOMPARE(sent(),
             passed ? QStringList{QStringLiteral("wic 0 ") + view.cells[0]} : QStringList());
    QCOMPARE(codeInt(), passed ? 0 : 33); // a failed check leaves the transfer state alone
}

void tst_irmanager::readsTheWholeTable()
{
    // Starting a read clears marks left by an earlier check.
    view.marks[7] = Mark::Format;
    manager->startRead();
    QCOMPARE(view.marks[7], Mark::None);
    QCOMPARE(manager->method, 0);
    // There are 81 replies, A0 down to 50; each reply prompts the request for the next cell, so
    // every index from 0 to 80 is asked for once.
    for (int i = 0; i <= 80; ++i)
        manager->onReply(QStringLiteral("rok %1").arg(HTS(quint8(0xA0 - i))));

    QStringList expected;
    for (int i = 0; i <= 80; ++i)
        expected << QStringLiteral("ric ") + hexNumber(unsigned(i));
    QCOMPARE(sent(), expected);
    // Indices are sent in hex without padding: 10 goes as "A" and 16 as "10".
    QCOMPARE(expected[10], QStringLiteral("ric A"));
    QCOMPARE(expected[16], QStringLiteral("ric 10"));
    QCOMPARE(view.cells[0], QStringLiteral("A0"));
    QCOMPARE(view.cells[80], QStringLiteral("50"));
    QCOMPARE(view.status, QStringLiteral("Read OK!"));
    QCOMPARE(view.progress, 79);
    // The position stops at the last index, 80, not one past it, so a late reply lands in cell 80.
    QCOMPARE(codeInt(), 80);

    // One more answer rewrites the last cell; nothing is asked for.
    port->forget();
    manager->onReply(QStringLiteral("rok 7E"));
    QCOMPARE(view.cells[80], QStringLiteral("7E"));
    QCOMPARE(view.status, QStringLiteral("Read OK!"));
    QCOMPARE(sent(), QStringList());
}

void tst_irmanager::writesAndVerifies_data()
{
    QTest::addColumn<QStringList>("changes");  // "index=text" in the cells
    QTest::addColumn<QStringList>("readBack"); // "index=text" the device returns otherwise
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("codeIntAfter");

    QTest::newRow("every code matches") << QStringList() << QStringList() << "Write OK!" << 81;
    QTest::newRow("lower case written, upper read back")
        << QStringList{"5=0a"} << QStringList{"5=0A"} << "Write OK!" << 81;
    QTest::newRow("one digit written, two read back")
        << QStringList{"6=5"} << QStringList{"6=05"} << "Write OK!" << 81;
    QTest::newRow("mismatch at 37")
        << QStringList() << QStringList{"37=99"} << "Write error!" << 37;
    QTest::newRow("mismatch at the last")
        << QStringList() << QStringList{"80=99"} << "Write error!" << 80;
}

void tst_irmanager::writesAndVerifies()
{
    QFETCH(QStringList, changes);
    QFETCH(QStringList, readBack);
    QFETCH(QString, status);
    QFETCH(int, codeIntAfter);

    fillValidTable();
    for (const QString &change : changes)
        type(change.section(u'=', 0, 0).toInt(), change.section(u'=', 1));
    // device holds what the device returns: each typed code parsed as hex and passed through HTS,
    // such as "0a" giving "0A", with readBack entries overriding single cells.
    QStringList device = view.cells;
    for (int i = 0; i < count; ++i)
        device[i] = HTS(quint8(view.cells[i].toInt(nullptr, 16)));
    for (const QString &change : readBack)
        device[change.section(u'=', 0, 0).toInt()] = change.section(u'=', 1);

    manager->writeCode();
    QCOMPARE(manager->method, 1);
    // There is one "wok" per cell; the last one starts the read-back instead of another write.
    for (int i = 0; i < count; ++i)
        manager->onReply(QStringLiteral("wok"));
    // 81 writes plus the first read-back request, "ric 0", make 82 lines.
    QCOMPARE(sent().size(), 82);
    QCOMPARE(sent()[5], QStringLiteral("wic 5 ") + view.cells[5]); // exactly as typed
    QCOMPARE(sent()[80], QStringLiteral("wic 50 ") + view.cells[80]);
    QCOMPARE(sent().last(), QStringLiteral("ric 0"));
    QCOMPARE(view.status, QStringLiteral("Writing")); // the verification has not answered yet

    // Replies go only while the position equals i, so the loop stops at the cell where a mismatch
    // halted the manager.
    for (int i = 0; i < count && codeInt() == i; ++i)
        manager->onReply(QStringLiteral("rok ") + device[i]);

    QCOMPARE(view.status, status);
    // After success the position is 81, one past the last cell; after a mismatch it stays on the
    // mismatched index.
    QCOMPARE(codeInt(), codeIntAfter);
    QCOMPARE(sent().contains(QStringLiteral("sav")), status == u"Write OK!");
    // "sav" goes out exactly once, and only after every cell has read back equal.
    QCOMPARE(sent().count(QStringLiteral("sav")), status == u"Write OK!" ? 1 : 0);

    // After a verified write, whatever comes changes nothing.
    if (status == u"Write OK!") {
        port->forget();
        manager->onReply(QStringLiteral("rok 00"));
        manager->onReply(QStringLiteral("wok"));
        QCOMPARE(codeInt(), 81);
        QCOMPARE(sent(), QStringList());
    }
}

void tst_irmanager::restartsAtOnce()
{
    manager->startRead();
    manager->onReply(QStringLiteral("rok 11"));
    manager->onReply(QStringLiteral("rok 22"));
    QCOMPARE(codeInt(), 2);

    port->forget();
    // A second read in mid-transfer restarts at once from cell 0 and clears the cells already
    // read.
    manager->startRead();
    QCOMPARE(sent(), QStringList{QStringLiteral("ric 0")});
    QCOMPARE(codeInt(), 0);
    QCOMPARE(view.cells[1], QString());

    fillValidTable();
    port->forget();
    // A write started during a read also begins at cell 0, with the custom code.
    manager->writeCode();
    QCOMPARE(sent(), QStringList{QStringLiteral("wic 0 80")});
    QCOMPARE(codeInt(), 0);
    QCOMPARE(manager->method, 1);
}

void tst_irmanager::learnsCodesFromARemote_data()
{
    QTest::addColumn<int>("focusedCell");
    QTest::addColumn<int>("presses");
    QTest::addColumn<QStringList>("filled"); // "index=text" afterwards
    QTest::addColumn<int>("focusAfter");

    // Focusing cell 0 moves the focus to cell 1, so the learnt data code fills cell 1 and the
    // focus moves on to 2.
    QTest::newRow("custom code cell had the focus") << 0 << 1 << QStringList{"1=D1"} << 2;
    // The focus stays on the last cell, so each later press overwrites it: D3 replaces D2 in cell
    // 80.
    QTest::newRow("from cell 79 on") << 79 << 3 << QStringList{"79=D1", "80=D3"} << 80;
    QTest::newRow("three in a row") << 10 << 3 << QStringList{"10=D1", "11=D2", "12=D3"} << 13;
}

void tst_irmanager::learnsCodesFromARemote()
{
    QFETCH(int, focusedCell);
    QFETCH(int, presses);
    QFETCH(QStringList, filled);
    QFETCH(int, focusAfter);

    manager->focusRule(focusedCell);
    for (int i = 1; i <= presses; ++i)
        manager->onReply(QStringLiteral("rir C%1 D%1").arg(i));

    for (const QString &change : filled)
        QCOMPARE(view.cells[change.section(u'=', 0, 0).toInt()], change.section(u'=', 1));
    QCOMPARE(view.cells[0], QStringLiteral("C%1").arg(presses)); // the custom code, each time
    QCOMPARE(view.cst, QStringLiteral("C%1").arg(presses));
    QCOMPARE(view.data, QStringLiteral("D%1").arg(presses));
    QCOMPARE(view.focus, focusAfter);
    QCOMPARE(manager->codefocus, focusAfter);
    // Learning sends nothing to the device.
    QCOMPARE(sent(), QStringList());
}

void tst_irmanager::writeCheckFindsLearntDuplicates()
{
    // The operator has cell 5, then cell 20 in focus when a check marks it, and gives each the same
    // remote key: a learnt code leaves its cell orange, and the check must still see the pair.
    fillValidTable();
    // The emptied cells make the check mark them as format errors, which the loop relies on.
    type(5, {});
    type(20, {});
    for (const int cell : {5, 20}) {
        manager->focusRule(cell);
        manager->writeCode();
        QCOMPARE(view.marks[cell], Mark::Format);
        manager->onReply(QStringLiteral("rir 00 1F"));
        QCOMPARE(view.cells[cell], QStringLiteral("1F"));
    }
    port->forget();

    manager->writeCode();

    // Both learnt cells are flagged as duplicates even though each was last marked as a format
    // error.
    QCOMPARE(cellsMarked(Mark::Duplicate), (QList<int>{5, 20}));
    QCOMPARE(view.status, QStringLiteral("the same code!"));
    QCOMPARE(sent(), QStringList());
}

void tst_irmanager::focusRule()
{
    fillValidTable();
    type(4, {});
    manager->writeCode();
    QCOMPARE(view.marks[4], Mark::Format);
    // Focusing a cell clears its mark.
    manager->focusRule(4);
    QCOMPARE(view.marks[4], Mark::None);
    QCOMPARE(manager->codefocus, 4);
    manager->focusRule(0);
    // Cell 0 cannot hold the focus, so the manager moves it to 1, while cell 80 keeps it.
    QCOMPARE(manager->codefocus, 1);
    manager->focusRule(80);
    QCOMPARE(manager->codefocus, 80);
}

void tst_irmanager::deviceRepliesOutsideATransfer()
{
    link->Timer2.start();
    // An "irm" reply, even with its line ending attached, stops the link's Timer2.
    manager->onReply(QStringLiteral("irm\r\n"));
    QVERIFY(!link->Timer2.isActive());

    manager->startRead();
    manager->onReply(QStringLiteral("xyz")); // matches no keyword: ignored
    QCOMPARE(codeInt(), 0);
    // An "iro" reply shows one prompt and closes the window once.
    manager->onReply(QStringLiteral("iro"));
    QCOMPARE(prompts.summary(), QStringList{QStringLiteral("Device quit IR Set mode!|Tavrel")});
    QCOMPARE(view.closed, 1);
}

void tst_irmanager::lostPortEndsATransfer()
{
    manager->startRead();
    manager->onReply(QStringLiteral("rok 11"));
    // From here on every write fails; the next reply, which would send "ric 2", raises the port
    // failure prompt instead.
    port->writesFail = true;
    manager->onReply(QStringLiteral("rok 22"));
    QCOMPARE(prompts.summary(), QStringList{texts::portFail + u'|' + texts::portFailTitle});
    QCOMPARE(sent().size(), 2); // ric 0, ric 1; ric 2 could not go out

    fillValidTable();
    // The prompts are cleared so that only the write's own failure is counted.
    prompts = {};
    manager->writeCode();
    QCOMPARE(prompts.summary(), QStringList{texts::portFail + u'|' + texts::portFailTitle});
}

QTEST_MAIN(tst_irmanager)
#include "tst_irmanager.moc"
