#include "core/ir/IrManager.h"

#include "core/link/Link.h"
#include "core/link/Prompts.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"

using namespace IrCodes;

IrManager::IrManager(Link &link, View &view, QObject *parent)
    : IrManager(link, parent)
{
    m_view = &view;
}

IrManager::IrManager(Link &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &IrManager::onTimeout);
    m_link.dispatcher.setHandler(ReplyKind::Ir, [this](const QString &reply) { onReply(reply); });
}

void IrManager::setReplyTimeout(int ms)
{
    m_timeout.setInterval(ms);
}

void IrManager::stop()
{
    m_running = false;
    m_timeout.stop();
    m_link.pace.finish();
}

void IrManager::end(bool ok, const QString &why)
{
    if (!m_running)
        return;
    stop();
    emit finished(ok, why);
}

void IrManager::onTimeout()
{
    const QString line = m_lastLine;
    showStatus(QStringLiteral("Time Out!"));
    end(false, QStringLiteral("Time Out! The switcher did not answer \"%1\" within %2 ms.")
                   .arg(line)
                   .arg(m_timeout.interval()));
}

void IrManager::opening()
{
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

void IrManager::setMark(int index, Mark mark)
{
    m_mark[index] = mark;
    if (m_view)
        m_view->setCellMark(index, mark);
}

void IrManager::focusRule(int index)
{
    setMark(index, Mark::None);
    codefocus = index == 0 ? 1 : index;
}

bool IrManager::send(const QString &line, std::optional<ReplyShape> reply)
{
    m_lastLine = line;
    if (reply ? m_link.pace.sendStep(line, *reply) : m_link.pace.send(line)) {
        if (m_running && m_timeout.interval() > 0)
            m_timeout.start();
        return true;
    }
    m_link.prompts.message(texts::portFail, texts::portFailTitle);
    end(false, texts::portFail);
    return false;
}

void IrManager::startRead()
{
    for (int i = 0; i < count; ++i) {
        setCellText(i, {});
        setMark(i, Mark::None);
    }
    method = 0;
    m_link.state.codeInt = 0;
    m_running = true;
    m_link.pace.begin();
    send(QStringLiteral("ric 0"), ReplyShape::IrRead);
}

bool IrManager::writeCheck()
{
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        if (!panduanHex(m_cells.at(i))) {
            setMark(i, Mark::Format);
            showStatus(QStringLiteral("format error!"));
            failed = true;
        }
    }
    // Data codes only: the custom code may equal any of them. Codes are compared as values, so
    // that A and 0A are found to be the one code they are. A cell that is no code matches none;
    // a cell still marked by an earlier check may hold a code by now (a code learnt from a
    // remote leaves its cell's mark as it was) and is compared like any other.
    for (int i = 1; i < count; ++i) {
        for (int j = 1; j < count; ++j) {
            if (j != i && sameCode(m_cells.at(i), m_cells.at(j))) {
                setMark(i, Mark::Duplicate);
                setMark(j, Mark::Duplicate);
                showStatus(QStringLiteral("the same code!"));
                failed = true;
            }
        }
    }
    return !failed;
}

void IrManager::writeCode()
{
    if (!writeCheck())
        return;
    method = 1;
    m_link.state.codeInt = 0;
    m_running = true;
    m_link.pace.begin();
    send(QStringLiteral("wic 0 ") + m_cells.at(0), ReplyShape::IrWritten);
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
    // The second answer to a step that went out twice belongs to no step.
    if (m_link.pace.swallow(reply))
        return;
    if (reply.startsWith(QStringLiteral("rok")))
        onReadReply(reply.mid(4, 2));
    else if (reply.startsWith(QStringLiteral("wok")))
        onWriteReply();
    else if (reply.startsWith(QStringLiteral("rir")))
        onLearnReply(reply);
    else if (DeviceModes::isEntered(reply, DeviceMode::Ir))
        m_link.deviceAnswered();
    else if (DeviceModes::isLeft(reply, DeviceMode::Ir))
        quit();
}

void IrManager::onReadReply(const QString &code)
{
    int &codeInt = m_link.state.codeInt;
    // The device may end its answer with a line end; the code is what stands before it.
    const QString readBack = code.trimmed();
    const auto writeError = [&] {
        showStatus(QStringLiteral("Write error!"));
        end(false, QStringLiteral("Write error! %1 reads back as \"%2\"; \"%3\" was written.")
                       .arg(cellName(codeInt), visible(readBack.toLatin1()), m_cells.at(codeInt)));
    };
    if (codeInt < lastIndex) {
        showProgress(codeInt);
        if (method == 0) {
            showStatus(QStringLiteral("Reading"));
            if (!takeReadCode(readBack))
                return;
        } else {
            showStatus(QStringLiteral("Write Checking!"));
            if (!sameCode(readBack, m_cells.at(codeInt))) {
                writeError();
                return;
            }
        }
        if (m_running)
            emit progressed(codeInt + 1 + (method == 0 ? 0 : count),
                            method == 0 ? count : 2 * count);
        ++codeInt;
        send(QStringLiteral("ric ") + hexNumber(unsigned(codeInt)), ReplyShape::IrRead);
    } else if (codeInt == lastIndex) {
        if (method == 0) {
            if (takeReadCode(readBack)) {
                showStatus(QStringLiteral("Read OK!"));
                end(true, {});
            }
        } else if (sameCode(readBack, m_cells.at(lastIndex))) {
            showStatus(QStringLiteral("Write OK!"));
            codeInt = 81;
            send(QStringLiteral("sav"), std::nullopt);
            end(true, {});
        } else {
            writeError();
        }
    }
}

bool IrManager::takeReadCode(const QString &code)
{
    const int index = m_link.state.codeInt;
    if (panduanHex(code)) {
        setCellText(index, code);
        return true;
    }
    // An answer cut short on the line carries no code: the read stops at its cell, marked as the
    // write check marks a code that fails the format test, rather than end as if all was read.
    setMark(index, Mark::Format);
    showStatus(QStringLiteral("format error!"));
    end(false, QStringLiteral("format error! The switcher sent \"%1\" for %2.")
                   .arg(visible(code.toLatin1()), cellName(index)));
    return false;
}

void IrManager::onWriteReply()
{
    int &codeInt = m_link.state.codeInt;
    if (codeInt < lastIndex) {
        showProgress(codeInt);
        if (m_running)
            emit progressed(codeInt + 1, 2 * count);
        ++codeInt;
        if (send(QStringLiteral("wic %1 %2").arg(hexNumber(unsigned(codeInt)), m_cells.at(codeInt)),
                 ReplyShape::IrWritten))
            showStatus(QStringLiteral("Writing"));
    } else if (codeInt == lastIndex) {
        if (m_running)
            emit progressed(count, 2 * count);
        codeInt = 0;
        send(QStringLiteral("ric 0"), ReplyShape::IrRead);
    }
}

void IrManager::onLearnReply(const QString &reply)
{
    const QString custom = reply.mid(4, 2);
    const QString data = reply.mid(7, 2);
    if (m_view) {
        m_view->setCstCode(custom);
        m_view->setDataCode(data);
    }
    setCellText(0, custom);
    setCellText(codefocus, data);
    if (codefocus < lastIndex)
        ++codefocus;
    if (m_view)
        m_view->focusCell(codefocus);
    focusRule(codefocus);
}

void IrManager::setCellText(int index, const QString &text)
{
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
    const QString left = QStringLiteral("Device quit IR Set mode!");
    m_link.prompts.message(left, texts::appTitle);
    end(false, left);
    if (m_view)
        m_view->closeWindow();
}

#include "moc_IrManager.cpp"
