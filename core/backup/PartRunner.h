#pragma once

#include "core/backup/WireCost.h"
#include "core/switcher/Steps.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

// A plan of parts run one after the other against the device's replies, never blocking, as the
// steps of a step list. Each task settles a line of the report, or none (a step such as entering
// a mode); a step of a group that fails fails the group's items that follow; a task that always
// runs does so after a stop or a lost port too (taking the device out of a mode). A part that
// fails does not end the run: the next part follows. The progress is the cost of what is done
// against the whole, and the time left is the cost still ahead at the pace so far.
class PartRunner : public QObject {
    Q_OBJECT
public:
    enum class Outcome { Done, Skipped, Failed };
    // A line of the report: a part, how it ended and why (for a part done, a remark or nothing).
    struct Item {
        QString name;
        Outcome outcome;
        QString why;
    };
    struct Task {
        QString item;  // the report line it settles; empty for a step
        QString doing; // what is in hand while it runs
        std::function<void()> start;
        QString group;
        bool always = false;
        QString skipped; // a part left out from the start, and why
        WireCost::Cost cost;
    };

    explicit PartRunner(QObject *parent = nullptr);

    // A new plan: its tasks, then begin().
    void clear();
    void add(Task task);
    void skip(const QString &item, const QString &why);
    // Runs the plan from the event loop; ended comes after its last task.
    void begin();

    // The task in hand ends so; the next one starts from the event loop, never from within the
    // reply that ended this one.
    void settle(Outcome outcome, const QString &why = {});
    // How far the task in hand is.
    void partly(int done, int total);
    // The tasks not yet begun pass as skipped, or, once the port is lost, as failed for that
    // reason; those that always run still run.
    void stop() { m_stopped = true; }
    void lose(const QString &why) { m_lost = why; }

    bool isRunning() const { return m_running; }
    bool wasStopped() const { return m_stopped; }
    const QString &lost() const { return m_lost; }
    // The task in hand, or none between tasks.
    const Task *current() const { return m_current >= 0 ? &m_tasks[m_current] : nullptr; }
    const QList<Item> &report() const { return m_report; }
    qint64 floorMs() const { return m_floorMs; }

signals:
    void progressed(int permille, const QString &doing, qint64 msLeft);
    // The last task has ended; the report is whole.
    void ended();

private:
    void startTask(qsizetype index);
    void showProgress();

    QList<Task> m_tasks;
    std::unique_ptr<Steps> m_steps;
    qsizetype m_current = -1;
    int m_run = 0; // begun so far: a settle of an earlier run moves no later one on
    bool m_running = false;
    bool m_stopped = false;
    QString m_lost;
    std::map<QString, QString> m_failedGroups;
    QList<Item> m_report;

    QElapsedTimer m_clock;
    qint64 m_totalCost = 0;
    qint64 m_doneCost = 0;
    qint64 m_floorMs = 0;
    double m_taskFraction = 0;
};
