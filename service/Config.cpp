/*
 * Turns text into a checked service configuration. Small parsers cover listen addresses, the
 * broker, topic, client-id and switcher-id rules, and the default state folder. readFile walks the
 * INI lines once, hands each key to its entry in the Settings table, and then runs the
 * cross-checks in conflicts, which command-line configurations go through as well. Every refusal
 * returns an empty result and, when a why pointer is given, a reason that readers see.
 */
#include "service/Config.h"

#include "service/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <map>
#include <set>

namespace {

// A value of the file read as QSettings reads INI, as people who write such files expect: blanks
// around it dropped, double quotes kept out of it, a backslash taking the next character as it is
// ("\t" and its kind as the control character), a ";" outside quotes ending it, and items between
// commas joined again with ", ".
QString iniValue(QStringView raw)
{
    QStringList items;
    QString item;
    bool quoted = false;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const QChar c = raw[i];
        // A backslash as the last character fails this test and falls through, so it is kept as an
        // ordinary character.
        if (c == u'\\' && i + 1 < raw.size()) {
            static const QString letters = QStringLiteral("abfnrtv");
            static const QString controls = QStringLiteral("\a\b\f\n\r\t\v");
            // The escaped character never toggles quoting or ends the value: "\;" keeps ";", "\n"
            // becomes a newline, "\x" becomes "x".
            const QChar next = raw[++i];
            const qsizetype letter = letters.indexOf(next);
            item += letter >= 0 ? controls[letter] : next;
        } else if (c == u'"') {
            quoted = !quoted;
        } else if (!quoted && c == u';') {
            break;
        } else if (!quoted && c == u',') {
            // Each item is trimmed even if its blanks were inside quotes, so a value like `a , b`
            // reads as "a, b".
            items << item.trimmed();
            item.clear();
        } else {
            item += c;
        }
    }
    items << item.trimmed();
    return items.join(QStringLiteral(", "));
}

} // namespace

std::optional<int> Config::wholeNumber(const QString &text, int least, int most)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    if (!ok || number < least || number > most)
        return std::nullopt;
    return number;
}

QString Config::Listen::text() const
{
    // Bracketing an IPv6 host keeps the port after the last colon unambiguous, as in "[::]:9990".
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(port);
}

std::optional<Config::Listen> Config::parseListen(const QString &text, QString *why)
{
    const auto refuse = [why, &text](const QString &reason) -> std::optional<Listen> {
        if (why)
            *why = QStringLiteral("\"%1\" is not [ADDRESS:]PORT: %2").arg(text, reason);
        return std::nullopt;
    };
    QString host;
    QString portText = text.trimmed();
    // The bracketed form needs "]:" followed by a port, so "[::1]" alone is refused; "[]:9990"
    // leaves the host empty and the address at loopback.
    if (portText.startsWith(u'[')) {
        const qsizetype close = portText.indexOf(QStringLiteral("]:"));
        if (close < 0)
            return refuse(QStringLiteral("an IPv6 address stands in brackets before \":PORT\""));
        host = portText.mid(1, close - 1);
        portText = portText.mid(close + 2);
    } else if (const qsizetype colon = portText.lastIndexOf(u':'); colon >= 0) {
        host = portText.left(colon);
        portText = portText.mid(colon + 1);
        if (host.contains(u':'))
            return refuse(QStringLiteral("an IPv6 address stands in brackets, as [::]:9990"));
    }
    const auto port = wholeNumber(portText, 1, 65535);
    if (!port)
        return refuse(QStringLiteral("the port is a number from 1 to 65535"));
    Listen listen;
    listen.port = quint16(*port);
    if (!host.isEmpty()) {
        // Written out whole: "1.2.3" would be taken for 1.2.0.3.
        static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
        QHostAddress address;
        // A host with a colon skips the dotted test and is left to setAddress as IPv6; one without
        // a colon must be four full dotted parts.
        if ((!host.contains(u':') && !dotted.match(host).hasMatch()) || !address.setAddress(host))
            return refuse(QStringLiteral("\"%1\" is not an IP address").arg(host));
        listen.address = address;
    }
    return listen;
}

