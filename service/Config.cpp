#include "service/Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QSysInfo>
#include <map>
#include <set>

namespace {

const QStringList generalKeys{QStringLiteral("state-dir"),   QStringLiteral("http"),
                              QStringLiteral("mqtt"),        QStringLiteral("mqtt-base"),
                              QStringLiteral("ha-prefix"),   QStringLiteral("mqtt-client-id"),
                              QStringLiteral("mqtt-user"),   QStringLiteral("mqtt-password-file"),
                              QStringLiteral("mqtt-ca-file")};
const QStringList switcherKeys{QStringLiteral("port"),
                               QStringLiteral("name"),
                               QStringLiteral("videohub"),
                               QStringLiteral("passthrough"),
                               QStringLiteral("status-interval"),
                               QStringLiteral("max-clients")};

// Where each section and key of the file stands, for messages; QSettings reads the values.
struct Located {
    int line = 0;
    QString section;
    QString key;
};

QString valueOf(const QSettings &settings, const QString &key)
{
    const QVariant value = settings.value(key);
    // An unquoted comma makes QSettings read a list; the text is what was written.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

std::optional<int> wholeNumber(const QString &text, int least, int most)
{
    bool ok = false;
    const int number = text.trimmed().toInt(&ok);
    if (!ok || number < least || number > most)
        return std::nullopt;
    return number;
}

} // namespace

QString Config::Listen::text() const
{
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
    mqtt->host = host;
    mqtt->port = port;
    return true;
}

QString Config::topicProblem(const QString &what, const QString &text, bool emptyAllowed)
{
    if (text.isEmpty())
        return emptyAllowed ? QString() : QStringLiteral("%1 is not empty").arg(what);
    static const QRegularExpression rule(QStringLiteral("^[A-Za-z0-9_-]+(/[A-Za-z0-9_-]+)*$"));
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

    // The lines first: where each section and key stands, and what QSettings would pass over.
    std::vector<Located> keys;
    std::map<QString, int> sectionLines;
    QString section = QStringLiteral("General");
    int lineNo = 0;
    for (QByteArray raw : file.readAll().split('\n')) {
        ++lineNo;
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return refuse(lineNo, QStringLiteral("a section's name stands in brackets"));
            section = line.mid(1, line.size() - 2).trimmed();
            if (section != u"General") {
                if (const QString problem = idProblem(section); !problem.isEmpty())
                    return refuse(lineNo, problem);
            }
            if (sectionLines.count(section) && section != u"General")
                return refuse(lineNo, QStringLiteral("[%1] comes twice; each switcher has one "
                                                     "section")
                                          .arg(section));
            sectionLines.emplace(section, lineNo);
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals <= 0)
            return refuse(lineNo, QStringLiteral("a line reads KEY=VALUE"));
        const QString key = line.left(equals).trimmed();
        const QStringList &known = section == u"General" ? generalKeys : switcherKeys;
        if (!known.contains(key))
            return refuse(lineNo, QStringLiteral("unknown key \"%1\" in [%2]; it takes %3")
                                      .arg(key, section, known.join(QStringLiteral(", "))));
        for (const Located &seen : keys)
            if (seen.section == section && seen.key == key)
                return refuse(lineNo,
                              QStringLiteral("\"%1\" comes twice in [%2]").arg(key, section));
        keys.push_back({lineNo, section, key});
    }
    const auto lineOf = [&keys](const QString &in, const QString &key) {
        for (const Located &seen : keys)
            if (seen.section == in && seen.key == key)
                return seen.line;
        return 0;
    };

    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return refuse(0, QStringLiteral("is not an INI file QSettings can read"));
    Service service;
    service.file = path;
    service.stateDir = valueOf(settings, QStringLiteral("state-dir"));
    if (service.stateDir.isEmpty())
        service.stateDir = defaultStateDir();
    if (settings.contains(QStringLiteral("http"))) {
        QString reason;
        const auto parsed = parseListen(valueOf(settings, QStringLiteral("http")), &reason);
        if (!parsed)
            return refuse(lineOf(QStringLiteral("General"), QStringLiteral("http")),
                          QStringLiteral("http: %1").arg(reason));
        service.http = *parsed;
    }
    {
        const QString general = QStringLiteral("General");
        const auto lineOfKey = [&](const QString &key) { return lineOf(general, key); };
        const auto text = [&](const QString &key) { return valueOf(settings, key).trimmed(); };
        Mqtt &mqtt = service.mqtt;
        if (settings.contains(QStringLiteral("mqtt"))) {
            QString reason;
            if (!parseBroker(text(QStringLiteral("mqtt")), &mqtt, &reason))
                return refuse(lineOfKey(QStringLiteral("mqtt")),
                              QStringLiteral("mqtt: %1").arg(reason));
        }
        if (settings.contains(QStringLiteral("mqtt-base")))
            mqtt.base = text(QStringLiteral("mqtt-base"));
        if (const QString problem = topicProblem(QStringLiteral("mqtt-base"), mqtt.base, false);
            !problem.isEmpty())
            return refuse(lineOfKey(QStringLiteral("mqtt-base")), problem);
        if (settings.contains(QStringLiteral("ha-prefix")))
            mqtt.haPrefix = text(QStringLiteral("ha-prefix"));
        if (const QString problem = topicProblem(QStringLiteral("ha-prefix"), mqtt.haPrefix, true);
            !problem.isEmpty())
            return refuse(lineOfKey(QStringLiteral("ha-prefix")), problem);
        if (settings.contains(QStringLiteral("mqtt-client-id"))) {
            mqtt.clientId = text(QStringLiteral("mqtt-client-id"));
            if (const QString problem = clientIdProblem(mqtt.clientId); !problem.isEmpty())
                return refuse(lineOfKey(QStringLiteral("mqtt-client-id")), problem);
        }
        mqtt.user = text(QStringLiteral("mqtt-user"));
        mqtt.passwordFile = text(QStringLiteral("mqtt-password-file"));
        mqtt.caFile = text(QStringLiteral("mqtt-ca-file"));
        for (const auto &[key, path] :
             {std::pair{QStringLiteral("mqtt-password-file"), mqtt.passwordFile},
              std::pair{QStringLiteral("mqtt-ca-file"), mqtt.caFile}}) {
            if (!path.isEmpty() && !QFileInfo(path).isReadable())
                return refuse(lineOfKey(key),
                              QStringLiteral("%1: %2 cannot be read").arg(key, path));
        }
        if (!mqtt.passwordFile.isEmpty() && mqtt.user.isEmpty())
            return refuse(lineOfKey(QStringLiteral("mqtt-password-file")),
                          QStringLiteral("mqtt-password-file goes with mqtt-user"));
    }
    for (const auto &[id, sectionLine] : sectionLines) {
        if (id == u"General")
            continue;
        Switcher one;
        one.id = id;
        one.line = sectionLine;
        settings.beginGroup(id);
        const auto text = [&](const QString &key) { return valueOf(settings, key); };
        one.port = text(QStringLiteral("port")).trimmed();
        if (one.port.isEmpty())
            return refuse(sectionLine, QStringLiteral("[%1] names no port (port=/dev/ttyUSB0, "
                                                      "port=sim, ...)")
                                           .arg(id));
        one.name = text(QStringLiteral("name")).trimmed();
        if (one.name.size() > 80)
            return refuse(lineOf(id, QStringLiteral("name")),
                          QStringLiteral("a switcher's name has at most 80 characters"));
        for (const auto &[key, listen] :
             {std::pair{QStringLiteral("videohub"), &one.videohub},
              std::pair{QStringLiteral("passthrough"), &one.passthrough}}) {
            if (!settings.contains(key))
                continue;
            QString reason;
            const auto parsed = parseListen(text(key), &reason);
            if (!parsed)
                return refuse(lineOf(id, key), QStringLiteral("%1: %2").arg(key, reason));
            *listen = *parsed;
        }
        if (settings.contains(QStringLiteral("status-interval"))) {
            const auto seconds = wholeNumber(text(QStringLiteral("status-interval")), 0, 86400);
            if (!seconds)
                return refuse(lineOf(id, QStringLiteral("status-interval")),
                              QStringLiteral("status-interval is a whole number of seconds from "
                                             "0 (never) to 86400"));
            one.statusIntervalS = *seconds;
        }
        if (settings.contains(QStringLiteral("max-clients"))) {
            const auto most = wholeNumber(text(QStringLiteral("max-clients")), 1, 1024);
            if (!most)
                return refuse(lineOf(id, QStringLiteral("max-clients")),
                              QStringLiteral("max-clients is a whole number from 1 to 1024"));
            one.maxClients = *most;
        }
        settings.endGroup();
        service.switchers.append(one);
    }
    if (service.switchers.isEmpty())
        return refuse(0, QStringLiteral("names no switcher: add a section such as [main] with "
                                        "port=sim"));
    // In the order of the file.
    std::sort(service.switchers.begin(), service.switchers.end(),
              [](const Switcher &a, const Switcher &b) { return a.line < b.line; });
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
