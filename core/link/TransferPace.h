#pragma once

#include "core/link/Protocol.h"

#include <QDir>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>

class Dispatcher;
class SerialControl;

// How the replies of a transfer's steps are framed.
enum class Framing {
    Classic, // every reply waits out the 50 ms frame
    Fast,    // a reply of the form the step waits for is taken once it is complete
};

namespace FramingSetting {
// The file in the working directory that keeps the panel's choice: "classic" or "fast".
inline constexpr auto fileName = "FRAMING";
QString name(Framing framing);
std::optional<Framing> fromName(QStringView name);
// The choice kept in dir; fast where none is kept or the file is not understood.
Framing load(const QDir &dir);
// Keeps the choice; false, with the reason, when it could not be written.
bool save(const QDir &dir, Framing framing, QString *why = nullptr);
} // namespace FramingSetting

// The pace of every line the link sends, and the framing of a transfer's steps.
//
// With fast framing a step's command goes out at once and the dispatcher takes its reply by its
// form. A step that draws no answer within a short wait is sent once more (every step's command
// can be repeated: the same byte or code to the same place, or the same read) and the rest of the
// run falls back to classic framing, with at least 50 ms between a reply and the next command, for
// a device that needs time after it answers. Lines that draw no answer (saving, leaving a mode)
// never follow a reply taken early closer than that either, so that such a device hears them.
class TransferPace : public QObject {
    Q_OBJECT
public:
    // How long a step sent with fast framing waits for the first byte of its answer.
    static constexpr int defaultShortWaitMs = 100;
    using Writer = std::function<bool(const QString &line)>;

    // Where the pace must leave the device time, it leaves as long between a reply's last byte
    // and the next command as a reply is framed (50 ms).
    TransferPace(SerialControl &port, Dispatcher &dispatcher, Writer writer,
                 int shortWaitMs = defaultShortWaitMs, QObject *parent = nullptr);
    // Lines still held go out at once: late is better than never (a mode left, a table saved).
    ~TransferPace() override;

    // The framing transfers start with.
    Framing framing() const { return m_setting; }
    void setFraming(Framing framing) { m_setting = framing; }

    // A transfer starts: framed as the setting says, unless a run that makes several transfers
    // holds the pace (it then goes on as it stands).
    void begin();
    // The transfer is over: no step waits for its answer, and a step held for its turn is
    // dropped. Other lines held for their spacing still go out, in order.
    void finish();
    // A backup or restore keeps one pace over all the transfers it makes; it begins it itself.
    void hold(bool held);

    // Sends a step's command, whose reply has this form. False when the port is closed or the
    // line could not be written.
    bool sendStep(const QString &line, ReplyShape shape);
    // Sends any other line, after the spacing it is due, in the order given.
    bool send(const QString &line);

    // Whether the run in hand fell back to classic framing, and the sentence that says so.
    bool fellBack() const { return !m_fallbackNote.isEmpty(); }
    QString fallbackNote() const { return m_fallbackNote; }
    // The step the run sent a second time when it fell back; empty where it did not.
    QString resentStep() const { return m_resent; }
    // Whether transfers now frame by form.
    bool isFast() const { return m_fast; }
    // A reply that comes while the pace lets a repeated step's second answer pass: the transfer
    // must not take it as the answer of its next step. A device leaving its mode is never one.
    bool swallow(const QString &reply);
    // Lines wait for their turn.
    bool isHolding() const { return !m_queue.empty(); }

signals:
    // The run fell back to classic framing; the sentence for its report.
    void fellBackToClassic(const QString &note);

private:
    struct Line {
        QString text;
        std::optional<ReplyShape> shape;
    };
    bool enqueue(Line line);
    // Sends what is due; arms the timer for the rest.
    void drain();
    qint64 msUntilDue(const Line &line) const;
    bool write(const Line &line);
    void onShortWaitEnd();

    SerialControl &m_port;
    Dispatcher &m_dispatcher;
    Writer m_writer;
    Framing m_setting = Framing::Fast;
    bool m_fast = true;
    bool m_held = false;
    std::deque<Line> m_queue;
    QTimer m_turn;      // the next held line's turn
    QTimer m_shortWait; // a fast step's answer is late
    QString m_lastStep; // the step command last sent with fast framing
    // After a step was sent twice, the next step waits until a second answer had time to come;
    // what comes meanwhile is that answer.
    bool m_settleNext = false;
    bool m_settling = false;
    qint64 m_settleUntil = 0; // on m_clock, ms
    QElapsedTimer m_clock;
    QString m_fallbackNote;
    QString m_resent;
};
