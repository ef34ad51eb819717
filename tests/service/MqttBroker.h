#pragma once

#include "tests/service/ServiceDaemon.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <functional>

// An MQTT broker of a test's own (mosquitto), mosquitto_sub watching every topic of it, and
// tavreld on it with one switcher on tavrel-sim.

// The client id tavreld is given at the broker.
inline const QString bridgeId = QStringLiteral("test-bridge");

// A broker on a free loopback port, with a configuration of its own and nothing kept on disk; it
// queues a flood of commands for a client rather than drop them past its default 1,000.
struct Broker {
    explicit Broker(const QByteArray &extra = {})
        : extra(extra)
    {
        start();
    }
    ~Broker() { stop(); }
    bool start()
    {
        QFile config(dir.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("listener " + QByteArray::number(port) +
                     " 127.0.0.1\npersistence false\nmax_queued_messages 100000\n" +
                     (extra.isEmpty() ? QByteArray("allow_anonymous true\n") : extra));
        config.close();
        process.start(QStringLiteral(MOSQUITTO), {QStringLiteral("-c"), config.fileName()});
        return process.waitForStarted() && waitFor([this] {
                   QTcpSocket probe;
                   probe.connectToHost(QHostAddress::LocalHost, port);
                   return probe.waitForConnected(200);
               });
    }
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    QByteArray extra; // in place of allow_anonymous true
    QTemporaryDir dir;
    QProcess process;
    quint16 port = freePort();
};

struct Message {
    QString topic;
    QByteArray payload;
    bool retained = false;
};

// Every message on the broker, as mosquitto_sub prints it: "RETAINED TOPIC HEX", one a line.
struct Watcher {
    ~Watcher() { stop(); }
    bool start(quint16 port)
    {
        m_port = port;
        process.start(QStringLiteral("mosquitto_sub"),
                      {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                       QString::number(port), QStringLiteral("-q"), QStringLiteral("1"),
                       QStringLiteral("-t"), QStringLiteral("#"), QStringLiteral("-F"),
                       QStringLiteral("%r %t %x")});
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { read(); });
        if (!process.waitForStarted())
            return false;
        // Subscribed once a message of the test's own comes back.
        const QString probe = QStringLiteral("test/probe/%1").arg(++m_probes);
        return waitFor([&] {
            publish(port, probe, "1");
            return waitFor([&] { return last.contains(probe); }, 300);
        });
    }
    void stop()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    void read()
    {
        while (process.canReadLine()) {
            const QList<QByteArray> fields = process.readLine().trimmed().split(' ');
            if (fields.size() < 2)
                continue;
            Message one{QString::fromUtf8(fields[1]), QByteArray::fromHex(fields.value(2)),
                        fields[0] == "1"};
            last.insert(one.topic, one.payload);
            all.append(one);
        }
    }
    // The last payload of topic once test holds for it.
    bool until(const QString &topic, const std::function<bool(const QByteArray &)> &test,
               int timeoutMs = 10000)
    {
        return waitFor([&] { return last.contains(topic) && test(last.value(topic)); }, timeoutMs);
    }
    bool until(const QString &topic, const QByteArray &payload, int timeoutMs = 10000)
    {
        return until(
            topic, [&](const QByteArray &got) { return got == payload; }, timeoutMs);
    }
    QJsonObject json(const QString &topic) const
    {
        return QJsonDocument::fromJson(last.value(topic)).object();
    }
    static void publish(quint16 port, const QString &topic, const QByteArray &payload,
                        bool retain = false)
    {
        QStringList arguments{QStringLiteral("-h"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("-p"), QString::number(port),
                              QStringLiteral("-q"), QStringLiteral("1"),
                              QStringLiteral("-t"), topic};
        arguments << (payload.isNull()
                          ? QStringList{QStringLiteral("-n")}
                          : QStringList{QStringLiteral("-m"), QString::fromUtf8(payload)});
        if (retain)
            arguments << QStringLiteral("-r");
        QProcess::execute(QStringLiteral("mosquitto_pub"), arguments);
    }

    QProcess process;
    QHash<QString, QByteArray> last;
    QList<Message> all;
    quint16 m_port = 0;
    int m_probes = 0;
};

// tavreld on the broker with one switcher, id on the fixture's line, its log kept as it comes.
struct Bridge : Daemon {
    Bridge()
    {
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { logged += QString::fromUtf8(process.readAllStandardError()); });
    }
    // general: more keys of the [General] section.
    bool startOn(quint16 brokerPort, const QString &id = QStringLiteral("hall"),
                 const QByteArray &general = {})
    {
        QFile config(dir.filePath(QStringLiteral("tavreld.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("[General]\nstate-dir=" + dir.filePath(QStringLiteral("state")).toUtf8() +
                     "\nhttp=127.0.0.1:" + QByteArray::number(http) + "\nmqtt=127.0.0.1:" +
                     QByteArray::number(brokerPort) + "\nmqtt-client-id=" + bridgeId.toUtf8() +
                     "\n" + general + "\n[" + id.toUtf8() + "]\nport=" + line().toUtf8() +
                     "\nname=Hall A\nvideohub=127.0.0.1:" + QByteArray::number(videohub) +
                     "\npassthrough=127.0.0.1:" + QByteArray::number(passthrough) +
                     "\nstatus-interval=1\n");
        config.close();
        logged.clear();
        process.start(QStringLiteral(TAVRELD), {QStringLiteral("--config"), config.fileName()});
        return process.waitForStarted();
    }
    void kill()
    {
        process.kill();
        process.waitForFinished(3000);
    }
    // The "cir" lines the switcher heard since heardBefore().
    QStringList cirSince(int before)
    {
        QStringList lines = heard().mid(before);
        lines.removeIf([](const QString &line) { return !line.startsWith(QStringLiteral("cir")); });
        return lines;
    }
    QString logged;
};

// A route is known for every output: the service has had the switcher's status.
inline bool everyRouteKnown(const QByteArray &state)
{
    const QJsonArray routes = QJsonDocument::fromJson(state).object().value(u"routes").toArray();
    return routes.size() == 8 && std::all_of(routes.begin(), routes.end(), [](const QJsonValue &r) {
               return r.toObject().value(u"input").isDouble();
           });
}
