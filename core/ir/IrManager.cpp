/*
 * Keeps the IR dialog's model in step with an optional View. Each setter writes m_cells, m_mark or
 * m_status and then mirrors the change to the view when there is one. opening() takes the IR
 * replies for onIdleReply. Read and Write each build an IrTransfer wired to these setters, wrap it
 * in an operation and run it, stopping the previous operation first. A stopped operation is parked
 * in m_ended and freed on the next turn of the event loop; closing() stops the transfer and
 * releases the idle registration.
 */
#include "core/ir/IrManager.h"

#include "core/link/Link.h"
#include "core/link/Prompts.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"
#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"

#include <QTimer>

using namespace IrCodes;

IrManager::IrManager(Switcher &switcher, View &view, QObject *parent)
    : IrManager(switcher, parent)
{
    m_view = &view;
}

IrManager::IrManager(Switcher &switcher, QObject *parent)
    : QObject(parent)
    , m_switcher(switcher)
    , m_link(switcher.link())
{
}

IrManager::~IrManager()
{
    // The destructor cannot wait for a later event-loop turn, so the operation is cancelled and
    // freed at once. It is disconnected first, so nothing the cancel emits reaches a manager being
    // destroyed.
    if (m_last) {
        m_last->disconnect(this);
        m_last->cancel();
        m_last.reset();
    }
    m_ended.clear();
}

bool IrManager::isRunning() const
{
    return m_transfer && m_transfer->isRunning();
}

void IrManager::stop()
{
    if (!m_last)
        return;
    // Let go on the next turn of the event loop: this may be called from within its signals.
    const auto last = std::exchange(m_last, nullptr);
    // Clearing m_transfer as well stops onIdleReply from handing late rok/wok answers to the
    // stopped transfer.
    m_transfer = nullptr;
    last->disconnect(this);
    last->cancel();
    m_ended.append(last);
    // The zero-delay timer has this as its context, so it is dropped if the manager dies first;
    // until it fires, m_ended keeps the operation alive past the signal that may have called
    // stop().
    QTimer::singleShot(0, this, [this] { m_ended.clear(); });
}

void IrManager::opening()
{
    stop();
    m_idle =
        m_link.dispatcher.take(ReplyKind::Ir, [this](const QString &reply) { onIdleReply(reply); });
    // Learning starts at the first data cell; every learnt code also overwrites the custom code in
    // cell 0.
    codefocus = 1;
    for (int i = 0; i < count; ++i) {
        setCellText(i, {});
        setMark(i, Mark::None);
    }
    if (m_view) {
        m_view->setCstCode({});
        m_view->setDataCode({});
    }
    showStatus({});
    showProgress(0);
}

void IrManager::closing()
{
    stop();
    m_idle.release();
}

void IrManager::setMark(int index, Mark mark)
{
    m_mark[index] = mark;
    if (m_view)
        m_view->setCellMark(index, mark);
}

void IrManager::focusRule(int index)
{
    setMark(index, Mark::None);
    // Learnt data codes never go to cell 0, so focusing the custom code cell sends the next one to
    // cell 1.
    codefocus = index == 0 ? 1 : index;
}

std::unique_ptr<IrTransfer> IrManager::makeTransfer()
{
    // The transfer works on m_cells by reference, so a read fills the model's table directly;
    // codeRead also refreshes the view.
    auto transfer = std::make_unique<IrTransfer>(m_link, m_cells, m_timeoutMs);
    IrTransfer *t = transfer.get();
    connect(t, &IrTransfer::codeRead, this, &IrManager::setCellText);
    connect(t, &IrTransfer::cellMarked, this, &IrManager::setMark);
    connect(t, &IrTransfer::status, this, &IrManager::showStatus);
    connect(t, &IrTransfer::position, this, &IrManager::showProgress);
    connect(t, &IrTransfer::progressed, this, &IrManager::progressed);
    connect(t, &IrTransfer::sendFailed, this,
            [this] { m_link.prompts.message(texts::portFail, texts::portFailTitle); });
    connect(t, &IrTransfer::finished, this, &IrManager::finished);
    return transfer;
}

void IrManager::run(std::shared_ptr<Operation> operation, IrTransfer *transfer)
{
    stop();
    m_last = std::move(operation);
    // The operation now owns the transfer; the raw pointer lives beside it and is cleared together
    // with m_last in stop().
    m_transfer = transfer;
    // Within the mode the dialog's session holds: the transfer goes out at once.
    m_last->runAsPart(m_switcher);
}

void IrManager::startRead()
{
    for (int i = 0; i < count; ++i) {
        setCellText(i, {});
        setMark(i, Mark::None);
    }
    // method follows the dialog's convention, 0 for a read and 1 for a write with its
    // verification.
    method = 0;
    auto transfer = makeTransfer();
    IrTransfer *t = transfer.get();
    run(std::make_shared<IrReadOperation>(std::move(transfer)), t);
}

