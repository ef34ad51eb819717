/*
 * Tests the panel's "Traffic" window over COM1, which PORTMAP maps to the simulator. init builds
 * and loads the panel and waits until the start-up status exchange has lit the routing rows, so
 * each test starts with the two entries of that exchange in the form's TrafficLog. openMonitor
 * opens the window through the panel's button and clears it. record appends entries as the port
 * would and waits until the model's behind() count reaches zero, because the view takes new
 * entries in batches. The checks read the table's four columns: time, direction, text with control
 * characters shown as escapes, and hex bytes.
 */
#include "app/Form1.h"
#include "core/link/Texts.h"
#include "sim/SimSerialControl.h"
#include "tests/support/Accessibility.h"
#include "tests/support/Contrast.h"
#include "tests/support/Controls.h"
#include "tests/support/Layout.h"
#include "tests/support/PanelBench.h"
#include "tests/support/Wait.h"
#include "ui/link/TrafficMonitor.h"

#include <QDateTime>
#include <QFile>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableView>
#include <QTest>
#include <memory>

using Direction = TrafficLog::Direction;

// The window "Traffic" of the panel on COM1=sim: where its button stands, the rows of real
// exchanges, filter, pause and clear, saving what is shown, and a full log.
class tst_trafficmonitor : public QObject, PanelBench {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void buttonStandsClearAndOpensOneWindow();
    void exchangesAreShownAsTheyCrossTheLine();
    void filterShowsOnlyWhatContainsIt_data();
    void filterShowsOnlyWhatContainsIt();
    void pauseHoldsTheViewAndClearEmptiesIt();
    void saveWritesTheRowsShown();
    void fullLogKeepsTheNewestEntries();
    void textsStayReadableOnADarkPalette();

private:
    // The log belongs to the form rather than to the window, which is why it records with no
    // window open.
    TrafficLog &traffic() const { return form->traffic(); }
    // Opens the window with the main window's button, emptied of the start-up exchange.
    TrafficMonitor *openMonitor();
    // The table is found by its object name "Entries"; the rows are read from its model, not from
    // what is painted.
    QTableView *tableOf(TrafficMonitor *monitor) const
    {
        return child<QTableView>(monitor, QStringLiteral("Entries"));
    }
    int rowCount() const { return tableOf(monitor)->model()->rowCount(); }
    QString cell(int row, int column) const
    {
        const QAbstractItemModel *model = tableOf(monitor)->model();
        return model->data(model->index(row, column)).toString();
    }
    // The rows as shown, without their times: direction, text, and hex in brackets.
    QStringList rows() const;
    // The view has taken in every entry of the log (a batch has landed since the last one).
    bool caughtUp() const { return monitor->model().behind() == 0; }
    // Appends entries as the port and dispatcher would, and waits for the view to show them.
    void record(const QList<QPair<Direction, QByteArray>> &entries);

    TrafficMonitor *monitor = nullptr;
};

void tst_trafficmonitor::init()
{
    setUpPanelBench();
    // Maps COM1 to the simulated device, so the panel talks to the simulator from its first
    // exchange on.
    QVERIFY(writeFile(QStringLiteral("PORTMAP"), "COM1=sim\n"));
    buildPanel(makeComm(), {.timings = quickLink, .routingTimings = quickRouting});
    form->load();
    QVERIFY(showPanel());
    // The rows light up only after the start-up "bc" exchange has been answered, so both of its
    // entries are in the log once this wait ends.
    QVERIFY(waitFor([&] { return litRows(form.get()) == u"12345678"; }));
    // Recorded from the start, with no window open.
    QCOMPARE(traffic().size(), 2);
    QCOMPARE(traffic().at(0).bytes, QByteArray("bc \r\n"));
}

void tst_trafficmonitor::cleanup()
{
    // The window is a child of the form, so the pointer is cleared before the bench tears the form
    // down.
    monitor = nullptr;
    tearDownPanelBench();
}

TrafficMonitor *tst_trafficmonitor::openMonitor()
{
    click(form.get(), QStringLiteral("TrafficButton"));
    monitor = form->findChild<TrafficMonitor *>();
    // Clear is pressed only once the window is shown; a null return lets the calling test fail on
    // QVERIFY.
    if (monitor && QTest::qWaitForWindowExposed(monitor))
        click(monitor, QStringLiteral("Clear"));
    return monitor;
}

QStringList tst_trafficmonitor::rows() const
{
    QStringList shown;
    for (int row = 0; row < rowCount(); ++row)
        shown << QStringLiteral("%1 %2  [%3]").arg(cell(row, 1), cell(row, 2), cell(row, 3));
    return shown;
}

