#include "core/link/TransferPace.h"

#include "core/link/DeviceMode.h"

#include "core/link/Dispatcher.h"
#include "core/link/SerialControl.h"

#include <QFile>
#include <QSaveFile>
#include <algorithm>

namespace FramingSetting {

QString name(Framing framing)
{
    return framing == Framing::Classic ? QStringLiteral("classic") : QStringLiteral("fast");
}

std::optional<Framing> fromName(QStringView name)
{
    if (name == u"classic")
        return Framing::Classic;
    if (name == u"fast")
        return Framing::Fast;
    return std::nullopt;
}

Framing load(const QDir &dir)
{
    QFile file(dir.filePath(QString::fromLatin1(fileName)));
    if (!file.open(QIODevice::ReadOnly))
        return Framing::Fast;
    return fromName(QString::fromLatin1(file.read(32).trimmed())).value_or(Framing::Fast);
}

bool save(const QDir &dir, Framing framing, QString *why)
{
    QSaveFile file(dir.filePath(QString::fromLatin1(fileName)));
    if (file.open(QIODevice::WriteOnly) && file.write(name(framing).toLatin1() + "\r\n") > 0 &&
        file.commit())
        return true;
    if (why)
        *why = file.errorString();
    return false;
}

} // namespace FramingSetting

TransferPace::TransferPace(SerialControl &port, Dispatcher &dispatcher, Writer writer,
                           int shortWaitMs, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_dispatcher(dispatcher)
    , m_writer(std::move(writer))
{
    m_clock.start();
    m_turn.setSingleShot(true);
    m_turn.setTimerType(Qt::PreciseTimer);
    connect(&m_turn, &QTimer::timeout, this, &TransferPace::drain);
    m_shortWait.setSingleShot(true);
    m_shortWait.setInterval(shortWaitMs);
    connect(&m_shortWait, &QTimer::timeout, this, &TransferPace::onShortWaitEnd);
    // Any byte is the start of an answer: its frame decides what it is.
    connect(&m_port, &SerialControl::received, &m_shortWait, &QTimer::stop);
}

TransferPace::~TransferPace()
{
    for (const Line &line : m_queue)
        m_writer(line.text);
}

void TransferPace::begin()
{
    if (m_held)
        return;
    m_fast = m_setting == Framing::Fast;
    m_fallbackNote.clear();
    m_resent.clear();
    m_lastStep.clear();
    m_settleNext = false;
}

void TransferPace::finish()
{
    m_shortWait.stop();
    m_lastStep.clear();
    m_settleNext = false;
    // A step held for its turn belongs to the transfer that is over: it must not go out after
    // it. Lines that draw no answer (saving, leaving the mode) still do, in order.
    std::erase_if(m_queue, [](const Line &line) { return line.shape.has_value(); });
    m_settling = false;
    m_dispatcher.expect(std::nullopt);
    if (m_queue.empty())
        m_turn.stop();
}

void TransferPace::hold(bool held)
{
    if (held) {
        m_held = false;
        begin();
    }
    m_held = held;
}

bool TransferPace::sendStep(const QString &line, ReplyShape shape)
{
    return enqueue({line, shape});
}

bool TransferPace::send(const QString &line)
{
    return enqueue({line, std::nullopt});
}

bool TransferPace::enqueue(Line line)
{
    if (!m_port.isOpen())
        return false;
    if (m_settleNext && line.shape) {
        // The step sent twice has had one answer; a second may still be on its way, as late after
        // the first as the repeat was after the original.
        m_settleNext = false;
        m_settling = true;
        m_settleUntil = m_clock.elapsed() + m_shortWait.interval() + m_dispatcher.frameMs();
    }
    if (m_queue.empty() && !m_settling && msUntilDue(line) <= 0)
        return write(line);
    m_queue.push_back(std::move(line));
    drain();
    return true;
}

qint64 TransferPace::msUntilDue(const Line &line) const
{
    qint64 due = 0;
    if (m_settling)
        due = m_settleUntil - m_clock.elapsed();
    // A step framed fast goes at once: its answer tells that it was heard. Anything else keeps
    // the distance a classic frame would have kept from the reply before it.
    const bool fastStep = m_fast && line.shape.has_value();
    if (!fellBack() && (fastStep || !m_dispatcher.lastFrameEndedEarly()))
        return due;
    return std::max(due, m_dispatcher.frameMs() - m_dispatcher.msSinceLastByte());
}

void TransferPace::drain()
{
    while (!m_queue.empty()) {
        const qint64 wait = msUntilDue(m_queue.front());
        if (wait > 0 || m_dispatcher.isFraming()) {
            // A reply being framed is waited out first: it may be the second answer to let pass.
            m_turn.start(int(std::clamp<qint64>(wait, 1, m_dispatcher.frameMs())));
            return;
        }
        const Line line = m_queue.front();
        m_queue.pop_front();
        // The wait after a repeated step ends when the next step goes.
        if (line.shape)
            m_settling = false;
        // The step's own time-out tells of a line that could not go out.
        write(line);
    }
}

bool TransferPace::write(const Line &line)
{
    const bool fastStep = m_fast && line.shape.has_value();
    if (line.shape)
        m_dispatcher.expect(fastStep ? line.shape : std::nullopt);
    if (!m_writer(line.text)) {
        if (line.shape)
            m_dispatcher.expect(std::nullopt);
        return false;
    }
    if (fastStep) {
        m_lastStep = line.text;
        m_shortWait.start();
    }
    return true;
}

bool TransferPace::swallow(const QString &reply)
{
    return m_settling && !DeviceModes::isLeftEither(reply);
}

void TransferPace::onShortWaitEnd()
{
    if (!m_fast || m_lastStep.isEmpty())
        return;
    m_fast = false;
    m_dispatcher.expect(std::nullopt);
    m_fallbackNote =
        QStringLiteral("Fell back to classic framing: the switcher did not answer \"%1\" within "
                       "%2 ms, so it was sent once more, and from there on each reply took its "
                       "%3 ms frame and each command waited %3 ms after the last reply.")
            .arg(m_lastStep)
            .arg(m_shortWait.interval())
            .arg(m_dispatcher.frameMs());
    m_settleNext = true;
    m_resent = m_lastStep;
    m_writer(m_lastStep);
    emit fellBackToClassic(m_fallbackNote);
}

#include "moc_TransferPace.cpp"
