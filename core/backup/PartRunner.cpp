/*
 * Runs a plan of tasks one after another as the steps of a Steps list. Each task's start is called
 * from the event loop, and settle ends the task and queues the next step. clear and add build the
 * plan and sum its costs. begin resets the run state, registers every task with Steps and starts
 * the list queued. startTask decides whether a task runs or is passed over, either for a reason
 * given up front, a stop, a lost port or a failed group. showProgress turns the cost done against
 * the total into permille and a time left.
 */
#include "core/backup/PartRunner.h"

#include <algorithm>

PartRunner::PartRunner(QObject *parent)
    : QObject(parent)
{
}

void PartRunner::clear()
{
    // clear touches only the plan and its totals; the run state is reset by begin. A new run is
    // therefore clear, then add or skip for each part, then begin.
    m_tasks.clear();
    m_totalCost = 0;
    m_floorMs = 0;
}

void PartRunner::add(Task task)
{
    // The totals are summed as tasks are added, so the whole that progress measures against stays
    // fixed for the run. A task passed over still adds its cost to the done cost, so progress can
    // reach the whole.
    m_totalCost += task.cost.ms;
    m_floorMs += task.cost.floorMs;
    m_tasks.append(std::move(task));
}

void PartRunner::skip(const QString &item, const QString &why)
{
    Task task;
    task.item = item;
    task.skipped = why;
    add(std::move(task));
}

void PartRunner::begin()
{
    m_running = true;
    // m_run grows with each begin. A next step queued by settle in an earlier run then sees a
    // different number and does not move this run on.
    ++m_run;
    m_current = -1;
    m_stopped = false;
    m_lost.clear();
    m_report.clear();
    m_failedGroups.clear();
    m_doneCost = 0;
    m_taskFraction = 0;
    m_clock.start();
    showProgress();
    // A fresh Steps replaces any earlier one. Each start captures the index and not a task, so
    // startTask looks the task up when its step comes.
    m_steps = std::make_unique<Steps>();
    for (qsizetype index = 0; index < m_tasks.size(); ++index) {
        const auto start = [this, index] { startTask(index); };
        if (m_tasks[index].always)
            m_steps->addAlways(m_tasks[index].doing, start);
        else
            m_steps->add(m_tasks[index].doing, start);
    }
    connect(m_steps.get(), &Steps::finished, this, [this] {
        m_running = false;
        emit ended();
    });
    // The start is queued, so begin returns before the first task starts. Whoever called it can
    // still connect to progressed and ended in time.
    QMetaObject::invokeMethod(m_steps.get(), &Steps::start, Qt::QueuedConnection);
}

void PartRunner::startTask(qsizetype index)
{
    const Task &task = m_tasks[index];
    const auto failedGroup = m_failedGroups.find(task.group);
    QString passOver;
    Outcome outcome = Outcome::Skipped;
    // The checks come in this order. A reason given in the plan passes the task over in every
    // case. A task marked always ignores a stop, a lost port and a failed group. A stop passes a
    // task as Skipped, while a lost port or a failed group passes it as Failed with that reason.
    // For example, after lose("port gone"), every later task that is not always reports Failed,
    // "port gone".
    if (!task.skipped.isEmpty()) {
        passOver = task.skipped;
    } else if (!task.always) {
        if (m_stopped) {
            passOver = QStringLiteral("the run was stopped before it");
        } else if (!m_lost.isEmpty()) {
            passOver = m_lost;
            outcome = Outcome::Failed;
        } else if (!task.group.isEmpty() && failedGroup != m_failedGroups.end()) {
            passOver = failedGroup->second;
            outcome = Outcome::Failed;
        }
    }
    if (passOver.isEmpty()) {
        // m_current is set before start is called, so a settle or partly made from within start
        // refers to this task.
        m_current = index;
        m_taskFraction = 0;
        showProgress();
        task.start();
        return;
    }
    // Passed over: the step ends as it starts, and the list takes the next one.
    if (!task.item.isEmpty())
        m_report.append({task.item, outcome, passOver});
    m_doneCost += task.cost.ms;
    m_steps->done();
}

void PartRunner::settle(Outcome outcome, const QString &why)
{
    // A settle with no task in hand is ignored, for example a second settle for the same task.
    if (m_current < 0)
        return;
    const Task &task = m_tasks[m_current];
    m_current = -1;
    // A task with an item reports its outcome. A step without one reports nothing, but its failure
    // marks its group, so later tasks of that group are passed over as Failed with this reason.
    // emplace keeps the first reason when the group has already failed.
    if (!task.item.isEmpty())
        m_report.append({task.item, outcome, why});
    else if (outcome == Outcome::Failed && !task.group.isEmpty())
        m_failedGroups.emplace(task.group, why);
    m_doneCost += task.cost.ms;
    m_taskFraction = 0;
    showProgress();
    // The next task starts from the event loop, never from within the reply that ended this one.
    QMetaObject::invokeMethod(
        this,
        [this, run = m_run] {
            // The null check and the run number together drop a queued step that belongs to an
            // earlier begin.
            if (m_steps && run == m_run)
                m_steps->done();
        },
        Qt::QueuedConnection);
}

void PartRunner::partly(int done, int total)
{
    // The fraction is clamped to 0 to 1, and a total of 0 or less gives 0. For example, 3 of 12
    // gives 0.25.
    m_taskFraction = total > 0 ? std::clamp(double(done) / total, 0.0, 1.0) : 0.0;
    showProgress();
}

void PartRunner::showProgress()
{
    const Task *task = current();
    // The fraction of the task in hand is added to the done cost. With 4000 done, a task costing
    // 2000 at 0.25 and a total of 10000, done is 4500 and permille is 450. A plan with no cost
    // shows 1000.
    const double done = m_doneCost + (task ? m_taskFraction * task->cost.ms : 0.0);
    const int permille = m_totalCost > 0 ? int(1000 * done / m_totalCost) : 1000;
    // The protocol's pace, corrected by how the run has gone so far once there is enough of it.
    double pace = 1.0;
    // Once more than 500 of cost is done, the pace is elapsed ms per unit of cost, clamped to 0.5
    // to 5. If 4500 took 9000 ms, the pace is 2 and the 5500 still ahead becomes 11000 ms. Before
    // that, the cost is taken at face value.
    if (done > 500)
        pace = std::clamp(double(m_clock.elapsed()) / done, 0.5, 5.0);
    const qint64 left = qint64((m_totalCost - done) * pace);
    emit progressed(std::clamp(permille, 0, 1000), task ? task->doing : QString(),
                    std::max<qint64>(left, 0));
}

#include "moc_PartRunner.cpp"
