// tavrel-bench: the panel's speed against the simulated switcher on a pseudo-terminal. Prints one
// table: each figure, its target, and whether it is met.

#include "ui/backup/BackupWindow.h"
#include "core/backup/SnapshotRun.h"
#include "bench/BenchPanel.h"
#include "ui/edid/EDIDSet.h"
#include "core/edid/EdidData.h"
#include "core/edid/EdidManager.h"
#include "ui/ir/IrSet.h"
#include "ui/link/ReceiveLogView.h"
#include "ui/link/TrafficMonitor.h"
#include "sim/SimDevice.h"
#include "sim/SimEdid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <optional>
#ifdef Q_OS_UNIX
#include <time.h>
#endif
#include <vector>

namespace {

// A stall of the panel's event loop may be this much longer than the control's over the same
// time: what is left beyond the machine's own is the panel's.
constexpr double stallAboveControlMs = 3;
constexpr double floorTarget = 1.05;
// A fast-framing transfer is held against the wire floor alone, which has no frame wait, so it is
// given more room than a classic one.
constexpr double fastTarget = 1.5;
// The cost of one reply with a 5 MB log may be at most twice its cost with an empty log.
constexpr double logTarget = 2;
// Serves two rows: the start-up paint ratio and the peak memory ratio.
constexpr double startTarget = 1.5;
// Every run starts the panel, the bare window and the captioned window once each. The start-up
// figures count only if all 15 runs finish.
constexpr int startRuns = 15;

// One line of the printed table. Rows are kept in the order the measures ran.
struct Row {
    QString figure;
    std::optional<double> value; // none: could not be measured
    QString unit;
    std::optional<double> target; // none: shown for comparison
    QString note;
};

// Filled by add as the measures run, and read only by printTable at the end.
std::vector<Row> rows;

// Echoes each figure to standard error as it is taken, which keeps standard output for the table
// alone.
void add(const QString &figure, std::optional<double> value, const QString &unit,
         std::optional<double> target, const QString &note = {})
{
    rows.push_back({figure, value, unit, target, note});
    std::fprintf(stderr, "  %s: %s %s %s\n", qPrintable(figure),
                 value ? qPrintable(QString::number(*value, 'f', 3)) : "-", qPrintable(unit),
                 qPrintable(note));
}

// A stall figure: the panel's longest stall, with the control's beside it.
void addStall(const QString &figure, const Stall &stall, const QString &note = {})
{
    QString detail = stall.controlMs
                         ? QStringLiteral("control %1 ms").arg(*stall.controlMs, 0, 'f', 2)
                         : QStringLiteral("the control did not report");
    if (!note.isEmpty())
        detail += QStringLiteral(", ") + note;
    // A value and a target are given only when both the panel and the control reported. The target
    // is the control's stall plus 3 ms: a control stall of 1.20 ms allows the panel 4.20 ms. If
    // either side is missing, the row has no value, and printTable then counts it as missed.
    const bool measured = stall.panelMs && stall.controlMs;
    add(figure, measured ? stall.panelMs : std::nullopt, QStringLiteral("ms"),
        measured ? std::optional(*stall.controlMs + stallAboveControlMs) : std::nullopt, detail);
}

// findChild searches all descendants by object name, and returns null when none matches.
template<typename T>
T *child(QObject *parent, const char *name)
{
    return parent->findChild<T *>(QLatin1String(name));
}

// Waits up to 5 s for the log to show "HDMI Out8". Each measure waits for this first, so that the
// connection's opening exchange falls outside the timing.
bool statusFrameShown(Form1 &form)
{
    return BenchPanel::runUntil(
        [&] { return form.link().log.text().contains(QStringLiteral("HDMI Out8")); }, 5000);
}

// Seconds the exchange needs at least: every byte at 9600 baud, and a frame for every answer.
double protocolFloor(const BenchPanel::Traffic &before, const BenchPanel::Traffic &after,
                     int frameMs)
{
    // Only the growth of the counters between the two snapshots counts, in both directions.
    const double bytes =
        (after.hostBytes - before.hostBytes) + (after.deviceBytes - before.deviceBytes);
    // The frame term adds frameMs for every answer: 30 answers with a 50 ms frame add 1.5 s. With
    // frameMs 0, only the byte time is left.
    return bytes / SimDevice::lineBytesPerSecond +
           (after.answers - before.answers) * frameMs / 1000.0;
}

QString floorNote(double wallS, double floorS)
{
    return QStringLiteral("%1 s / floor %2 s").arg(wallS, 0, 'f', 2).arg(floorS, 0, 'f', 2);
}

// A transfer measured with one framing: fast against the wire alone (every byte at 9600 baud, no
// wait), classic against the wire and a frame for every answer.
struct TransferFigures {
    // Used both in the row names and in the progress line.
    QString what;
    Framing framing;
    Stall stall{};
    std::optional<double> ratio{};
    // Stays as it is when measured is never called and the caller sets no other note.
    QString note = QStringLiteral("did not finish");

