#pragma once

#include "core/backup/SnapshotRun.h"
#include "cli/CommandLine.h"
#include "core/edid/EdidData.h"
#include "core/edid/EdidManager.h"
#include "core/ir/IrManager.h"
#include "core/link/CommControl.h"
#include "core/link/KeptPrompts.h"
#include "core/link/Link.h"
#include "core/modes/ModeControl.h"
#include "core/routing/Routing.h"

#include <QJsonObject>

#include <QDir>
#include <QJsonValue>
#include <QObject>
#include <array>
#include <functional>
#include <optional>

class QEventLoop;
class QSaveFile;
class ProgressLine;
class Terminal;

// One run of tavrelctl: a request carried out against the switcher through the same core the
// panel uses, its outcome on standard output and standard error, and the exit status. Waits run
// the event loop; nothing here has a window to keep alive.
class Tavrelctl : public QObject {
    Q_OBJECT
public:
    // How long an exchange outside a transfer waits for its reply.
    static constexpr int replyMs = 2000;
    // How long the port is given to send what is still waiting before it is closed.
    static constexpr int drainMs = 2000;

    Tavrelctl(const CommandLine::Request &request, Terminal &terminal, QObject *parent = nullptr);
    ~Tavrelctl() override;

    // Carries the request out; the exit status.
    int run();

private:
    struct Failure {
        int status;
        QString message;
    };
    [[noreturn]] static void fail(int status, const QString &message);

    void execute();
    void ports();
    void status();
    void route();
    void presetSave();
    void presetRecall();
    void mode();
    void modeSet();
    void modeDebug();
    void wiring();
    void ip();
    void irRead();
    void irWrite();
    void edidRead();
    void edidWrite();
    void edidCheck();
    void edidDecode();
    void send();
    void monitor();
    void backup();
    void restore();
    // Runs a backup or restore to its end, its progress shown; an interrupt stops it, and it
    // ends as a stopped run does. The exit status its report gives.
    int runSnapshot(SnapshotRun &run, const std::function<void()> &start);
    void printReport(const SnapshotRun &run, const QString &closing, bool written);

    // The EDID file of the request: its first 256 bytes. A file that cannot be read is a usage
    // error, and so is one longer than an EDID block when refuseLonger.
    EdidData::Image readEdidFile(bool refuseLonger, qint64 *fileSize);
    // The output file of the request, opened before the transfer and committed after it.
    void openOutput(QSaveFile &file);
    void commitOutput(QSaveFile &file, const QByteArray &content);

    void openPort();
    void closePort();
    // The device's replies are shown, and nothing else is done with them.
    void listenOnly();
    // Puts the device into the mode and waits until it says so.
    void enter(DeviceMode mode);
    void leave();
    std::array<int, 8> readStatus();
    struct ModeReport {
        ModeValues::Choice mode;
        ModeValues::Wiring wiring;
    };
    ModeReport readMode();
    // Waits a little for the device to acknowledge a setting; whether it did.
    bool acknowledged();
    // Runs the event loop until done() holds, or timeoutMs have passed (< 0: no limit); whether
    // it holds. Fails on an interrupt, a lost port or a failed send.
    bool waitUntil(const std::function<bool()> &done, int timeoutMs);
    // The same, and a time-out fails too; what names what was awaited.
    void wait(const std::function<bool()> &done, int timeoutMs, const QString &what);
    void wake();
    // A transfer runs to its end, its progress shown.
    void runTransfer(const std::function<void()> &start);
    void showProgress(int done, int total);
    // A transfer's closing line and JSON object, with the framing it went at.
    void transferDone(const QString &line, QJsonObject json);

    // Something worth knowing that is no failure: standard error, unless --quiet.
    void note(const QString &text);
    // For people: standard output, unless --quiet or --json.
    void say(const QString &line);
    // For scripts: one JSON value on standard output, with --json.
    void print(const QJsonValue &value);
    void printRoutes(const std::array<int, 8> &inputs);
    void printMode(const ModeReport &report);

    CommandLine::Request m_request;
    Terminal &m_terminal;
    QDir m_dir;
    KeptPrompts m_prompts; // nothing is shown; every message is kept for the report
    CommControl m_comm;
    Link m_link;
    Routing m_routing;
    ModeControl m_modes;
    EdidText m_edidText;
    EdidManager m_edid;
    IrTable m_irTable;
    IrManager m_ir;
    std::unique_ptr<ProgressLine> m_progress;
    QString m_portName;

    // What has happened since it was last cleared.
    std::optional<DeviceMode> m_mode;
    QEventLoop *m_loop = nullptr;
    bool m_interrupted = false;
    QString m_lost;
    qsizetype m_promptsSeen = 0;
    bool m_answered = false;
    bool m_silent = false;
    int m_acks = 0;
    std::optional<std::pair<int, int>> m_route;
    std::optional<std::array<int, 8>> m_status;
    std::optional<std::pair<std::optional<ModeValues::Choice>, int>> m_modeReply;
    std::optional<ModeValues::Wiring> m_wiringReply;
    std::optional<std::pair<bool, QString>> m_transferEnd;
    QList<QByteArray> m_frames;
    bool m_monitoring = false;
    int m_exit = CommandLine::Done; // what a command that ends without failing gives
};
