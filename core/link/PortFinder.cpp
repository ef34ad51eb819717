/*
 * Probes COM ports one at a time for the switcher, using its own serial control, dispatcher and
 * log. start resolves the targets and queues tryNext. tryNext walks forward from m_next and
 * records each port it can judge at once; when it opens one, it appends an undecided attempt,
 * sends the probe line and returns. A status frame, the answer timer, a lost port or a refused
 * write then calls settle, which decides that attempt, closes the port and queues tryNext again.
 * When the targets run out, finished is emitted.
 */
#include "core/link/PortFinder.h"

#include "core/link/Protocol.h"

PortFinder::PortFinder(const QDir &workDir, CommControl::SimulatorFactory simulator,
                       QObject *parent)
    : QObject(parent)
    , m_workDir(workDir)
    , m_probe(workDir, std::move(simulator))
    , m_dispatcher(m_probe, m_log, m_state)
{
    m_answer.setSingleShot(true);
    m_answer.setInterval(answerMs);
    connect(&m_answer, &QTimer::timeout, this, [this] { settle(Result::Silent); });
    m_statusFrames = m_dispatcher.take(ReplyKind::StatusFrame,
                                       [this](const QString &) { settle(Result::Answered); });
    connect(&m_probe, &SerialControl::lost, this,
            [this](const QString &reason) { settle(Result::CannotOpen, reason); });
}

void PortFinder::start(int count)
{
    if (m_running)
        return;
    m_running = true;
    m_targets = m_probe.targets(count);
    m_attempts.clear();
    m_next = 0;
    // Queued, so trying and finished come only after start has returned to the event loop, never
    // from inside start.
    QMetaObject::invokeMethod(this, &PortFinder::tryNext, Qt::QueuedConnection);
}

std::optional<int> PortFinder::found() const
{
    for (const Attempt &attempt : m_attempts)
        if (attempt.result == Result::Answered)
            return attempt.portNo;
    return std::nullopt;
}

void PortFinder::tryNext()
{
    while (m_next < m_targets.size()) {
        // Port numbers are 1-based: m_next counts the targets already taken, so the first pass
        // takes portNo 1 from index 0.
        const int portNo = ++m_next;
        const PortTarget &target = m_targets[portNo - 1];
        Attempt attempt;
        attempt.portNo = portNo;
        attempt.description = target.description;
        // Once a port has answered, every later target is recorded as NotTried without being
        // opened.
        if (found()) {
            m_attempts.append(attempt);
            continue;
        }
        if (target.kind == PortTarget::Kind::Nothing) {
            attempt.result = Result::Nothing;
        } else if (m_heldHere == portNo) {
            attempt.result = Result::HeldHere;
        } else {
            emit trying(portNo, target.description);
            QString reason;
            if (!m_probe.open(target, &reason)) {
                attempt.result = Result::CannotOpen;
                attempt.detail = reason;
            } else {
                m_attempts.append(attempt);
                m_answer.start();
                if (!m_probe.output("bc \r\n"))
                    settle(Result::CannotOpen, QStringLiteral("the port took no bytes"));
                return;
            }
        }
        m_attempts.append(attempt);
    }
    m_running = false;
    emit finished();
}

void PortFinder::settle(Result result, const QString &detail)
{
    // Only the first outcome for the open attempt counts. A later status frame, timeout or lost
    // signal finds the last attempt already decided, or the run over, and is ignored.
    if (!m_running || m_attempts.isEmpty() || m_attempts.last().result != Result::NotTried ||
        m_attempts.last().portNo != m_next)
        return;
    m_answer.stop();
    m_probe.close();
    m_attempts.last().result = result;
    m_attempts.last().detail = detail;
    QMetaObject::invokeMethod(this, &PortFinder::tryNext, Qt::QueuedConnection);
}

QString PortFinder::resultText(const Attempt &attempt)
{
    switch (attempt.result) {
    case Result::Answered:
        return QStringLiteral("the switcher answered");
    case Result::Silent:
        return QStringLiteral("no answer");
    case Result::CannotOpen:
        return QStringLiteral("cannot be opened: %1").arg(attempt.detail);
    case Result::Nothing:
        return QStringLiteral("opens nothing");
    case Result::HeldHere:
        return QStringLiteral("open here already, not tried");
    case Result::NotTried:
        break;
    }
    return QStringLiteral("not tried");
}

QString PortFinder::reportText() const
{
    QStringList lines;
    for (const Attempt &attempt : m_attempts)
        lines << QStringLiteral("COM%1 (%2): %3")
                     .arg(attempt.portNo)
                     .arg(attempt.description, resultText(attempt));
    return lines.join(u'\n');
}

#include "moc_PortFinder.cpp"
