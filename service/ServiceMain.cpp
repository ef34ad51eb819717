/*
 * Runs tavreld from its command line. Options come from the settings table, so the parser, the
 * configuration file and the defaults share their readers. The configuration comes from a file or
 * from a single --port switcher, with the general options applied over it. --help, --version,
 * --print-token and --check finish before anything runs; otherwise a Service is started and Qt's
 * event loop runs it until stopped. On Unix, SIGTERM and SIGINT reach the loop as a byte on a
 * socket pair, and the loop asks the service to stop.
 */
#include "service/ServiceMain.h"

#include "service/Config.h"
#include "service/Log.h"
#include "service/Service.h"
#include "service/Settings.h"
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

// Exit statuses: 0 when done, 1 when the run fails, 2 when the command line or configuration is
// wrong.
enum Status { Done = 0, Failed = 1, Usage = 2 };

// Prints the reason and a hint to stderr and returns Usage, so each caller can return it straight
// away.
int usageError(const QString &text)
{
    std::fprintf(stderr, "tavreld: %s\nTry 'tavreld --help'.\n", qPrintable(text));
    return Usage;
}

#ifdef Q_OS_UNIX
// The handler gets only the signal number, so both ends are global: the handler writes to [1] and
// the notifier reads [0].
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
    // When the pair cannot be made, no handler is installed, and the two signals keep their
    // default action of ending the process.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [stop] {
        char byte = 0;
        // The byte is read back so the notifier does not fire again for it; each signal leads to
        // one stop() call, and Service::stop() ignores calls after the first.
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes most system calls interrupted by the signal start again instead of failing
    // with EINTR.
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
    using Settings::Section;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shares HDMI matrix switchers on RS-232 with control systems: the Videohub "
                       "protocol for router control software, and a passthrough port for the "
                       "panel."));
    // The settings that got an option, in table order; put walks them when applying values.
    std::vector<const Settings::Setting *> options;
    for (const Settings::Setting &setting : Settings::all()) {
        if (!(setting.places & Settings::OnCommandLine))
            continue;
        QStringList names{setting.key};
        if (!setting.shortName.isEmpty())
            names.prepend(setting.shortName);
        parser.addOption(QCommandLineOption(names, setting.helpText(), setting.valueName));
        options.push_back(&setting);
    }
    const auto isSet = [&parser](const char *key) { return parser.isSet(QLatin1String(key)); };
    // Puts the options of a section that were given, in the table's order; the first reason one
    // cannot be taken.
    const auto put = [&](Section section, Config::Service &service, Config::Switcher &one) {
        for (const Settings::Setting *setting : options) {
            if (setting->section != section || !parser.isSet(setting->key))
                continue;
            // Each value is read as given on the command line, with the option's name, so its
            // reason names the option.
            const QString reason = setting->read(
                *setting, {parser.value(setting->key), setting->option(), true}, service, one);
            if (!reason.isEmpty())
                return reason;
        }
        return QString();
    };

    // parse() does not exit on --help or --version, so both are handled below.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (isSet("help")) {
        std::printf("%s", qPrintable(parser.helpText()));
        return Done;
    }
    if (isSet("version")) {
        std::printf("tavreld %s\n", version);
        return Done;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("unexpected argument \"%1\"")
                              .arg(parser.positionalArguments().constFirst()));

    // none takes the writes of general settings, whose readers touch no switcher.
    Config::Service service = Settings::serviceDefaults();
    Config::Switcher none;
    if (isSet("config")) {
        // With a file, the switchers are named by its sections, so any switcher option is refused,
        // not applied.
        for (const Settings::Setting *setting : options)
            if (setting->section == Section::Switcher && parser.isSet(setting->key))
                return usageError(QStringLiteral("%1 is a key of the configuration file; "
                                                 "with --config it is set there")
                                      .arg(setting->option()));
        QString why;
        const auto read = Config::readFile(parser.value(QStringLiteral("config")), &why);
        if (!read) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return Usage;
        }
        // The file's result replaces the defaults as a whole.
        service = *read;
    } else if (isSet("port")) {
        Config::Switcher one = Settings::switcherDefaults();
        if (const QString reason = put(Section::Switcher, service, one); !reason.isEmpty())
            return usageError(reason);
        service.switchers.append(one);
    } else if (!isSet("print-token")) {
        return usageError(QStringLiteral("name a switcher's port with --port (--port sim to try "
                                         "it), or a configuration file with --config"));
    }
    // The options win over the file's keys.
    if (const QString reason = put(Section::General, service, none); !reason.isEmpty())
        return usageError(reason);
    if (const QString clash = Config::conflicts(service); !clash.isEmpty())
        return usageError(clash);
    if (isSet("print-token")) {
        QDir dir(service.stateDir);
        QString why;
        // why stays empty only when mkpath fails, which is why the message then names the
        // directory.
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
    // Prints a summary and exits without opening any port.
    if (isSet("check")) {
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

    // Lives on this stack until the return; the signal notifier is its child and goes with it.
    Service running(service);
    // Caught before anything starts: a stop asked for while the service starts waits in the pipe
    // for the event loop, where it stops what has started by then.
    onStopSignal(&running, [&running] {
        Log::info(QStringLiteral("stopping"));
        running.stop([] { QCoreApplication::exit(Done); });
    });
    QString why;
    // Whatever started before the failure is destroyed with running at the return.
    if (!running.start(&why)) {
        Log::error(why);
        return Failed;
    }
    Log::info(QStringLiteral("tavreld %1 running; state in %2")
                  .arg(QString::fromLatin1(version), QDir::toNativeSeparators(service.stateDir)));
    // Runs until stop()'s done calls QCoreApplication::exit(Done).
    const int status = QCoreApplication::exec();
    Log::info(QStringLiteral("stopped"));
    return status;
}
