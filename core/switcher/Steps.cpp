/*
 * Runs a list of steps one at a time on the event loop. done() and fail() end the step in hand
 * through endStep(), and advance() picks the next one, skipping every step not added with
 * addAlways() once the job has failed or been cancelled. When no step is left, it clears m_running
 * and emits finished. One deadline timer serves all steps and either ends or fails the step,
 * depending on the reason within() last stored.
 */
#include "core/switcher/Steps.h"

Steps::Steps(QObject *parent)
    : QObject(parent)
{
    m_deadline.setSingleShot(true);
    // endStep() stops this timer, so a timeout only reaches the step that armed it with within().
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_deadlineWhy.isEmpty())
            done();
        else
            fail(m_deadlineWhy);
    });
}

void Steps::add(const QString &doing, Start start)
{
    m_steps.append({doing, std::move(start), false});
}

void Steps::addAlways(const QString &doing, Start start)
{
    m_steps.append({doing, std::move(start), true});
}

QString Steps::doing() const
{
    return m_current >= 0 ? m_steps[m_current].doing : QString();
}

void Steps::start()
{
    if (m_running)
        return;
    m_running = true;
    m_next = 0;
    advance();
}

void Steps::done()
{
    // With no step in hand, a late done() from an old callback does nothing.
    if (m_current < 0)
        return;
    endStep();
    advance();
}

void Steps::fail(const QString &why)
{
    if (!m_running)
        return;
    // An empty why becomes "failed", because hasFailed() is true only for a non-empty m_error.
    if (m_error.isEmpty())
        m_error = why.isEmpty() ? QStringLiteral("failed") : why;
    // Failing between steps only records the reason; the next advance() then skips the steps that
    // do not always run.
    if (m_current < 0)
        return;
    endStep();
    advance();
}

void Steps::cancel()
{
    if (!m_running || m_cancelled)
        return;
    m_cancelled = true;
    // A step that always runs is let finish: it is what puts the device back.
    if (m_current >= 0 && m_steps[m_current].always)
        return;
    if (m_current >= 0) {
        endStep();
        advance();
    }
}

void Steps::hold(const QMetaObject::Connection &connection)
{
    m_held.append(connection);
}

void Steps::within(int ms, const QString &why)
{
    m_deadlineWhy = why;
    m_deadline.start(ms);
}

void Steps::endStep()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_held))
        disconnect(connection);
    m_held.clear();
    m_deadline.stop();
    m_current = -1;
}

void Steps::advance()
{
    // A step may end while it starts (a line that cannot be sent); the loop takes the next one
    // then, rather than starting it from within the one before.
    if (m_advancing) {
        m_again = true;
        return;
    }
    m_advancing = true;
    do {
        m_again = false;
        if (m_current >= 0)
            break;
        // Example: with steps A, B (always) and C, a fail in A leaves m_next at B, so B runs; then
        // C is skipped and finished is emitted.
        const bool stopping = m_cancelled || hasFailed();
        while (m_next < m_steps.size() && stopping && !m_steps[m_next].always)
            ++m_next;
        if (m_next >= m_steps.size()) {
            m_running = false;
            m_advancing = false;
            emit finished();
            return;
        }
        // m_current is set before start() runs, so a done() from inside start() has a step to end
        // and only sets m_again.
        m_current = m_next++;
        m_steps[m_current].start();
    } while (m_again);
    m_advancing = false;
}

#include "moc_Steps.cpp"