    // Computes both floors but divides by the one that fits the framing. With a wall time of 12 s,
    // a wire floor of 8 s and a classic floor of 11 s, fast framing gives 1.5 (met) and classic
    // gives 1.09 (missed).
    void measured(double wallS, const BenchPanel::Traffic &before, const BenchPanel::Traffic &after)
    {
        const double wireS = protocolFloor(before, after, 0);
        const double classicS = protocolFloor(before, after, Dispatcher::defaultFrameMs);
        ratio = wallS / (framing == Framing::Fast ? wireS : classicS);
        note = QStringLiteral("%1 s / wire floor %2 s / classic floor %3 s")
                   .arg(wallS, 0, 'f', 2)
                   .arg(wireS, 0, 'f', 2)
                   .arg(classicS, 0, 'f', 2);
    }
    // Adds two rows, the stall and the ratio. The free add is written as ::add because this member
    // of the same name hides it.
    void add() const
    {
        const bool fast = framing == Framing::Fast;
        const QString framingName = fast ? QStringLiteral("fast") : QStringLiteral("classic");
        addStall(QStringLiteral("UI stall, %1, %2").arg(what, framingName), stall);
        ::add(fast ? QStringLiteral("%1, fast / wire floor").arg(what)
                   : QStringLiteral("%1, classic / classic floor").arg(what),
              ratio, QStringLiteral("x"), fast ? fastTarget : floorTarget, note);
    }
};

// With the traffic monitor open, only the stall is measured: each command and reply also becomes
// a row of its table.
void edidDownload(StallMeter &stalls, Framing framing, bool monitorOpen = false)
{
    std::fprintf(stderr, "EDID download + verification, %s framing%s\n",
                 qPrintable(FramingSetting::name(framing)),
                 monitorOpen ? ", traffic monitor open" : "");
    // Each measure builds its own panel, so no state carries over from one measure to the next.
    BenchPanel panel(true, framing);
    TransferFigures figures{.what = QStringLiteral("EDID download + verification"),
                            .framing = framing};
    // These references let the steps below write straight into figures, which add reads at the
    // end.
    Stall &stall = figures.stall;
    QString &note = figures.note;
    // If the panel is not ready or never shows the status frame, nothing is measured, but the rows
    // are still added with "did not finish".
    if (panel.ready() && statusFrameShown(panel.form())) {
        Form1 &form = panel.form();
        // The monitor is opened before the dialog, so it records the whole transfer.
        if (monitorOpen)
            child<QPushButton>(&form, "TrafficButton")->click();
        child<QPushButton>(&form, "Command9")->click();
        auto *dialog = form.findChild<EDIDSet *>();
        // The result of runUntil is not checked here: after 5 s the steps go on anyway.
        BenchPanel::runUntil([&] { return !form.link().Timer2.isActive(); }, 5000);
        // Writes the sample EDID into the work directory and queues that path as the answer to the
        // next file prompt.
        const QString file = panel.workPath(QStringLiteral("monitor.bin"));
        QFile monitor(file);
        if (monitor.open(QIODevice::WriteOnly))
            monitor.write(EdidData::toFile(SimEdid::sample()));
        monitor.close();
        panel.prompts().nextFiles = {file};
        child<QPushButton>(dialog, "Command1")->click();
        child<QRadioButton>(dialog, "Option1_3")->click();

        // The traffic snapshot, the wall clock and the stall window all start just before the
        // click, so they cover the transfer alone.
        const BenchPanel::Traffic before = panel.traffic();
        QElapsedTimer wall;
        wall.start();
        stalls.restart();
        child<QPushButton>(dialog, "DownloadBtn")->click();
        // Waits up to 120 s for the manager to stop being busy. After a timeout the figures are
        // taken all the same and the status decides the note.
        BenchPanel::runUntil([&] { return !dialog->manager().isBusy(); }, 120000);
        const double wallS = wall.nsecsElapsed() / 1e9;
        stall = stalls.read();
        const QString status = child<QLabel>(dialog, "StatusPanel1")->text();
        // The ratio counts only for a clean run: the exact success status, no prompt shown, and
        // the pace not fallen back. A fallback is checked before the status text so that the note
        // names it.
        if (status == u"Download OK!" && panel.prompts().shown.isEmpty() &&
            !form.link().pace.fellBack()) {
            figures.measured(wallS, before, panel.traffic());
        } else if (form.link().pace.fellBack()) {
            note = QStringLiteral("fell back to classic framing");
        } else {
            note = QStringLiteral("ended with \"%1\"").arg(status);
        }
        // The last batch lands, and the rows are told with the figure.
        if (auto *monitor = form.findChild<TrafficMonitor *>()) {
            BenchPanel::runUntil([&] { return monitor->model().behind() == 0; }, 1000);
            note += QStringLiteral(", %1 rows").arg(monitor->model().rowCount());
        }
        // Closes the dialog while the panel still exists.
        dialog->reject();
    }
    // With the monitor open, the timing also includes the table's own work, so only a stall row is
    // added and no floor ratio.
    if (monitorOpen) {
        addStall(QStringLiteral("UI stall, EDID download + verification, traffic monitor open"),
                 stall, note);
        return;
    }
    figures.add();
}

// Has the same shape as edidDownload. The codes are first read (Command1, up to 60 s for "Read
// OK!"), then "e9" is put into codetxt_9 before the timed write.
void irWrite(StallMeter &stalls, Framing framing)
{
    std::fprintf(stderr, "IR write + verification, %s framing\n",
                 qPrintable(FramingSetting::name(framing)));
    BenchPanel panel(true, framing);
    TransferFigures figures{.what = QStringLiteral("IR write + verification"), .framing = framing};
    Stall &stall = figures.stall;
    QString &note = figures.note;
    if (panel.ready() && statusFrameShown(panel.form())) {
        Form1 &form = panel.form();
        child<QPushButton>(&form, "Command8")->click();
        auto *dialog = form.findChild<IrSet *>();
        auto *status = child<QLabel>(dialog, "StatusPanel1");
        BenchPanel::runUntil([&] { return !form.link().Timer2.isActive(); }, 5000);
        child<QPushButton>(dialog, "Command1")->click();
        BenchPanel::runUntil([&] { return status->text() == u"Read OK!"; }, 60000);
        child<QLineEdit>(dialog, "codetxt_9")->setText(QStringLiteral("e9"));

        const BenchPanel::Traffic before = panel.traffic();
        QElapsedTimer wall;
        wall.start();
        stalls.restart();
        child<QPushButton>(dialog, "Command2")->click();
        // Until it ends, well or badly: every status but these is an end.
        BenchPanel::runUntil(
            [&] {
                const QString now = status->text();
                // The status is "Read OK!" before the click, so it is listed here, or the wait
                // would end at once. Any other text, whether success or failure, ends the wait.
                return now != u"Read OK!" && now != u"Writing" && now != u"Write Checking!";
            },
            60000);
        const double wallS = wall.nsecsElapsed() / 1e9;
        stall = stalls.read();
        if (status->text() == u"Write OK!" && panel.prompts().shown.isEmpty() &&
            !form.link().pace.fellBack()) {
            figures.measured(wallS, before, panel.traffic());
        } else if (form.link().pace.fellBack()) {
            note = QStringLiteral("fell back to classic framing");
        } else {
            note = QStringLiteral("ended with \"%1\"").arg(status->text());
        }
        dialog->reject();
    }
    figures.add();
}

// Uses the default panel. Its file prompt is answered with switcher.json in the work directory.
void fullBackup(StallMeter &stalls)
{
    std::fprintf(stderr, "Full backup (routes, mode, IR codes, eight EDIDs)\n");
    BenchPanel panel;
    Stall stall{};
    std::optional<double> ratio{};
    QString note = QStringLiteral("did not finish");
    if (panel.ready() && statusFrameShown(panel.form())) {
        Form1 &form = panel.form();
        panel.prompts().nextFiles = {panel.workPath(QStringLiteral("switcher.json"))};
        const BenchPanel::Traffic before = panel.traffic();
        QElapsedTimer wall;
        wall.start();
        // The clock starts before the click, so the time taken to create the backup window is part
        // of the figure.
        stalls.restart();
        child<QPushButton>(&form, "BackupButton")->click();
        auto *window = form.findChild<BackupWindow *>();
        if (window &&
            BenchPanel::runUntil([&] { return !window->run().isRunning(); }, 15 * 60 * 1000)) {
            const double wallS = wall.nsecsElapsed() / 1e9;
            stall = stalls.read();
            if (!window->run().anyFailed() && panel.prompts().shown.isEmpty()) {
                // A backup is held against the classic floor whatever the panel's framing.
                const double floorS =
                    protocolFloor(before, panel.traffic(), Dispatcher::defaultFrameMs);
                ratio = wallS / floorS;
                note = floorNote(wallS, floorS);
            } else {
                // On a failure, the note is every report line that contains "failed", joined by ";
                // ".
                note = window->run()
                           .reportText()
                           .split(u'\n')
                           .filter(QStringLiteral("failed"))
                           .join(QStringLiteral("; "));
            }
        }
        if (window)
            window->reject();
    }
    // Both rows are added even when nothing was measured. They then show "-" and count as missed.
    addStall(QStringLiteral("UI stall, full backup"), stall);
    add(QStringLiteral("Full backup / protocol floor"), ratio, QStringLiteral("x"), floorTarget,
        note);
}

// Saves preset 0, then times its recall. Only the stall is judged; the wall time goes into the
// note.
void presetRecall(StallMeter &stalls)
{
    std::fprintf(stderr, "Preset recall\n");
    BenchPanel panel;
    Stall stall;
    QString note = QStringLiteral("did not finish");
    if (panel.ready() && statusFrameShown(panel.form())) {
        Form1 &form = panel.form();
        child<QPushButton>(&form, "SaveBTN_0")->click();
        // Counts every "HDMI Out" in the whole log text, so progress is measured as growth over
        // the count taken before the click.
        const auto reports = [&] {
            return form.link().log.text().count(QStringLiteral("HDMI Out"));
        };
        const qsizetype before = reports();
        QElapsedTimer wall;
        wall.start();
        stalls.restart();
        child<QPushButton>(&form, "StateBTN_0")->click();
        // Eight route reports, then the status frame's eight.
        if (BenchPanel::runUntil([&] { return reports() >= before + 16; }, 10000)) {
            stall = stalls.read();
            note = QStringLiteral("%1 s").arg(wall.nsecsElapsed() / 1e9, 0, 'f', 2);
        }
    }
    addStall(QStringLiteral("UI stall, preset recall"), stall, note);
}

// Asks the simulated device to send 1 MB and waits up to 120 s for the log to grow by that many
// characters.
void flood(StallMeter &stalls, bool raw)
{
    std::fprintf(stderr, "Flood of 1 MB%s\n", raw ? " without line ends" : "");
    constexpr qsizetype size = 1024 * 1024;
    BenchPanel panel(false); // as fast as the line takes it
    Stall stall;
    QString note = QStringLiteral("did not finish");
    if (panel.ready() && statusFrameShown(panel.form())) {
        const ReceiveLog &log = panel.form().link().log;
        const qsizetype before = log.text().size();
        QElapsedTimer wall;
        wall.start();
        stalls.restart();
        // Gives "flood 1048576 raw" when raw, and "flood 1048576" otherwise.
        panel.ask(QStringLiteral("flood %1%2").arg(size).arg(raw ? " raw" : ""));
        if (BenchPanel::runUntil([&] { return log.text().size() >= before + size; }, 120000)) {
            stall = stalls.read();
            note = QStringLiteral("%1 s, unpaced").arg(wall.nsecsElapsed() / 1e9, 0, 'f', 2);
        }
    }
    addStall(raw ? QStringLiteral("UI stall, 1 MB flood without line ends")
                 : QStringLiteral("UI stall, 1 MB flood of lines"),
             stall, note);
}

// Processor time of this thread, so that other work on the machine does not count; wall time
// where there is no such clock.
qint64 threadNs()
{
#ifdef Q_OS_UNIX
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Joins seconds and nanoseconds into a single nanosecond count.
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
#else
    // Started on the first call, so the values only make sense as differences.
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.nsecsElapsed();
#endif
}

// The median cost of one console reply: dispatch, log, view, and the repaint it causes.
double dispatchCostUs(Form1 &form, int rounds)
{
    // Each round dispatches one reply and then processes events, so its cost includes the repaint.
    std::vector<qint64> costs;
    for (int i = 0; i < rounds; ++i) {
        const qint64 start = threadNs();
        form.link().dispatcher.dispatch(QByteArrayLiteral("12345 hello\r\n"));
        QCoreApplication::processEvents();
        costs.push_back(threadNs() - start);
    }
    // Partial sort to the middle element: for 400 rounds, costs[200] holds the median. rounds must
    // be above zero.
    std::nth_element(costs.begin(), costs.begin() + rounds / 2, costs.end());
    return costs[rounds / 2] / 1e3;
}

// Compares the cost of a reply with an empty log against its cost with a 5 MB log. This is
// processor time of this thread, not wall time.
void logCost()
{
    std::fprintf(stderr, "Reply with a 5 MB log\n");
    BenchPanel panel;
    std::optional<double> ratio;
    QString note = QStringLiteral("did not finish");
    if (panel.ready() && statusFrameShown(panel.form())) {
        Form1 &form = panel.form();
        constexpr int rounds = 400;
        form.link().log.clear();
        QCoreApplication::processEvents();
        // The result is thrown away. The log is cleared again afterwards, so the warm-up's lines
        // do not enter the empty baseline.
        dispatchCostUs(form, 50); // warm up
        form.link().log.clear();
        QCoreApplication::processEvents();
        const double empty = dispatchCostUs(form, rounds);

        const QString line = QStringLiteral("HDMI Out1 -> HDMI In 1 0123456789 abcdefghijklmn\r\n");
        QString big;
        // The 50-character line is repeated until the text reaches 5 MiB. That takes 104858 lines,
        // or 5242900 characters; the reserve covers this so the loop does not reallocate.
        big.reserve(5 * 1024 * 1024 + line.size());
        while (big.size() < 5 * 1024 * 1024)
            big += line;
        form.link().log.clear();
        form.link().log.appendRaw(big);
        // The screen takes a burst a slice at a time; measure once it has all of it.
        auto *view = form.findChild<ReceiveLogView *>();
        // Waits up to 60 s for the view to hold all of it, so the burst's own catch-up is not
        // timed.
        BenchPanel::runUntil([&] { return !view->isCatchingUp(); }, 60000);
        QCoreApplication::processEvents();
        const double full = dispatchCostUs(form, rounds);
        ratio = full / empty;
        note = QStringLiteral("%1 us / %2 us of processor time")
                   .arg(full, 0, 'f', 1)
                   .arg(empty, 0, 'f', 1);
    }
    add(QStringLiteral("One reply with a 5 MB log / with an empty log"), ratio, QStringLiteral("x"),
        logTarget, note);
}

// A default-made value has done false, which startOnce returns for any failure.
struct StartFigures {
    bool done = false;
    double paintedMs = 0;
    double peakKb = 0;
};

// Starts one of the start-up programs and returns how long it took to paint and its peak memory.
StartFigures startOnce(const QString &program, const QString &dir,
                       const QStringList &arguments = {})
{
    // The program reports on standard output: a "painted" line, and a "peak" line with kilobytes.
    // The paint time is taken by this clock when the line is read, so it includes process launch
    // and pipe delay.
    QProcess process;
    process.setWorkingDirectory(dir);
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return {};
    // -1 marks a figure not yet seen.
    double paintedMs = -1, peakKb = -1;
    // Stops once "peak" has arrived, or when no data comes for 10 s and no whole line is buffered.
    while (process.waitForReadyRead(10000) || process.canReadLine()) {
        while (process.canReadLine()) {
            const QList<QByteArray> words = process.readLine().trimmed().split(' ');
            if (words.value(0) == "painted")
                paintedMs = clock.nsecsElapsed() / 1e6;
            else if (words.value(0) == "peak")
                peakKb = words.value(1).toDouble();
        }
        if (peakKb >= 0)
            break;
    }
    process.waitForFinished(5000);
    if (paintedMs < 0 || peakKb < 0)
        return {};
    return {true, paintedMs, peakKb};
}

// Sorts a copy and takes the element at size/2, which is the upper middle one for an even count.
// values must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Runs startRuns rounds. The first failure ends the loop, and then no start-up figure is given.
void startUp()
{
    std::fprintf(stderr, "Start-up\n");
    std::vector<double> panelMs, panelKb, bareMs, bareKb, textMs;
    for (int run = 0; run < startRuns; ++run) {
        // The panel connects on start-up, so each run has a switcher of its own on COM1, asked
        // a first question so that its own start-up is over before the panel's begins.
        QProcess sim;
        sim.start(QStringLiteral(TAVREL_SIM), {});
        QTemporaryDir dir;
        if (!sim.waitForStarted() || !sim.waitForReadyRead(5000))
            break;
        QFile map(dir.filePath(QStringLiteral("PORTMAP")));
        if (!map.open(QIODevice::WriteOnly))
            break;
        // The simulator's first output line becomes COM1's entry in PORTMAP, in a fresh directory
        // that serves as every program's working directory for this run.
        map.write("COM1=" + sim.readLine().trimmed() + "\n");
        map.close();
        // Waits for the answer and throws it away, so the simulator is past its own start-up.
        sim.write("traffic\n");
        while (!sim.canReadLine() && sim.waitForReadyRead(5000)) {
        }
        sim.readAll();

        // The three programs in a turning order, so that none always comes first or last.
        StartFigures panel, bare, text;
        for (int turn = 0; turn < 3; ++turn) {
            // Run 0 starts panel, bare, text; run 1 starts bare, text, panel; run 2 starts text,
            // panel, bare; then the order repeats.
            switch ((run + turn) % 3) {
            case 0:
                panel = startOnce(QStringLiteral(TAVREL_START_PANEL), dir.path());
                break;
            case 1:
                bare = startOnce(QStringLiteral(TAVREL_START_BARE), dir.path());
                break;
            default:
                text = startOnce(QStringLiteral(TAVREL_START_BARE), dir.path(),
                                 {QStringLiteral("--text")});
                break;
            }
        }
        sim.write("quit\n");
        sim.waitForFinished(3000);
        // The simulator is told to quit first, so a failed run does not leave it running.
        if (!panel.done || !bare.done || !text.done)
            break;
        textMs.push_back(text.paintedMs);
        panelMs.push_back(panel.paintedMs);
        panelKb.push_back(panel.peakKb);
        bareMs.push_back(bare.paintedMs);
        bareKb.push_back(bare.peakKb);
    }
    // True only if every run finished, since a failed run breaks the loop before its values are
    // stored.
    const bool done = panelMs.size() == startRuns;
    // The programs of one run start one after the other, so each run's ratio compares them on
    // the machine as it was then; the median of those leaves out a run that a busy moment of the
    // machine (not of the panel) slowed down.
    std::vector<double> runRatios;
    for (size_t run = 0; run < panelMs.size(); ++run)
        runRatios.push_back(panelMs[run] / textMs[run]);
    add(QStringLiteral("Start-up to first paint, panel / window with one caption"),
        done ? std::optional(median(runRatios)) : std::nullopt, QStringLiteral("x"), startTarget,
        done ? QStringLiteral("%1 ms / %2 ms, medians of %3 runs; the ratio is the runs' median")
                   .arg(median(panelMs), 0, 'f', 1)
                   .arg(median(textMs), 0, 'f', 1)
                   .arg(startRuns)
             : QStringLiteral("did not finish"));
    // Has no target and is shown for comparison. printTable marks its Met column "-".
    add(QStringLiteral("Start-up to first paint, window with one caption / bare window"),
        done ? std::optional(median(textMs) / median(bareMs)) : std::nullopt, QStringLiteral("x"),
        std::nullopt,
        done ? QStringLiteral("%1 ms: the first text starts the font system")
                   .arg(median(bareMs), 0, 'f', 1)
             : QStringLiteral("did not finish"));
    // Memory is reported in kilobytes and shown divided by 1024, as MiB.
    add(QStringLiteral("Peak memory, panel / bare window"),
        done ? std::optional(median(panelKb) / median(bareKb)) : std::nullopt, QStringLiteral("x"),
        startTarget,
        done ? QStringLiteral("%1 MiB / %2 MiB")
                   .arg(median(panelKb) / 1024, 0, 'f', 1)
                   .arg(median(bareKb) / 1024, 0, 'f', 1)
             : QStringLiteral("did not finish"));
}

void printTable()
{
    // Starts at 6, the width of the "Figure" heading.
    int width = 6;
    for (const Row &row : rows)
        width = std::max(width, int(row.figure.size()));
    std::printf("%-*s  %10s  %8s  %-4s  %s\n", width, "Figure", "Measured", "Target", "Met",
                "Detail");
    bool allMet = true;
    for (const Row &row : rows) {
        // A row without a value is never met, even when it has no target, so one missing figure
        // makes the last line report missed targets.
        const bool met = row.value && (!row.target || *row.value <= *row.target);
        allMet = allMet && met;
        const QString value =
            row.value
                ? QString::number(*row.value, 'f', row.unit == u"ms" ? 2 : 3) + u' ' + row.unit
                : QStringLiteral("-");
        const QString target =
            row.target ? QStringLiteral("<= %1 %2").arg(*row.target).arg(row.unit) : QString(u'-');
        std::printf("%-*s  %10s  %8s  %-4s  %s\n", width, qPrintable(row.figure), qPrintable(value),
                    qPrintable(target),
                    !row.target ? "-"
                    : met       ? "yes"
                                : "NO",
                    qPrintable(row.note));
    }
    std::printf("%s\n", allMet ? "Every target met." : "Some targets missed.");
}

} // namespace

