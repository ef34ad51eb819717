#pragma once

#include "tests/support/Wait.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>
#include <optional>

// A client of tavreld's HTTP API: a call at a time with Qt's own HTTP client, and the events
// WebSocket with what it has told.

struct Answer {
    // Zero when no HTTP status came back, as toInt() of an unset attribute gives 0.
    int status = 0;
    QJsonObject body;
};

// One call and its answer; the event loop runs meanwhile.
inline Answer call(quint16 port, const QByteArray &method, const QString &path,
                   const QByteArray &body = {}, const QByteArray &token = {})
{
    // One manager shared by every call for the life of the process.
    static QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = network.sendCustomRequest(request, method, body);
    waitFor([reply] { return reply->isFinished(); }, 20000);
    // A body that is not a JSON object comes back as an empty object.
    Answer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                  QJsonDocument::fromJson(reply->readAll()).object()};
    reply->deleteLater();
    return answer;
}

// The events socket, and what it has told.
struct Events {
    QWebSocket socket;
    QList<QJsonObject> told;
    bool open(quint16 port)
    {
        // Connected before open(), so a message sent right after the handshake is still recorded;
        // the socket as context ends the connection with it.
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
                         [this](const QString &text) {
                             told.append(QJsonDocument::fromJson(text.toUtf8()).object());
                         });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/v1/events").arg(port)));
        const bool open =
            waitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; });
        if (!open)
            qWarning("the events socket did not open: %s", qPrintable(socket.errorString()));
        return open;
    }
    std::optional<QJsonObject> route(int output, int input)
    {
        std::optional<QJsonObject> found;
        // The whole list is scanned again on each poll, and found ends as the last match: two
        // events for output 2, input 5 yield the later one.
        waitFor([&] {
            for (const QJsonObject &event : told)
                if (event.value(QStringLiteral("type")).toString() == u"route" &&
                    event.value(QStringLiteral("output")).toInt() == output &&
                    event.value(QStringLiteral("input")).toInt() == input)
                    found = event;
            return found.has_value();
        });
        return found;
    }
};
