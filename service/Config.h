#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// What tavreld runs: its switchers, where each one listens, and where it keeps its state. It comes
// from the command line for one switcher, or from a configuration file (INI) whose keys are the
// options' names without their dashes: a [General] section for the whole service, then a section
// per switcher named by its id. Every setting, its default and its check, is declared in the
// table of service/Settings.h; the defaults below are its.
namespace Config {

// Where a listener listens: loopback unless an address is given.
struct Listen {
    QHostAddress address{QHostAddress::LocalHost};
    quint16 port = 0;
    // "127.0.0.1:9990", "[::]:9990".
    QString text() const;
    friend bool operator==(const Listen &, const Listen &) = default;
};

// One switcher; Settings::switcherDefaults() gives one with every default.
struct Switcher {
    QString id;
    QString name; // shown to clients; the id when empty
    QString port;
    Listen videohub;
    Listen passthrough;
    int statusIntervalS = 0; // 0: never asked
    int maxClients = 0;
    int line = 0; // its section's line in the file, 0 from the command line
};

// Where the service meets an MQTT broker, and how it names itself and its topics there.
struct Mqtt {
    QString host;     // empty: no broker
    quint16 port = 0; // 0: 1883, or 8883 with a CA file
    QString base;
    QString haPrefix; // empty: no Home Assistant discovery
    QString clientId; // empty: tavreld-<host name>
    QString user;
    QString passwordFile; // the password is read from it at start, never kept in the configuration
    QString caFile;       // TLS with this CA when given
    bool enabled() const { return !host.isEmpty(); }
    quint16 effectivePort() const { return port ? port : caFile.isEmpty() ? 1883 : 8883; }
    QString effectiveClientId() const;
};

// The whole service; Settings::serviceDefaults() gives one with every default.
struct Service {
    QString stateDir;
    Mqtt mqtt;
    // The HTTP API and page, one for all the switchers.
    Listen http;
    QString file; // the configuration file, empty from the command line
    QList<Switcher> switchers;
};

// A whole number within least..most, blanks around it allowed.
std::optional<int> wholeNumber(const QString &text, int least, int most);

// "[ADDR:]PORT": "9990", "0.0.0.0:9990", "[::]:9990", "::1" in brackets only.
std::optional<Listen> parseListen(const QString &text, QString *why);

// "HOST[:PORT]": "broker.lan", "10.0.0.5:1884", "[fd00::5]:1883".
bool parseBroker(const QString &text, Mqtt *mqtt, QString *why);
// What a topic base, a discovery prefix or a client id may be; empty when text can be one.
QString topicProblem(const QString &what, const QString &text, bool emptyAllowed);
QString clientIdProblem(const QString &text);

// The state directory when none is given: $STATE_DIRECTORY (its first entry), else
// ~/.local/state/tavrel.
QString defaultStateDir();

// The configuration file, read once and checked whole: an unknown key, a bad value, an id that is
// not one, two switchers on one port or one listen address. why: "FILE:LINE: reason". Values
// are read as QSettings reads INI: blanks around them dropped, double quotes kept out, a ";"
// outside quotes beginning a comment, and items between commas joined with ", ".
std::optional<Service> readFile(const QString &path, QString *why);

// What the whole configuration must agree on, whichever way it came: every id, port and listen
// address once. why names the line where there is one.
QString conflicts(const Service &service);

// Where a client connects from, as locks, logs and refusals name it: an IPv4 address mapped
// into IPv6 ("::ffff:127.0.0.1") as the IPv4 one.
QString peerAddress(const QAbstractSocket &socket);

// The id rule: [a-z0-9-], not empty, not "general".
QString idProblem(const QString &id);

} // namespace Config