void tst_trafficmonitor::record(const QList<QPair<Direction, QByteArray>> &entries)
{
    // Each entry is stamped with the current time, as the port and dispatcher stamp real traffic.
    for (const auto &[direction, bytes] : entries)
        traffic().append(direction, bytes, QDateTime::currentMSecsSinceEpoch());
    QVERIFY(waitFor([&] { return caughtUp(); }));
}

void tst_trafficmonitor::buttonStandsClearAndOpensOneWindow()
{
    // Left of "Backup...", in the strip above the output plates; nothing else moved.
    const QList<ControlPlace> controls{
        {"TrafficButton", {688, 18, 73, 20}, "Traffic..."},
        {"BackupButton", {768, 18, 73, 20}, "Backup..."},
        {"RestoreButton", {848, 18, 73, 20}, "Restore..."},
        {"RoutingPanel", {376, 16, 561, 481}},
        {"Output1", {384, 40, 265, 97}},
        {"Output2", {656, 40, 265, 97}},
    };
    compareControls(form.get(), controls, form.get());
    if (QTest::currentTestFailed())
        return;
    auto *button = child<QPushButton>(form.get(), QStringLiteral("TrafficButton"));
    // An empty string means addedButtonProblem found nothing wrong with where the new button sits
    // next to RoutingPanel.
    QCOMPARE(addedButtonProblem(form.get(), button, QStringLiteral("RoutingPanel")), QString());

    // Found and pressed by its caption; pressed again, the same window comes up.
    QVERIFY(Accessibility::press(form.get(), QStringLiteral("Traffic...")));
    // The assignment inside the wait leaves monitor set to the window once findChild finds it.
    QVERIFY(waitFor([&] { return (monitor = form->findChild<TrafficMonitor *>()); }));
    QVERIFY(QTest::qWaitForWindowExposed(monitor));
    QCOMPARE(monitor->windowTitle(), QStringLiteral("Traffic"));
    QCOMPARE(monitor->windowType(), Qt::Tool);
    QCOMPARE(monitor->windowModality(), Qt::NonModal);
    monitor->close();
    QVERIFY(Accessibility::press(form.get(), QStringLiteral("Traffic...")));
    QVERIFY(waitFor([&] { return monitor->isVisible(); }));
    // Pressing the button again brings back the same window; the form never holds a second
    // TrafficMonitor.
    QCOMPARE(form->findChildren<TrafficMonitor *>().size(), 1);

    QCOMPARE(Accessibility::unnamedControls(monitor), QStringList());
    for (const char *name : {"Filter", "Pause", "Clear", "Save...", "Traffic entries"})
        QVERIFY2(Accessibility::find(monitor, QString::fromLatin1(name)), name);
    // What crossed the line before the window was first opened is there.
    QVERIFY(waitFor([&] { return caughtUp(); }));
    // The two start-up entries appear, although they were recorded before the window first opened.
    QCOMPARE(rows().size(), 2);
    QCOMPARE(child<QLabel>(monitor, QStringLiteral("Status"))->text(), QStringLiteral("2 entries"));
}

