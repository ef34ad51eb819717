#pragma once

#include "core/backup/Snapshot.h"
#include "core/link/Dispatcher.h"
#include "core/link/KeptPrompts.h"
#include "core/link/Link.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

class EdidManager;
class IrManager;
class ModeControl;
class Routing;

// One backup or restore of a whole switcher, run against the device's replies without ever
// blocking: the parts one after the other, each with the exchanges and checks it has on its own
// (the IR write check and read-back, the EDID read-back of all 256 bytes), a part that fails
// reported and the run going on with the next. While it runs it holds the link's prompts: what
// would have been a message box goes into the report instead. The panel and tavrelctl drive it
// alike.
class SnapshotRun : public QObject {
    Q_OBJECT
public:
    // What a restore can be limited to.
    enum class Part { Routes, Mode, Ir, Edid, Ip };
    static const std::set<Part> allParts;

    enum class Outcome { Done, Skipped, Failed };
    // A line of the end report: a part ("routes", "mode", "debug", "ir", "edid 1" to "edid 8",
    // "ip"), how it ended and why (for a part done, a remark or nothing).
    struct Item {
        QString name;
        Outcome outcome;
        QString why;
    };

    struct Timings {
        int replyMs = 2000; // an exchange outside a transfer
        int ackMs = 1000;   // a setting's "Ack", which not every device gives
        int stepMs = 1000;  // each answer of an EDID or IR transfer
        int leaveMs = 300;  // the answer to leaving a mode, before the next command goes out
    };

    SnapshotRun(Link &link, Routing &routing, Timings timings, QObject *parent = nullptr);
    SnapshotRun(Link &link, Routing &routing, QObject *parent = nullptr)
        : SnapshotRun(link, routing, Timings(), parent)
    {
    }
    ~SnapshotRun() override;

    // Reads everything into a snapshot, the EDID of the inputs given (1 to 8) only. The port is
    // written into the snapshot as where it came from.
    void startBackup(const QString &port, const QList<int> &edidInputs);
    // Writes what the snapshot holds of the parts given, the routes last.
    void startRestore(const Snapshot &snapshot, const std::set<Part> &parts = allParts);
    // Ends the run early: the part in hand is cut off, the device is taken out of its EDID or
    // IR mode, and the parts not yet begun are reported as skipped.
    void stop();

    bool isRunning() const { return m_running; }
    bool isBackup() const { return m_backup; }
    bool wasStopped() const { return m_stopped; }
    // The backup's result: what was read, null where it was not.
    const Snapshot &snapshot() const { return m_snapshot; }
    const QList<Item> &report() const { return m_report; }
    bool anyFailed() const;
    // The report as lines "edid 4: failed: ...", and last, where the run fell back to classic
    // framing, the sentence that says so.
    QString reportText() const;
    QString framingNote() const { return m_framingNote; }
    // How a backup or a restore calls an outcome: "read"/"restored", "skipped", "failed".
    QString outcomeWord(Outcome outcome) const;
    // The least time the run's exchanges take by the protocol itself: every byte at 9600 baud
    // and the 50 ms a reply is framed in, with no waiting on the device. Known once started.
    qint64 floorMs() const { return m_floorMs; }

signals:
    // Progress over the whole run, in thousandths; what is in hand, as a phrase; the time left
    // as the protocol's pace and the pace so far estimate it.
    void progressed(int permille, const QString &doing, qint64 msLeft);
    // The run is over: report() says how each part ended.
    void finished();

private:
    struct Task {
        Task(QString item, QString doing, std::function<void()> start, QString group = {},
             bool always = false)
            : item(std::move(item))
            , doing(std::move(doing))
            , start(std::move(start))
            , group(std::move(group))
            , always(always)
        {
        }
        QString item;  // the report line it settles; empty for a step such as entering a mode
        QString doing; // what is in hand while it runs
        std::function<void()> start;
        QString group; // a failed step fails the group's items that follow
        bool always =
            false;          // runs after a stop or a lost port too: taking the device out of a mode
        QString skipped;    // a part left out from the start, and why
        qint64 costMs = 0;  // its exchanges at the link's pace
        qint64 floorMs = 0; // the same at the protocol's own pace
    };

