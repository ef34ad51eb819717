#include "ir/IrManager.h"

#include "link/Link.h"
#include "link/Prompts.h"
#include "link/Protocol.h"
#include "link/Texts.h"

using namespace IrCodes;

IrManager::IrManager(Link &link, View &view, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_view(view)
{
    m_colour.fill(white);
}

void IrManager::opening()
{
    codefocus = 1;
    for (int i = 0; i < count; ++i) {
        m_view.setCellText(i, {});
        setColour(i, white);
    }
    m_view.setCstCode({});
    m_view.setDataCode({});
    m_view.setStatus({});
    m_view.setProgress(0);
}

void IrManager::setColour(int index, const QColor &colour)
{
    m_colour[index] = colour;
    m_view.setCellColour(index, colour);
}

void IrManager::focusRule(int index)
{
    setColour(index, white);
    codefocus = index == 0 ? 1 : index;
}

bool IrManager::send(const QString &line)
{
    if (m_link.send(line))
        return true;
    m_link.prompts.message(texts::portFail, texts::portFailTitle);
    return false;
}

void IrManager::startRead()
{
    for (int i = 0; i < count; ++i) {
        m_view.setCellText(i, {});
        setColour(i, white);
    }
    method = 0;
    m_link.state.codeInt = 0;
    send(QStringLiteral("ric 0"));
}

bool IrManager::writeCheck()
{
    bool failed = false;
    for (int i = 0; i < count; ++i) {
        if (!panduanHex(m_view.cellText(i))) {
            setColour(i, orange);
            m_view.setStatus(QStringLiteral("format error!"));
            failed = true;
        }
    }
    // Data codes only: the custom code may equal any of them. Codes are compared as values, so
    // that A and 0A are found to be the one code they are. A cell that is no code matches none;
    // a cell still orange from an earlier check may hold a code by now (a code learnt from a
    // remote leaves its cell's colour as it was) and is compared like any other.
    for (int i = 1; i < count; ++i) {
        for (int j = 1; j < count; ++j) {
            if (j != i && sameCode(m_view.cellText(i), m_view.cellText(j))) {
                setColour(i, green);
                setColour(j, green);
                m_view.setStatus(QStringLiteral("the same code!"));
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
    send(QStringLiteral("wic 0 ") + m_view.cellText(0));
}

void IrManager::onReply(const QString &reply)
{
    if (reply.startsWith(QStringLiteral("rok")))
        onReadReply(reply.mid(4, 2));
    else if (reply.startsWith(QStringLiteral("wok")))
        onWriteReply();
    else if (reply.startsWith(QStringLiteral("rir")))
        onLearnReply(reply);
    else if (reply.startsWith(QStringLiteral("irm")))
        m_link.Timer2.stop();
    else if (reply.startsWith(QStringLiteral("iro")))
        quit();
}

void IrManager::onReadReply(const QString &code)
{
    int &codeInt = m_link.state.codeInt;
    // The device may end its answer with a line end; the code is what stands before it.
    const QString readBack = code.trimmed();
    if (codeInt < lastIndex) {
        m_view.setProgress(codeInt);
        if (method == 0) {
            m_view.setStatus(QStringLiteral("Reading"));
            if (!takeReadCode(readBack))
                return;
        } else {
            m_view.setStatus(QStringLiteral("Write Checking!"));
            if (!sameCode(readBack, m_view.cellText(codeInt))) {
                m_view.setStatus(QStringLiteral("Write error!"));
                return;
            }
        }
        ++codeInt;
        send(QStringLiteral("ric ") + hexNumber(unsigned(codeInt)));
    } else if (codeInt == lastIndex) {
        if (method == 0) {
            if (takeReadCode(readBack))
                m_view.setStatus(QStringLiteral("Read OK!"));
        } else if (sameCode(readBack, m_view.cellText(lastIndex))) {
            m_view.setStatus(QStringLiteral("Write OK!"));
            codeInt = 81;
            send(QStringLiteral("sav"));
        } else {
            m_view.setStatus(QStringLiteral("Write error!"));
        }
    }
}

bool IrManager::takeReadCode(const QString &code)
{
    const int index = m_link.state.codeInt;
    if (panduanHex(code)) {
        m_view.setCellText(index, code);
        return true;
    }
    // An answer cut short on the line carries no code: the read stops at its cell, marked as the
    // write check marks a code that fails the format test, rather than end as if all was read.
    setColour(index, orange);
    m_view.setStatus(QStringLiteral("format error!"));
    return false;
}

void IrManager::onWriteReply()
{
    int &codeInt = m_link.state.codeInt;
    if (codeInt < lastIndex) {
        m_view.setProgress(codeInt);
        ++codeInt;
        if (send(QStringLiteral("wic %1 %2")
                     .arg(hexNumber(unsigned(codeInt)), m_view.cellText(codeInt))))
            m_view.setStatus(QStringLiteral("Writing"));
    } else if (codeInt == lastIndex) {
        codeInt = 0;
        send(QStringLiteral("ric 0"));
    }
}

void IrManager::onLearnReply(const QString &reply)
{
    const QString custom = reply.mid(4, 2);
    const QString data = reply.mid(7, 2);
    m_view.setCstCode(custom);
    m_view.setDataCode(data);
    m_view.setCellText(0, custom);
    m_view.setCellText(codefocus, data);
    if (codefocus < lastIndex)
        ++codefocus;
    m_view.focusCell(codefocus);
    focusRule(codefocus);
}

void IrManager::quit()
{
    m_link.prompts.message(QStringLiteral("Device quit IR Set mode!"), texts::appTitle);
    m_view.closeWindow();
}
