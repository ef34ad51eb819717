/*
 * Runs one EDID transfer, stop and wait: every command goes out through the link's pace and
 * restarts the single-shot timer, and the reply rules in onReply pick the next step from the
 * registers (start_Load, start_Read, Verify, slave). A write sends bytes 0 to 255 and then turns
 * itself into a verification read of the same port, while a plain read only takes bytes in. hold
 * takes the EDID replies from the dispatcher when a transfer starts, and stop gives them back,
 * clears both flags and finishes the pace. Every way out (an end, a time-out, the last byte) calls
 * stop before any result is emitted.
 */
#include "core/edid/EdidTransfer.h"

#include "core/link/Link.h"
#include "core/link/Protocol.h"

using namespace EdidData;
using namespace EdidTexts;

namespace {

bool isReadReply(const QString &reply)
{
    // A read answer is "ok " followed by the byte's two characters; a bare "ok" (a write's answer)
    // or a longer text is not one.
    return reply.size() == 5 && reply.startsWith(QStringLiteral("ok "));
}

// A reply as a message quotes it.
QString quoted(const QString &reply)
{
    return u'"' + visible(reply.toLatin1()) + u'"';
}

} // namespace

EdidTransfer::EdidTransfer(Link &link, EdidRegisters &registers, QTimer &timer, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_registers(registers)
    , m_timer(timer)
{
    // Both constructors share this, so a borrowed timer and an owned timer are wired the same way.
    init();
}

EdidTransfer::EdidTransfer(Link &link, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_ownRegisters(std::make_unique<EdidRegisters>())
    , m_ownTimer(std::make_unique<QTimer>())
    , m_registers(*m_ownRegisters)
    , m_timer(*m_ownTimer)
{
    // Only an owned timer gets the interval here; a borrowed one keeps whatever its owner set.
    m_timer.setInterval(timeoutMs);
    init();
}

void EdidTransfer::init()
{
    // Single-shot and restarted on every send, it times the wait for one answer, not the whole
    // transfer.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &EdidTransfer::onTimeout);
}

EdidTransfer::~EdidTransfer()
{
    // Only a transfer that still holds the replies is stopped, so destroying one that already
    // ended emits no further changed().
    if (m_replies.isHeld())
        stop();
}

void EdidTransfer::hold()
{
    // Taking the replies again while they are held would register twice.
    if (!m_replies.isHeld())
        m_replies = m_link.dispatcher.take(ReplyKind::Edid,
                                           [this](const QString &reply) { onReply(reply); });
}

void EdidTransfer::stop()
{
    m_registers.start_Load = 0;
    m_registers.start_Read = 0;
    m_timer.stop();
    m_replies.release();
    m_link.pace.finish();
    emit changed();
}

void EdidTransfer::end(bool ok, const QString &why)
{
    // Stopped first, so whoever handles finished already sees isRunning() false and can start
    // another transfer.
    stop();
    emit finished(ok, why);
}

void EdidTransfer::startWrite(const QStringList &units)
{
    EdidRegisters &r = m_registers;
    m_units = units;
    r.slave = 0;
    r.start_Load = 1;
    m_sent = {};
    m_differences.clear();
    hold();
    m_link.pace.begin();
    // The "rdy" that answers this selection is the cue, at slave 0, for byte 0.
    sendPortSelection(QStringLiteral("swe %1").arg(r.Port));
    emit status(QStringLiteral("EDID Download... "));
    emit changed();
}

void EdidTransfer::startRead()
{
    EdidRegisters &r = m_registers;
    r.slave = 0;
    r.Verify = 0;
    r.start_Read = 1;
    r.edid_Len = 0;
    m_read = {};
    m_readCount = 0;
    hold();
    m_link.pace.begin();
    sendPortSelection(QStringLiteral("swe %1").arg(r.Port));
    emit readStarted();
    emit status(QStringLiteral("EDID Readding... "));
    emit changed();
}

void EdidTransfer::sendPortSelection(const QString &line)
{
    // A selection that cannot be sent still starts the transfer; the time-out ends it.
    if (!m_link.pace.sendStep(line, ReplyShape::Ready))
        emit portSelectionFailed();
    // The timer runs even when sending failed, so the time-out still ends the transfer.
    m_timer.start();
}

void EdidTransfer::sendByteCommand(const QString &line, ReplyShape reply)
{
    m_link.pace.sendStep(line, reply);
    m_timer.start();
}

void EdidTransfer::sendByte()
{
    EdidRegisters &r = m_registers;
    // An index past the end of units gives an empty text, which is still sent.
    const QString unit = m_units.value(r.slave);
    sendByteCommand(QStringLiteral("wed %1 %2").arg(hexNumber(unsigned(r.slave)), unit),
                    ReplyShape::Ok);
    emit position(r.slave);
    // The write fills the first half of the 2 * size steps, and the verification fills the second
    // half.
    emit progressed(r.slave, 2 * size);
    // Bytes 127 and 255 are the checksums of the two 128-byte blocks.
    if (r.slave == 127)
        r.WriteChkSum1 = unit;
    if (r.slave == 255)
        r.WriteChkSum2 = unit;
    m_sent[r.slave] = unitValue(unit);
    // slave already points past the byte in flight: an answer arriving with slave 5 answers byte
    // 4, which is why the error message names slave - 1.
    ++r.slave;
}

void EdidTransfer::requestByte()
{
    EdidRegisters &r = m_registers;
    sendByteCommand(QStringLiteral("red %1 ").arg(hexNumber(unsigned(r.slave))),
                    ReplyShape::ReadByte);
    emit position(r.slave);
    if (r.Verify == 1)
        emit progressed(size + r.slave, 2 * size);
    else
        emit progressed(r.slave, size);
    ++r.slave;
}

void EdidTransfer::onReply(const QString &reply)
{
    // The second answer to a step that went out twice belongs to no step.
    if (m_link.pace.swallow(reply))
        return;
    EdidRegisters &r = m_registers;
    if (r.start_Load == 1) {
        // A "rdy" after the last byte would ask for a byte 256 that no EDID block has.
        if (reply.startsWith(QStringLiteral("rdy")) && r.slave <= 255) {
            sendByte();
        } else if (reply != QStringLiteral("ok")) {
            emit status(QStringLiteral("DownLoad Err!"));
            const QString step = r.slave == 0 ? QStringLiteral("the port selection")
                                              : QStringLiteral("byte %1").arg(r.slave - 1);
            end(false, QStringLiteral("DownLoad Err! The switcher answered %1 to %2.")
                           .arg(quoted(reply), step));
            return;
        } else if (r.slave > 255) {
            r.Verify = 1;
            emit status(QStringLiteral("DownLoad Over!"));
            r.start_Load = 0;
            r.slave = 0;
            r.start_Read = 1;
            r.edid_Len = 0;
            m_read = {};
            m_readCount = 0;
            // This selection is answered by "rdy", which the read branch takes at slave 0 as the
            // cue for byte 0.
            m_link.pace.sendStep(QStringLiteral("swe %1 1").arg(r.Port), ReplyShape::Ready);
            m_timer.start();
            emit readStarted();
            emit status(QStringLiteral("EDID Verify... "));
        } else {
            sendByte();
        }
    } else if (r.start_Read == 1) {
        // "rdy" answers the port selection only. Taken later as a cue for the next byte, it would
        // leave a byte unread, and a verification could pass a byte that was written wrong.
        if (reply.startsWith(QStringLiteral("rdy")) && r.slave == 0) {
            requestByte();
        } else if (isReadReply(reply) && r.slave > 255) {
            const QString value = reply.mid(3, 2);
            takeReadByte(value);
            // The read is over before anything is reported, so that no reply can take it further.
            r.slave = 0;
            stop();
            if (r.Verify == 1) {
                emit unitRead(value + QStringLiteral("  "));
                r.ReadChkSum2 = value;
                // Each byte is compared with what was sent; offset 20 with 0x80 sent and 0x81 read
                // adds {20, 0x80, 0x81}.
                for (int i = 0; i < size; ++i)
                    if (m_read[i] != m_sent[i])
                        m_differences.append({i, m_sent[i], m_read[i]});
                emit bytesComplete();
                r.Verify = 0;
                const QString failed = verdict(m_read, m_differences, true);
                emit finished(failed.isEmpty(), failed);
            } else {
                emit status(QStringLiteral("Read OK!"));
                emit unitRead(value + QStringLiteral("  "));
                emit bytesComplete();
                emit finished(true, {});
            }
            return;
        } else if (isReadReply(reply)) {
            const QString value = reply.mid(3, 2);
            takeReadByte(value);
            emit unitRead(readLayoutUnit(value, r.edid_Len + 1));
            // slave is 128 just after the answer for byte 127, the first block's checksum.
            if (r.Verify == 1 && r.slave == 128)
                r.ReadChkSum1 = value;
            ++r.edid_Len;
            requestByte();
        } else {
            // A bad answer asks for the same byte again; retry may end the transfer, and then
            // nothing more is emitted here.
            retry(reply);
            if (!isRunning())
                return;
        }
    }
    emit changed();
}

void EdidTransfer::retry(const QString &reply)
{
    EdidRegisters &r = m_registers;
    if (r.slave == 0) {
        // The port selection itself was answered badly: there is no byte to ask for again.
        endRead(
            r.Verify == 1 ? verifyError : readError,
            QStringLiteral("The switcher answered %1 to the port selection.").arg(quoted(reply)));
        return;
    }
    // This steps back to the byte whose answer was bad.
    --r.slave;
    // The first bad answer sets temp_errs to 0, and each repeat adds one. The fifth bad answer for
    // the same byte brings it to 4, which ends the read.
    if (r.temp_slave == r.slave) {
        requestByte();
        ++r.temp_errs;
        if (r.temp_errs > 3)
            endRead(readError,
                    QStringLiteral("Byte %1 was answered badly five times, last with %2.")
                        .arg(r.slave)
                        .arg(quoted(reply)));
    } else {
        r.temp_slave = r.slave;
        requestByte();
        r.temp_errs = 0;
    }
}

void EdidTransfer::endRead(const QString &status, const QString &why)
{
    m_registers.Verify = 0;
    emit this->status(status);
    end(false, status + u' ' + why);
}

void EdidTransfer::onTimeout()
{
    // Over before anyone is told, so that a late "rdy" finds no transfer to drive.
    stop();
    emit timedOut();
    emit finished(
        false,
        timeOut +
            QStringLiteral(" The switcher did not answer within %1 ms.").arg(m_timer.interval()));
}

void EdidTransfer::takeReadByte(const QString &value)
{
    // Answers beyond size bytes are dropped, so m_read never overflows.
    if (m_readCount < size)
        m_read[m_readCount++] = unitValue(value);
}

QString EdidTransfer::wrongByteText(const QList<Difference> &differences)
{
    if (differences.isEmpty())
        return {};
    const Difference &first = differences.first();
    return QStringLiteral("Byte %1 (0x%2) reads back as %3; %4 was written.")
        .arg(first.offset)
        .arg(HTS(quint8(first.offset)), HTS(first.read), HTS(first.sent));
}

QString EdidTransfer::verdict(const Image &read, const QList<Difference> &differences,
                              bool verified)
{
    const QString wrongByte = wrongByteText(differences);
    // A copy is done once the device holds every byte as written, whatever the test would say of
    // the bytes (an erased memory, bytes that are no EDID).
    if (verified && wrongByte.isEmpty())
        return {};
    const auto said = [&](const QString &message) {
        return wrongByte.isEmpty() ? message : message + u' ' + wrongByte;
    };
    // A format or checksum failure takes precedence, with the first wrong byte appended when there
    // is one.
    switch (test(read)) {
    case Outcome::FormatError:
        return said(formatError);
    case Outcome::ChecksumError:
        return said(checksumError);
    case Outcome::Pass:
        break;
    }
    // A test pass with differences reports the verification error; a test pass with no differences
    // is empty.
    return wrongByte.isEmpty() ? QString() : said(verifyError);
}

#include "moc_EdidTransfer.cpp"
