#pragma once

#include "tests/service/VideohubClient.h"
#include "tests/support/SimProcess.h"
#include "tests/support/Wait.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>

inline quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

inline QByteArray routeBlock(int output, int input)
{
    return "VIDEO OUTPUT ROUTING:\n" + QByteArray::number(output) + ' ' +
           QByteArray::number(input) + "\n\n";
}

// tavreld with one switcher, "hall", on tavrel-sim through a link that can be pointed at a new
// pseudo-terminal, as a device path stays when an adapter is plugged in again.
struct Daemon {
    Daemon() { startSim(); }
    ~Daemon()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }

    bool startSim()
    {
        pty = sim.start(QStringLiteral(TAVREL_SIM));
        QFile::remove(line());
        return !pty.isEmpty() && QFile::link(pty, line());
    }
    QString line() const { return dir.filePath(QStringLiteral("line")); }

    // extra: more keys of the switcher's section; httpAddress: where the HTTP API listens.
    bool start(const QByteArray &extra = {}, const QByteArray &httpAddress = "127.0.0.1")
    {
        QFile config(dir.filePath(QStringLiteral("tavreld.conf")));
        if (!config.open(QIODevice::WriteOnly))
            return false;
        config.write("[General]\nstate-dir=" + dir.filePath(QStringLiteral("state")).toUtf8() +
                     "\nhttp=" + httpAddress + ':' + QByteArray::number(http) +
                     "\n\n[hall]\nport=" + line().toUtf8() +
                     "\nname=Hall A\nvideohub=127.0.0.1:" + QByteArray::number(videohub) +
                     "\npassthrough=127.0.0.1:" + QByteArray::number(passthrough) +
                     "\nstatus-interval=1\n" + extra);
        config.close();
        process.start(QStringLiteral(TAVRELD), {QStringLiteral("--config"), config.fileName()});
        if (!process.waitForStarted())
            return false;
        // Ready once a client is shown every route: the service has had the device's status.
        const bool ready = waitFor(
            [this] {
                VideohubClient probe;
                if (!probe.connectTo(videohub, QHostAddress::LocalHost))
                    return false;
                static const QRegularExpression everyRoute(
                    QStringLiteral("VIDEO OUTPUT ROUTING:\n([0-7] [0-7]\n){8}\n"));
                return everyRoute.match(QString::fromLatin1(probe.prelude(2000))).hasMatch();
            },
            15000);
        if (!ready)
            qWarning("tavreld is not ready: %s", process.readAllStandardError().constData());
        return ready;
    }
    // SIGTERM, and how it ended.
    int stop()
    {
        process.terminate();
        if (!process.waitForFinished(15000))
            return -1;
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }
    QString log() { return QString::fromUtf8(process.readAllStandardError()); }
    // The command lines the switcher heard, in order.
    QStringList heard()
    {
        const QByteArray hex = sim.ask(QStringLiteral("heard")).section(u' ', 1).toLatin1();
        QStringList lines =
            QString::fromLatin1(QByteArray::fromHex(hex)).split(QStringLiteral("\r\n"));
        lines.removeAll(QString());
        return lines;
    }

    QTemporaryDir dir;
    SimProcess sim;
    QString pty;
    QProcess process;
    quint16 videohub = freePort();
    quint16 passthrough = freePort();
    quint16 http = freePort();
};
