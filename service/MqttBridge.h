#pragma once

#include "core/routing/Names.h"
#include "service/Config.h"
#include "service/MqttClient.h"

#include <QDir>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <vector>

class Operation;
class RouteOperation;
class SwitcherHost;

// The MQTT adapter: every switcher's state as retained topics, commands on topics, requests with
// an answer, and Home Assistant's discovery. It translates and holds no device logic: requests
// become operations on the switcher's queue, and what it publishes comes from the switcher's
// signals once the device has confirmed it.
class MqttBridge : public QObject {
    Q_OBJECT
public:
    MqttBridge(const std::vector<SwitcherHost *> &hosts, const Config::Mqtt &config,
               const QDir &stateDir, QObject *parent = nullptr);
    ~MqttBridge() override;

    // Reads the password file and starts connecting; false, with why, when it cannot.
    bool start(QString *why);
    // Tells the broker the switchers and the bridge are going offline, then calls done.
    void stop(const std::function<void()> &done);

private:
    using Done = std::function<void(const QString &error, const QJsonObject &extra)>;

    void connected();
    void received(const QString &topic, const QByteArray &payload, bool retained);
    // latestWins: a route given while another to the same output still waits replaces it.
    void command(SwitcherHost &host, const QString &op, const QJsonValue &args, const Done &done,
                 bool latestWins = false);
    void submit(SwitcherHost &host, const std::shared_ptr<Operation> &operation, const Done &done);

    void publishAll(bool force);
    void publishSwitcher(SwitcherHost &host, bool force);
    void publishDiscovery(SwitcherHost &host, bool force);
    void forgetAnnounced();
    void soon(SwitcherHost &host);
    void put(const QString &topic, const QByteArray &payload, bool force = false);
    void clear(const QString &topic);
    QString topic(const SwitcherHost &host, const QString &rest = {}) const;
    QString bridgeState() const;
    SwitcherHost *host(const QString &id) const;

    std::vector<SwitcherHost *> m_hosts;
    Config::Mqtt m_config;
    QString m_clientId;
    QDir m_stateDir;
    std::unique_ptr<MqttClient> m_client;
    // What each retained topic was last given, so that nothing is published twice alike.
    QHash<QString, QByteArray> m_published;
    QHash<SwitcherHost *, bool> m_dirty;
    QTimer m_flush;
    QTimer m_rediscover;
    // The route each output was last given by topic, while it waits for its turn.
    QHash<QPair<SwitcherHost *, int>, QPointer<RouteOperation>> m_waitingRoutes;
    bool m_stopping = false;
};
