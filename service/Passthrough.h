#pragma once

#include "core/link/DeviceMode.h"
#include "core/switcher/Operations.h"
#include "service/Config.h"

#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <memory>
#include <optional>

class SwitcherHost;

// Holds the switcher for a passthrough client: from its turn in the queue until released, other
// requests wait and the service sends nothing of its own.
class PassthroughOperation : public HoldingOperation {
    Q_OBJECT
public:
    explicit PassthroughOperation(const QString &client);

protected:
    void plan(Switcher &switcher, Steps &steps) override;

private:
    // While it holds, the device's mode, wiring, EDID and IR answers are the client's alone:
    // nothing of the service's answers them (a mode answer would otherwise draw a "rup ").
    std::vector<Dispatcher::Registration> m_silenced;
};

// A raw TCP port that gives one client the serial line to itself, as a serial device server
// does: the panel or tavrelctl with --port tcp://host:port, for EDID and IR work. Its bytes go to
// the device as they come and the device's bytes come back as they arrive; the service still reads
// them, so the routes every client sees stay true. When the client leaves, a device mode its lines
// entered is left, the status is asked for, and the switcher is everyone's again. A second client
// is told who holds the line and is let go.
class PassthroughServer : public QObject {
    Q_OBJECT
public:
    PassthroughServer(SwitcherHost &host, const Config::Listen &listen, QObject *parent = nullptr);
    ~PassthroughServer() override;

    bool listen(QString *why);
    // Lets the client go, leaving any device mode it entered; done once the device had a moment
    // to answer.
    void stop(const std::function<void()> &done);
    bool hasClient() const { return m_client != nullptr; }

private:
    void accept();
    void fromClient();
    void clientGone();
    void started();
    void pass(const QByteArray &bytes);
    void follow(const QByteArray &bytes);
    void endHold(const std::function<void()> &then);

    SwitcherHost &m_host;
    Config::Listen m_listen;
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
    QString m_address;
    std::shared_ptr<PassthroughOperation> m_hold;
    bool m_passing = false;
    QByteArray m_early; // what the client sent before its turn came
    QByteArray m_line;  // the client's line in hand, for the device modes it enters
    std::optional<DeviceMode> m_mode;
};
