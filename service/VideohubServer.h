#pragma once

#include "core/routing/Names.h"
#include "service/Config.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <array>
#include <map>

class QTcpSocket;
class SwitcherHost;

// The switcher as router control software sees a Videohub: the Videohub Ethernet Protocol on a
// TCP port, its blocks of lines ended by a blank line. A client gets the whole state on connect,
// asks for a block by its header alone, and changes routes, labels and locks; a change is
// answered ACK or NAK before anything else, and every client gets what changed once the switcher
// has confirmed it. The labels are the switcher's names; indices are zero-based.
class VideohubServer : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype lineLimit = 4096;
    static constexpr qint64 pendingLimit = 1024 * 1024;
    static constexpr int blockLineLimit = 256;

    VideohubServer(SwitcherHost &host, const Config::Listen &listen, QObject *parent = nullptr);
    ~VideohubServer() override;

    bool listen(QString *why);
    // Tells every client the device is gone, and lets them go.
    void stop();
    qsizetype clientCount() const { return qsizetype(m_clients.size()); }

private:
    struct Client {
        QTcpSocket *socket = nullptr;
        QString address;
        QByteArray line;
        bool afterCr = false;
        QByteArray header;
        QList<QByteArray> body;
    };

    void accept();
    void read(Client &client);
    // A whole line from the client; false when the client has been let go.
    bool take(Client &client, const QByteArray &line);
    void handle(Client &client, const QByteArray &header, const QList<QByteArray> &body);
    bool changeRoutes(Client &client, const QList<QByteArray> &body);
    bool changeLabels(Client &client, Names::Side side, const QList<QByteArray> &body);
    bool changeLocks(Client &client, const QList<QByteArray> &body);
    void drop(QTcpSocket *socket);
    void noteRefusal(const Client &client, const QString &what, const QString &why);

    void send(Client &client, const QByteArray &bytes);
    // What changed, to every client; held back while a change is being answered.
    void tellAll(const std::function<QByteArray(const Client &)> &block);
    void flush();

    QByteArray prelude(const Client &client) const;
    QByteArray deviceBlock() const;
    QByteArray labelsBlock(Names::Side side, const QList<int> &indices) const;
    QByteArray locksBlock(const Client &client, const QList<int> &indices) const;
    QByteArray routingBlock(const QList<int> &indices) const;
    static QByteArray configurationBlock();
    // Every block but the preamble, as after the device came back.
    QByteArray state(const Client &client) const;
    QString uniqueId() const;

    SwitcherHost &m_host;
    Config::Listen m_listen;
    QTcpServer m_server;
    std::map<QTcpSocket *, Client> m_clients;
    // Who locked each output: a client's address, or nobody.
    std::array<QString, 8> m_locks;
    bool m_answering = false;
    QString m_lastRefusal;
    QElapsedTimer m_refusalClock;
    int m_refusedQuietly = 0;
    QList<std::function<QByteArray(const Client &)>> m_held;
};
