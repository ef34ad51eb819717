#include "service/Service.h"

#include "service/Log.h"
#include "service/Passthrough.h"
#include "service/SwitcherHost.h"
#include "service/VideohubServer.h"

#include <QDir>
#include <QTimer>

namespace {

constexpr int stopLimitMs = 5000;

} // namespace

Service::Service(const Config::Service &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
}

Service::~Service() = default;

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
    for (Unit &unit : m_units)
        unit.host->start();
    return true;
}

void Service::stop(const std::function<void()> &done)
{
    if (m_stopping)
        return;
    m_stopping = true;
    auto left = std::make_shared<int>(int(m_units.size()));
    auto called = std::make_shared<bool>(false);
    const auto once = [done, called] {
        if (!std::exchange(*called, true))
            done();
    };
    if (m_units.empty()) {
        once();
        return;
    }
    // A switcher that does not come to rest in time is left as it is.
    QTimer::singleShot(stopLimitMs, this, once);
    for (Unit &unit : m_units) {
        SwitcherHost *host = unit.host.get();
        VideohubServer *videohub = unit.videohub.get();
        const auto oneDone = [left, once] {
            if (--*left == 0)
                once();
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
