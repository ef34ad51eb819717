/*
 * Runs the serial link's life cycle. Start-up reads the stored port index, selects and opens that
 * port, then sends "bc " to the device. changePort closes any open port, records the choice and
 * stores it. toggle opens or closes the port, and a lost port returns to Closed with a message.
 * Every state change goes through setState, so stateChanged always follows m_state.
 */
#include "link/Connection.h"

#include "link/ComPortFile.h"
#include "link/Link.h"
#include "link/Prompts.h"
#include "link/SerialControl.h"
#include "link/Texts.h"

Connection::Connection(Link &link, const QDir &workDir, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_workDir(workDir)
{
    connect(&m_link.MSComm1, &SerialControl::lost, this, &Connection::onLost);
}

void Connection::startUp()
{
    m_link.state.irMode = 0;
    int n = 0;
    if (const auto stored = ComPortFile::read(m_workDir)) {
        n = *stored;
    } else {
        // With no stored port, entry 0 is chosen and stored, so the next start-up finds a choice.
        changePort(0);
        m_link.state.portNo = 1;
        ComPortFile::write(m_workDir, 0);
    }
    if (n < portCount)
        changePort(n);
    else
        emit listIndexChanged(-1);
    // portNo is one more than the list index: a stored 2 opens port 3.
    m_link.state.portNo = n + 1;

    setState(State::Starting);
    if (!openPort()) {
        setState(State::Closed);
        return;
    }
    setState(State::Open);
    m_link.send(QStringLiteral("bc "));
}

void Connection::changePort(int index)
{
    if (m_link.MSComm1.isOpen()) {
        m_link.MSComm1.close();
        setState(State::Closed);
    }
    if (index >= 0 && index < portCount)
        m_link.state.portNo = index + 1;
    emit listIndexChanged(index);
    // A choice that cannot be stored still holds for this run.
    ComPortFile::write(m_workDir, index);
}

void Connection::toggle()
{
    if (m_link.MSComm1.isOpen()) {
        m_link.MSComm1.close();
        setState(State::Closed);
    } else if (openPort()) {
        setState(State::Open);
    }
}

bool Connection::openPort()
{
    QString reason;
    // When opening fails, open fills reason, and the message shows it.
    if (m_link.MSComm1.open(m_link.state.portNo, &reason))
        return true;
    m_link.prompts.message(texts::portFail, texts::portFailTitle, reason);
    return false;
}

void Connection::setState(State state)
{
    m_state = state;
    emit stateChanged(state);
}

void Connection::onLost(const QString &reason)
{
    setState(State::Closed);
    m_link.prompts.message(texts::portFail, texts::portFailTitle,
                           QStringLiteral("The connection was lost: %1").arg(reason));
}