void tst_trafficmonitor::exchangesAreShownAsTheyCrossTheLine()
{
    QVERIFY(openMonitor());
    QVERIFY(waitFor([&] { return caughtUp() && rowCount() == 0; }));

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    click(form.get(), QStringLiteral("Command6")); // Status
    QVERIFY(waitFor([&] { return rowCount() == 2; }));
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    // The text column shows CR and LF as visible escapes, while the hex column shows the raw
    // bytes.
    QCOMPARE(rows(),
             (QStringList{"-> bc \\r\\n  [62 63 20 0D 0A]",
                          "<- \\r\\ns12s34s56s78\\r\\n  [0D 0A 73 31 32 73 33 34 73 35 36 73 37 "
                          "38 0D 0A]"}));
    const QRegularExpression clock(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
    qint64 previous = before;
    for (int row = 0; row < 2; ++row) {
        const qint64 at = monitor->model().entryAt(row).msecsSinceEpoch;
        // Times are checked against clocks read before and after the exchange and must not go
        // backwards from row to row; the time column is TrafficLog::time of that stamp.
        QVERIFY(at >= previous && at <= after);
        QVERIFY2(clock.match(cell(row, 0)).hasMatch(), qPrintable(cell(row, 0)));
        QCOMPARE(cell(row, 0), TrafficLog::time(at));
        previous = at;
    }

    // A preset recall: its eight switch commands, one row each, then the status request.
    sim->device().switcher().routes = {3, 3, 1, 8, 5, 2, 7, 4};
    click(form.get(), QStringLiteral("Command6"));
    // The panel reads the set routes through Status, and SaveBTN_0 stores them as a preset.
    QVERIFY(waitFor([&] { return litRows(form.get()) == u"33185274"; }));
    click(form.get(), QStringLiteral("SaveBTN_0"));
    // The device is put back to 1..8, so the recall has to send real switch commands for the
    // routes to come back.
    sim->device().switcher().routes = {1, 2, 3, 4, 5, 6, 7, 8};
    click(monitor, QStringLiteral("Clear"));
    click(form.get(), QStringLiteral("StateBTN_0"));
    QStringList sent;
    QString received; // replies may share a frame, so their texts are taken together
    const auto split = [&] {
        sent.clear();
        received.clear();
        for (int row = 0; row < rowCount(); ++row) {
            if (cell(row, 1) == u"->")
                sent << cell(row, 2);
            else
                received += cell(row, 2);
        }
        // Splits the rows into sent texts and joined received texts. It is done once the received
        // texts end with the status reply to the final "bc".
        return received.endsWith(u"\\r\\ns33s18s52s74\\r\\n");
    };
    QVERIFY(waitFor(split));
    // Eight "cir" commands, one per output, then the status request.
    QCOMPARE(sent, (QStringList{"cir 02\\r\\n", "cir 12\\r\\n", "cir 20\\r\\n", "cir 37\\r\\n",
                                "cir 44\\r\\n", "cir 51\\r\\n", "cir 66\\r\\n", "cir 73\\r\\n",
                                "bc \\r\\n"}));
    QCOMPARE(received,
             QStringLiteral("s13\\r\\ns23\\r\\ns31\\r\\ns48\\r\\ns55\\r\\ns62\\r\\ns77\\r\\n"
                            "s84\\r\\n\\r\\ns33s18s52s74\\r\\n"));
}

void tst_trafficmonitor::filterShowsOnlyWhatContainsIt_data()
{
    QTest::addColumn<QString>("filter");
    // Each row gives the indices, among the five entries recorded below, of the entries the filter
    // must leave shown.
    QTest::addColumn<QList<int>>("shown"); // of the five entries recorded

    QTest::newRow("none") << QString() << QList<int>{0, 1, 2, 3, 4};
    QTest::newRow("text, any case") << QStringLiteral("CIR") << QList<int>{2};
    // The filter matches the escaped text as shown, so "\\r\\ns" finds only the status reply,
    // entry 1.
    QTest::newRow("visible control characters") << QStringLiteral("\\r\\ns") << QList<int>{1};
    // Hex filters match the hex column in any case: entries 1 and 3 both contain the bytes 73 31.
    QTest::newRow("hex, any case") << QStringLiteral("73 31") << QList<int>{1, 3};
    // A hex filter may span two bytes: 0A 73 occurs only in entry 1, where LF is followed by 's'.
    QTest::newRow("hex across bytes") << QStringLiteral("0a 73") << QList<int>{1};
    QTest::newRow("nothing") << QStringLiteral("zz") << QList<int>{};
}

void tst_trafficmonitor::filterShowsOnlyWhatContainsIt()
{
    QFETCH(QString, filter);
    QFETCH(QList<int>, shown);
    const QList<QPair<Direction, QByteArray>> entries{
        {Direction::Sent, "bc \r\n"},    {Direction::Received, "\r\ns12s34s56s78\r\n"},
        {Direction::Sent, "cir 05\r\n"}, {Direction::Received, "s16\r\n"},
        {Direction::Sent, "edm\r\n"},
    };
    QVERIFY(openMonitor());
    record(entries);

    child<QLineEdit>(monitor, QStringLiteral("Filter"))->setText(filter);
    QStringList expected;
    for (const int index : shown)
        expected << TrafficModel::text({0, entries[index].first, entries[index].second});
    // Filtering runs in the background, so the rows are read only once the model has stopped
    // matching.
    QVERIFY(waitFor([&] { return !monitor->model().isMatching(); }));
    QStringList texts;
    for (int row = 0; row < rowCount(); ++row)
        texts << cell(row, 2);
    QCOMPARE(texts, expected);
    // With a filter, the status counts shown of total entries; without one, it counts every entry.
    QCOMPARE(child<QLabel>(monitor, QStringLiteral("Status"))->text(),
             filter.isEmpty() ? QStringLiteral("5 entries")
                              : QStringLiteral("%1 of 5 entries").arg(shown.size()));

    // What comes later is filtered as it comes.
    record(entries);
    texts.clear();
    for (int row = 0; row < rowCount(); ++row)
        texts << cell(row, 2);
    QCOMPARE(texts, expected + expected);
}

void tst_trafficmonitor::pauseHoldsTheViewAndClearEmptiesIt()
{
    QVERIFY(openMonitor());
    record({{Direction::Sent, "one\r\n"}, {Direction::Received, "two\r\n"}});
    const QStringList before = rows();
    QCOMPARE(before.size(), 2);

    auto *pause = child<QPushButton>(monitor, QStringLiteral("Pause"));
    QVERIFY(pause->isCheckable());
    QVERIFY(Accessibility::find(monitor, QStringLiteral("Pause")));
    click(monitor, QStringLiteral("Pause"));
    QVERIFY(pause->isChecked());
    // Appended without waiting: while paused, the view takes in nothing, and the status counts the
    // held entries instead.
    for (const char *text : {"three", "four", "five"})
        traffic().append(Direction::Sent, text, QDateTime::currentMSecsSinceEpoch());
    // The batch has come and gone: it is told, and not shown.
    auto *status = child<QLabel>(monitor, QStringLiteral("Status"));
    QVERIFY(waitFor([&] { return status->text().endsWith(u"paused, 3 more recorded"); }));
    QCOMPARE(rows(), before);
    QCOMPARE(traffic().size(), 5);

    click(monitor, QStringLiteral("Pause"));
    // Unpausing shows the held entries at once, without a wait.
    QCOMPARE(rows(), before + QStringList({"-> three  [74 68 72 65 65]", "-> four  [66 6F 75 72]",
                                           "-> five  [66 69 76 65]"}));
    QCOMPARE(status->text(), QStringLiteral("5 entries"));

    click(monitor, QStringLiteral("Clear"));
    // Clear empties the log itself, not only the view.
    QCOMPARE(traffic().size(), 0);
    QCOMPARE(rowCount(), 0);
    QCOMPARE(status->text(), QStringLiteral("0 entries"));
    record({{Direction::Received, "six"}});
    QCOMPARE(rows(), QStringList{"<- six  [73 69 78]"});
}

void tst_trafficmonitor::saveWritesTheRowsShown()
{
    QVERIFY(openMonitor());
    record({{Direction::Sent, "cir 05\r\n"},
            {Direction::Received, "s16\r\n"},
            {Direction::Sent, "cir 17\r\n"},
            {Direction::Received, "\xB0"}});
    child<QLineEdit>(monitor, QStringLiteral("Filter"))->setText(QStringLiteral("cir"));
    QVERIFY(waitFor([&] { return !monitor->model().isMatching(); }));
    QCOMPARE(rowCount(), 2);

    const QString file = dir->filePath(QStringLiteral("traffic.txt"));
    prompts.nextFiles = {file};
    QVERIFY(Accessibility::press(monitor, QStringLiteral("Save...")));
    QVERIFY(waitFor([&] { return !prompts.fileFilters.isEmpty() && !monitor->isSaving(); }));
    QCOMPARE(prompts.fileFilters, QStringList{QStringLiteral("Text file(*.txt)")});
    QCOMPARE(prompts.shown.size(), 0);
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // The file holds TrafficLog::line of each shown row, each followed by a newline: entries 0 and
    // 2 here.
    QCOMPARE(QString::fromUtf8(saved.readAll()),
             TrafficLog::line(traffic().at(0)) + u'\n' + TrafficLog::line(traffic().at(2)) + u'\n');
    QVERIFY(
        TrafficLog::line(traffic().at(2)).endsWith(u"-> cir 17\\r\\n  [63 69 72 20 31 37 0D 0A]"));

    // A folder that is not there: told, and nothing written.
    const QString lost = dir->filePath(QStringLiteral("gone/traffic.txt"));
    prompts.nextFiles = {lost};
    // The button is found by its object name "Save", while its accessible name is "Save...".
    click(monitor, QStringLiteral("Save"));
    QVERIFY(waitFor([&] { return !prompts.shown.isEmpty(); }));
    QCOMPARE(prompts.summary(),
             QStringList{QStringLiteral("The traffic could not be saved.|") + texts::appTitle});
    const QString detail = prompts.shown[0].detail;
    // The message detail begins with the path in native separators and ": " and goes on to a
    // reason.
    QVERIFY2(detail.startsWith(QDir::toNativeSeparators(lost) + QStringLiteral(": ")) &&
                 detail.size() > lost.size() + 2,
             qPrintable(detail));
    QVERIFY(!QFile::exists(lost));
    // The Save button is enabled again after a failed save.
    QVERIFY(child<QPushButton>(monitor, QStringLiteral("Save"))->isEnabled());
}

void tst_trafficmonitor::fullLogKeepsTheNewestEntries()
{
    QVERIFY(openMonitor());
    // Entry n has the text n; they come in bursts, each landing before the next.
    qint64 next = 1;
    // Entry n gets the text n and the time n, so rows can be checked by number; next ends one past
    // the last entry added.
    const auto add = [&](qint64 count) {
        for (const qint64 last = next + count; next < last; ++next)
            traffic().append(Direction::Received, QByteArray::number(next), next);
    };
    const qint64 total = TrafficLog::capacity + 50;
    while (next <= total) {
        // Bursts of at most 25000, each waited for before the next one is added.
        add(std::min<qint64>(25000, total - next + 1));
        QVERIFY(waitFor([&] { return caughtUp(); }));
    }
    // The oldest 50 of capacity + 50 entries are gone, so the first row is entry 51 and the last
    // is entry `total`.
    QCOMPARE(rowCount(), int(TrafficLog::capacity));
    QCOMPARE(cell(0, 2), QStringLiteral("51"));
    QCOMPARE(cell(rowCount() - 1, 2), QString::number(total));
    QCOMPARE(child<QLabel>(monitor, QStringLiteral("Status"))->text(),
             QStringLiteral("100,000 entries"));
    // Scrolled to the bottom, the view follows the newest.
    QTableView *table = tableOf(monitor);
    QScrollBar *bar = table->verticalScrollBar();
    QVERIFY(waitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }));
    const auto topText = [&] { return cell(table->rowAt(0), 2); };

    // Scrolled up, the entries in view stay there while the oldest go.
    bar->setValue(1000);
    const QString top = topText();
    add(10);
    QVERIFY(waitFor([&] { return caughtUp(); }));
    QCOMPARE(bar->value(), 990);
    QCOMPARE(topText(), top);

    // Paused, the view keeps even the entries the log no longer has.
    click(monitor, QStringLiteral("Pause"));
    // A full capacity added while paused pushes every entry the view shows out of the log, yet the
    // view keeps them: its first row is 61, after the 10 dropped above.
    add(TrafficLog::capacity);
    QVERIFY(waitFor([&] {
        return child<QLabel>(monitor, QStringLiteral("Status"))
            ->text()
            .endsWith(u"paused, 100,000 more recorded");
    }));
    QCOMPARE(cell(0, 2), QStringLiteral("61"));
    QCOMPARE(topText(), top);
    click(monitor, QStringLiteral("Pause"));
    // Unpausing replaces the rows with what the log holds: entries next - capacity through next -
    // 1.
    QCOMPARE(rowCount(), int(TrafficLog::capacity));
    QCOMPARE(cell(0, 2), QString::number(next - TrafficLog::capacity));
    QCOMPARE(cell(rowCount() - 1, 2), QString::number(next - 1));

    // Filtered, the matches of the oldest entries go with them.
    child<QLineEdit>(monitor, QStringLiteral("Filter"))->setText(QStringLiteral("77"));
    QVERIFY(waitFor([&] { return !monitor->model().isMatching(); }));
    // Adding 5000 entries drops the 5000 oldest, and their matches for "77" leave the view with
    // them; the expected list is rebuilt from what the log still holds.
    add(5000);
    QVERIFY(waitFor([&] { return caughtUp() && !monitor->model().isMatching(); }));
    QStringList expected;
    for (qsizetype index = 0; index < traffic().size(); ++index)
        if (traffic().at(index).bytes.contains("77"))
            expected << QString::fromLatin1(traffic().at(index).bytes);
    QStringList texts;
    for (int row = 0; row < rowCount(); ++row)
        texts << cell(row, 2);
    QCOMPARE(texts, expected);
    // The status writes counts with English digit grouping, as in "100,000".
    QCOMPARE(child<QLabel>(monitor, QStringLiteral("Status"))->text(),
             QStringLiteral("%1 of 100,000 entries")
                 .arg(QLocale(QLocale::English).toString(expected.size())));
}

void tst_trafficmonitor::textsStayReadableOnADarkPalette()
{
    const DarkPalette dark;
    // Opened with the plain button rather than openMonitor, so the window is checked as first
    // shown under the dark palette.
    click(form.get(), QStringLiteral("TrafficButton"));
    monitor = form->findChild<TrafficMonitor *>();
    QVERIFY(monitor && monitor->isVisible());
    QCOMPARE(faintTexts(monitor), QStringList());
    monitor->close();
}

QTEST_MAIN(tst_trafficmonitor)
#include "tst_trafficmonitor.moc"
