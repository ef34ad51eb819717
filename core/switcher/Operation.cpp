/*
 * One job run through a Switcher. It starts Queued; run has the subclass plan its Steps and starts
 * them, and the Steps' finished signal brings end. end takes Succeeded, Failed or Cancelled from
 * the Steps and tells the Switcher. An operation run as part of another shares its host's
 * Switcher, but it neither holds prompts nor reports to the queue.
 */
#include "core/switcher/Operation.h"

#include "core/link/Link.h"
#include "core/switcher/Switcher.h"

#include <QTimer>

Operation::Operation(const QString &what)
    : m_what(what)
{
    connect(&m_steps, &Steps::finished, this, &Operation::end);
}

Operation::~Operation() = default;

QString Operation::summary() const
{
    switch (m_state) {
    case State::Queued:
        return QStringLiteral("waiting: %1").arg(m_what);
    case State::Running:
        // The percentage appears only once a total above 0 is known; before that the bare
        // description shows.
        return m_total > 0 ? QStringLiteral("%1, %2 % done").arg(m_what).arg(percent()) : m_what;
    case State::Succeeded:
        return QStringLiteral("%1: done").arg(m_what);
    case State::Failed:
        return QStringLiteral("%1: failed: %2").arg(m_what, m_error);
    case State::Cancelled:
        return QStringLiteral("%1: cancelled").arg(m_what);
    }
    return m_what;
}

void Operation::setProgress(int done, int total)
{
    // Repeating the same progress emits nothing.
    if (done == m_done && total == m_total)
        return;
    m_done = done;
    m_total = total;
    emit progressed(done, total);
}

void Operation::cancel()
{
    switch (m_state) {
    case State::Queued:
        m_error = QStringLiteral("cancelled before it began");
        // m_switcher is null when the operation was never queued, so there is no queue to leave.
        if (m_switcher)
            m_switcher->dropQueued(this);
        setState(State::Cancelled);
        // finished is emitted here because no Steps ran that would bring end.
        emit finished();
        break;
    case State::Running:
        // A running operation is only asked to stop; end follows when the Steps finish and reports
        // Cancelled through isCancelled.
        m_steps.cancel();
        break;
    default:
        break;
    }
}

void Operation::queuedOn(Switcher &switcher)
{
    m_switcher = &switcher;
}

void Operation::runAsPart(Switcher &switcher)
{
    // An operation already queued on a switcher, or no longer Queued, is not run as a part.
    if (m_state != State::Queued || m_switcher)
        return;
    m_switcher = &switcher;
    m_asPart = true;
    run();
}

void Operation::run()
{
    // Prompts go to this operation's own m_prompts while it runs; end hands them back.
    if (holdsPrompts() && !m_asPart)
        m_switcher->link().prompts.holdBy(&m_prompts);
    plan(*m_switcher, m_steps);
    setState(State::Running);
    m_steps.start();
}

void Operation::end()
{
    if (holdsPrompts() && m_switcher && !m_asPart)
        m_switcher->link().prompts.holdBy(nullptr);
    if (m_steps.isCancelled()) {
        m_error = QStringLiteral("cancelled");
        setState(State::Cancelled);
    } else if (m_steps.hasFailed()) {
        m_error = m_steps.error();
        setState(State::Failed);
    } else {
        setState(State::Succeeded);
    }
    // A part ends within its host; the queue hears of the host alone.
    if (m_switcher && !m_asPart)
        m_switcher->m_ending = true;
    // m_ending is true only while finished's handlers run, and operationEnded comes after it is
    // cleared, once observers have seen the final state.
    emit finished();
    if (m_switcher && !m_asPart) {
        m_switcher->m_ending = false;
        m_switcher->operationEnded(this);
    }
}

void Operation::setWhat(const QString &what)
{
    m_what = what;
    // queueChanged is emitted on the switcher's behalf, so views of the queue pick up the new
    // text.
    if (m_switcher)
        emit m_switcher->queueChanged();
}

void Operation::setState(State state)
{
    m_state = state;
    emit stateChanged(state);
}

#include "moc_Operation.cpp"
