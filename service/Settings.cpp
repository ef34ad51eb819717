/*
 * Keeps every setting in one table: its key, section, whether it can be given as an option, in a
 * file or both, help, default, range and reader. Each reader writes its value into a Service or a
 * Switcher and returns an empty string or a reason. The command line, the file lookup through
 * inFile() and keys(), and the defaults all go through these readers. A default is read just as
 * the file would give it, with the key as where and onCommandLine false.
 */
#include "service/Settings.h"

#include <QFileInfo>

namespace Settings {

namespace {

// A reason that names the setting in its own words ("the MQTT client id is ..."): a file's line
// already says where it stands, an option is named before it.
QString onOption(const Given &given, const QString &reason)
{
    return given.onCommandLine ? QStringLiteral("%1: %2").arg(given.where, reason) : reason;
}

// Its reason always starts with where, from a file as well as from an option.
QString readListen(const Given &given, Config::Listen &listen)
{
    QString why;
    const auto parsed = Config::parseListen(given.value, &why);
    if (!parsed)
        return QStringLiteral("%1: %2").arg(given.where, why);
    listen = *parsed;
    return {};
}

QString readWhole(const Setting &self, const Given &given, int &number)
{
    // Config::wholeNumber is given the setting's own bounds. status-interval given 90000 is above
    // 86400, so the reason reads "<where> is a whole number of seconds from 0 (never) to 86400".
    const auto parsed = Config::wholeNumber(given.value, self.least, self.most);
    if (!parsed)
        return QStringLiteral("%1 is %2").arg(given.where, self.ruleText());
    number = *parsed;
    return {};
}

// A file the service reads at start, which must be there to read.
QString readReadable(const Given &given, QString &path)
{
    // An empty value is taken as none and leaves path empty; a named file is checked for reading
    // at the moment it is read.
    path = given.value.trimmed();
    if (!path.isEmpty() && !QFileInfo(path).isReadable())
        return QStringLiteral("%1: %2 cannot be read").arg(given.where, path);
    return {};
}

// An option that takes no value, or one the program reads itself (--config): nothing to put.
QString readNothing(const Setting &, const Given &, Config::Service &, Config::Switcher &)
{
    return {};
}

} // namespace

QString Setting::helpText() const
{
    return defaultValue.isEmpty() || !help.contains(QStringLiteral("%1")) ? help
                                                                          : help.arg(defaultValue);
}

QString Setting::ruleText() const
{
    // replace is used rather than arg because QString::arg fills the lowest number present. name's
    // rule has only %2, and arg(least) would put 0 there instead of 80.
    return QString(rule)
        .replace(QStringLiteral("%1"), QString::number(least))
        .replace(QStringLiteral("%2"), QString::number(most));
}

const std::vector<Setting> &all()
{
    using Service = Config::Service;
    using One = Config::Switcher;
    // clang-format off
    static const std::vector<Setting> table{
        {.key = "help", .section = Section::Run, .places = OnCommandLine,
         .help = "Show this help and exit.", .read = readNothing, .shortName = "h"},
        {.key = "version", .section = Section::Run, .places = OnCommandLine,
         .help = "Show the version and exit.", .read = readNothing},
        {.key = "config", .section = Section::Run, .places = OnCommandLine, .valueName = "FILE",
         .help = "Run the switchers the configuration file names.", .read = readNothing},
        {.key = "check", .section = Section::Run, .places = OnCommandLine,
         .help = "Check the configuration and exit.", .read = readNothing},

        {.key = "port", .section = Section::Switcher, .places = Anywhere, .valueName = "PORT",
         .help = "Run one switcher on this port: a device path, COMn, tcp://HOST:PORT, "
                 "rfc2217://HOST:PORT or sim.",
         .read = [](const Setting &, const Given &given, Service &, One &one) {
             // Any text is taken here; no check is made on it.
             one.port = given.value.trimmed();
             return QString();
         }},
        // A switcher of the file is named by its section instead.
        {.key = "id", .section = Section::Switcher, .places = OnCommandLine, .valueName = "ID",
         .defaultValue = "main", .help = "The switcher's id, of a-z, 0-9 and - (%1).",
         .read = [](const Setting &, const Given &given, Service &, One &one) {
             one.id = given.value.trimmed();
             const QString problem = Config::idProblem(one.id);
             // Unlike name, the id's problem is always prefixed with where.
             return problem.isEmpty() ? problem : QStringLiteral("%1: %2").arg(given.where, problem);
         }},
        {.key = "name", .section = Section::Switcher, .places = Anywhere, .valueName = "TEXT",
         .most = 80, .rule = "a switcher's name has at most %2 characters",
         .help = "The switcher's name as clients show it.",
         .read = [](const Setting &self, const Given &given, Service &, One &one) {
             one.name = given.value.trimmed();
             // Compared with most, so 80 characters pass and 81 fail.
             return one.name.size() > self.most ? onOption(given, self.ruleText()) : QString();
         }},
        {.key = "videohub", .section = Section::Switcher, .places = Anywhere,
         .valueName = "[ADDR:]PORT", .defaultValue = "9990",
         .help = "Where the Videohub port listens (%1, on 127.0.0.1 unless an address is given).",
         .read = [](const Setting &, const Given &given, Service &, One &one) {
             return readListen(given, one.videohub);
         }},
        {.key = "passthrough", .section = Section::Switcher, .places = Anywhere,
         .valueName = "[ADDR:]PORT", .defaultValue = "9991",
         .help = "Where the passthrough port listens (%1, on 127.0.0.1 unless an address is "
                 "given).",
         .read = [](const Setting &, const Given &given, Service &, One &one) {
             return readListen(given, one.passthrough);
         }},
        {.key = "status-interval", .section = Section::Switcher, .places = Anywhere,
         .valueName = "SECONDS", .defaultValue = "10", .least = 0, .most = 86400,
         .rule = "a whole number of seconds from %1 (never) to %2",
         .help = "Ask the switcher for its routes every SECONDS (%1; 0 for never).",
         .read = [](const Setting &self, const Given &given, Service &, One &one) {
             return readWhole(self, given, one.statusIntervalS);
         }},
        {.key = "max-clients", .section = Section::Switcher, .places = InFile, .valueName = "N",
         .defaultValue = "64", .least = 1, .most = 1024, .rule = "a whole number from %1 to %2",
         .help = "Clients served at once (%1).",
         .read = [](const Setting &self, const Given &given, Service &, One &one) {
             return readWhole(self, given, one.maxClients);
         }},

        // Worked out when not given: $STATE_DIRECTORY, else ~/.local/state/tavrel.
        {.key = "state-dir", .section = Section::General, .places = Anywhere, .valueName = "DIR",
         .help = "Keep names and presets here ($STATE_DIRECTORY, else ~/.local/state/tavrel).",
         .read = [](const Setting &, const Given &given, Service &service, One &) {
             // An empty value falls back to the computed default, not to an empty path.
             service.stateDir = given.value.trimmed().isEmpty() ? Config::defaultStateDir()
                                                                : given.value.trimmed();
             return QString();
         }},
        {.key = "http", .section = Section::General, .places = Anywhere,
         .valueName = "[ADDR:]PORT", .defaultValue = "8600",
         .help = "Where the HTTP API and the page listen (%1, on 127.0.0.1 unless an address is "
                 "given; beyond loopback every call needs the token).",
         .read = [](const Setting &, const Given &given, Service &service, One &) {
             return readListen(given, service.http);
         }},
        {.key = "print-token", .section = Section::Run, .places = OnCommandLine,
         .help = "Print the token HTTP calls carry (made first if there is none) and exit.",
         .read = readNothing},
        {.key = "mqtt", .section = Section::General, .places = Anywhere,
         .valueName = "HOST[:PORT]",
         .help = "Join the MQTT broker at HOST (port 1883, or 8883 with a CA file).",
         .read = [](const Setting &, const Given &given, Service &service, One &) {
             QString why;
             // parseBroker writes host and port into service.mqtt itself, and gives why on
             // failure.
             if (!Config::parseBroker(given.value, &service.mqtt, &why))
                 return QStringLiteral("%1: %2").arg(given.where, why);
             return QString();
         }},
        {.key = "mqtt-base", .section = Section::General, .places = Anywhere,
         .valueName = "TOPIC", .defaultValue = "tavrel", .help = "The topics' first level (%1).",
         .read = [](const Setting &, const Given &given, Service &service, One &) {
             service.mqtt.base = given.value.trimmed();
             // The last argument is false here and true for ha-prefix, whose help allows an empty
             // prefix.
             return Config::topicProblem(given.where, service.mqtt.base, false);
         }},
        {.key = "ha-prefix", .section = Section::General, .places = Anywhere,
         .valueName = "PREFIX", .defaultValue = "homeassistant",
         .help = "Home Assistant's discovery prefix (%1; empty for none).",
         .read = [](const Setting &, const Given &given, Service &service, One &) {
             service.mqtt.haPrefix = given.value.trimmed();
             return Config::topicProblem(given.where, service.mqtt.haPrefix, true);
         }},
        // Worked out when not given: tavreld-HOSTNAME.
        {.key = "mqtt-client-id", .section = Section::General, .places = Anywhere,
         .valueName = "ID", .help = "The service's client id at the broker (tavreld-HOSTNAME).",
         .read = [](const Setting &, const Given &given, Service &service, One &) {
             service.mqtt.clientId = given.value.trimmed();
             const QString problem = Config::clientIdProblem(service.mqtt.clientId);
             // An id with a problem is still stored; the reason returned stops the caller.
             return problem.isEmpty() ? problem : onOption(given, problem);
         }},
        {.key = "mqtt-user", .section = Section::General, .places = InFile, .valueName = "NAME",
         .help = "The user name the broker is given.",
         .read = [](const Setting &, const Given &given, Service &service, One &) {
             service.mqtt.user = given.value.trimmed();
             return QString();
         }},
        // Never an option: a password on the command line would show in the process list.
        {.key = "mqtt-password-file", .section = Section::General, .places = InFile,
         .valueName = "FILE", .help = "The file whose first line is that user's password.",
         .read = [](const Setting &, const Given &given, Service &service, One &) {
             return readReadable(given, service.mqtt.passwordFile);
         }},
        {.key = "mqtt-ca-file", .section = Section::General, .places = InFile,
         .valueName = "FILE",
         .help = "Connect with TLS, checking the broker's certificate against this CA (PEM).",
         .read = [](const Setting &, const Given &given, Service &service, One &) {
             return readReadable(given, service.mqtt.caFile);
         }},
    };
    // clang-format on
    return table;
}

const Setting *inFile(Section section, const QString &key)
{
    for (const Setting &setting : all())
        if (setting.section == section && (setting.places & InFile) && setting.key == key)
            return &setting;
    return nullptr;
}

QStringList keys(Section section)
{
    QStringList found;
    for (const Setting &setting : all())
        if (setting.section == section && (setting.places & InFile))
            found << setting.key;
    return found;
}

namespace {

// Every default of a section, put as the file would give it.
void putDefaults(Section section, Config::Service &service, Config::Switcher &one)
{
    for (const Setting &setting : all())
        if (setting.section == section && !setting.defaultValue.isEmpty())
            setting.read(setting, {setting.defaultValue, setting.key, false}, service, one);
}

} // namespace

Config::Service serviceDefaults()
{
    Config::Service service;
    Config::Switcher none;
    // Set here because state-dir has no default in the table.
    service.stateDir = Config::defaultStateDir();
    // Gives http 8600, mqtt-base "tavrel" and ha-prefix "homeassistant"; none is thrown away.
    putDefaults(Section::General, service, none);
    return service;
}

Config::Switcher switcherDefaults()
{
    Config::Service none;
    Config::Switcher one;
    // Gives id "main", Videohub 9990, passthrough 9991, status-interval 10 and max-clients 64;
    // port and name stay empty.
    putDefaults(Section::Switcher, none, one);
    return one;
}

} // namespace Settings