// The arguments pick the measures to run: edid, edid-fast, edid-classic, ir, ir-fast, ir-classic,
// monitor, recall, backup, flood, log and start. With none given, all of them run; "ir-classic
// log" runs just those two.
int main(int argc, char *argv[])
{
    // The offscreen platform needs no display. The font is the one the panel programs set.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Arial"), 9));
    const QStringList only = app.arguments().mid(1);
    const auto wanted = [&](const char *name) {
        return only.isEmpty() || only.contains(QLatin1String(name));
    };

    // A single control is shared by every measure, and each measure restarts it just before its
    // timed step.
    StallMeter stalls(QStringLiteral(TAVREL_STALL_CONTROL));
    for (const Framing framing : {Framing::Fast, Framing::Classic}) {
        if (wanted("edid") || wanted(framing == Framing::Fast ? "edid-fast" : "edid-classic"))
            edidDownload(stalls, framing);
        if (wanted("ir") || wanted(framing == Framing::Fast ? "ir-fast" : "ir-classic"))
            irWrite(stalls, framing);
    }
    if (wanted("monitor"))
        edidDownload(stalls, Framing::Fast, true);
    if (wanted("recall"))
        presetRecall(stalls);
    if (wanted("backup"))
        fullBackup(stalls);
    if (wanted("flood")) {
        flood(stalls, false);
        flood(stalls, true);
    }
    if (wanted("log"))
        logCost();
    if (wanted("start"))
        startUp();
    printTable();
    // Returns 0 whether or not the targets were met; the table's last line tells which.
    return 0;
}
