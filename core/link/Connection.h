#pragma once

#include <QDir>
#include <QObject>
#include <QTimer>

class Link;

// The link's life cycle: start-up, port change, Connect/Disconnect and a port lost while open.
// Keeps COMPORT and tells the window what to show; the window only listens.
class Connection : public QObject {
    Q_OBJECT
public:
    enum class State {
        Starting, // both lamps unlit, before start-up has tried the port
        Closed,
        Open,
    };
    static constexpr int portCount = 10;
    // The settings file that turns reconnecting off ("0") or on (anything else, or no file).
    static constexpr auto reconnectFileName = "RECONNECT";

    Connection(Link &link, const QDir &workDir, QObject *parent = nullptr);

    State state() const { return m_state; }

    // Restores the last port from COMPORT, opens it and asks the device for its status.
    void startUp();
    // The operator (or start-up) chose list entry index; any index outside the list keeps the port.
    void changePort(int index);
    // The Connect/Disconnect button. It also ends any reconnecting.
    void toggle();

    // Whether a lost port is opened again by itself, every second (the link's reconnectMs), until
    // it opens or the operator presses Connect or chooses another port. On unless the settings file
    // says otherwise; a change is kept there.
    bool reconnects() const { return m_reconnects; }
    void setReconnects(bool on);
    bool isReconnecting() const { return m_retry.isActive(); }

signals:
    void stateChanged(State state);
    // Reconnecting began or ended.
    void reconnectingChanged(bool reconnecting);
    // The lost port is open again (the status has been asked for, as at a fresh connect).
    void reconnected(int portNo);
    // The port list should show this entry selected (-1: no selection).
    void listIndexChanged(int index);

private:
    bool openPort();
    void setState(State state);
    void onLost(const QString &reason);
    void retry();
    void stopReconnecting();

    Link &m_link;
    QDir m_workDir;
    State m_state = State::Starting;
    bool m_reconnects = true;
    QTimer m_retry;
};
