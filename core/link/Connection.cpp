/*
 * Drives the port's life cycle on the link's shared state. Start-up reads COMPORT and opens the
 * stored port, the port list and the Connect button go through changePort and toggle, and a lost
 * port starts a timer that retries the same port until it opens or the operator steps in. Every
 * lamp change goes through setState, and both start-up and a reconnect send "bc " once the port is
 * open.
 */
#include "core/link/Connection.h"

#include "core/link/ComPortFile.h"
#include "core/link/Link.h"
#include "core/link/Prompts.h"
#include "core/link/SerialControl.h"
#include "core/link/Texts.h"

#include <QFile>
#include <QSaveFile>

Connection::Connection(Link &link, const QDir &workDir, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_workDir(workDir)
{
    connect(&m_link.MSComm1, &SerialControl::lost, this, &Connection::onLost);
    m_retry.setInterval(m_link.timings.reconnectMs);
    connect(&m_retry, &QTimer::timeout, this, &Connection::retry);
    QFile setting(m_workDir.filePath(QString::fromLatin1(reconnectFileName)));
    if (setting.open(QIODevice::ReadOnly))
        m_reconnects = setting.read(16).trimmed() != "0";
}

void Connection::setReconnects(bool on)
{
    m_reconnects = on;
    if (!on)
        stopReconnecting();
    // A choice that cannot be stored still holds for this run.
    QSaveFile setting(m_workDir.filePath(QString::fromLatin1(reconnectFileName)));
    if (setting.open(QIODevice::WriteOnly)) {
        setting.write(on ? "1\r\n" : "0\r\n");
        setting.commit();
    }
}

void Connection::retry()
{
    // Quietly: a port that is still away is no news.
    if (m_link.MSComm1.isOpen() || !m_link.MSComm1.open(m_link.state.portNo)) {
        if (m_link.MSComm1.isOpen())
            stopReconnecting();
        return;
    }
    stopReconnecting();
    setState(State::Open);
    emit reconnected(m_link.state.portNo);
    m_link.send(QStringLiteral("bc "));
}

void Connection::stopReconnecting()
{
    if (!m_retry.isActive())
        return;
    m_retry.stop();
    emit reconnectingChanged(false);
}

void Connection::startUp()
{
    m_link.state.irMode = 0;
    int n = 0;
    // A COMPORT that cannot be opened is recreated with index 0; n stays 0, so the first port is
    // chosen.
    if (const auto stored = ComPortFile::read(m_workDir)) {
        n = *stored;
    } else {
        changePort(0);
        m_link.state.portNo = 1;
        ComPortFile::write(m_workDir, 0);
    }
    // A stored index from 10 to 255 selects nothing in the list but still sets portNo to n+1, so
    // 12 gives COM13.
    if (n < portCount)
        changePort(n);
    else
        emit listIndexChanged(-1);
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
    stopReconnecting();
    if (m_link.MSComm1.isOpen()) {
        m_link.MSComm1.close();
        setState(State::Closed);
    }
    // An out-of-range index, such as -1, leaves portNo as it was but is still stored and passed to
    // the list.
    if (index >= 0 && index < portCount)
        m_link.state.portNo = index + 1;
    emit listIndexChanged(index);
    // A choice that cannot be stored still holds for this run.
    ComPortFile::write(m_workDir, index);
}

void Connection::toggle()
{
    stopReconnecting();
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
    // The attempts start before the message, which waits for the operator; they go on meanwhile.
    if (m_reconnects) {
        m_retry.start();
        emit reconnectingChanged(true);
    }
    m_link.prompts.message(texts::portFail, texts::portFailTitle,
                           QStringLiteral("The connection was lost: %1").arg(reason));
}

#include "moc_Connection.cpp"
