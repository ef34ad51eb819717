#pragma once

#include "link/Protocol.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <map>

class ReceiveLog;
class SerialControl;
struct SharedState;

// Everything the switcher sends arrives here. The first byte that arrives while no frame is open
// opens one; when the frame timer fires, everything waiting is read as one reply, classified and
// handed to the handler that owns its kind. After every reply the Receive log is selected whole.
class Dispatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultFrameMs = 50;
    using Handler = std::function<void(const QString &reply)>;

    Dispatcher(SerialControl &port, ReceiveLog &log, const SharedState &state,
               int frameMs = defaultFrameMs, QObject *parent = nullptr);

    // The owner of a kind of reply. Kinds without an owner are consumed without effect. Console
    // replies belong to the dispatcher itself: it appends them to the Receive log.
    void setHandler(ReplyKind kind, Handler handler);
    // The owner of a kind as it stands, so that one who takes a kind over for a while can give it
    // back.
    Handler handler(ReplyKind kind) const;

    // Runs one reply made of these bytes through the tests and its handler.
    void dispatch(const QByteArray &bytes);
    // Whether a reply is being framed: bytes have come and the frame has not ended yet.
    bool isFraming() const { return m_frame.isActive(); }
    // How long a reply is framed after its first byte.
    int frameMs() const { return m_frame.interval(); }

signals:
    // A reply has been framed and is about to go to its handler: the bytes as read, and its kind.
    void framed(const QByteArray &bytes, ReplyKind kind);

private:
    void onReceived();
    void onFrameEnd();
    void logConsoleReply(const QString &reply);

    SerialControl &m_port;
    ReceiveLog &m_log;
    const SharedState &m_state;
    QTimer m_frame;
    std::map<ReplyKind, Handler> m_handlers;
};