bool IrManager::writeCheck()
{
    // This only adds marks and never clears them. A cell loses an old mark when it takes the focus
    // or when the table is replaced. An invalid cell matches no code, so no cell lands in both
    // lists.
    const IrTransfer::Check check = IrTransfer::writeCheck(m_cells);
    for (const int index : check.format)
        setMark(index, Mark::Format);
    for (const int index : check.duplicates)
        setMark(index, Mark::Duplicate);
    if (!check.passed())
        showStatus(check.text());
    return check.passed();
}

void IrManager::writeCode()
{
    if (!writeCheck())
        return;
    method = 1;
    auto transfer = makeTransfer();
    IrTransfer *t = transfer.get();
    run(std::make_shared<IrWriteOperation>(std::move(transfer)), t);
}

void IrManager::setTable(const IrTableFile::Table &codes)
{
    for (int i = 0; i < count; ++i) {
        setCellText(i, codes[i]);
        setMark(i, Mark::None);
    }
}

void IrManager::exportTable()
{
    // A table the write check refuses could not be written to a device, nor imported again.
    if (!writeCheck())
        return;
    // An empty path ends quietly, with no message and no file written.
    const QString path = m_link.prompts.saveFileName(IrTableFile::fileFilter);
    if (path.isEmpty())
        return;
    QString why;
    if (!IrTableFile::write(path, table(), &why)) {
        m_link.prompts.message(QStringLiteral("The IR code table could not be exported."),
                               texts::appTitle, why);
        return;
    }
    showStatus(QStringLiteral("Export done!"));
}

void IrManager::importTable()
{
    const QString path = m_link.prompts.openFileName(IrTableFile::fileFilter);
    if (path.isEmpty())
        return;
    QString why;
    // The file is parsed whole first; the cells change only when every line passed.
    const auto codes = IrTableFile::read(path, &why);
    if (!codes) {
        m_link.prompts.message(QStringLiteral("The IR code table could not be imported."),
                               texts::appTitle, why);
        return;
    }
    setTable(*codes);
    showStatus(QStringLiteral("Import done!"));
}

void IrManager::onReply(const QString &reply)
{
    m_link.dispatcher.deliver(ReplyKind::Ir, reply);
}

void IrManager::onIdleReply(const QString &reply)
{
    // The second answer to a step that went out twice belongs to no step.
    if (m_link.pace.swallow(reply))
        return;
    // A learnt code, the mode's entry answer and its exit come here while no transfer holds the
    // replies, or after it has passed them on.
    if (reply.startsWith(QStringLiteral("rir")))
        onLearnReply(reply);
    else if (DeviceModes::isEntered(reply, DeviceMode::Ir))
        m_link.deviceAnswered();
    else if (DeviceModes::isLeft(reply, DeviceMode::Ir))
        quit();
    else if (m_transfer && !m_transfer->isRunning() &&
             (reply.startsWith(QStringLiteral("rok")) || reply.startsWith(QStringLiteral("wok"))))
        // A code or a write's answer that comes after its transfer has ended: the mode's rules
        // still take it, as far as they go.
        m_transfer->onReply(reply);
}

void IrManager::onLearnReply(const QString &reply)
{
    // In a reply such as "rir 1A 2B", characters 4 and 5 are the custom code and characters 7 and
    // 8 the data code.
    const QString custom = reply.mid(4, 2);
    const QString data = reply.mid(7, 2);
    if (m_view) {
        m_view->setCstCode(custom);
        m_view->setDataCode(data);
    }
    setCellText(0, custom);
    setCellText(codefocus, data);
    // codefocus stops at the last cell, so further learnt codes keep overwriting cell 80.
    if (codefocus < lastIndex)
        ++codefocus;
    if (m_view)
        m_view->focusCell(codefocus);
    // Moves the model's focus to match the view and clears the new cell's mark, as a focus change
    // by hand would.
    focusRule(codefocus);
}

void IrManager::setCellText(int index, const QString &text)
{
    // This sets m_cells again even when the transfer has already written the same code into it
    // through its table reference.
    m_cells[index] = text;
    if (m_view)
        m_view->setCellText(index, text);
}

void IrManager::showStatus(const QString &text)
{
    m_status = text;
    if (m_view)
        m_view->setStatus(text);
}

void IrManager::showProgress(int value)
{
    if (m_view)
        m_view->setProgress(value);
}

void IrManager::quit()
{
    // Without a window, quitting only shows the message.
    m_link.prompts.message(QStringLiteral("Device quit IR Set mode!"), texts::appTitle);
    if (m_view)
        m_view->closeWindow();
}

#include "moc_IrManager.cpp"
