#include "core/edid/EdidManager.h"

#include "core/edid/EdidTemplates.h"

#include "core/edid/EdidDecoder.h"
#include "core/link/Link.h"
#include "core/link/Prompts.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

using namespace EdidData;

namespace {

const QString formatError = QStringLiteral("EDID format error!");
const QString checksumError = QStringLiteral("EDID CheckSum error!");
const QString verifyError = QStringLiteral("Verify EDID ERR!");
const QString timeOut = QStringLiteral("Time Out!");
const QString readError = QStringLiteral("Read EDID Err!");

bool isReadReply(const QString &reply)
{
    return reply.size() == 5 && reply.startsWith(QStringLiteral("ok "));
}

// A reply as a message quotes it.
QString quoted(const QString &reply)
{
    return u'"' + visible(reply.toLatin1()) + u'"';
}

} // namespace

EdidManager::EdidManager(Link &link, View &view, int timeoutMs, QObject *parent)
    : EdidManager(link, timeoutMs, parent)
{
    m_view = &view;
}

EdidManager::EdidManager(Link &link, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setSingleShot(true);
    Timer1.setInterval(timeoutMs);
    connect(&Timer1, &QTimer::timeout, this, &EdidManager::onTimeout);
    m_link.dispatcher.setHandler(ReplyKind::Edid, [this](const QString &reply) { onReply(reply); });
}

void EdidManager::opening()
{
    if (m_view)
        m_view->selectPort(0);
    Port = 0;
    edid_Len = 1;
    text_Pos = 1;
    start_Load = 0;
    // A read or a verification cut off by closing the dialog must not take the next replies.
    start_Read = 0;
    Verify = 0;
    Timer1.stop();
    setViewText({});
    showStatus({});
    showProgress(0);
    updateBusy();
}

void EdidManager::closing()
{
    slave = 0;
    // Whatever ran has ended with the dialog: no time-out may report on it later.
    start_Load = 0;
    start_Read = 0;
    Timer1.stop();
    updateBusy();
}

void EdidManager::choosePort(int port)
{
    Port = quint8(port);
}

