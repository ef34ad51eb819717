#pragma once

#include "core/backup/PartRunner.h"
#include "core/backup/Snapshot.h"
#include "core/link/DeviceMode.h"
#include "core/link/KeptPrompts.h"
#include "core/modes/ModeValues.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <set>

class Operation;
class Switcher;

// One backup or restore of a whole switcher: a plan of the switcher's operations, run one after
// the other as parts of the operation that has the switcher, each with the checks it has on its
// own (the IR write check and read-back, the EDID read-back of all 256 bytes). A part that fails
// is reported and the run goes on with the next. The EDID and IR transfers of a run share one
// stay in their device mode. While it runs it holds the link's prompts: what would have been a
// message box goes into the report instead. The panel and tavrelctl drive it alike.
class SnapshotRun : public QObject {
    Q_OBJECT
public:
    // What a restore can be limited to.
    enum class Part { Routes, Mode, Ir, Edid, Ip, Names };
    static const std::set<Part> allParts;

    using Outcome = PartRunner::Outcome;
    // A line of the end report: a part ("routes", "mode", "debug", "ir", "edid 1" to "edid 8",
    // "ip", and in a restore "names"), how it ended and why (for a part done, a remark or
    // nothing).
    using Item = PartRunner::Item;

    explicit SnapshotRun(Switcher &switcher, QObject *parent = nullptr);
    ~SnapshotRun() override;

    // Reads everything into a snapshot, the EDID of the inputs given (1 to 8) only. The port is
    // written into the snapshot as where it came from, and the switcher's names as they are when
    // it starts (kept beside the settings, not read from the device: no line of the report).
    void startBackup(const QString &port, const QList<int> &edidInputs);
    // Writes what the snapshot holds of the parts given: the names first (kept beside the
    // settings, they are done before anything goes on the line, whatever becomes of it later),
    // the routes last.
    void startRestore(const Snapshot &snapshot, const std::set<Part> &parts = allParts);
    // Ends the run early: the part in hand is cut off, the device is taken out of its EDID or
    // IR mode, and the parts not yet begun are reported as skipped.
    void stop();

    bool isRunning() const { return m_running; }
    bool isBackup() const { return m_backup; }
    bool wasStopped() const { return m_runner.wasStopped(); }
    // The backup's result: what was read, null where it was not.
    const Snapshot &snapshot() const { return m_snapshot; }
    const QList<Item> &report() const { return m_runner.report(); }
    bool anyFailed() const;
    // The report as lines "edid 4: failed: ...", and last, where the run fell back to classic
    // framing, the sentence that says so.
    QString reportText() const;
    QString framingNote() const { return m_framingNote; }
    // How a backup or a restore calls an outcome: "read"/"restored", "skipped", "failed".
    QString outcomeWord(Outcome outcome) const;
    // The least time the run's exchanges take by the protocol itself: every byte at 9600 baud
    // and the 50 ms a reply is framed in, with no waiting on the device. Known once started.
    qint64 floorMs() const { return m_runner.floorMs(); }

signals:
    // Progress over the whole run, in thousandths; what is in hand, as a phrase; the time left
    // as the protocol's pace and the pace so far estimate it.
    void progressed(int permille, const QString &doing, qint64 msLeft);
    // The run is over: report() says how each part ended.
    void finished();

private:
    using Judge = std::function<void(Operation &)>;

    void planRoutesBackup();
    void planModeBackup();
    void planIrBackup();
    void planEdidBackup(const QList<int> &inputs);
    void planNamesRestore();
    void planModeRestore();
    void planIrRestore();
    void planEdidRestore();
    void planIpRestore();
    void planRoutesRestore();
    void planEnter(DeviceMode mode, const QString &group);
    void planLeave(DeviceMode mode, const QString &group);
    // A task that runs the operation make() gives as a part; judge settles the task from how it
    // ended, unless it failed or was cut off, which settles the task by itself.
    void addPart(PartRunner::Task task, std::function<std::shared_ptr<Operation>()> make,
                 Judge judge);
    void runPart(const std::shared_ptr<Operation> &part, Judge judge);
    void settle(Outcome outcome, const QString &why = {});

    void begin();
    void end();

    Switcher &m_switcher;
    PartRunner m_runner;
    KeptPrompts m_kept;
    std::shared_ptr<Operation> m_part;
    // Parts that have ended, let go with the run: one may end within another's end.
    QList<std::shared_ptr<Operation>> m_spent;

    bool m_running = false;
    bool m_backup = true;
    Snapshot m_snapshot; // a backup's result, or what a restore writes
    std::set<Part> m_parts;
    QString m_framingNote;
    std::optional<DeviceMode> m_inMode; // the mode the run has put the device into
    ModeValues::Choice m_current;
    ModeValues::Wiring m_currentWiring{};
};