QString Config::Mqtt::effectiveClientId() const
{
    if (!clientId.isEmpty())
        return clientId;
    // Characters outside the client-id set are replaced by "-", e.g. "my host" gives
    // "tavreld-my-host", and the whole is cut to 64 characters, the limit clientIdProblem
    // enforces.
    QString host = QSysInfo::machineHostName();
    static const QRegularExpression unfit(QStringLiteral("[^A-Za-z0-9_.-]"));
    host.replace(unfit, QStringLiteral("-"));
    return QStringLiteral("tavreld-%1")
        .arg(host.isEmpty() ? QStringLiteral("host") : host)
        .left(64);
}

bool Config::parseBroker(const QString &text, Mqtt *mqtt, QString *why)
{
    const auto refuse = [why, &text](const QString &reason) {
        if (why)
            *why = QStringLiteral("\"%1\" is not HOST[:PORT]: %2").arg(text, reason);
        return false;
    };
    QString host = text.trimmed();
    QString portText;
    // A bracketed host may stand without a port: "[fd00::5]" gives host "fd00::5" and port 0,
    // which effectivePort turns into its default.
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close < 0)
            return refuse(QStringLiteral("an IPv6 address stands in brackets"));
        const QString rest = host.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(u':'))
            return refuse(QStringLiteral("\":PORT\" follows the brackets"));
        portText = rest.mid(1);
        host = host.mid(1, close - 1);
        if (rest.startsWith(u':') && portText.isEmpty())
            return refuse(QStringLiteral("the port is missing after \":\""));
    } else if (const qsizetype colon = host.indexOf(u':'); colon >= 0) {
        if (host.indexOf(u':', colon + 1) >= 0)
            return refuse(QStringLiteral("an IPv6 address stands in brackets, as [::1]:1883"));
        portText = host.mid(colon + 1);
        host = host.left(colon);
        if (portText.isEmpty())
            return refuse(QStringLiteral("the port is missing after \":\""));
    }
    // The colon in this rule lets bracketed IPv6 contents through; an empty host, such as from
    // "[]", fails the length of at least 1.
    static const QRegularExpression hostRule(QStringLiteral("^[A-Za-z0-9._:-]{1,253}$"));
    if (!hostRule.match(host).hasMatch())
        return refuse(QStringLiteral("the host is a name or an IP address"));
    quint16 port = 0;
    if (!portText.isEmpty()) {
        const auto number = wholeNumber(portText, 1, 65535);
        if (!number)
            return refuse(QStringLiteral("the port is a number from 1 to 65535"));
        port = quint16(*number);
    }
    // mqtt is written only once every check has passed; any refusal leaves it as it was.
    mqtt->host = host;
    mqtt->port = port;
    return true;
}

QString Config::topicProblem(const QString &what, const QString &text, bool emptyAllowed)
{
    if (text.isEmpty())
        return emptyAllowed ? QString() : QStringLiteral("%1 is not empty").arg(what);
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*$"));
    // Levels are non-empty, so "home/switch" passes but "/x", "x/" and "home//x" do not.
    if (text.size() > 100 || !rule.match(text).hasMatch())
        return QStringLiteral("%1 is made of A-Z, a-z, 0-9, \"_\", \"-\" and \"/\" between "
                              "levels, at most 100 characters: \"%2\" is not")
            .arg(what, text);
    return {};
}

QString Config::clientIdProblem(const QString &text)
{
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9_.-]{1,64}$"));
    if (!rule.match(text).hasMatch())
        return QStringLiteral("the MQTT client id is 1 to 64 of A-Z, a-z, 0-9, \"_\", \".\" and "
                              "\"-\": \"%1\" is not one")
            .arg(text);
    return {};
}

QString Config::defaultStateDir()
{
    const QString fromSystemd = qEnvironmentVariable("STATE_DIRECTORY");
    if (!fromSystemd.isEmpty())
        return fromSystemd.section(u':', 0, 0);
    return QDir::home().filePath(QStringLiteral(".local/state/tavrel"));
}

