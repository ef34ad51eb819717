#pragma once

#include "cli/CommandLine.h"
#include "core/link/CommControl.h"
#include "core/link/KeptPrompts.h"
#include "core/link/Link.h"
#include "core/switcher/Operation.h"
#include "core/switcher/Switcher.h"

#include <QJsonObject>

#include <QDir>
#include <QJsonValue>
#include <QObject>
#include <array>
#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class QSaveFile;
class ProgressLine;
class Terminal;

// One run of tavrelctl: the port and the switcher on it; the one wait that every operation on the
// device goes through; and what the run prints on standard output and standard error. run()
// carries out the command of the request (cli/verbs/) and gives the exit status. Waits run the
// event loop; nothing here has a window to keep alive.
class CtlSession : public QObject {
    Q_OBJECT
public:
    // How long an exchange outside a transfer waits for its reply.
    static constexpr int replyMs = 2000;
    // How long the port is given to send what is still waiting before it is closed.
    static constexpr int drainMs = 2000;
    // How long a setting waits for the device's acknowledgement, which not every device gives.
    static constexpr int ackMs = 1000;

    CtlSession(const CommandLine::Request &request, Terminal &terminal, QObject *parent = nullptr);
    ~CtlSession() override;

    // Carries the request out; the exit status. Whatever happened, the device is not left in a
    // special mode, and what was sent last reaches the line before the port closes.
    int run();

    // Ends the command with the exit status; the message goes to standard error (and with --json
    // into the JSON object).
    [[noreturn]] static void fail(int status, const QString &message);
    static QString nativePath(const QString &path);

    const QDir &dir() const { return m_dir; }
    Terminal &terminal() { return m_terminal; }
    ProgressLine &progress() { return *m_progress; }

    // The port, and the switcher on it.
    CommControl &comm() { return m_comm; }
    KeptPrompts &prompts() { return m_prompts; }
    Switcher &switcher() { return m_switcher; }
    Link &link() { return m_switcher.link(); }

    // ---- The port and the device

    // Opens the port of the request (or of COMPORT); fails if it cannot be opened.
    void openPort();
    // The port as it was named, once open.
    const QString &portName() const { return m_portName; }

    // ---- Operations

    // What the progress line shows of an operation.
    enum class Shown { Nothing, Edid, Ir };
    // Runs the operation on the switcher to its end, its progress shown. Fails with its error
    // (and where a transfer fell back to classic framing, the sentence that says so); an
    // interrupt or a lost port cancels it, so that the device leaves any mode it was put into,
    // and then fails.
    void run(const std::shared_ptr<Operation> &operation, Shown shown = Shown::Nothing);
    // The same, but an operation that fails is left to the caller to word.
    void await(const std::shared_ptr<Operation> &operation, Shown shown = Shown::Nothing);
    // Runs it to its end however it ends; an interrupt cancels it, and a lost port is left to it
    // to report. Whether an interrupt came.
    bool runToItsEnd(const std::shared_ptr<Operation> &operation);

    // ---- Waiting

    // Runs the event loop until done() holds, or timeoutMs have passed (< 0: no limit); whether
    // it holds. Fails on an interrupt, a lost port or a failed send.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    // The same, and a time-out fails too; what names what was awaited.
    void wait(const std::function<bool()> &done, int timeoutMs, const QString &what);
    // Lets the wait look again at what it waits for.
    void wake();

    // A connection that lasts as long as this object does.
    class Listening {
    public:
        explicit Listening(QMetaObject::Connection first, QMetaObject::Connection second = {})
            : m_connections{std::move(first), std::move(second)}
        {
        }
        ~Listening()
        {
            for (const QMetaObject::Connection &connection : m_connections)
                QObject::disconnect(connection);
        }
        Listening(const Listening &) = delete;
        Listening &operator=(const Listening &) = delete;

    private:
        std::array<QMetaObject::Connection, 2> m_connections;
    };
    // While the result lives, each signal of sender runs slot and then wakes the wait: how a
    // command hears what it waits for.
    template<typename Sender, typename Signal, typename Slot>
    [[nodiscard]] Listening listen(const Sender *sender, Signal signal, Slot slot)
    {
        return Listening(connect(sender, signal, this, std::move(slot)),
                         connect(sender, signal, this, &CtlSession::wake));
    }

    // ---- EDID and IR transfers

    // A transfer's closing line and JSON object, with the framing it went at.
    void transferDone(const QString &line, QJsonObject json);

    // ---- Files

    // The output file of the request, opened before the transfer and committed after it.
    void openOutput(QSaveFile &file);
    void commitOutput(QSaveFile &file, const QByteArray &content);

    // ---- Output

    // Something worth knowing that is no failure: standard error, unless --quiet.
    void note(const QString &text);
    // A finding of a kind ("warning", "failure") on an image: standard error, unless --quiet.
    void remark(const QString &kind, const QString &text);
    // For people: standard output, unless --quiet or --json.
    void say(const QString &line);
    // For scripts: one JSON value on standard output, with --json.
    void print(const QJsonValue &value);

private:
    struct Failure {
        int status;
        QString message;
    };

    static Switcher::Timings timings();
    // Puts the numbers of the inputs and outputs the request gives by name into it; fails when
    // NAMES cannot be read or gives no such name.
    void findNamedPlaces();
    // Submits the operation and runs the event loop until it has ended; an interrupt (and with
    // lostCancels a lost port) cancels it first, so that it takes the device out of its mode.
    // Whether an interrupt came.
    bool untilEnded(const std::shared_ptr<Operation> &operation, bool lostCancels);
    void closePort();
    void showProgress(bool edid, int done, int total);

    CommandLine::Request m_request;
    Terminal &m_terminal;
    QDir m_dir;
    KeptPrompts m_prompts; // nothing is shown; every message is kept for the report
    CommControl m_comm;
    Switcher m_switcher;
    std::unique_ptr<ProgressLine> m_progress;
    QString m_portName;

    // What has happened since it was last cleared.
    QEventLoop *m_loop = nullptr;
    bool m_interrupted = false;
    QString m_lost;
    qsizetype m_promptsSeen = 0;
};
