#include "core/ir/IrTransfer.h"

#include "core/link/Link.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"

using namespace IrCodes;

IrTransfer::IrTransfer(Link &link, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_ownTable(std::make_unique<IrTableFile::Table>())
    , m_table(*m_ownTable)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, &IrTransfer::onTimeout);
}

IrTransfer::IrTransfer(Link &link, IrTableFile::Table &cells, int timeoutMs, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_table(cells)
{
    m_timeout.setSingleShot(true);
    m_timeout.setInterval(timeoutMs);
    connect(&m_timeout, &QTimer::timeout, this, &IrTransfer::onTimeout);
}

IrTransfer::~IrTransfer()
{
    if (m_running)
        stop();
}

IrTransfer::Check IrTransfer::writeCheck(const IrTableFile::Table &table)
{
    Check check;
    for (int i = 0; i < count; ++i)
        if (!panduanHex(table.at(i)))
            check.format << i;
    // Data codes only: the custom code may equal any of them. Codes are compared as values, so
    // that A and 0A are found to be the one code they are. A cell that is no code matches none.
    for (int i = 1; i < count; ++i)
        for (int j = 1; j < count; ++j)
            if (j != i && sameCode(table.at(i), table.at(j))) {
                check.duplicates << i;
                break;
            }
    return check;
}

void IrTransfer::stop()
{
    m_running = false;
    m_timeout.stop();
    m_replies.release();
    m_link.pace.finish();
}

void IrTransfer::end(bool ok, const QString &why)
{
    if (!m_running)
        return;
    stop();
    emit finished(ok, why);
}

void IrTransfer::onTimeout()
{
    const QString line = m_lastLine;
    emit status(QStringLiteral("Time Out!"));
    end(false, QStringLiteral("Time Out! The switcher did not answer \"%1\" within %2 ms.")
                   .arg(line)
                   .arg(m_timeout.interval()));
}

bool IrTransfer::send(const QString &line, std::optional<ReplyShape> reply)
{
    m_lastLine = line;
    if (reply ? m_link.pace.sendStep(line, *reply) : m_link.pace.send(line)) {
        if (m_running && m_timeout.interval() > 0)
            m_timeout.start();
        return true;
    }
    emit sendFailed();
    end(false, texts::portFail);
    return false;
}

void IrTransfer::begin(int method)
{
    m_method = method;
    m_link.state.codeInt = 0;
    m_running = true;
    if (!m_replies.isHeld())
        m_replies =
            m_link.dispatcher.take(ReplyKind::Ir, [this](const QString &reply) { onReply(reply); });
    m_link.pace.begin();
}

void IrTransfer::startRead()
{
    begin(0);
    send(QStringLiteral("ric 0"), ReplyShape::IrRead);
}

void IrTransfer::startWrite()
{
    begin(1);
    send(QStringLiteral("wic 0 ") + m_table.at(0), ReplyShape::IrWritten);
}

void IrTransfer::onReply(const QString &reply)
{
    // The second answer to a step that went out twice belongs to no step.
    if (m_link.pace.swallow(reply))
        return;
    if (reply.startsWith(QStringLiteral("rok"))) {
        onReadReply(reply.mid(4, 2));
    } else if (reply.startsWith(QStringLiteral("wok"))) {
        onWriteReply();
    } else if (DeviceModes::isLeft(reply, DeviceMode::Ir)) {
        // Whoever had the replies before says so to the operator; the transfer is over.
        m_replies.passOn(reply);
        end(false, QStringLiteral("Device quit IR Set mode!"));
    } else {
        // A code learnt from a remote, the device answering the mode's entry: not the transfer's.
        m_replies.passOn(reply);
    }
}

void IrTransfer::onReadReply(const QString &code)
{
    int &codeInt = m_link.state.codeInt;
    // The device may end its answer with a line end; the code is what stands before it.
    const QString readBack = code.trimmed();
    const auto writeError = [&] {
        emit status(QStringLiteral("Write error!"));
        end(false, QStringLiteral("Write error! %1 reads back as \"%2\"; \"%3\" was written.")
                       .arg(cellName(codeInt), visible(readBack.toLatin1()), m_table.at(codeInt)));
    };
    if (codeInt < lastIndex) {
        emit position(codeInt);
        if (m_method == 0) {
            emit status(QStringLiteral("Reading"));
            if (!takeReadCode(readBack))
                return;
        } else {
            emit status(QStringLiteral("Write Checking!"));
            if (!sameCode(readBack, m_table.at(codeInt))) {
                writeError();
                return;
            }
        }
        if (m_running)
            emit progressed(codeInt + 1 + (m_method == 0 ? 0 : count),
                            m_method == 0 ? count : 2 * count);
        ++codeInt;
        send(QStringLiteral("ric ") + hexNumber(unsigned(codeInt)), ReplyShape::IrRead);
    } else if (codeInt == lastIndex) {
        if (m_method == 0) {
            if (takeReadCode(readBack)) {
                emit status(QStringLiteral("Read OK!"));
                end(true, {});
            }
        } else if (sameCode(readBack, m_table.at(lastIndex))) {
            emit status(QStringLiteral("Write OK!"));
            codeInt = 81;
            send(QStringLiteral("sav"), std::nullopt);
            end(true, {});
        } else {
            writeError();
        }
    }
}

bool IrTransfer::takeReadCode(const QString &code)
{
    const int index = m_link.state.codeInt;
    if (panduanHex(code)) {
        m_table[index] = code;
        emit codeRead(index, code);
        return true;
    }
    // An answer cut short on the line carries no code: the read stops at its cell, marked as the
    // write check marks a code that fails the format test, rather than end as if all was read.
    emit cellMarked(index, Mark::Format);
    emit status(QStringLiteral("format error!"));
    end(false, QStringLiteral("format error! The switcher sent \"%1\" for %2.")
                   .arg(visible(code.toLatin1()), cellName(index)));
    return false;
}

void IrTransfer::onWriteReply()
{
    int &codeInt = m_link.state.codeInt;
    if (codeInt < lastIndex) {
        emit position(codeInt);
        if (m_running)
            emit progressed(codeInt + 1, 2 * count);
        ++codeInt;
        if (send(QStringLiteral("wic %1 %2").arg(hexNumber(unsigned(codeInt)), m_table.at(codeInt)),
                 ReplyShape::IrWritten))
            emit status(QStringLiteral("Writing"));
    } else if (codeInt == lastIndex) {
        if (m_running)
            emit progressed(count, 2 * count);
        codeInt = 0;
        send(QStringLiteral("ric 0"), ReplyShape::IrRead);
    }
}

#include "moc_IrTransfer.cpp"