QString Config::idProblem(const QString &id)
{
    // The "+" refuses an empty id; "general" is refused separately because the id rule would
    // otherwise accept it.
    static const QRegularExpression rule(QStringLiteral("^[a-z0-9-]+$"));
    if (!rule.match(id).hasMatch())
        return QStringLiteral("a switcher's id is made of a-z, 0-9 and \"-\": \"%1\" is not one")
            .arg(id);
    if (id == u"general")
        return QStringLiteral("\"general\" is reserved; the service's own section is [General]");
    return {};
}

std::optional<Config::Service> Config::readFile(const QString &path, QString *why)
{
    const QString shown = QDir::toNativeSeparators(path);
    const auto refuse = [why, &shown](int line, const QString &reason) -> std::optional<Service> {
        if (why)
            *why = line > 0 ? QStringLiteral("%1:%2: %3").arg(shown).arg(line).arg(reason)
                            : QStringLiteral("%1: %2").arg(shown, reason);
        return std::nullopt;
    };
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(0, QStringLiteral("cannot be read: %1").arg(file.errorString()));
    // A configuration is a few hundred lines; a file far past that is not one.
    if (file.size() > 1024 * 1024)
        return refuse(0, QStringLiteral("is larger than a configuration can be (1 MiB)"));

    // One walk over the lines: each key is read and checked where it stands, by its setting.
    using Settings::Section;
    // The defaults are in place first, so a key only overrides what it names and an absent key
    // keeps its default.
    Service service = Settings::serviceDefaults();
    service.file = path;
    std::set<QString> sections;
    // Keyed by section and trimmed key, so "port=a" and "port = b" in one section count as the
    // same key.
    std::set<std::pair<QString, QString>> seen;
    int passwordFileLine = 0;
    QString section = QStringLiteral("General");
    // The switcher whose section is being read; none in [General].
    std::optional<qsizetype> current;
    // In [General] the setting is still handed a switcher to write to; this scratch one is thrown
    // away.
    Switcher none;
    // A switcher's section has ended without its port.
    const auto portMissing = [&] { return current && service.switchers[*current].port.isEmpty(); };
    const auto refusePort = [&] {
        const Switcher &one = service.switchers[*current];
        return refuse(one.line, QStringLiteral("[%1] names no port (port=/dev/ttyUSB0, port=sim, "
                                               "...)")
                                    .arg(one.id));
    };
    int lineNo = 0;
    // A line ending in "\r\n" keeps its "\r" after the split, but trimming removes it.
    for (const QByteArray &raw : file.readAll().split('\n')) {
        ++lineNo;
        const QString line = QString::fromUtf8(raw).trimmed();
        // Only whole-line comments are skipped here; a ";" after a value is dealt with by
        // iniValue, while a "#" after a value is kept.
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (portMissing())
                return refusePort();
            if (!line.endsWith(u']'))
                return refuse(lineNo, QStringLiteral("a section's name stands in brackets"));
            // Blanks inside the brackets are dropped, so "[ main ]" names "main".
            section = line.mid(1, line.size() - 2).trimmed();
            current.reset();
            // [General] is never recorded in sections, so it may appear again after a switcher's
            // section and take keys for the service once more; duplicate keys are still caught by
            // seen.
            if (section == u"General")
                continue;
            if (const QString problem = idProblem(section); !problem.isEmpty())
                return refuse(lineNo, problem);
            if (!sections.insert(section).second)
                return refuse(lineNo, QStringLiteral("[%1] comes twice; each switcher has one "
                                                     "section")
                                          .arg(section));
            Switcher one = Settings::switcherDefaults();
            one.id = section;
            one.line = lineNo;
            service.switchers.append(one);
            // The position is kept rather than a reference, because later appends to the list may
            // move its elements.
            current = service.switchers.size() - 1;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // This refuses a line with no "=" and one that starts with "=", whose key would be empty.
        if (equals <= 0)
            return refuse(lineNo, QStringLiteral("a line reads KEY=VALUE"));
        const QString key = line.left(equals).trimmed();
        const Section in = current ? Section::Switcher : Section::General;
        const Settings::Setting *setting = Settings::inFile(in, key);
        if (!setting)
            return refuse(lineNo,
                          QStringLiteral("unknown key \"%1\" in [%2]; it takes %3")
                              .arg(key, section, Settings::keys(in).join(QStringLiteral(", "))));
        if (!seen.insert({section, key}).second)
            return refuse(lineNo, QStringLiteral("\"%1\" comes twice in [%2]").arg(key, section));
        // The line is kept so that the password-file check after the walk can point at it.
        if (key == u"mqtt-password-file")
            passwordFileLine = lineNo;
        // The value after the first "=" goes through the INI rules before the setting reads and
        // checks it into the service or into the current switcher.
        const QString reason =
            setting->read(*setting, {iniValue(QStringView(line).mid(equals + 1)), key, false},
                          service, current ? service.switchers[*current] : none);
        if (!reason.isEmpty())
            return refuse(lineNo, reason);
    }
    if (portMissing())
        return refusePort();
    // Done after the walk because the two keys may stand in either order in the file.
    if (!service.mqtt.passwordFile.isEmpty() && service.mqtt.user.isEmpty())
        return refuse(passwordFileLine, QStringLiteral("mqtt-password-file goes with mqtt-user"));
    if (service.switchers.isEmpty())
        return refuse(0, QStringLiteral("names no switcher: add a section such as [main] with "
                                        "port=sim"));
    // conflicts already starts its message with the line where there is one, so only the file name
    // and ":" are put in front.
    if (const QString clash = conflicts(service); !clash.isEmpty()) {
        if (why)
            *why = QStringLiteral("%1:%2").arg(shown, clash);
        return std::nullopt;
    }
    return service;
}