void EdidManager::openEdid()
{
    setViewText({});
    showStatus(QStringLiteral("Open EDID "));
    const QString path = m_link.prompts.openFileName(fileFilter);
    if (path.isEmpty())
        return;
    QFile file(path);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.read(size);
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        m_link.prompts.message(
            QStringLiteral("The EDID file could not be read."), texts::appTitle,
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    const Image image = fromFile(content);
    switch (test(image)) {
    case Outcome::FormatError:
        m_link.prompts.message(formatError, texts::appTitle);
        showStatus(QStringLiteral("EDID error!"));
        break;
    case Outcome::ChecksumError:
        m_link.prompts.message(checksumError, texts::appTitle);
        showStatus(QStringLiteral("CheckSum error!"));
        break;
    case Outcome::Pass:
        break;
    }
    setViewText(openLayout(image));
    edid_Len = size;
}

void EdidManager::saveAs()
{
    const QString path = m_link.prompts.saveFileName(fileFilter);
    if (path.isEmpty())
        return;
    int position = 1;
    const Image image = parse(m_text, &position);
    text_Pos = qint16(position);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(toFile(image)) != size || !file.commit()) {
        m_link.prompts.message(
            QStringLiteral("The EDID file could not be saved."), texts::appTitle,
            QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return;
    }
    showStatus(QStringLiteral("Save done!"));
}

void EdidManager::startDownload()
{
    // Sending a short view would write empty values for the missing bytes.
    if (const int units = byteUnits(m_text); units < size) {
        m_link.prompts.message(
            QStringLiteral("Nothing was sent: the view holds %1 of the 256 bytes of an EDID block.")
                .arg(units),
            texts::appTitle);
        return;
    }
    // The decoder looks further than the EDID test (each block's sum, what the blocks say). An
    // image with failures may not be read by a source, yet may still be what the operator means
    // to write: the operator decides. Warnings are what displays' own EDIDs commonly carry; they
    // stay one click away (Details...) and never stand between a valid file and the device. A
    // caller that hands over an image has decided already.
    const EdidDecoder::Info info = EdidDecoder::decode(toFile(parse(m_text)));
    if (m_askAboutFindings && !info.failures.isEmpty()) {
        QStringList findings;
        for (const QString &failure : info.failures)
            findings << QStringLiteral("Failure: ") + failure;
        for (const QString &warning : info.warnings)
            findings << QStringLiteral("Warning: ") + warning;
        if (!m_link.prompts.confirm(QStringLiteral("This EDID has failures: a source may not read "
                                                   "it. Download it all the same?"),
                                    texts::appTitle, findings.join(u'\n'))) {
            // Whoever waits for the transfer's end must learn that there will be none.
            emit finished(false, QStringLiteral("Nothing was sent: the EDID has failures: %1")
                                     .arg(findings.join(QStringLiteral("; "))));
            return;
        }
    }
    slave = 0;
    text_Pos = 1;
    start_Load = 1;
    m_copy = !m_askAboutFindings;
    m_sent = {};
    m_link.pace.begin();
    m_differences.clear();
    sendPortSelection(QStringLiteral("swe %1").arg(Port));
    showStatus(QStringLiteral("EDID Download... "));
    updateBusy();
}

void EdidManager::startRead()
{
    slave = 0;
    Verify = 0;
    start_Read = 1;
    edid_Len = 0;
    m_read = {};
    m_readCount = 0;
    m_link.pace.begin();
    sendPortSelection(QStringLiteral("swe %1").arg(Port));
    setViewText({});
    showStatus(QStringLiteral("EDID Readding... "));
    updateBusy();
}

void EdidManager::sendPortSelection(const QString &line)
{
    // A selection that cannot be sent still starts the transfer; the time-out ends it.
    if (!m_link.pace.sendStep(line, ReplyShape::Ready))
        m_link.prompts.message(texts::portFail, texts::portFailTitle);
    Timer1.start();
}

void EdidManager::sendByteCommand(const QString &line, ReplyShape reply)
{
    m_link.pace.sendStep(line, reply);
    Timer1.start();
}

void EdidManager::Download()
{
    const QString view = m_text;
    int position = text_Pos;
    const QString unit = nextByteUnit(view, position).toString();
    text_Pos = qint16(position);
    sendByteCommand(QStringLiteral("wed %1 %2").arg(hexNumber(unsigned(slave)), unit),
                    ReplyShape::Ok);
    showProgress(slave);
    emit progressed(slave, 2 * size);
    if (slave == 127)
        WriteChkSum1 = unit;
    if (slave == 255)
        WriteChkSum2 = unit;
    m_sent[slave] = unitValue(unit);
    ++slave;
}

void EdidManager::ReadEDID()
{
    sendByteCommand(QStringLiteral("red %1 ").arg(hexNumber(unsigned(slave))),
                    ReplyShape::ReadByte);
    showProgress(slave);
    if (Verify == 1)
        emit progressed(size + slave, 2 * size);
    else
        emit progressed(slave, size);
    ++slave;
}

QString EdidManager::check()
{
    int position = 1;
    const Image image = parse(m_text, &position);
    text_Pos = qint16(position);
    // A verification keeps every byte that came back other than it was written and names the
    // first, whichever report it ends with.
    QString wrongByte;
    if (Verify == 1) {
        m_differences.clear();
        for (int i = 0; i < size; ++i)
            if (image[i] != m_sent[i])
                m_differences.append({i, m_sent[i], image[i]});
        if (!m_differences.isEmpty()) {
            const Difference &first = m_differences.first();
            wrongByte = QStringLiteral("Byte %1 (0x%2) reads back as %3; %4 was written.")
                            .arg(first.offset)
                            .arg(HTS(quint8(first.offset)), HTS(first.read), HTS(first.sent));
        }
    }
    // A copy handed over by a caller (a restore, a script) is verified as the bytes it is: once
    // the device holds every byte as written, the copy is done, whatever the EDID test would say
    // of the bytes (an erased memory, bytes that are no EDID).
    if (Verify == 1 && m_copy && wrongByte.isEmpty()) {
        showStatus(QStringLiteral("Download OK!"));
        return {};
    }
    const auto report = [&](const QString &message, const QString &status) {
        m_link.prompts.message(message, texts::appTitle, wrongByte);
        showStatus(status);
        return wrongByte.isEmpty() ? message : message + u' ' + wrongByte;
    };
    switch (test(image)) {
    case Outcome::FormatError:
        return report(formatError, QStringLiteral("EDID error!"));
    case Outcome::ChecksumError:
        return report(checksumError, QStringLiteral("CheckSum error!"));
    case Outcome::Pass:
        break;
    }
    if (Verify != 1) {
        showStatus(QStringLiteral("Read EDID OK!"));
        return {};
    }
    // Every byte read back must be, as a value, the byte that was sent.
    if (!wrongByte.isEmpty())
        return report(verifyError, verifyError);
    showStatus(QStringLiteral("Download OK!"));
    return {};
}

QString EdidManager::details() const
{
    QStringList parts{EdidDecoder::reportText(EdidDecoder::decode(toFile(parse(m_text))))};
    if (!m_differences.isEmpty()) {
        QStringList lines{QStringLiteral("Differences after the last verification:")};
        for (const Difference &difference : m_differences)
            lines << QStringLiteral("byte %1 (0x%2): sent %3, read %4")
                         .arg(difference.offset)
                         .arg(HTS(quint8(difference.offset)), HTS(difference.sent),
                              HTS(difference.read));
        parts << lines.join(u'\n');
    }
    parts.removeAll(QString());
    return parts.join(QStringLiteral("\n\n"));
}

void EdidManager::quit()
{
    m_link.prompts.message(QStringLiteral("Device quit EDID Set mode!"), texts::appTitle);
    if (m_view)
        m_view->closeWindow();
}

void EdidManager::onReply(const QString &reply)
{
    // The second answer to a step that went out twice belongs to no step.
    if (m_link.pace.swallow(reply))
        return;
    if (start_Load == 1) {
        // A "rdy" after the last byte would ask for a byte 256 that no EDID block has.
        if (reply.startsWith(QStringLiteral("rdy")) && slave <= 255) {
            Download();
        } else if (reply != QStringLiteral("ok")) {
            showStatus(QStringLiteral("DownLoad Err!"));
            start_Load = 0;
            Timer1.stop();
            const QString step = slave == 0 ? QStringLiteral("the port selection")
                                            : QStringLiteral("byte %1").arg(slave - 1);
            emit finished(false, QStringLiteral("DownLoad Err! The switcher answered %1 to %2.")
                                     .arg(quoted(reply), step));
        } else if (slave > 255) {
            Verify = 1;
            showStatus(QStringLiteral("DownLoad Over!"));
            start_Load = 0;
            slave = 0;
            start_Read = 1;
            edid_Len = 0;
            m_read = {};
            m_readCount = 0;
            m_link.pace.sendStep(QStringLiteral("swe %1 1").arg(Port), ReplyShape::Ready);
            Timer1.start();
            setViewText({});
            showStatus(QStringLiteral("EDID Verify... "));
        } else {
            Download();
        }
    } else if (start_Read == 1) {
        // "rdy" answers the port selection only. Taken later as a cue for the next byte, it would
        // leave a byte unread, and a verification could pass a byte that was written wrong.
        if (reply.startsWith(QStringLiteral("rdy")) && slave == 0) {
            ReadEDID();
        } else if (isReadReply(reply) && slave > 255) {
            const QString value = reply.mid(3, 2);
            takeReadByte(value);
            // The read is over before anything is reported, so that no reply can take it further.
            start_Read = 0;
            slave = 0;
            Timer1.stop();
            updateBusy();
            if (Verify == 1) {
                appendViewText(value + QStringLiteral("  "));
                ReadChkSum2 = value;
                const QString failed = check();
                Verify = 0;
                emit finished(failed.isEmpty(), failed);
            } else {
                showStatus(QStringLiteral("Read OK!"));
                appendViewText(value + QStringLiteral("  "));
                check();
                emit finished(true, {});
            }
        } else if (isReadReply(reply)) {
            const QString value = reply.mid(3, 2);
            takeReadByte(value);
            appendViewText(readLayoutUnit(value, edid_Len + 1));
            if (Verify == 1 && slave == 128)
                ReadChkSum1 = value;
            ++edid_Len;
            ReadEDID();
        } else {
            retry(reply);
        }
    } else if (DeviceModes::isEntered(reply, DeviceMode::Edid)) {
        m_link.deviceAnswered();
    } else if (DeviceModes::isLeft(reply, DeviceMode::Edid)) {
        quit();
    }
    updateBusy();
}

void EdidManager::retry(const QString &reply)
{
    if (slave == 0) {
        // The port selection itself was answered badly: there is no byte to ask for again.
        endRead(
            Verify == 1 ? verifyError : readError,
            QStringLiteral("The switcher answered %1 to the port selection.").arg(quoted(reply)));
        return;
    }
    --slave;
    if (temp_slave == slave) {
        ReadEDID();
        ++temp_errs;
        if (temp_errs > 3)
            endRead(readError,
                    QStringLiteral("Byte %1 was answered badly five times, last with %2.")
                        .arg(slave)
                        .arg(quoted(reply)));
    } else {
        temp_slave = slave;
        ReadEDID();
        temp_errs = 0;
    }
}

void EdidManager::endRead(const QString &status, const QString &why)
{
    showStatus(status);
    start_Read = 0;
    Timer1.stop();
    Verify = 0;
    emit finished(false, status + u' ' + why);
}

void EdidManager::onTimeout()
{
    // Over before the message shows, so that a late "rdy" finds no transfer to drive.
    Timer1.stop();
    start_Load = 0;
    start_Read = 0;
    updateBusy();
    m_link.prompts.message(timeOut, texts::appTitle);
    showStatus(timeOut);
    emit finished(
        false,
        timeOut +
            QStringLiteral(" The switcher did not answer within %1 ms.").arg(Timer1.interval()));
}

void EdidManager::showStatus(const QString &text)
{
    if (m_view)
        m_view->setStatus(text);
}

void EdidManager::showProgress(int value)
{
    if (m_view)
        m_view->setProgress(value);
}

void EdidManager::makeFromTemplate(const QString &id)
{
    if (isBusy())
        return;
    const QByteArray image = EdidTemplates::make(id);
    if (image.isEmpty())
        return;
    QString title = id;
    for (const EdidTemplates::Template &known : EdidTemplates::all())
        if (known.id == id)
            title = known.title;
    setViewText(openLayout(fromFile(image)));
    // The status bar is narrow: the title says it.
    showStatus(title);
}

void EdidManager::editView(const EdidEdit::Plan &plan)
{
    if (isBusy() || !plan.any())
        return;
    QByteArray image = toFile(parse(m_text));
    QStringList changes;
    for (const EdidEdit::Step &step : EdidEdit::steps(plan)) {
        const EdidEdit::Result result = step.apply(image);
        if (!result.ok()) {
            m_link.prompts.message(
                QStringLiteral("The EDID in the view was not changed: %1").arg(result.refusal),
                texts::appTitle);
            return;
        }
        changes << result.changes;
        image = result.bytes;
    }
    if (changes.isEmpty()) {
        m_link.prompts.message(QStringLiteral("The EDID in the view already is as asked: nothing "
                                              "was changed."),
                               texts::appTitle);
        return;
    }
    setViewText(openLayout(fromFile(image)));
    showStatus(QStringLiteral("EDID edited"));
    m_link.prompts.message(
        changes.size() == 1
            ? QStringLiteral("The EDID in the view was edited: 1 change.")
            : QStringLiteral("The EDID in the view was edited: %1 changes.").arg(changes.size()),
        texts::appTitle, changes.join(u'\n'));
}

void EdidManager::setViewText(const QString &text)
{
    m_text = text;
    if (m_view)
        m_view->setViewText(text);
}

void EdidManager::appendViewText(const QString &text)
{
    m_text += text;
    if (m_view)
        m_view->appendViewText(text);
}

void EdidManager::viewEdited(const QString &text)
{
    m_text = text;
}

void EdidManager::takeReadByte(const QString &value)
{
    if (m_readCount < size)
        m_read[m_readCount++] = unitValue(value);
}

void EdidManager::downloadImage(const Image &image)
{
    setViewText(openLayout(image));
    m_askAboutFindings = false;
    startDownload();
    m_askAboutFindings = true;
}

void EdidManager::updateBusy()
{
    if (!isBusy())
        m_link.pace.finish();
    if (m_view)
        m_view->setBusy(isBusy());
}

#include "moc_EdidManager.cpp"
