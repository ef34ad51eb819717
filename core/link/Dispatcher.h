#pragma once

#include "core/link/Protocol.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>
#include <vector>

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

    // A handler of a kind, held for as long as the registration lives: the handler registered
    // before it takes the kind back when it goes, wherever it stands among those registered since.
    // Whoever runs an exchange holds its handlers for exactly as long as it runs. Moves, never
    // copies.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration &&other) noexcept;
        Registration &operator=(Registration &&other) noexcept;
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        ~Registration() { release(); }

        // The handler goes now.
        void release();
        bool isHeld() const { return m_dispatcher && m_id != 0; }
        // A reply this handler does not take goes to the one registered before it, as if this one
        // were not there.
        void passOn(const QString &reply) const;

    private:
        friend class Dispatcher;
        Registration(Dispatcher *dispatcher, ReplyKind kind, quint64 id);
        QPointer<Dispatcher> m_dispatcher;
        ReplyKind m_kind = ReplyKind::Console;
        quint64 m_id = 0;
    };

    Dispatcher(SerialControl &port, ReceiveLog &log, const SharedState &state,
               int frameMs = defaultFrameMs, QObject *parent = nullptr);

    // Makes handler the owner of a kind of reply for as long as the registration is held. Kinds
    // without an owner, or whose owner is an empty handler, are consumed without effect. Console
    // replies belong to the dispatcher itself: it appends them to the Receive log.
    [[nodiscard]] Registration take(ReplyKind kind, Handler handler);

    // Runs one reply made of these bytes through the tests and its handler.
    void dispatch(const QByteArray &bytes);
    // Hands a reply already known to be of a kind to the owner of that kind, as a framed reply of
    // that kind is handed.
    void deliver(ReplyKind kind, const QString &reply) { handOver(kind, 0, reply); }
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
    void drop(ReplyKind kind, quint64 id);
    // Runs the handler registered last before id (the newest one when id is 0).
    void handOver(ReplyKind kind, quint64 below, const QString &reply);

    SerialControl &m_port;
    ReceiveLog &m_log;
    const SharedState &m_state;
    QTimer m_frame;
    QTimer m_guard;
    struct Held {
        quint64 id;
        Handler handler;
    };
    // Of each kind, the handlers in the order registered; the last one owns the kind.
    std::map<ReplyKind, std::vector<Held>> m_handlers;
    quint64 m_nextId = 1;
    std::optional<ReplyShape> m_expected;
    // The frame in hand may end early by its form: bytes are read as they come, into m_pending.
    bool m_byShape = false;
    QByteArray m_pending;
    bool m_endedEarly = false;
    QElapsedTimer m_lastByte;
};
