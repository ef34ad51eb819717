#include "core/backup/PartRunner.h"

#include <algorithm>

PartRunner::PartRunner(QObject *parent)
    : QObject(parent)
{
}

void PartRunner::clear()
{
    m_tasks.clear();
    m_totalCost = 0;
    m_floorMs = 0;
}

void PartRunner::add(Task task)
{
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
    m_inTask = false;
    m_stopped = false;
    m_lost.clear();
    m_report.clear();
    m_failedGroups.clear();
    m_next = 0;
    m_doneCost = 0;
    m_taskFraction = 0;
    m_clock.start();
    showProgress();
    QMetaObject::invokeMethod(this, &PartRunner::advance, Qt::QueuedConnection);
}

void PartRunner::advance()
{
    while (m_running && m_next < m_tasks.size()) {
        const Task &task = m_tasks[m_next];
        const auto failedGroup = m_failedGroups.find(task.group);
        QString passOver;
        Outcome outcome = Outcome::Skipped;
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
            m_inTask = true;
            m_taskFraction = 0;
            showProgress();
            task.start();
            return;
        }
        if (!task.item.isEmpty())
            m_report.append({task.item, outcome, passOver});
        m_doneCost += task.cost.ms;
        ++m_next;
    }
    if (!m_running)
        return;
    m_running = false;
    emit ended();
}

void PartRunner::settle(Outcome outcome, const QString &why)
{
    if (!m_inTask)
        return;
    m_inTask = false;
    const Task &task = m_tasks[m_next];
    if (!task.item.isEmpty())
        m_report.append({task.item, outcome, why});
    else if (outcome == Outcome::Failed && !task.group.isEmpty())
        m_failedGroups.emplace(task.group, why);
    m_doneCost += task.cost.ms;
    m_taskFraction = 0;
    ++m_next;
    showProgress();
    QMetaObject::invokeMethod(this, &PartRunner::advance, Qt::QueuedConnection);
}

void PartRunner::partly(int done, int total)
{
    m_taskFraction = total > 0 ? std::clamp(double(done) / total, 0.0, 1.0) : 0.0;
    showProgress();
}

void PartRunner::showProgress()
{
    const Task *task = current();
    const double done = m_doneCost + (task ? m_taskFraction * task->cost.ms : 0.0);
    const int permille = m_totalCost > 0 ? int(1000 * done / m_totalCost) : 1000;
    // The protocol's pace, corrected by how the run has gone so far once there is enough of it.
    double pace = 1.0;
    if (done > 500)
        pace = std::clamp(double(m_clock.elapsed()) / done, 0.5, 5.0);
    const qint64 left = qint64((m_totalCost - done) * pace);
    emit progressed(std::clamp(permille, 0, 1000), task ? task->doing : QString(),
                    std::max<qint64>(left, 0));
}

#include "moc_PartRunner.cpp"
