/*
 * MqttClient drives a libmosquitto client from Qt's event loop instead of a library thread. Socket
 * notifiers call the library's read and write loops, and a one-second timer runs its housekeeping.
 * The write notifier is on only while the library has output queued. Every loop result passes
 * through afterLoop, which notices when the library has closed its socket, clears the connection
 * state and arms a single-shot reconnect with doubling backoff. The static library callbacks only
 * set flags, log and emit signals. Stopping waits for outstanding QoS 1 acknowledgements, sends a
 * disconnect and calls the done callback once, within a two-second limit.
 */
#include "service/MqttClient.h"

#include "service/Log.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>

namespace {

// Keep-alive interval handed to the broker on connect; the misc loop is what sends the pings in
// time.
constexpr int keepAliveS = 30;
constexpr int miscMs = 1000;
// The retry delay doubles up to this cap: from 1000 ms it goes 2000, 4000, 8000, 16000, then 30000
// and stays there.
constexpr int backoffLimitMs = 30000;
// How long stop waits for acknowledgements and the disconnect before it drops the socket and calls
// done anyway.
constexpr int goodbyeMs = 2000;

// The function-local static runs mosquitto_lib_init once per process, however many clients start,
// and before the first mosquitto_new.
void initLibraryOnce()
{
    static const bool done = [] {
        mosquitto_lib_init();
        return true;
    }();
    Q_UNUSED(done)
}

} // namespace

// Only the timers are set up here; nothing connects until start.
MqttClient::MqttClient(const Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    m_misc.setInterval(miscMs);
    // Housekeeping runs only while a socket is watched; between attempts m_fd is -1.
    connect(&m_misc, &QTimer::timeout, this, [this] {
        if (m_mosq && m_fd >= 0)
            afterLoop(mosquitto_loop_misc(m_mosq));
    });
    // Each failure arms one retry, and retryLater arms the next, so attempts never overlap.
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttClient::connectNow);
}