    void begin();
    void advance();
    void end();
    void settle(Outcome outcome, const QString &why = {});
    void failGroup(const QString &why);
    void record(const QString &name, Outcome outcome, const QString &why);
    // Within the task in hand: a connection dropped when it is settled, a deadline, a fraction.
    void hold(const QMetaObject::Connection &connection);
    // Drops what the task in hand held: its connections, deadline and wait for quiet.
    void release();
    void within(int ms, const QString &why, Outcome outcome = Outcome::Failed);
    void partly(int done, int total);
    // Follows a transfer of the EDID or IR manager: its progress, and its end, which fails the
    // task or calls done.
    template<typename Manager>
    void follow(Manager *manager, const std::function<void()> &done);
    void showProgress();
    // Calls then once nothing has come from the device for quietMs.
    void afterQuiet(int quietMs, const std::function<void()> &then);
    // Calls then once a setting has been acknowledged and the line is quiet, or when no
    // acknowledgement came within the wait for one.
    void afterAcknowledgement(const std::function<void()> &then);

    void add(Task task);
    // The cost of one exchange: command and reply bytes on the wire, and the reply's frame.
    qint64 exchange(int commandBytes, int replyBytes, int frameMs) const;
    // A task of so many exchanges alike, and waits of the protocol's own besides.
    // steps: the exchanges are a transfer's steps, which fast framing speeds up.
    void addExchangeTask(Task task, int exchanges, int commandBytes, int replyBytes, int waitMs = 0,
                         bool steps = false);

    void planRoutesBackup();
    void planModeBackup();
    void planIrBackup();
    void planEdidBackup(const QList<int> &inputs);
    void planModeRestore();
    void planIrRestore();
    void planEdidRestore();
    void planIpRestore();
    void planRoutesRestore();
    void planEnter(DeviceMode mode, const QString &group);
    void planLeave(DeviceMode mode, const QString &group);
    void skip(const QString &item, const QString &why);

    // Reads the mode and wiring; then gets them, or the task fails with why.
    void readMode(
        const std::function<void(const ModeValues::Choice &, const ModeValues::Wiring &)> &then);

    Link &m_link;
    Routing &m_routing;
    Timings m_timings;
    KeptPrompts m_kept;
    std::unique_ptr<ModeControl> m_modes;
    std::unique_ptr<EdidManager> m_edid;
    std::unique_ptr<IrManager> m_ir;
    std::map<ReplyKind, Dispatcher::Handler> m_savedHandlers;

    bool m_running = false;
    bool m_backup = true;
    bool m_stopped = false;
    QString m_lost;
    Snapshot m_snapshot; // a backup's result, or what a restore writes
    std::set<Part> m_parts;
    QList<Item> m_report;
    QString m_framingNote;
    QList<Task> m_tasks;
    qsizetype m_next = 0;
    bool m_inTask = false;
    std::map<QString, QString> m_failedGroups;
    QList<QMetaObject::Connection> m_held;
    QTimer m_deadline;
    QTimer m_quiet;
    std::function<void()> m_afterQuiet;
    QString m_deadlineWhy;
    Outcome m_deadlineOutcome = Outcome::Failed;
    bool m_acknowledged = false;
    std::optional<DeviceMode> m_inMode; // the mode the run has put the device into
    ModeValues::Choice m_current;
    ModeValues::Wiring m_currentWiring{};

    QElapsedTimer m_clock;
    qint64 m_totalCost = 0;
    qint64 m_doneCost = 0;
    qint64 m_floorMs = 0;
    double m_taskFraction = 0;
};
