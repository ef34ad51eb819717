#pragma once

#include "service/Config.h"

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

class HttpApi;
class MqttBridge;
class PassthroughServer;
class SwitcherHost;
class VideohubServer;

// The running service: each switcher of its configuration with its Videohub and passthrough
// ports, the HTTP API with the page for all of them, and the MQTT bridge when a broker is named. It stops as a whole: every client told,
// every switcher out of any device mode.
class Service : public QObject {
    Q_OBJECT
public:
    explicit Service(const Config::Service &config, QObject *parent = nullptr);
    ~Service() override;

    // Opens the ports and starts listening; false, with why, when a port cannot listen.
    bool start(QString *why);
    // Stops everything; done once every switcher is quiet, or after a few seconds at most.
    void stop(const std::function<void()> &done);

private:
    struct Unit {
        std::unique_ptr<SwitcherHost> host;
        std::unique_ptr<VideohubServer> videohub;
        std::unique_ptr<PassthroughServer> passthrough;
    };

    Config::Service m_config;
    std::vector<Unit> m_units;
    std::unique_ptr<HttpApi> m_http;
    std::unique_ptr<MqttBridge> m_mqtt;
    bool m_stopping = false;
};
