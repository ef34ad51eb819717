#pragma once

#include "core/link/Link.h"
#include "core/modes/ModeValues.h"
#include "core/routing/Names.h"
#include "core/routing/Routing.h"
#include "core/switcher/Operation.h"

#include <QDateTime>
#include <QDir>
#include <QList>
#include <QObject>
#include <array>
#include <memory>
#include <optional>
#include <vector>

class ModeControl;
class Prompts;
class SerialControl;

// One connected switcher: its link, what is known of the device, and the queue of operations that
// drive it. Whoever asks (the panel, tavrelctl, a backup, a client of the service) submits an
// operation; they run one at a time, in the order submitted, so that no two callers' lines ever
// interleave on the wire. What the device reports is kept and signalled whoever caused it: a reply
// to any caller, or a status frame after the front panel or the remote changed a route.
class Switcher : public QObject {
    Q_OBJECT
public:
    struct Timings {
        LinkTimings link;
        RoutingTimings routing;
        int replyMs = 2000; // an exchange outside a transfer
        int ackMs = 1000;   // a setting's "Ack", which not every device gives
        int stepMs = 1000;  // each answer of an EDID or IR transfer
        int leaveMs = 300;  // the answer to leaving a mode, before the next command goes out
    };

    // What is known of one output: the input last reported (0 until then) and when.
    struct Route {
        int input = 0;
        QDateTime reportedAt;
    };

    Switcher(SerialControl &port, Prompts &prompts, const QDir &workDir, Timings timings,
             QObject *parent = nullptr);
    Switcher(SerialControl &port, Prompts &prompts, const QDir &workDir, QObject *parent = nullptr)
        : Switcher(port, prompts, workDir, Timings(), parent)
    {
    }
    ~Switcher() override;

    const Timings timings;

    Link &link() { return m_link; }
    Routing &routing() { return m_routing; }
    // What reads and sets the device's mode and wiring; the Mode dialog works through it. An
    // operation that reads the mode makes one of its own for as long as it runs.
    ModeControl &modes() { return *m_modes; }
    // What the device says of its mode and wiring through control is known here too.
    void watchModes(ModeControl &control);
    const QDir &workDir() const { return m_workDir; }

    // What is known of the device.
    const std::array<Route, 8> &routes() const { return m_routes; }
    std::optional<ModeValues::Choice> mode() const { return m_mode; }
    std::optional<ModeValues::Wiring> wiring() const { return m_wiring; }
    bool isOpen() const;

    // The operator's names of the inputs and outputs, kept in NAMES in the working directory.
    const Names &names() const { return m_names; }
    // Why NAMES could not be read when the switcher was made; empty when it could.
    const QString &namesProblem() const { return m_namesProblem; }
    // Names an input or output (1..8), or clears its name with an empty text, and keeps it in
    // NAMES; false with why when the text cannot be a name or the file cannot be written, and
    // then nothing changes.
    bool setName(Names::Side side, int number, const QString &text, QString *why = nullptr);
    // Several names at once, kept all or none.
    bool setNames(const Names &names, QString *why = nullptr);

    // Puts an operation into the queue; it starts once those before it have ended, at once when
    // the switcher is idle (so that a caller should connect to it before submitting it).
    void submit(const std::shared_ptr<Operation> &operation);
    template<typename Op, typename... Args>
    std::shared_ptr<Op> submit(Args &&...args)
    {
        auto operation = std::make_shared<Op>(std::forward<Args>(args)...);
        submit(operation);
        return operation;
    }
    // The operation running, and those waiting, in order.
    std::shared_ptr<Operation> current() const { return m_current; }
    const QList<std::shared_ptr<Operation>> &waiting() const { return m_waiting; }
    // The queue in words, running first: "EDID write to HDMI input 3, 40 % done; waiting: route
    // input 5 to output 2".
    QString queueText() const;

signals:
    // A route the device reported changed what is known (output 1..8, input 1..8).
    void routeChanged(int output, int input);
    // The device reported a route, changed or not.
    void routeReported(int output, int input);
    void modeChanged(const ModeValues::Choice &mode);
    void wiringChanged(const ModeValues::Wiring &wiring);
    // The port went away.
    void connectionLost(const QString &reason);
    // An input's or output's name changed (empty: it has none now).
    void nameChanged(Names::Side side, int number, const QString &name);
    // An operation joined the queue, started, or ended.
    void queueChanged();

private:
    friend class Operation;
    void dropQueued(Operation *operation);
    void operationEnded(Operation *operation);
    void startNext();
    void release(std::shared_ptr<Operation> operation);
    void takeRoute(int output, int input);

    QDir m_workDir;
    Link m_link;
    Routing m_routing;
    std::unique_ptr<ModeControl> m_modes;
    // The EDID and IR replies that no transfer or window takes.
    std::vector<Dispatcher::Registration> m_idle;

    Names m_names;
    QString m_namesProblem;
    std::array<Route, 8> m_routes{};
    std::optional<ModeValues::Choice> m_mode;
    std::optional<ModeValues::Wiring> m_wiring;

    std::shared_ptr<Operation> m_current;
    QList<std::shared_ptr<Operation>> m_waiting;
    // Ended or dropped operations are let go on the next turn of the event loop, never within
    // their own signals.
    QList<std::shared_ptr<Operation>> m_released;
    bool m_startPending = false;
    bool m_releasePending = false;
    bool m_ending = false; // an operation's end is being told
};
