#pragma once

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

// One connection to an MQTT broker through libmosquitto, driven from Qt's event loop: the socket
// is watched for reading and, while the library has something to send, for writing; a timer runs
// its keep-alive. A lost or refused connection is tried again after 1 s, doubling up to 30 s.
class MqttClient : public QObject {
    Q_OBJECT
public:
    struct Settings {
        QString host;
        quint16 port = 1883;
        QString clientId;
        QString user;
        QByteArray password;
        QString caFile;
        // The last will: published by the broker, retained, when the connection ends unasked.
        QString willTopic;
        QByteArray willPayload;
    };
    // A message larger than this is no message for the service; it is dropped and logged.
    static constexpr int payloadLimit = 64 * 1024;

    explicit MqttClient(const Settings &settings, QObject *parent = nullptr);
    ~MqttClient() override;

    // Starts connecting; false, with why, when the library refuses the settings.
    bool start(QString *why);
    // Says goodbye to the broker (after what was published), then calls done; at once when not
    // connected, after two seconds at most otherwise.
    void stop(const std::function<void()> &done);

    bool isConnected() const { return m_connected; }
    // QoS 1. Dropped while not connected: connected() is the moment to publish everything again.
    void publish(const QString &topic, const QByteArray &payload, bool retain);
    void subscribe(const QString &pattern);

signals:
    void connected();
    void disconnected();
    void message(const QString &topic, const QByteArray &payload, bool retained);

private:
    static void onConnect(mosquitto *, void *self, int rc);
    static void onDisconnect(mosquitto *, void *self, int rc);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);
    static void onPublished(mosquitto *, void *self, int id);

    void connectNow();
    void watchSocket();
    void dropSocket();
    void afterLoop(int rc);
    void settle(int rc);
    void goodbye();
    void retryLater(const QString &why);
    // Why the library's call failed, in words.
    QString failure(int rc) const;
    void updateWrite();

    Settings m_settings;
    mosquitto *m_mosq = nullptr;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_read;
    std::unique_ptr<QSocketNotifier> m_write;
    QTimer m_misc;
    QTimer m_retry;
    int m_backoffMs = 1000;
    bool m_connected = false;
    bool m_everConnected = false;
    bool m_stopping = false;
    bool m_firstAttempt = true;
    bool m_refused = false; // the broker's refusal is said; the lost connection after it is not
    QString m_lastFailure;
    std::function<void()> m_stopped;
    QSet<int> m_unacknowledged; // the ids of messages the broker has not acknowledged yet
    bool m_goodbyeSent = false;
};
