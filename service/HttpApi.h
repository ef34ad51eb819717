#pragma once

#include "service/Config.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QWebSocket;
class SwitcherHost;

// The switchers over HTTP, for scripts, dashboards and the page a phone in the room opens: JSON
// under /api/v1, the page's own files at /, and the events WebSocket at /api/v1/events that tells
// every change as it comes. Routes are answered once the switcher confirmed them. Beyond loopback
// every call carries the service's token.
class HttpApi : public QAbstractHttpServer {
    Q_OBJECT
public:
    // A route of the API: its method, its path with {placeholders}, and what it does in words.
    struct Route {
        const char *method;
        const char *path;
        const char *summary;
    };
    static const std::vector<Route> &routes();

    // token: what every call must carry, empty for none. webRoot: the page's files.
    HttpApi(const std::vector<SwitcherHost *> &hosts, const Config::Listen &listen,
            const QString &token, const QString &webRoot, QObject *parent = nullptr);
    ~HttpApi() override;

    bool start(QString *why);
    // Lets every events socket go, saying the service is going away.
    void stop();

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    class Reply;
    struct Listener {
        QWebSocket *socket = nullptr;
        bool admitted = false;
    };

    void serveApi(const QHttpServerRequest &request, const QStringList &path,
                  const std::shared_ptr<Reply> &reply);
    void serveSwitcher(const QHttpServerRequest &request, SwitcherHost &host,
                       const QStringList &rest, const std::shared_ptr<Reply> &reply);
    void serveFile(const QString &name, const std::shared_ptr<Reply> &reply);
    bool authorized(const QHttpServerRequest &request) const;
    SwitcherHost *host(const QString &id) const;

    QJsonArray routesOf(SwitcherHost &host) const;
    QJsonArray presetsOf(SwitcherHost &host) const;

    void acceptSocket();
    // The listener of socket while it has not given the token yet.
    Listener *waiting(QWebSocket *socket);
    void tell(SwitcherHost &host, QJsonObject event);
    // Tells the presets when what they hold or which is active differs from what was told.
    void tellPresets(SwitcherHost &host, bool always);

    std::vector<SwitcherHost *> m_hosts;
    Config::Listen m_listen;
    QString m_token;
    QString m_webRoot;
    std::vector<Listener> m_listeners;
    qint64 m_seq = 0;
    QHash<SwitcherHost *, QJsonArray> m_presetsTold;
};
