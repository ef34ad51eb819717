#pragma once

#include <QDir>
#include <QObject>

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

    Connection(Link &link, const QDir &workDir, QObject *parent = nullptr);

    State state() const { return m_state; }

    // Restores the last port from COMPORT, opens it and asks the device for its status.
    void startUp();
    // The operator (or start-up) chose list entry index; any index outside the list keeps the port.
    void changePort(int index);
    // The Connect/Disconnect button.
    void toggle();

signals:
    void stateChanged(State state);
    // The port list should show this entry selected (-1: no selection).
    void listIndexChanged(int index);

private:
    bool openPort();
    void setState(State state);
    void onLost(const QString &reason);

    Link &m_link;
    QDir m_workDir;
    State m_state = State::Starting;
};
