/*
 * Builds the running service from its configuration and stops it. start() makes the state
 * directory, then one unit per switcher whose Videohub and passthrough ports must both listen,
 * then the token when HTTP listens beyond loopback, then the HTTP API, then the MQTT bridge when
 * enabled; it starts the switchers only after all of these have succeeded. stop() runs every
 * unit's passthrough, host and Videohub stops in that order. It then stops HTTP and MQTT once
 * every unit is done, or once stopLimitMs has passed, and calls done a single time.
 */
#include "service/Service.h"

#include "service/HttpApi.h"
#include "service/Log.h"
#include "service/MqttBridge.h"
#include "service/Passthrough.h"
#include "service/SwitcherHost.h"
#include "service/Token.h"
#include "service/VideohubServer.h"

#include <QCoreApplication>

#include <QDir>
#include <QTimer>

namespace {

// The most stop() waits for the switchers, in milliseconds, before HTTP and MQTT are stopped
// anyway.
constexpr int stopLimitMs = 5000;

// The page's files: installed beside the program, or in the source tree of a build.
QString webRoot()
{
    // Relative to the program's own directory, so an installed tree finds its files wherever it
    // was installed.
    const QDir installed(QCoreApplication::applicationDirPath() +
                         QStringLiteral("/../share/tavrel/web"));
    if (installed.exists(QStringLiteral("index.html")))
        return installed.absolutePath();
#ifdef TAVREL_WEB_SOURCE
    if (QDir(QStringLiteral(TAVREL_WEB_SOURCE)).exists(QStringLiteral("index.html")))
        return QStringLiteral(TAVREL_WEB_SOURCE);
#endif
    // Empty when neither place has index.html; start() then warns that / is not served.
    return {};
}

} // namespace

Service::Service(const Config::Service &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
}

Service::~Service() = default;

// Returns at the first failure with why filled when it is non-null. Units made before the failure
// stay in m_units; the failing one is destroyed here.
bool Service::start(QString *why)
{
    const QDir stateDir(m_config.stateDir);
    if (!stateDir.mkpath(QStringLiteral("."))) {
        if (why)
            *why = QStringLiteral("the state directory %1 cannot be made")
                       .arg(QDir::toNativeSeparators(m_config.stateDir));
        return false;
    }
    for (const Config::Switcher &one : m_config.switchers) {
        Unit unit;
        unit.host = std::make_unique<SwitcherHost>(one, stateDir);
        unit.videohub = std::make_unique<VideohubServer>(*unit.host, one.videohub);
        unit.passthrough = std::make_unique<PassthroughServer>(*unit.host, one.passthrough);
        QString reason;
        // The Videohub port is tried first; when it fails, the passthrough port does not listen,
        // and reason holds the first failure.
        if (!unit.videohub->listen(&reason) || !unit.passthrough->listen(&reason)) {
            if (why)
                *why = QStringLiteral("[%1] %2").arg(one.id, reason);
            return false;
        }
        Log::info(QStringLiteral("[%1] %2 on %3: Videohub on %4, passthrough on %5")
                      .arg(one.id, unit.host->friendlyName(), one.port, one.videohub.text(),
                           one.passthrough.text()));
        m_units.push_back(std::move(unit));
    }
    // Beyond loopback, every call carries the token.
    QString token;
    // On loopback the token stays empty and is passed on empty to the HTTP API.
    if (!m_config.http.address.isLoopback()) {
        QString reason;
        token = Token::load(stateDir, &reason);
        if (token.isEmpty()) {
            if (why)
                *why = QStringLiteral("the HTTP port listens beyond loopback and needs a token: %1")
                           .arg(reason);
            return false;
        }
    }
    // Plain pointers to hosts that m_units owns, given to both the HTTP API and the MQTT bridge.
    std::vector<SwitcherHost *> hosts;
    for (Unit &unit : m_units)
        hosts.push_back(unit.host.get());
    const QString page = webRoot();
    m_http = std::make_unique<HttpApi>(hosts, m_config.http, token, page);
    QString reason;
    if (!m_http->start(&reason)) {
        if (why)
            *why = reason;
        return false;
    }
    Log::info(QStringLiteral("HTTP API%1 on %2%3")
                  .arg(page.isEmpty() ? QString() : QStringLiteral(" and page"),
                       m_config.http.text(),
                       token.isEmpty() ? QStringLiteral(", loopback only, no token")
                                       : QStringLiteral(", every call with the token")));
    if (page.isEmpty())
        Log::warning(QStringLiteral("the page's files are not installed; / is not served"));
    if (m_config.mqtt.enabled()) {
        m_mqtt = std::make_unique<MqttBridge>(hosts, m_config.mqtt, stateDir);
        if (!m_mqtt->start(&reason)) {
            if (why)
                *why = reason;
            return false;
        }
        Log::info(QStringLiteral("MQTT broker %1:%2 as %3, topics under %4/%5")
                      .arg(m_config.mqtt.host)
                      .arg(m_config.mqtt.effectivePort())
                      .arg(m_config.mqtt.effectiveClientId(), m_config.mqtt.base,
                           m_config.mqtt.haPrefix.isEmpty()
                               ? QStringLiteral("; no Home Assistant discovery")
                               : QStringLiteral("; Home Assistant discovery under %1/")
                                     .arg(m_config.mqtt.haPrefix)));
    }
    // Started last, so no switcher is started when any port, token or broker setup fails.
    for (Unit &unit : m_units)
        unit.host->start();
    return true;
}

void Service::stop(const std::function<void()> &done)
{
    // A second call does nothing, even with a different done.
    if (m_stopping)
        return;
    m_stopping = true;
    // Shared, because the lambdas that count down outlive this call.
    auto left = std::make_shared<int>(int(m_units.size()));
    auto called = std::make_shared<bool>(false);
    // allDone can run twice, once from the last unit and once from the timer, so done is guarded
    // to run once. With two units, the second to finish brings left from 1 to 0 and calls allDone;
    // when the timer fires later, once skips done.
    const auto once = [done, called] {
        if (!std::exchange(*called, true))
            done();
    };
    const auto allDone = [this, once] {
        if (m_http)
            m_http->stop();
        // The broker is told last, once the switchers are quiet.
        if (m_mqtt)
            m_mqtt->stop(once);
        else
            once();
    };
    // With no switchers there is nothing to wait for, and no timer is set.
    if (m_units.empty()) {
        allDone();
        return;
    }
    // A switcher that does not come to rest in time is left as it is.
    QTimer::singleShot(stopLimitMs, this, allDone);
    for (Unit &unit : m_units) {
        SwitcherHost *host = unit.host.get();
        VideohubServer *videohub = unit.videohub.get();
        const auto oneDone = [left, allDone] {
            if (--*left == 0)
                allDone();
        };
        // The passthrough client first: a mode its lines entered is left; then what runs on the
        // switcher ends; then the Videohub clients are told.
        unit.passthrough->stop([host, videohub, oneDone] {
            host->stop([videohub, oneDone] {
                videohub->stop();
                oneDone();
            });
        });
    }
}