QString Config::conflicts(const Service &service)
{
    std::map<QString, const Switcher *> ports;
    // The HTTP listener is included from the start, so every switcher's listener is checked
    // against it as well.
    std::vector<std::pair<Listen, QString>> listens{{service.http, QStringLiteral("http")}};
    for (const Switcher &one : service.switchers) {
        const QString where = one.line > 0 ? QStringLiteral("%1: ").arg(one.line) : QString();
        // The bridge's own topics stand beside the switchers' under the topic base.
        if (service.mqtt.enabled() && one.id == u"bridge")
            return QStringLiteral("%1[bridge]: with MQTT, \"bridge\" is the service's own topic, "
                                  "not a switcher's id")
                .arg(where);
        // "sim" is a simulated switcher of its own each time it is named.
        if (one.port != u"sim") {
            // The first switcher to name a port keeps it; the later one is reported as the clash.
            if (const auto seen = ports.find(one.port); seen != ports.end())
                return QStringLiteral("%1[%2] uses the port %3, as [%4] does")
                    .arg(where, one.id, one.port, seen->second->id);
            ports.emplace(one.port, &one);
        }
        for (const auto &[what, listen] :
             {std::pair{QStringLiteral("videohub"), one.videohub},
              std::pair{QStringLiteral("passthrough"), one.passthrough}}) {
            for (const auto &[other, owner] : listens) {
                const auto any = [](const QHostAddress &address) {
                    return address == QHostAddress::Any || address == QHostAddress::AnyIPv4 ||
                           address == QHostAddress::AnyIPv6;
                };
                const bool anyAddress = any(listen.address) || any(other.address);
                if (listen.port == other.port && (anyAddress || listen.address == other.address))
                    return QStringLiteral("%1[%2] %3 listens on %4, as %5 does")
                        .arg(where, one.id, what, listen.text(), owner);
            }
            // Each listener is added after its own check, so a switcher's passthrough is also
            // compared with its own videohub.
            listens.emplace_back(listen, QStringLiteral("[%1] %2").arg(one.id, what));
        }
    }
    return {};
}

QString Config::peerAddress(const QAbstractSocket &socket)
{
    QHostAddress address = socket.peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return address.toString();
}
