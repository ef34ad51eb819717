#pragma once

#include "core/link/Protocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>

class ReceiveLog;
class SerialControl;
struct SharedState;

// Everything the switcher sends arrives here. The first byte that arrives while no frame is open
// opens one; when the frame timer fires, everything waiting is read as one reply, classified and
// handed to the handler that owns its kind. After every reply the Receive log is selected whole.
//
// A transfer step that waits for a reply of a fixed form may say so (expect). A frame opened while
// such a reply is expected ends early: as soon as the bytes received are exactly that form and the
// line then stays quiet for the guard. Bytes that do not fit, or any byte during the guard, leave
// the frame to end by its timer as every other frame does.
class Dispatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultFrameMs = 50;
    // The quiet after a reply of the expected form before it is taken: a few characters' time
    // at 9600 baud (one character takes 1.04 ms).
    static constexpr int guardMs = 4;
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

    // The next reply, that of the step just sent, should have this form; nothing: no step waits.
    // Taken back by the next reply.
    void expect(std::optional<ReplyShape> shape);
    std::optional<ReplyShape> expected() const { return m_expected; }
    // Whether the last reply was taken early, by its form.
    bool lastFrameEndedEarly() const { return m_endedEarly; }
    // Milliseconds since the last byte came; a large number when none has come yet.
    qint64 msSinceLastByte() const;

signals:
    // A reply has been framed and is about to go to its handler: the bytes as read, and its kind.
    void framed(const QByteArray &bytes, ReplyKind kind);

private:
    void onReceived();
    void onFrameEnd();
    void onGuardEnd();
    void endFrame(bool early);
    void logConsoleReply(const QString &reply);

    SerialControl &m_port;
    ReceiveLog &m_log;
    const SharedState &m_state;
    QTimer m_frame;
    QTimer m_guard;
    std::map<ReplyKind, Handler> m_handlers;
    std::optional<ReplyShape> m_expected;
    // The frame in hand may end early by its form: bytes are read as they come, into m_pending.
    bool m_byShape = false;
    QByteArray m_pending;
    bool m_endedEarly = false;
    QElapsedTimer m_lastByte;
};
