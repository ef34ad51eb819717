/*
 * Drives the EDID dialog. It keeps the view's text in m_text, and parses that text whenever a file
 * is saved, a transfer starts, a check runs or an edit is made. A download or read is an operation
 * built around an EdidTransfer that makeTransfer wires to this object's slots. run keeps it in
 * m_running, and retire keeps a finished one alive for one more turn of the event loop. opening
 * takes the Edid replies for onIdleReply and closing releases them, so the two bracket each
 * session of the dialog. check runs when a transfer's bytes are complete and can replace the
 * transfer's own result.
 */
#include "core/edid/EdidManager.h"

#include "core/edid/EdidTemplates.h"

#include "core/edid/EdidDecoder.h"
#include "core/link/Link.h"
#include "core/link/Prompts.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"
#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

using namespace EdidData;
using namespace EdidTexts;

// Delegates to the constructor without a view; until m_view is set here, every show and set call
// below does nothing.
EdidManager::EdidManager(Switcher &switcher, View &view, int timeoutMs, QObject *parent)
    : EdidManager(switcher, timeoutMs, parent)
{
    m_view = &view;
}

EdidManager::EdidManager(Switcher &switcher, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_switcher(switcher)
    , m_link(switcher.link())
{
    // Timer1 is single-shot and is handed to each transfer as its time-out.
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setSingleShot(true);
    Timer1.setInterval(timeoutMs);
}

EdidManager::~EdidManager()
{
    // A transfer works on these members: it goes first.
    if (m_running) {
        // Disconnecting before the cancel keeps anything the cancel emits from reaching slots of
        // an object being destroyed.
        m_running->disconnect(this);
        m_running->cancel();
        m_running.reset();
    }
    // The zero-delay clear that retire queues has this object as context and dies with it, so
    // retired operations are dropped here.
    m_ended.clear();
}

void EdidManager::opening()
{
    stopRunning();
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
    // closing releases this claim; until then Edid replies with no step to answer go to
    // onIdleReply.
    m_idle = m_link.dispatcher.take(ReplyKind::Edid,
                                    [this](const QString &reply) { onIdleReply(reply); });
}

void EdidManager::closing()
{
    slave = 0;
    // Whatever ran has ended with the dialog: no time-out may report on it later.
    stopRunning();
    start_Load = 0;
    start_Read = 0;
    Timer1.stop();
    // Gives back the Edid replies taken in opening.
    m_idle.release();
    updateBusy();
}

void EdidManager::stopRunning()
{
    // m_running is empty before the cancel, and the disconnect removes the finished handler run
    // attached, so the operation is retired exactly once, here.
    if (const auto running = std::exchange(m_running, nullptr)) {
        running->disconnect(this);
        running->cancel();
        retire(running);
    }
}

void EdidManager::retire(const std::shared_ptr<Operation> &operation)
{
    m_ended.append(operation);
    // Each call queues a clear, and one clear drops every operation retired so far. An operation
    // whose own finished signal led here is thus not destroyed while that signal is still being
    // emitted.
    QTimer::singleShot(0, this, [this] { m_ended.clear(); });
}

void EdidManager::choosePort(int port)
{
    // Only the low byte is kept: port 256 becomes 0.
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
    // At most size bytes are read, so a longer file is cut and its tail is ignored.
    if (file.open(QIODevice::ReadOnly))
        content = file.read(size);
    // isOpen is false when the open failed, so one test covers both a failed open and a failed
    // read.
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
    // The image is shown even after a format or checksum error, so the operator can look at it.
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
    // QSaveFile replaces the target only on commit, so a short write leaves any earlier file as it
    // was.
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
    // stay one click away (Details...) and never stand between a valid file and the device.
    const EdidDecoder::Info info = EdidDecoder::decode(toFile(parse(m_text)));
    if (!info.failures.isEmpty()) {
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
    // Any transfer still running is cancelled before the new one starts.
    stopRunning();
    // The units go out as the view holds them, in the order the download takes them.
    QStringList units;
    m_unitEnds.clear();
    int position = 1;
    // Each unit's end position goes to m_unitEnds, so the position signal can move text_Pos to the
    // unit being sent. Each unit's value goes to m_sent for check to compare against.
    for (int i = 0; i < size; ++i) {
        units << nextByteUnit(m_text, position).toString();
        m_unitEnds << position;
        m_sent[i] = unitValue(units.last());
    }
    text_Pos = 1;
    m_differences.clear();
    m_tested.reset();
    auto transfer = makeTransfer();
    run(std::make_shared<EdidWriteOperation>(std::move(transfer), units));
}

void EdidManager::startRead()
{
    stopRunning();
    m_tested.reset();
    auto transfer = makeTransfer();
    // m_sent is left as the last download set it; a later verification compares against that.
    run(std::make_shared<EdidReadOperation>(std::move(transfer)));
}

std::unique_ptr<EdidTransfer> EdidManager::makeTransfer()
{
    auto transfer = std::make_unique<EdidTransfer>(m_link, *this, Timer1);
    EdidTransfer *t = transfer.get();
    connect(t, &EdidTransfer::status, this, &EdidManager::showStatus);
    connect(t, &EdidTransfer::position, this, [this](int value) {
        showProgress(value);
        // The bound matters: a read leaves m_unitEnds from the last download, or empty.
        if (start_Load == 1 && value < m_unitEnds.size())
            text_Pos = qint16(m_unitEnds[value]);
    });
    connect(t, &EdidTransfer::progressed, this, &EdidManager::progressed);
    // A read starts from an empty view, and each unit read is appended to it, so m_text ends as
    // the reply's text.
    connect(t, &EdidTransfer::readStarted, this, [this] { setViewText({}); });
    connect(t, &EdidTransfer::unitRead, this, &EdidManager::appendViewText);
    connect(t, &EdidTransfer::portSelectionFailed, this,
            [this] { m_link.prompts.message(texts::portFail, texts::portFailTitle); });
    connect(t, &EdidTransfer::timedOut, this, [this] {
        m_link.prompts.message(timeOut, texts::appTitle);
        showStatus(timeOut);
    });
    connect(t, &EdidTransfer::changed, this, &EdidManager::updateBusy);
    // The dialog's own test of what came back: a verification is over once the test has passed.
    connect(t, &EdidTransfer::bytesComplete, this, [this] {
        const bool verification = Verify == 1;
        const QString failed = check();
        // After this, m_tested holds a value in both cases: the check's failure text in a
        // verification, an empty string otherwise. finished then reports success exactly when that
        // string is empty, in place of the transfer's own result.
        m_tested = verification ? failed : QString();
    });
    connect(t, &EdidTransfer::finished, this, [this](bool ok, const QString &why) {
        // The exchange empties m_tested, so the next transfer that ends without a complete set of
        // bytes reports its own result.
        if (const auto tested = std::exchange(m_tested, std::nullopt))
            emit finished(tested->isEmpty(), *tested);
        else
            emit finished(ok, why);
    });
    return transfer;
}

void EdidManager::run(const std::shared_ptr<Operation> &operation)
{
    m_running = operation;
    // The handler has this object as context and retires the operation only while m_running still
    // holds it. stopRunning empties m_running first.
    connect(operation.get(), &Operation::finished, this, [this] {
        if (m_running)
            retire(std::exchange(m_running, nullptr));
    });
    // Within the mode the dialog's session holds: the transfer goes out at once.
    operation->runAsPart(m_switcher);
}

QString EdidManager::check()
{
    int position = 1;
    const Image image = parse(m_text, &position);
    text_Pos = qint16(position);
    // A verification keeps every byte that came back other than it was written and names the
    // first, whichever report it ends with.
    QString wrongByte;
    // Example: at offset 5, 0x10 sent and 0x11 read gives the difference {5, 0x10, 0x11}, and
    // wrongByteText names it.
    if (Verify == 1) {
        m_differences.clear();
        for (int i = 0; i < size; ++i)
            if (image[i] != m_sent[i])
                m_differences.append({i, m_sent[i], image[i]});
        wrongByte = EdidTransfer::wrongByteText(m_differences);
    }
    const auto report = [&](const QString &message, const QString &status) {
        m_link.prompts.message(message, texts::appTitle, wrongByte);
        showStatus(status);
        // The returned text carries the byte difference, so whoever waits on finished learns the
        // same as the message box shows.
        return wrongByte.isEmpty() ? message : message + u' ' + wrongByte;
    };
    // A format or checksum error is reported ahead of any wrong byte, yet the wrong byte still
    // goes with it.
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
    // Drops an empty decoder report, so the joined text starts with no blank paragraph.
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
    // Every reply goes to the dispatcher under the Edid kind; opening registers onIdleReply for
    // that kind.
    m_link.dispatcher.deliver(ReplyKind::Edid, reply);
}

void EdidManager::onIdleReply(const QString &reply)
{
    // The second answer to a step that went out twice belongs to no step.
    if (m_link.pace.swallow(reply))
        return;
    // Entering the mode confirms that the device answers; leaving it ends the dialog through quit.
    if (DeviceModes::isEntered(reply, DeviceMode::Edid))
        m_link.deviceAnswered();
    else if (DeviceModes::isLeft(reply, DeviceMode::Edid))
        quit();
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
    // Falls back to the id when no template matches it; with repeated ids, the last match gives
    // the title.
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
    // Each step works on what the step before it made. The first refusal drops the whole plan, and
    // the view is left untouched.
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

// Only m_text changes: the view already shows this text, and writing it back would be redundant.
void EdidManager::viewEdited(const QString &text)
{
    m_text = text;
}

void EdidManager::updateBusy()
{
    // The view enables or disables its controls from isBusy, which depends on the running
    // transfer.
    if (m_view)
        m_view->setBusy(isBusy());
}

#include "moc_EdidManager.cpp"