// The notifiers are deleted here at once, so dropSocket finds none to hand to deleteLater;
// mosquitto_destroy then closes the library's socket.
MqttClient::~MqttClient()
{
    m_read.reset();
    m_write.reset();
    dropSocket();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

bool MqttClient::start(QString *why)
{
    initLibraryOnce();
    const QByteArray clientId = m_settings.clientId.toUtf8();
    // The client itself is the userdata, which is how the static callbacks find it again; true
    // asks for a clean session.
    m_mosq = mosquitto_new(clientId.constData(), true, this);
    const auto refuse = [why](const QString &reason) {
        if (why)
            *why = reason;
        return false;
    };
    if (!m_mosq)
        return refuse(QStringLiteral("the MQTT client cannot be made"));
    // A route's state is one small message: sent at once, not held back for the broker's
    // acknowledgement of the one before.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnect);
    mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnect);
    mosquitto_message_callback_set(m_mosq, &MqttClient::onMessage);
    mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublished);
    // With no user no credentials are set; an empty password is passed as null, a username alone.
    if (!m_settings.user.isEmpty()) {
        const QByteArray user = m_settings.user.toUtf8();
        const int rc = mosquitto_username_pw_set(
            m_mosq, user.constData(),
            m_settings.password.isEmpty() ? nullptr : m_settings.password.constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("the MQTT user is refused: %1")
                              .arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    // A CA file turns on TLS, verifying the broker against that CA with no client certificate.
    if (!m_settings.caFile.isEmpty()) {
        const QByteArray ca = m_settings.caFile.toLocal8Bit();
        const int rc =
            mosquitto_tls_set(m_mosq, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("the CA file %1 is refused: %2")
                              .arg(m_settings.caFile, QString::fromUtf8(mosquitto_strerror(rc))));
    }
    // The will is QoS 1 and retained, so the broker publishes it when the connection ends without
    // a disconnect.
    if (!m_settings.willTopic.isEmpty()) {
        const QByteArray topic = m_settings.willTopic.toUtf8();
        const int rc =
            mosquitto_will_set(m_mosq, topic.constData(), int(m_settings.willPayload.size()),
                               m_settings.willPayload.constData(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS)
            return refuse(QStringLiteral("the last will is refused: %1")
                              .arg(QString::fromUtf8(mosquitto_strerror(rc))));
    }
    // A failure of this first attempt goes to the retry path, so start still returns true.
    connectNow();
    return true;
}

void MqttClient::connectNow()
{
    if (m_stopping || !m_mosq)
        return;
    // Old notifiers go before the library opens a new socket, which may reuse the same descriptor
    // number.
    dropSocket();
    const QByteArray host = m_settings.host.toUtf8();
    // The name is looked up here, once per attempt; the connection itself does not block.
    const int rc = m_firstAttempt ? mosquitto_connect_async(m_mosq, host.constData(),
                                                            m_settings.port, keepAliveS)
                                  : mosquitto_reconnect_async(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        retryLater(failure(rc));
        return;
    }
    // Cleared only on success, so a failed first attempt gives host and port again instead of
    // reconnecting to nothing.
    m_firstAttempt = false;
    watchSocket();
}

// m_fd remembers the socket being watched; afterLoop and settle compare the library's socket with
// it to learn that it was closed.
void MqttClient::watchSocket()
{
    m_fd = mosquitto_socket(m_mosq);
    if (m_fd < 0) {
        retryLater(QStringLiteral("no socket"));
        return;
    }
    m_read = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    m_write = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    connect(m_read.get(), &QSocketNotifier::activated, this, [this] {
        if (m_mosq && m_fd >= 0)
            afterLoop(mosquitto_loop_read(m_mosq, 1));
    });
    connect(m_write.get(), &QSocketNotifier::activated, this, [this] {
        if (m_mosq && m_fd >= 0)
            afterLoop(mosquitto_loop_write(m_mosq, 1));
    });
    m_misc.start();
    // A writable socket would fire the write notifier without end, so it is on only while
    // mosquitto_want_write says output waits.
    updateWrite();
}

// Disabling first stops further activations before the deferred deletion runs.
void MqttClient::dropSocket()
{
    m_misc.stop();
    // The notifiers may be the ones whose signal runs now.
    if (m_read) {
        m_read->setEnabled(false);
        m_read.release()->deleteLater();
    }
    if (m_write) {
        m_write->setEnabled(false);
        m_write.release()->deleteLater();
    }
    // With m_fd at -1 the notifier and timer lambdas do nothing until watchSocket runs again.
    m_fd = -1;
}

void MqttClient::updateWrite()
{
    if (m_write && m_mosq)
        m_write->setEnabled(mosquitto_want_write(m_mosq));
}

// Success with the same socket means the connection lives on; any error, or a socket the library
// has closed, means it is gone.
void MqttClient::afterLoop(int rc)
{
    if (rc == MOSQ_ERR_SUCCESS && m_mosq && mosquitto_socket(m_mosq) == m_fd) {
        updateWrite();
        return;
    }
    // The library has closed the socket: a lost connection, a refusal or our own goodbye.
    const bool was = m_connected;
    m_connected = false;
    // A closed connection will acknowledge none of these, so stop must not wait for them.
    m_unacknowledged.clear();
    dropSocket();
    // While stopping, the close is the goodbye or a loss during it; exchange calls done once and
    // leaves the timeout in stop nothing to do.
    if (m_stopping) {
        if (m_stopped)
            std::exchange(m_stopped, nullptr)();
        return;
    }
    retryLater(failure(rc));
    // Only a connection that had been made is reported lost; a failed attempt emits nothing.
    if (was)
        emit disconnected();
}

// Outside the library's callbacks a packet is written at once, and a write that fails ends the
// connection there and then: the socket is gone.
void MqttClient::settle(int rc)
{
    // A success code is turned into a lost connection so that the retry's logged reason does not
    // read as success.
    if (m_mosq && mosquitto_socket(m_mosq) != m_fd)
        afterLoop(rc != MOSQ_ERR_SUCCESS ? rc : MOSQ_ERR_CONN_LOST);
    else
        updateWrite();
}

QString MqttClient::failure(int rc) const
{
    // errno is read straight after the failed library call, before anything else can change it.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(strerror(errno));
    // The library says no more than that TLS failed; these are what an operator can check.
    if (rc == MOSQ_ERR_TLS)
        return QStringLiteral("the TLS handshake failed: the broker's certificate is not signed by "
                              "%1, is not made for %2 or has expired, or the broker does not "
                              "speak TLS on this port")
            .arg(m_settings.caFile, m_settings.host);
    return QString::fromUtf8(mosquitto_strerror(rc));
}

void MqttClient::retryLater(const QString &why)
{
    if (m_stopping)
        return;
    const QString where = QStringLiteral("%1:%2").arg(m_settings.host).arg(m_settings.port);
    // Said once per kind of failure, not on every attempt.
    if (std::exchange(m_refused, false)) {
        m_retry.start(m_backoffMs);
        m_backoffMs = std::min(m_backoffMs * 2, backoffLimitMs);
        return;
    }
    // A reason that repeats is not logged again, so a broker that stays down logs one warning.
    if (why != m_lastFailure)
        Log::warning(QStringLiteral("MQTT broker %1: %2; trying again, at most every %3 s")
                         .arg(where, why)
                         .arg(backoffLimitMs / 1000));
    m_lastFailure = why;
    m_retry.start(m_backoffMs);
    m_backoffMs = std::min(m_backoffMs * 2, backoffLimitMs);
}

void MqttClient::stop(const std::function<void()> &done)
{
    m_stopping = true;
    m_retry.stop();
    // With no live connection there is nothing to say goodbye on, so done runs at once; m_stopping
    // also stops any further retries.
    if (!m_connected || !m_mosq || m_fd < 0) {
        dropSocket();
        done();
        return;
    }
    m_stopped = done;
    // What was published last is acknowledged before the goodbye, as the broker would otherwise
    // still be answering it when the connection ends.
    if (m_unacknowledged.isEmpty())
        goodbye();
    // If afterLoop already finished the stop, m_stopped is null and this does nothing.
    QTimer::singleShot(goodbyeMs, this, [this] {
        if (m_stopped) {
            dropSocket();
            std::exchange(m_stopped, nullptr)();
        }
    });
}

void MqttClient::goodbye()
{
    // The goodbye is sent once, and only while a stop still waits; after the timeout has called
    // done it is not sent.
    if (m_goodbyeSent || !m_stopped || !m_mosq)
        return;
    m_goodbyeSent = true;
    // Written at once where the socket takes it, and the socket closed after it.
    settle(mosquitto_disconnect(m_mosq));
}

// Messages go at QoS 1 and are dropped while disconnected; the library's message id is kept until
// the broker acknowledges it.
void MqttClient::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    if (!m_connected || !m_mosq)
        return;
    const QByteArray name = topic.toUtf8();
    int id = 0;
    const int rc = mosquitto_publish(m_mosq, &id, name.constData(), int(payload.size()),
                                     payload.constData(), 1, retain);
    if (rc == MOSQ_ERR_SUCCESS)
        m_unacknowledged.insert(id);
    if (rc != MOSQ_ERR_SUCCESS)
        Log::warning(QStringLiteral("MQTT: %1 is not published: %2")
                         .arg(topic, QString::fromUtf8(mosquitto_strerror(rc))));
    // A failed write here closes the connection on the spot, and settle turns that into a retry.
    settle(rc);
}

void MqttClient::subscribe(const QString &pattern)
{
    if (!m_connected || !m_mosq)
        return;
    const QByteArray name = pattern.toUtf8();
    settle(mosquitto_subscribe(m_mosq, nullptr, name.constData(), 1));
}

void MqttClient::onConnect(mosquitto *, void *self, int rc)
{
    auto *client = static_cast<MqttClient *>(self);
    // A non-zero code is the broker's refusal in its connack.
    if (rc != 0) {
        // The broker said no; the library ends the connection and the retry follows, which
        // says nothing more of it.
        const QString why = QString::fromUtf8(mosquitto_connack_string(rc));
        client->m_refused = true;
        if (why == client->m_lastFailure)
            return;
        client->m_lastFailure = why;
        Log::warning(QStringLiteral("MQTT broker %1:%2 refuses the connection: %3")
                         .arg(client->m_settings.host)
                         .arg(client->m_settings.port)
                         .arg(why));
        return;
    }
    client->m_connected = true;
    // A later loss retries first after one second again.
    client->m_backoffMs = 1000;
    client->m_lastFailure.clear();
    Log::info(QStringLiteral("MQTT broker %1:%2 connected%3 as %4")
                  .arg(client->m_settings.host)
                  .arg(client->m_settings.port)
                  .arg(client->m_everConnected ? QStringLiteral(" again") : QString(),
                       client->m_settings.clientId));
    client->m_everConnected = true;
    emit client->connected();
}

// This only logs; the cleanup waits for afterLoop, once the library's call has returned.
void MqttClient::onDisconnect(mosquitto *, void *self, int)
{
    // What follows a lost connection is done in afterLoop(), once the library has returned.
    auto *client = static_cast<MqttClient *>(self);
    if (client->m_connected && !client->m_stopping)
        Log::warning(QStringLiteral("MQTT broker %1:%2 lost")
                         .arg(client->m_settings.host)
                         .arg(client->m_settings.port));
}

void MqttClient::onPublished(mosquitto *, void *self, int id)
{
    auto *client = static_cast<MqttClient *>(self);
    // The acknowledged id leaves the set that stop waits on.
    client->m_unacknowledged.remove(id);
    // Said outside the library's callback.
    if (client->m_stopped && client->m_unacknowledged.isEmpty())
        QTimer::singleShot(0, client, &MqttClient::goodbye);
}

void MqttClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<MqttClient *>(self);
    const QString topic = QString::fromUtf8(message->topic);
    // payloadLimit bounds a command's size; the topic is cut to 200 characters in the log.
    if (message->payloadlen > payloadLimit) {
        Log::warning(QStringLiteral("MQTT: a message of %1 bytes on %2 is dropped: a command has "
                                    "at most %3 KiB")
                         .arg(message->payloadlen)
                         .arg(topic.left(200))
                         .arg(payloadLimit / 1024));
        return;
    }
    // The payload is copied, as the library frees the message once this callback returns.
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    emit client->message(topic, payload, message->retain);
}
