#include "service/ServiceMain.h"

#include "service/Config.h"
#include "service/Log.h"
#include "service/Service.h"
#include "service/Token.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

enum Status { Done = 0, Failed = 1, Usage = 2 };

int usageError(const QString &text)
{
    std::fprintf(stderr, "tavreld: %s\nTry 'tavreld --help'.\n", qPrintable(text));
    return Usage;
}

#ifdef Q_OS_UNIX
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // Nothing more may happen in a signal handler: the event loop reads the byte.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
#endif

// SIGTERM and SIGINT call stop() from the event loop.
void onStopSignal(QObject *owner, const std::function<void()> &stop)
{
#ifdef Q_OS_UNIX
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [stop] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
#else
    Q_UNUSED(owner)
    Q_UNUSED(stop)
#endif
}

} // namespace

int serviceMain(const QStringList &arguments, const char *version)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shares HDMI matrix switchers on RS-232 with control systems: the Videohub "
                       "protocol for router control software, and a passthrough port for the "
                       "panel."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption(QStringLiteral("version"),
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption config(
        QStringLiteral("config"), QStringLiteral("Run the switchers the configuration file names."),
        QStringLiteral("FILE"));
    const QCommandLineOption check(QStringLiteral("check"),
                                   QStringLiteral("Check the configuration and exit."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Run one switcher on this port: a device path, "
                                                 "COMn, tcp://HOST:PORT, rfc2217://HOST:PORT or "
                                                 "sim."),
                                  QStringLiteral("PORT"));
    const QCommandLineOption id(QStringLiteral("id"),
                                QStringLiteral("The switcher's id, of a-z, 0-9 and - (main)."),
                                QStringLiteral("ID"), QStringLiteral("main"));
    const QCommandLineOption name(QStringLiteral("name"),
                                  QStringLiteral("The switcher's name as clients show it."),
                                  QStringLiteral("TEXT"));
    const QCommandLineOption videohub(QStringLiteral("videohub"),
                                      QStringLiteral("Where the Videohub port listens (9990, on "
                                                     "127.0.0.1 unless an address is given)."),
                                      QStringLiteral("[ADDR:]PORT"));
    const QCommandLineOption passthrough(
        QStringLiteral("passthrough"),
        QStringLiteral("Where the passthrough port listens (9991, on 127.0.0.1 unless an address "
                       "is given)."),
        QStringLiteral("[ADDR:]PORT"));
    const QCommandLineOption statusInterval(
        QStringLiteral("status-interval"),
        QStringLiteral("Ask the switcher for its routes every SECONDS (10; 0 for never)."),
        QStringLiteral("SECONDS"));
    const QCommandLineOption stateDir(
        QStringLiteral("state-dir"),
        QStringLiteral("Keep names and presets here ($STATE_DIRECTORY, else "
                       "~/.local/state/tavrel)."),
        QStringLiteral("DIR"));
    const QCommandLineOption http(
        QStringLiteral("http"),
        QStringLiteral("Where the HTTP API and the page listen (8600, on 127.0.0.1 unless an "
                       "address is given; beyond loopback every call needs the token)."),
        QStringLiteral("[ADDR:]PORT"));
    const QCommandLineOption printToken(
        QStringLiteral("print-token"),
        QStringLiteral("Print the token HTTP calls carry (made first if there is none) and exit."));
    const QCommandLineOption mqtt(
        QStringLiteral("mqtt"),
        QStringLiteral("Join the MQTT broker at HOST (port 1883, or 8883 with a CA file)."),
        QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption mqttBase(QStringLiteral("mqtt-base"),
                                      QStringLiteral("The topics' first level (tavrel)."),
                                      QStringLiteral("TOPIC"));
    const QCommandLineOption haPrefix(
        QStringLiteral("ha-prefix"),
        QStringLiteral("Home Assistant's discovery prefix (homeassistant; empty for none)."),
        QStringLiteral("PREFIX"));
    const QCommandLineOption mqttClientId(
        QStringLiteral("mqtt-client-id"),
        QStringLiteral("The service's client id at the broker (tavreld-HOSTNAME)."),
        QStringLiteral("ID"));
    parser.addOptions({help, versionOption, config, check, port, id, name, videohub, passthrough,
                       statusInterval, stateDir, http, printToken, mqtt, mqttBase, haPrefix,
                       mqttClientId});
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::printf("%s", qPrintable(parser.helpText()));
        return Done;
    }
    if (parser.isSet(versionOption)) {
        std::printf("tavreld %s\n", version);
        return Done;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"")
                              .arg(parser.positionalArguments().constFirst()));

    Config::Service service;
    if (parser.isSet(config)) {
        for (const auto &option : {port, id, name, videohub, passthrough, statusInterval})
            if (parser.isSet(option))
                return usageError(QStringLiteral("--%1 is a key of the configuration file; "
                                                 "with --config it is set there")
                                      .arg(option.names().constFirst()));
        QString why;
        const auto read = Config::readFile(parser.value(config), &why);
        if (!read) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return Usage;
        }
        service = *read;
    } else if (parser.isSet(port)) {
        Config::Switcher one;
        one.port = parser.value(port);
        one.id = parser.value(id);
        one.name = parser.value(name);
        if (const QString problem = Config::idProblem(one.id); !problem.isEmpty())
            return usageError(QStringLiteral("--id: %1").arg(problem));
        for (const auto &[option, listen] :
             {std::pair{videohub, &one.videohub}, std::pair{passthrough, &one.passthrough}}) {
            if (!parser.isSet(option))
                continue;
            QString why;
            const auto parsed = Config::parseListen(parser.value(option), &why);
            if (!parsed)
                return usageError(QStringLiteral("--%1: %2").arg(option.names().constFirst(), why));
            *listen = *parsed;
        }
        if (parser.isSet(statusInterval)) {
            bool ok = false;
            one.statusIntervalS = parser.value(statusInterval).toInt(&ok);
            if (!ok || one.statusIntervalS < 0 || one.statusIntervalS > 86400)
                return usageError(QStringLiteral("--status-interval is a whole number of seconds "
                                                 "from 0 (never) to 86400"));
        }
        service.switchers.append(one);
        service.stateDir = Config::defaultStateDir();
        if (const QString clash = Config::conflicts(service); !clash.isEmpty())
            return usageError(clash);
    } else if (!parser.isSet(printToken)) {
        return usageError(QStringLiteral("name a switcher's port with --port (--port sim to try "
                                         "it), or a configuration file with --config"));
    } else {
        service.stateDir = Config::defaultStateDir();
    }
    if (parser.isSet(stateDir))
        service.stateDir = parser.value(stateDir);
    if (parser.isSet(http)) {
        QString why;
        const auto parsed = Config::parseListen(parser.value(http), &why);
        if (!parsed)
            return usageError(QStringLiteral("--http: %1").arg(why));
        service.http = *parsed;
        if (const QString clash = Config::conflicts(service); !clash.isEmpty())
            return usageError(clash);
    }
    // The options win over the file's keys, as --http and --state-dir do.
    if (parser.isSet(mqtt)) {
        QString why;
        if (!Config::parseBroker(parser.value(mqtt), &service.mqtt, &why))
            return usageError(QStringLiteral("--mqtt: %1").arg(why));
    }
    if (parser.isSet(mqttBase))
        service.mqtt.base = parser.value(mqttBase).trimmed();
    if (parser.isSet(haPrefix))
        service.mqtt.haPrefix = parser.value(haPrefix).trimmed();
    if (parser.isSet(mqttClientId))
        service.mqtt.clientId = parser.value(mqttClientId).trimmed();
    if (const QString problem =
            Config::topicProblem(QStringLiteral("--mqtt-base"), service.mqtt.base, false);
        !problem.isEmpty())
        return usageError(problem);
    if (const QString problem =
            Config::topicProblem(QStringLiteral("--ha-prefix"), service.mqtt.haPrefix, true);
        !problem.isEmpty())
        return usageError(problem);
    if (parser.isSet(mqttClientId)) {
        if (const QString problem = Config::clientIdProblem(service.mqtt.clientId);
            !problem.isEmpty())
            return usageError(QStringLiteral("--mqtt-client-id: %1").arg(problem));
    }
    if (service.mqtt.enabled()) {
        if (const QString clash = Config::conflicts(service); !clash.isEmpty())
            return usageError(clash);
    }
    if (parser.isSet(printToken)) {
        QDir dir(service.stateDir);
        QString why;
        const QString token = dir.mkpath(QStringLiteral(".")) ? Token::load(dir, &why) : QString();
        if (token.isEmpty()) {
            std::fprintf(stderr, "tavreld: %s\n",
                         qPrintable(why.isEmpty() ? QStringLiteral("the state directory %1 cannot "
                                                                   "be made")
                                                        .arg(service.stateDir)
                                                  : why));
            return Failed;
        }
        std::printf("%s\n", qPrintable(token));
        return Done;
    }
    if (parser.isSet(check)) {
        std::printf("%s: %lld switcher(s), state in %s%s\n",
                    qPrintable(service.file.isEmpty() ? QStringLiteral("options") : service.file),
                    static_cast<long long>(service.switchers.size()),
                    qPrintable(QDir::toNativeSeparators(service.stateDir)),
                    qPrintable(service.mqtt.enabled() ? QStringLiteral(", MQTT broker %1:%2 as %3")
                                                            .arg(service.mqtt.host)
                                                            .arg(service.mqtt.effectivePort())
                                                            .arg(service.mqtt.effectiveClientId())
                                                      : QString()));
        return Done;
    }

    Service running(service);
    // Caught before anything starts: a stop asked for while the service starts waits in the pipe
    // for the event loop, where it stops what has started by then.
    onStopSignal(&running, [&running] {
        Log::info(QStringLiteral("stopping"));
        running.stop([] { QCoreApplication::exit(Done); });
    });
    QString why;
    if (!running.start(&why)) {
        Log::error(why);
        return Failed;
    }
    Log::info(QStringLiteral("tavreld %1 running; state in %2")
                  .arg(QString::fromLatin1(version), QDir::toNativeSeparators(service.stateDir)));
    const int status = QCoreApplication::exec();
    Log::info(QStringLiteral("stopped"));
    return status;
}
