/*
 * Runs one command-line request against the switcher and reports the result as text lines and,
 * with --json, as compact JSON. Each verb checks what it was given, then opens a port, which may
 * be a COM number, a network address, "sim" or a device path. It then drives the link, routing,
 * mode, EDID and IR objects the panel also uses. Replies arrive through signals connected in the
 * constructor; each stores its value in a member and calls wake(), while waitUntil runs nested
 * event loops until a predicate over those members holds or its deadline passes. Any failure is
 * thrown as a Failure and caught in run(), which turns it into an exit status, then leaves any
 * device mode and closes the port.
 */
#include "cli/Tavrelctl.h"

#include "cli/Terminal.h"
#include "core/edid/EdidData.h"
#include "core/edid/EdidDecoder.h"
#include "core/ir/IrTableFile.h"
#include "core/link/ComPortFile.h"
#include "core/link/Console.h"
#include "core/link/PortFinder.h"
#include "core/link/PortMap.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"
#include "core/link/TrafficLog.h"
#include "core/modes/AccessCode.h"
#include "core/network/IpSettings.h"
#include "core/routing/PresetFile.h"
#include "core/routing/RouteProtocol.h"
#include "sim/SimSerialControl.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSerialPortInfo>
#include <QTimer>
#include <cstdio>

using namespace CommandLine;

namespace {

// How long a setting waits for the device's acknowledgement, which not every device gives.
constexpr int ackMs = 1000;

// Used only for paths that are shown to the user; the JSON output keeps the path exactly as it was
// given.
QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Holds the input of outputs 1 to 8 in that order; a zero means the status frame reported no input
// for that output.
QJsonArray jsonArray(const std::array<int, 8> &values)
{
    QJsonArray array;
    for (const int value : values)
        array.append(value);
    return array;
}

// Returns an empty string on Pass, and callers treat that emptiness as "the test passed".
QString testFailure(EdidData::Outcome outcome)
{
    switch (outcome) {
    case EdidData::Outcome::FormatError:
        return QStringLiteral("EDID format error! The block does not begin with the EDID header "
                              "00 FF FF FF FF FF FF 00.");
    case EdidData::Outcome::ChecksumError:
        return QStringLiteral("EDID CheckSum error! Its 256 bytes do not add up to a multiple of "
                              "256.");
    case EdidData::Outcome::Pass:
        break;
    }
    return {};
}

} // namespace

// Every manager is built on m_link, which sits on m_comm. The factory handed to m_comm makes a
// SimSerialControl owned by the object it is given. The progress line is drawn only when --quiet
// is off and standard error is a terminal.
Tavrelctl::Tavrelctl(const Request &request, Terminal &terminal, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_terminal(terminal)
    , m_dir(request.dir)
    , m_comm(m_dir, [](QObject *owner) { return new SimSerialControl(owner); })
    , m_link(m_comm, m_prompts)
    , m_routing(m_link, m_dir)
    , m_modes(m_link)
    , m_edid(m_link, m_edidText)
    , m_ir(m_link, m_irTable)
    , m_progress(std::make_unique<ProgressLine>(!request.quiet && Terminal::errorIsTerminal()))
{
    // A framing named in the request wins; otherwise the setting stored in the folder is used.
    m_link.pace.setFraming(request.framing.value_or(FramingSetting::load(m_dir)));
    // The IR transfers of the dialog wait as long as the operator likes; here nobody watches.
    m_ir.setReplyTimeout(EdidManager::replyTimeoutMs);

    // Each handler below stores what arrived and calls wake(). A waitUntil that is running then
    // checks its predicate at once, instead of waiting for its timer.
    connect(&m_terminal, &Terminal::interrupted, this, [this] {
        m_interrupted = true;
        wake();
    });
    connect(&m_comm, &SerialControl::lost, this, [this](const QString &reason) {
        m_lost = reason;
        wake();
    });
    connect(&m_link, &Link::answered, this, [this] {
        m_answered = true;
        wake();
    });
    connect(&m_link, &Link::silent, this, [this] {
        m_silent = true;
        wake();
    });
    connect(&m_link, &Link::acknowledged, this, [this] {
        ++m_acks;
        wake();
    });
    // Any route reply is kept, whatever its output; route() waits for the one whose output matches
    // its own.
    connect(&m_routing, &Routing::routeReported, this, [this](int output, int input) {
        m_route = std::pair(output, input);
        wake();
    });
    connect(&m_routing, &Routing::statusReported, this, [this](const std::array<int, 8> &inputs) {
        m_status = inputs;
        wake();
    });
    connect(&m_modes, &ModeControl::modeReported, this,
            [this](const std::optional<ModeValues::Choice> &mode, int value) {
                m_modeReply = std::pair(mode, value);
                wake();
            });
    connect(&m_modes, &ModeControl::wiringReported, this, [this](const ModeValues::Wiring &wiring) {
        m_wiringReply = wiring;
        wake();
    });
    // The EDID and IR managers report into the same m_transferEnd, which runTransfer resets before
    // each start.
    const auto ended = [this](bool ok, const QString &why) {
        m_transferEnd = std::pair(ok, why);
        wake();
    };
    connect(&m_edid, &EdidManager::finished, this, ended);
    connect(&m_ir, &IrManager::finished, this, ended);
    connect(&m_edid, &EdidManager::progressed, this, &Tavrelctl::showProgress);
    connect(&m_ir, &IrManager::progressed, this, &Tavrelctl::showProgress);
    // Every frame is kept in m_frames, and send() reads the first one. Only while monitoring are
    // frames also printed, as a log line and as a JSON object.
    connect(&m_link.dispatcher, &Dispatcher::framed, this, [this](const QByteArray &bytes) {
        m_frames << bytes;
        if (m_monitoring) {
            // The lines of the panel's traffic monitor.
            const TrafficLog::Entry entry{QDateTime::currentMSecsSinceEpoch(),
                                          TrafficLog::Direction::Received, bytes};
            say(TrafficLog::line(entry));
            print(QJsonObject{{QStringLiteral("time"), TrafficLog::time(entry.msecsSinceEpoch)},
                              {QStringLiteral("direction"), QStringLiteral("received")},
                              {QStringLiteral("reply"), QString::fromLatin1(bytes)},
                              {QStringLiteral("hex"), hexBytes(bytes)}});
        }
        wake();
    });
}

Tavrelctl::~Tavrelctl() = default;

// Never returns. Callers rely on this: for example, openPort dereferences the stored port right
// after failing on its absence.
void Tavrelctl::fail(int status, const QString &message)
{
    throw Failure{status, message};
}

// Done unless a Failure is thrown. backup and restore report partial results, so they set m_exit
// instead of throwing.
int Tavrelctl::run()
{
    int status = Done;
    try {
        execute();
        status = m_exit;
    } catch (const Failure &failure) {
        status = failure.status;
        // The progress line is ended first, so the error message does not land on top of it.
        m_progress->finish();
        std::fprintf(stderr, "tavrelctl: %s\n", qPrintable(failure.message));
        std::fflush(stderr);
        // Under --json the failure is also written to standard output as an object with "ok":
        // false.
        print(
            QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), failure.message}});
    }
    // Whatever happened, the device is not left in a special mode, and what was sent last
    // reaches the line before the port closes.
    leave();
    // This also runs after a Failure, because the exception has already been caught above.
    closePort();
    return status;
}

void Tavrelctl::execute()
{
    // Nothing else has been done yet, so a wrong --dir ends the run before any file or port is
    // touched.
    if (!m_dir.exists())
        fail(Usage, QStringLiteral("--dir: there is no folder %1").arg(nativePath(m_request.dir)));
    // The access code is asked for while an interrupt still ends the process at once.
    if (m_request.verb != Verb::ModeDebug)
        m_terminal.catchInterrupts();
    // Each command checks what it was given before it opens the port.
    switch (m_request.verb) {
    case Verb::Help:
    case Verb::Version:
        // Help and Version are handled before a Tavrelctl is made; reaching here does nothing.
        return; // answered before a run is made
    case Verb::Ports:
        return ports();
    case Verb::Status:
        return status();
    case Verb::Route:
        return route();
    case Verb::PresetSave:
        return presetSave();
    case Verb::PresetRecall:
        return presetRecall();
    case Verb::Mode:
        return mode();
    case Verb::ModeSet:
        return modeSet();
    case Verb::ModeDebug:
        return modeDebug();
    case Verb::Wiring:
        return wiring();
    case Verb::IpDhcp:
    case Verb::IpSet:
        return ip();
    case Verb::IrRead:
        return irRead();
    case Verb::IrWrite:
        return irWrite();
    case Verb::EdidRead:
        return edidRead();
    case Verb::EdidWrite:
        return edidWrite();
    case Verb::EdidCheck:
        return edidCheck();
    case Verb::EdidDecode:
        return edidDecode();
    case Verb::Send:
        return send();
    case Verb::Monitor:
        return monitor();
    case Verb::Backup:
        return backup();
    case Verb::Restore:
        return restore();
    }
}

// ---- The port and the device ----

void Tavrelctl::openPort()
{
    PortTarget where;
    // Accepts COM1 to COM999 in any letter case, and the number is used exactly as written.
    static const QRegularExpression comName(QStringLiteral("^COM(\\d{1,3})$"),
                                            QRegularExpression::CaseInsensitiveOption);
    QString port = m_request.port;
    if (port.isEmpty()) {
        const auto stored = ComPortFile::read(m_dir);
        if (!stored)
            fail(Usage, QStringLiteral("no port given: name one with --port, or keep one in %1 "
                                       "(the panel does, once a port has been chosen there)")
                            .arg(nativePath(m_dir.absoluteFilePath(
                                QString::fromLatin1(ComPortFile::fileName)))));
        // The stored port number counts from zero, so a stored 2 becomes "COM3".
        port = QStringLiteral("COM%1").arg(*stored + 1);
    }
    // The checks run in this order: a COM name, then a network address, then "sim", and anything
    // else is taken as a device path.
    if (const auto match = comName.match(port); match.hasMatch()) {
        const int portNo = match.captured(1).toInt();
        where = m_comm.target(portNo);
        m_portName = QStringLiteral("COM%1").arg(portNo);
    } else if (PortMap::isNetworkAddress(port)) {
        where = PortMap::networkTarget(port);
        // A network address that cannot be used is a usage error, not a closed port.
        if (where.kind == PortTarget::Kind::Nothing)
            fail(Usage, QStringLiteral("--port: %1").arg(where.description));
        m_portName = where.path;
    } else if (port == u"sim") {
        where = {PortTarget::Kind::Simulator, {}, QStringLiteral("the simulated switcher")};
        m_portName = port;
    } else {
        where = {PortTarget::Kind::Device, port, port};
        m_portName = nativePath(port);
    }
    if (where.kind == PortTarget::Kind::Nothing)
        fail(PortClosed, QStringLiteral("%1 opens %2.").arg(m_portName, where.description));
    QString reason;
    if (!m_comm.open(where, &reason))
        fail(PortClosed, QStringLiteral("%1 cannot be opened: %2").arg(m_portName, reason));
}

// Does nothing if the port never opened or has already been lost.
void Tavrelctl::closePort()
{
    if (!m_comm.isOpen())
        return;
    // Lines the link holds back for the device's sake (leaving a mode, saving) go out first.
    // Nothing may fail here any more: the wait is bounded, and a lost port ends it.
    const QDeadlineTimer deadline(drainMs);
    // Spins 5 ms event loops so the held lines can be sent. It stops once nothing is held, the
    // port is gone, or drainMs has passed.
    while (m_link.pace.isHolding() && m_comm.isOpen() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    m_comm.drain(drainMs);
    m_comm.close();
}

void Tavrelctl::enter(DeviceMode mode)
{
    // Both flags are cleared before the command goes out, so an answer left from earlier cannot
    // satisfy this wait.
    m_answered = false;
    m_silent = false;
    if (!m_link.enterMode(mode))
        fail(Failed, QStringLiteral("%1 is closed.").arg(m_portName));
    // Set before waiting, so if the wait fails, leave() in run() still takes the device out of the
    // mode.
    m_mode = mode;
    // The command name is used only in the messages.
    const QString command =
        mode == DeviceMode::Edid ? QStringLiteral("edm") : QStringLiteral("irm");
    // Returns on either an answer or silence. If neither comes within replyMs, wait() fails with
    // its own message.
    wait([this] { return m_answered || m_silent; }, replyMs,
         QStringLiteral("the answer to \"%1\"").arg(command));
    // Silence is reported together with Timer2's interval, the time the link allowed for the
    // answer.
    if (!m_answered)
        fail(Failed, QStringLiteral("%1 The switcher did not answer \"%2\" within %3 ms.")
                         .arg(texts::deviceSilent, command)
                         .arg(m_link.Timer2.interval()));
}

void Tavrelctl::leave()
{
    // Called explicitly after a transfer and again in run(). The reset at the end makes the second
    // call do nothing.
    if (!m_mode)
        return;
    // The manager of the mode winds down first, and only then does the link send the command that
    // leaves the mode.
    if (*m_mode == DeviceMode::Edid)
        m_edid.closing();
    else
        m_ir.stop();
    m_link.leaveMode(*m_mode);
    m_mode.reset();
}

std::array<int, 8> Tavrelctl::readStatus()
{
    // Cleared before the request, so that only the frame answering this request ends the wait.
    m_status.reset();
    m_routing.requestStatus();
    wait([this] { return m_status.has_value(); }, replyMs,
         QStringLiteral("the status frame that answers \"bc \""));
    return *m_status;
}

Tavrelctl::ModeReport Tavrelctl::readMode()
{
    m_modeReply.reset();
    // Both replies are cleared together, so that the mode and the wiring both come from this one
    // read.
    m_wiringReply.reset();
    m_silent = false;
    if (!m_modes.read())
        fail(Failed, texts::portFail);
    wait([this] { return m_modeReply || m_silent; }, replyMs,
         QStringLiteral("the answer to \"gme\""));
    if (!m_modeReply)
        fail(Failed, QStringLiteral("%1 The switcher did not answer \"gme\" within %2 ms.")
                         .arg(texts::deviceSilent)
                         .arg(m_link.Timer2.interval()));
    // A mode value that maps to no choice fails, showing the raw value in hex.
    if (!m_modeReply->first)
        fail(Failed, QStringLiteral("The switcher reported the mode value %1, which names no mode.")
                         .arg(hexNumber(unsigned(m_modeReply->second))));
    // The wiring answer is awaited only after the mode answer. Its command name, used only in the
    // message, depends on m_link.state.codeInt.
    wait([this] { return m_wiringReply.has_value(); }, replyMs,
         QStringLiteral("the answer to \"%1\"")
             .arg(ModeValues::wiringRequest(m_link.state.codeInt)));
    return {*m_modeReply->first, *m_wiringReply};
}

// Callers set m_acks to zero before sending. A missing acknowledgement after ackMs returns false
// without failing, so the output only notes it.
bool Tavrelctl::acknowledged()
{
    return waitUntil([this] { return m_acks > 0; }, ackMs);
}

void Tavrelctl::wait(const std::function<bool()> &done, int timeoutMs, const QString &what)
{
    // The seconds are shown with decimals, so 1000 ms reads "1 s" and 1500 ms reads "1.5 s". A
    // negative timeout never gets here, because its wait never expires.
    if (!waitUntil(done, timeoutMs))
        fail(Failed, QStringLiteral("No answer from the switcher within %1 s: %2 did not come.")
                         .arg(timeoutMs / 1000.0)
                         .arg(what));
}

bool Tavrelctl::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    // A negative timeout means no deadline.
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    // The checks are made in a fixed order on every pass: interrupt, lost port, port-failure
    // prompts, the predicate, then the deadline. An interrupt therefore wins even over a predicate
    // that already holds.
    for (;;) {
        if (m_interrupted)
            fail(Interrupted, QStringLiteral("interrupted"));
        if (!m_lost.isEmpty())
            fail(Failed, QStringLiteral("The connection was lost: %1").arg(m_lost));
        // Goes on from m_promptsSeen, so each kept prompt is looked at once. Only a prompt with
        // the port-failure title ends the run.
        for (; m_promptsSeen < m_prompts.shown.size(); ++m_promptsSeen) {
            const KeptPrompts::Shown &shown = m_prompts.shown[m_promptsSeen];
            if (shown.title == texts::portFailTitle)
                fail(Failed, (shown.text + u' ' + shown.detail).trimmed());
        }
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        // Makes this loop the one wake() quits. Any stored reply, interrupt or lost port ends the
        // pass early.
        m_loop = &loop;
        QTimer timer;
        // Without a deadline no timer is started, so only a signal calling wake() ends the pass.
        if (!deadline.isForever()) {
            timer.setSingleShot(true);
            connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            // A fresh timer is started each pass with the time that remains, clamped at zero.
            timer.start(int(std::max<qint64>(deadline.remainingTime(), 0)));
        }
        loop.exec();
        m_loop = nullptr;
    }
}

void Tavrelctl::wake()
{
    // Null when no wait is running; a signal then only stores its value, for the next check to
    // find.
    if (m_loop)
        m_loop->quit();
}

void Tavrelctl::runTransfer(const std::function<void()> &start)
{
    m_transferEnd.reset();
    // start may itself throw, as irWrite's does, and the Failure then leaves here before the wait
    // begins.
    start();
    // There is no deadline here. Only the finished signal, an interrupt, a lost port or a
    // port-failure prompt ends the wait.
    wait([this] { return m_transferEnd.has_value(); }, -1, QStringLiteral("the transfer's end"));
    m_progress->finish();
    // When the framing fell back to classic, the note saying so is added to the failure's reason.
    if (!m_transferEnd->first)
        fail(Failed, m_link.pace.fellBack()
                         ? m_transferEnd->second + u' ' + m_link.pace.fallbackNote()
                         : m_transferEnd->second);
}

void Tavrelctl::transferDone(const QString &line, QJsonObject json)
{
    say(line);
    if (m_link.pace.fellBack())
        say(m_link.pace.fallbackNote());
    // The JSON names the framing used, or says it fell back, so scripts can see how the transfer
    // actually ran.
    json.insert(QStringLiteral("framing"), m_link.pace.fellBack()
                                               ? QStringLiteral("fell back to classic")
                                               : FramingSetting::name(m_link.pace.framing()));
    if (m_link.pace.fellBack())
        json.insert(QStringLiteral("framingNote"), m_link.pace.fallbackNote());
    print(json);
}

void Tavrelctl::showProgress(int done, int total)
{
    const bool edid = m_request.verb == Verb::EdidRead || m_request.verb == Verb::EdidWrite;
    const QString what = edid ? QStringLiteral("EDID") : QStringLiteral("IR codes");
    const QString unit = edid ? QStringLiteral("bytes") : QStringLiteral("codes");
    const int steps = edid ? EdidData::size : IrCodes::count;
    // A total larger than one pass means a write followed by its verification. Once done passes
    // steps, the count restarts for the read-back. With 256 steps and done at 300, the line shows
    // Verifying at 44.
    const bool writing = total > steps;
    if (!writing)
        m_progress->show(QStringLiteral("Reading %1").arg(what), done, steps, unit, done, total);
    else if (done < steps)
        m_progress->show(QStringLiteral("Writing %1").arg(what), done, steps, unit, done, total);
    else
        m_progress->show(QStringLiteral("Verifying %1").arg(what), done - steps, steps, unit, done,
                         total);
}

// ---- Output ----

void Tavrelctl::note(const QString &text)
{
    // Notes go to standard error and are suppressed only by --quiet.
    if (m_request.quiet)
        return;
    std::fprintf(stderr, "tavrelctl: note: %s\n", qPrintable(text));
    std::fflush(stderr);
}

void Tavrelctl::say(const QString &line)
{
    // Suppressed under --json as well, so that standard output then holds only JSON.
    if (m_request.quiet || m_request.json)
        return;
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

void Tavrelctl::print(const QJsonValue &value)
{
    // An array is written as an array; every other value is written through toObject.
    if (!m_request.json)
        return;
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    std::fputs(document.toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

void Tavrelctl::printRoutes(const std::array<int, 8> &inputs)
{
    for (int output = 1; output <= 8; ++output) {
        const int input = inputs[output - 1];
        // An input of 0 gets its own wording, instead of a route line.
        say(input ? RouteProtocol::logLine(output, input)
                  : QStringLiteral("HDMI Out%1 -> (not reported)").arg(output));
    }
}

void Tavrelctl::printMode(const ModeReport &report)
{
    say(QStringLiteral("Switch: %1")
            .arg(report.mode.quick ? QStringLiteral("Quick Switch")
                                   : QStringLiteral("Normal Switch")));
    say(QStringLiteral("Debug: %1")
            .arg(report.mode.debugOn ? QStringLiteral("ON") : QStringLiteral("OFF")));
    QJsonArray wiring;
    // A true wiring entry means 1 wire, so the JSON holds 1 or 2 for each output.
    for (int i = 0; i < 8; ++i) {
        say(QStringLiteral("Output %1: %2")
                .arg(i + 1)
                .arg(report.wiring[i] ? QStringLiteral("1 wire") : QStringLiteral("2 wires")));
        wiring.append(report.wiring[i] ? 1 : 2);
    }
    print(QJsonObject{{QStringLiteral("mode"),
                       report.mode.quick ? QStringLiteral("quick") : QStringLiteral("normal")},
                      {QStringLiteral("debug"), report.mode.debugOn},
                      {QStringLiteral("wiring"), wiring}});
}

// ---- The commands ----

void Tavrelctl::ports()
{
    QJsonArray list;
    // Ten entries, named COM1 to COM10 by their position in the list.
    const QList<PortTarget> targets = m_comm.targets(10);
    // With --probe each entry is tried for the switcher, one after the other.
    std::optional<PortFinder> finder;
    if (m_request.probe) {
        // The finder gets its own factory and does not use m_comm, which stays closed during the
        // search.
        finder.emplace(m_dir, [](QObject *owner) { return new SimSerialControl(owner); });
        bool over = false;
        // The reference capture of over holds because the wait below runs inside this scope.
        connect(&*finder, &PortFinder::finished, this, [&] {
            over = true;
            wake();
        });
        connect(&*finder, &PortFinder::trying, this, [this](int portNo) {
            // The share is given in permille, so with ten entries COM1 shows 100 and COM10 shows
            // 1000.
            m_progress->showShare(QStringLiteral("Trying COM%1").arg(portNo), portNo * 100, 0);
        });
        finder->start(int(targets.size()));
        wait([&] { return over; }, -1, QStringLiteral("the end of the search"));
        m_progress->finish();
        if (!finder->found())
            note(QStringLiteral("No entry answered as the switcher does."));
    }
    for (int i = 0; i < targets.size(); ++i) {
        const PortTarget &target = targets[i];
        const QString name = QStringLiteral("COM%1").arg(i + 1);
        QString path;
        // Stays false for an entry that maps to nothing, is null for a network target, true for
        // the simulator, and looked up for a device.
        QJsonValue exists = false;
        switch (target.kind) {
        case PortTarget::Kind::Nothing:
            break;
        case PortTarget::Kind::Network:
            // Whether a server listens there is known only by connecting.
            path = target.path;
            exists = QJsonValue();
            break;
        case PortTarget::Kind::Simulator:
            path = QStringLiteral("sim");
            exists = true;
            break;
        case PortTarget::Kind::Device:
            path = target.path;
#ifdef Q_OS_WIN
            exists = !QSerialPortInfo(path).isNull();
#else
            exists = QFileInfo::exists(path);
#endif
            break;
        }
        // The -5 width pads the name on the right, which lines up the descriptions.
        QString line = QStringLiteral("%1  %2").arg(name, -5).arg(target.description);
        if (target.kind == PortTarget::Kind::Device && !exists.toBool())
            line += QStringLiteral("  (not there)");
        QJsonObject entry{{QStringLiteral("name"), name},
                          {QStringLiteral("path"), path},
                          {QStringLiteral("exists"), exists}};
        // Attempts are matched to entries by index, and entries beyond the attempts carry no probe
        // fields.
        if (finder && i < finder->attempts().size()) {
            const PortFinder::Attempt &attempt = finder->attempts()[i];
            const bool answered = attempt.result == PortFinder::Result::Answered;
            line += answered ? QStringLiteral("  <- the switcher answered")
                             : QStringLiteral("  [%1]").arg(PortFinder::resultText(attempt));
            entry.insert(QStringLiteral("probe"), PortFinder::resultText(attempt));
            entry.insert(QStringLiteral("switcher"), answered);
        }
        say(line);
        list.append(entry);
    }
    print(list);
}

void Tavrelctl::status()
{
    openPort();
    const std::array<int, 8> inputs = readStatus();
    printRoutes(inputs);
    print(QJsonObject{{QStringLiteral("routes"), jsonArray(inputs)}});
}

void Tavrelctl::route()
{
    openPort();
    const int output = m_request.output;
    const int input = m_request.input;
    // Ten indices per output: output 3 with input 2 gives firstIndex + 21.
    const int index = RouteProtocol::firstIndex + (output - 1) * 10 + (input - 1);
    m_route.reset();
    m_routing.switchClicked(index);
    const QString command = RouteProtocol::switchCommand(RouteProtocol::switchCode(index));
    // A reply about another output does not end the wait, so once it ends, m_route's output is the
    // one that was asked for.
    wait([&] { return m_route && m_route->first == output; }, replyMs,
         QStringLiteral("the route reply to \"%1\"").arg(command));
    // The reply can come back naming an input other than the one asked for; that is a failure.
    if (m_route->second != input)
        fail(Failed, QStringLiteral("The switcher reports output %1 on input %2, not on input %3.")
                         .arg(output)
                         .arg(m_route->second)
                         .arg(input));
    say(RouteProtocol::logLine(output, input));
    print(QJsonObject{{QStringLiteral("ok"), true},
                      {QStringLiteral("output"), output},
                      {QStringLiteral("input"), input}});
}

void Tavrelctl::presetSave()
{
    openPort();
    const int slot = m_request.slot;
    // The status is read first, so the saved routes can be shown as they stood.
    const std::array<int, 8> inputs = readStatus();
    // Slots count from 1 on the command line and from 0 in Routing. A refusal's text is taken from
    // the last prompt kept.
    if (!m_routing.save(slot - 1)) {
        const KeptPrompts::Shown &shown = m_prompts.shown.last();
        fail(Usage, shown.text + u' ' + shown.detail);
    }
    QString digits;
    // One digit per output, output 1 first; an unreported output shows as 0.
    for (const int input : inputs)
        digits += QString::number(input);
    say(QStringLiteral("State%1 saved: %2").arg(slot).arg(digits));
    print(QJsonObject{{QStringLiteral("ok"), true},
                      {QStringLiteral("slot"), slot},
                      {QStringLiteral("routes"), jsonArray(inputs)}});
}

void Tavrelctl::presetRecall()
{
    const int slot = m_request.slot;
    // The preset file is read before the port opens, so a missing preset never touches the device.
    const auto stored = PresetFile::read(m_dir, slot);
    if (!stored)
        fail(Usage, QStringLiteral("State%1 not saved: %2 cannot be read.")
                        .arg(slot)
                        .arg(nativePath(m_dir.filePath(PresetFile::fileName(slot)))));
    openPort();
    m_status.reset();
    if (!m_routing.recall(slot - 1))
        fail(Failed, texts::portFail);
    // Eight switch commands a spacing apart, then the status request that shows where they led.
    wait([this] { return m_status.has_value(); }, 2000 + replyMs,
         QStringLiteral("the status frame after the recall"));
    const std::array<int, 8> inputs = *m_status;
    for (int output = 1; output <= 8; ++output) {
        // One character per output. A missing character, or one outside 1 to 8, gives wanted 0,
        // and that output is not checked: "12x45678" skips output 3.
        const QChar digit = output <= stored->size() ? stored->at(output - 1) : QChar();
        const int wanted = digit >= u'1' && digit <= u'8' ? digit.unicode() - u'0' : 0;
        if (wanted && inputs[output - 1] != wanted)
            fail(Failed, QStringLiteral("After the recall the switcher reports output %1 on input "
                                        "%2; State%3 holds input %4.")
                             .arg(output)
                             .arg(inputs[output - 1])
                             .arg(slot)
                             .arg(wanted));
    }
    printRoutes(inputs);
    print(QJsonObject{{QStringLiteral("ok"), true},
                      {QStringLiteral("slot"), slot},
                      {QStringLiteral("routes"), jsonArray(inputs)}});
}

void Tavrelctl::mode()
{
    openPort();
    printMode(readMode());
}

void Tavrelctl::modeSet()
{
    openPort();
    // The current mode and wiring are read so that apply sends them back unchanged, with only the
    // Quick setting altered.
    ModeReport report = readMode();
    report.mode.quick = m_request.on;
    m_acks = 0;
    if (!m_modes.apply(report.mode, report.wiring))
        fail(Failed, texts::portFail);
    const bool acked = acknowledged();
    say(QStringLiteral("Switch: %1%2")
            .arg(report.mode.quick ? QStringLiteral("Quick Switch")
                                   : QStringLiteral("Normal Switch"),
                 acked ? QString()
                       : QStringLiteral(" (sent; the switcher did not acknowledge it)")));
    print(QJsonObject{{QStringLiteral("ok"), true},
                      {QStringLiteral("mode"),
                       report.mode.quick ? QStringLiteral("quick") : QStringLiteral("normal")},
                      {QStringLiteral("acknowledged"), acked}});
}

void Tavrelctl::modeDebug()
{
    // The code is checked before anything reaches the device, and it is never an argument, where
    // other users of the machine could read it.
    const AccessCode code(m_dir);
    // A non-empty problem means the stored code cannot be compared at all.
    if (!code.problem().isEmpty())
        fail(Usage, QStringLiteral("The access code cannot be checked. %1").arg(code.problem()));
    const auto entry = Terminal::readSecret(QStringLiteral("Access code: "));
    if (!entry)
        fail(Usage, QStringLiteral("mode debug: no access code on standard input"));
    if (!code.matches(*entry))
        fail(Usage, QStringLiteral("Password wrong!"));

    // Interrupts are caught only from here on, after the code has been read; execute skipped this
    // for ModeDebug.
    m_terminal.catchInterrupts();
    openPort();
    ModeReport report = readMode();
    report.mode.debugOn = m_request.on;
    m_acks = 0;
    if (!m_modes.apply(report.mode, report.wiring))
        fail(Failed, texts::portFail);
    const bool acked = acknowledged();
    say(QStringLiteral("Debug: %1%2")
            .arg(report.mode.debugOn ? QStringLiteral("ON") : QStringLiteral("OFF"),
                 acked ? QString()
                       : QStringLiteral(" (sent; the switcher did not acknowledge it)")));
    print(QJsonObject{{QStringLiteral("ok"), true},
                      {QStringLiteral("debug"), report.mode.debugOn},
                      {QStringLiteral("acknowledged"), acked}});
}

void Tavrelctl::wiring()
{
    openPort();
    ModeReport report = readMode();
    const int output = m_request.output;
    // on set to true means 1 wire on that output, and outputs count from 1.
    report.wiring[output - 1] = m_request.on;
    m_acks = 0;
    if (!m_modes.applyWiring(report.wiring))
        fail(Failed, texts::portFail);
    const bool acked = acknowledged();
    say(QStringLiteral("Output %1: %2%3")
            .arg(output)
            .arg(m_request.on ? QStringLiteral("1 wire") : QStringLiteral("2 wires"),
                 acked ? QString()
                       : QStringLiteral(" (sent; the switcher did not acknowledge it)")));
    print(QJsonObject{{QStringLiteral("ok"), true},
                      {QStringLiteral("output"), output},
                      {QStringLiteral("wiring"), m_request.on ? 1 : 2},
                      {QStringLiteral("acknowledged"), acked}});
}

void Tavrelctl::ip()
{
    const bool automatic = m_request.verb == Verb::IpDhcp;
    const auto &a = m_request.address;
    // The address is built even for DHCP, and apply receives it then too. The output shows it only
    // for a fixed address.
    const QString address = QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
    openPort();
    m_acks = 0;
    if (!IpSettings::apply(m_link, automatic, address))
        fail(Failed, texts::portFail);
    const bool acked = acknowledged();
    const QString unacked = QStringLiteral(" (sent; the switcher did not acknowledge it)");
    say(automatic ? QStringLiteral("IP address: by DHCP%1").arg(acked ? QString() : unacked)
                  : QStringLiteral("IP address: %1%2").arg(address, acked ? QString() : unacked));
    QJsonObject result{{QStringLiteral("ok"), true},
                       {QStringLiteral("dhcp"), automatic},
                       {QStringLiteral("acknowledged"), acked}};
    if (!automatic)
        result.insert(QStringLiteral("address"), address);
    print(result);
}

void Tavrelctl::irRead()
{
    QSaveFile file(m_request.file);
    // The output file is opened before the port, so no transfer is made for a file that cannot be
    // written.
    openOutput(file);
    openPort();
    enter(DeviceMode::Ir);
    m_ir.opening();
    runTransfer([this] { m_ir.startRead(); });
    // The device leaves IR mode before the file is written, so a failing commit still leaves it in
    // normal mode.
    leave();
    const IrTableFile::Table codes = m_ir.table();
    commitOutput(file, IrTableFile::format(codes));
    // The table is written even when it has a problem; the note only warns that it cannot be
    // written back.
    if (const QString problem = IrTableFile::problem(codes); !problem.isEmpty())
        note(problem + QStringLiteral(" The file cannot be written back as it is."));
    transferDone(QStringLiteral("%1 IR codes read into %2")
                     .arg(IrCodes::count)
                     .arg(nativePath(m_request.file)),
                 QJsonObject{{QStringLiteral("ok"), true},
                             {QStringLiteral("codes"), IrCodes::count},
                             {QStringLiteral("file"), m_request.file}});
}

void Tavrelctl::irWrite()
{
    QString why;
    // The file is read and checked before the port opens, and a bad file is a usage error.
    const auto codes = IrTableFile::read(m_request.file, &why);
    if (!codes)
        fail(Usage, why);
    openPort();
    enter(DeviceMode::Ir);
    m_ir.opening();
    m_ir.setTable(*codes);
    runTransfer([this] {
        m_ir.writeCode();
        // The file has passed the same check; should it not, nothing went out.
        if (!m_ir.isRunning())
            fail(Failed, QStringLiteral("The table was refused: %1").arg(m_irTable.status));
    });
    leave();
    transferDone(QStringLiteral("%1 IR codes from %2 written, verified and saved")
                     .arg(IrCodes::count)
                     .arg(nativePath(m_request.file)),
                 QJsonObject{{QStringLiteral("ok"), true},
                             {QStringLiteral("codes"), IrCodes::count},
                             {QStringLiteral("file"), m_request.file}});
}

void Tavrelctl::edidRead()
{
    QSaveFile file(m_request.file);
    openOutput(file);
    openPort();
    const int input = m_request.input;
    enter(DeviceMode::Edid);
    m_edid.opening();
    // Inputs count from 1 on the command line and from 0 in the manager.
    m_edid.choosePort(input - 1);
    runTransfer([this] { m_edid.startRead(); });
    leave();
    // The manager leaves the bytes it read as text in m_edidText, and they are parsed from there.
    const EdidData::Image image = EdidData::parse(m_edidText.text);
    commitOutput(file, EdidData::toFile(image));
    // What the test says of the bytes read: they are what the input holds, kept all the same.
    const QString test = testFailure(EdidData::test(image));
    if (!test.isEmpty())
        note(test);
    transferDone(
        QStringLiteral("EDID of HDMI input %1 read into %2 (%3 bytes)")
            .arg(input)
            .arg(nativePath(m_request.file))
            .arg(EdidData::size),
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("input"), input},
                    {QStringLiteral("bytes"), EdidData::size},
                    {QStringLiteral("file"), m_request.file},
                    {QStringLiteral("check"), test.isEmpty() ? QStringLiteral("passed") : test}});
}

void Tavrelctl::openOutput(QSaveFile &file)
{
    // Opened before anything is asked of the device, so that no transfer is made for a file that
    // cannot be written; until it is committed, no file stands there, not even half of one.
    if (!file.open(QIODevice::WriteOnly))
        fail(Usage, QStringLiteral("%1: %2").arg(nativePath(m_request.file), file.errorString()));
}

void Tavrelctl::commitOutput(QSaveFile &file, const QByteArray &content)
{
    // A short write or a failed commit is fatal. An uncommitted QSaveFile discards its temporary
    // file, so nothing is left at the path.
    if (file.write(content) != content.size() || !file.commit())
        fail(Usage, QStringLiteral("%1: %2").arg(nativePath(m_request.file), file.errorString()));
}

EdidData::Image Tavrelctl::readEdidFile(bool refuseLonger, qint64 *fileSize)
{
    const QString path = nativePath(m_request.file);
    QFile file(m_request.file);
    if (!file.open(QIODevice::ReadOnly))
        fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    // One byte more than an EDID is read, which is enough to tell that the file is longer.
    // fileSize records its full size.
    const QByteArray content = file.read(EdidData::size + 1);
    if (file.error() != QFileDevice::NoError)
        fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    *fileSize = file.size();
    // Only a write refuses a longer file; a check tests the first bytes and says so.
    if (refuseLonger && content.size() > EdidData::size)
        fail(Usage, QStringLiteral("%1 holds %2 bytes; an HDMI input takes an EDID of 256 bytes "
                                   "at most.")
                        .arg(path)
                        .arg(file.size()));
    return EdidData::fromFile(content);
}

void Tavrelctl::edidWrite()
{
    qint64 fileSize = 0;
    const EdidData::Image image = readEdidFile(true, &fileSize);
    // Both tests run before the port opens, so a bad image never reaches the device.
    if (const QString test = testFailure(EdidData::test(image)); !test.isEmpty())
        fail(Usage,
             QStringLiteral("%1: %2 Nothing was written.").arg(nativePath(m_request.file), test));
    // The dialog asks the operator about an image with problems; here nobody can be asked.
    if (const QStringList problems = EdidDecoder::decode(EdidData::toFile(image)).problems;
        !problems.isEmpty())
        fail(Usage, QStringLiteral("%1: this EDID has problems: %2 Nothing was written.")
                        .arg(nativePath(m_request.file), problems.join(u' ')));
    openPort();
    const int input = m_request.input;
    enter(DeviceMode::Edid);
    m_edid.opening();
    m_edid.choosePort(input - 1);
    // The image is laid out as the text the manager downloads from, before the download starts.
    m_edidText.text = EdidData::openLayout(image);
    runTransfer([this] { m_edid.startDownload(); });
    leave();
    transferDone(
        QStringLiteral("EDID from %1 written to HDMI input %2 and read back: all %3 bytes match")
            .arg(nativePath(m_request.file))
            .arg(input)
            .arg(EdidData::size),
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("input"), input},
                    {QStringLiteral("bytes"), EdidData::size},
                    {QStringLiteral("file"), m_request.file}});
}

void Tavrelctl::edidCheck()
{
    qint64 fileSize = 0;
    const EdidData::Image image = readEdidFile(false, &fileSize);
    // A failing test ends with Failed, not Usage, because here the test result is the command's
    // answer.
    if (const QString test = testFailure(EdidData::test(image)); !test.isEmpty())
        fail(Failed, QStringLiteral("%1: %2").arg(nativePath(m_request.file), test));
    // Tells the reader which bytes were tested when the file is longer than one EDID.
    const QString tested = fileSize > EdidData::size
                               ? QStringLiteral(" (its first 256 bytes of %1)").arg(fileSize)
                               : QString();
    say(QStringLiteral("%1: the EDID passes the test%2: header and checksum are right")
            .arg(nativePath(m_request.file), tested));
    print(
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("file"), m_request.file},
                    {QStringLiteral("bytes"), qint64(std::min<qint64>(fileSize, EdidData::size))}});
}

void Tavrelctl::listenOnly()
{
    // The replies are only shown: none may make the panel's logic answer on its own (a mode
    // reply would be followed by "rup ").
    for (const ReplyKind kind :
         {ReplyKind::Route, ReplyKind::StatusFrame, ReplyKind::Ack, ReplyKind::Mode,
          ReplyKind::Wiring, ReplyKind::Edid, ReplyKind::Ir})
        m_link.dispatcher.setHandler(kind, {});
}

void Tavrelctl::edidDecode()
{
    // An EDID has at most 256 blocks of 128 bytes; anything longer is not one.
    constexpr qint64 largest = 256 * 128;
    const QString path = nativePath(m_request.file);
    QFile file(m_request.file);
    if (!file.open(QIODevice::ReadOnly))
        fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QByteArray content = file.read(largest + 1);
    if (file.error() != QFileDevice::NoError)
        fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (content.size() > largest)
        fail(Usage, QStringLiteral("%1 is larger than any EDID (%2 bytes at most).")
                        .arg(path)
                        .arg(largest));
    const EdidDecoder::Info info = EdidDecoder::decode(content);
    // The report is split into lines so that each one passes through say().
    for (const QString &line : EdidDecoder::reportText(info).split(u'\n'))
        say(line);
    QJsonObject json = EdidDecoder::toJson(info);
    json.insert(QStringLiteral("file"), m_request.file);
    json.insert(QStringLiteral("bytes"), qint64(content.size()));
    print(json);
}

void Tavrelctl::send()
{
    // Text gets CR LF appended; hex bytes are sent exactly as given.
    const Console::Conversion converted =
        m_request.hex ? Console::hexBytes(m_request.text)
                      : Console::textBytes(m_request.text + QStringLiteral("\r\n"));
    // badIndex counts from zero, so it is shown plus one.
    if (converted.badIndex >= 0)
        fail(Usage, m_request.hex
                        ? QStringLiteral("send --hex: \"%1\" at position %2 is neither a "
                                         "hexadecimal digit nor a blank")
                              .arg(m_request.text[converted.badIndex])
                              .arg(converted.badIndex + 1)
                        : QStringLiteral("send: the switcher understands only ASCII characters; "
                                         "position %1 is not one")
                              .arg(converted.badIndex + 1));
    // Only hex can end up with no bytes, because text always carries at least CR LF.
    if (converted.bytes.isEmpty())
        fail(Usage, QStringLiteral("send --hex: %1").arg(texts::noCommand.trimmed()));
    openPort();
    // Handlers are cleared before anything is sent, so the reply is shown and not acted upon.
    listenOnly();
    m_frames.clear();
    // The bytes go straight to the port object, with no command framing added.
    if (!m_link.MSComm1.output(converted.bytes))
        fail(Failed, texts::portFail);
    wait([this] { return !m_frames.isEmpty(); }, replyMs, QStringLiteral("a reply"));
    // Only the first frame is shown; any later ones are ignored.
    const QByteArray reply = m_frames.first();
    say(visible(reply));
    print(QJsonObject{{QStringLiteral("ok"), true},
                      {QStringLiteral("reply"), QString::fromLatin1(reply)},
                      {QStringLiteral("hex"), hexBytes(reply)}});
}

void Tavrelctl::monitor()
{
    openPort();
    listenOnly();
    m_monitoring = true;
    // The predicate is never true, so only an interrupt, a lost port or a port-failure prompt ends
    // this. The Failure then sets the exit status.
    wait([] { return false; }, -1, QStringLiteral("the end of the monitor"));
}

// ---- Backup and restore ----

int Tavrelctl::runSnapshot(SnapshotRun &run, const std::function<void()> &start)
{
    // Uses its own loop instead of waitUntil: an interrupt must not throw here, but asks the run
    // to stop and goes on waiting for its finish.
    bool over = false;
    const QMetaObject::Connection ended = connect(&run, &SnapshotRun::finished, this, [&] {
        over = true;
        wake();
    });
    const QMetaObject::Connection shown =
        connect(&run, &SnapshotRun::progressed, this,
                [this](int permille, const QString &doing, qint64 msLeft) {
                    if (!doing.isEmpty())
                        m_progress->showShare(doing, permille, msLeft);
                });
    start();
    // The run itself reports a lost port, part by part; an interrupt stops it, and it still
    // takes the device out of its mode before it ends.
    m_lost.clear();
    while (!over) {
        QEventLoop loop;
        m_loop = &loop;
        // The flag is cleared once it has been handled, so each further interrupt calls stop()
        // again.
        if (m_interrupted) {
            m_interrupted = false;
            run.stop();
        }
        // over and m_interrupted are checked again after stop(). A quit made before exec starts
        // does not end the loop, so otherwise nothing would wake it.
        if (!over && !m_interrupted)
            loop.exec();
        m_loop = nullptr;
    }
    // The connections capture locals by reference, so they are removed before those locals go out
    // of scope.
    disconnect(ended);
    disconnect(shown);
    m_lost.clear();
    m_progress->finish();
    // A stop wins over failures; otherwise any failed part makes the result Failed.
    if (run.wasStopped())
        return Interrupted;
    return run.anyFailed() ? Failed : Done;
}

void Tavrelctl::printReport(const SnapshotRun &run, const QString &closing, bool written)
{
    QJsonArray parts;
    // Parts come in the run's report order, and a reason is given only where one exists.
    for (const SnapshotRun::Item &item : run.report()) {
        QJsonObject part{{QStringLiteral("name"), item.name},
                         {QStringLiteral("outcome"), run.outcomeWord(item.outcome)}};
        if (!item.why.isEmpty())
            part.insert(QStringLiteral("why"), item.why);
        parts.append(part);
    }
    const QString text = run.reportText();
    for (const QString &line : text.split(u'\n'))
        say(line);
    say(closing);
    // A failure is also worth knowing where only errors are shown.
    if (run.anyFailed() || run.wasStopped()) {
        m_progress->finish();
        std::fprintf(stderr, "tavrelctl: %s\n", qPrintable(closing));
        std::fflush(stderr);
    }
    QJsonObject json{{QStringLiteral("ok"), !run.anyFailed() && !run.wasStopped()},
                     {QStringLiteral("stopped"), run.wasStopped()},
                     {QStringLiteral("file"), m_request.file},
                     {QStringLiteral("written"), written},
                     {QStringLiteral("parts"), parts}};
    if (!run.framingNote().isEmpty())
        json.insert(QStringLiteral("framingNote"), run.framingNote());
    print(json);
}

void Tavrelctl::backup()
{
    QSaveFile file(m_request.file);
    openOutput(file);
    openPort();
    SnapshotRun run(m_link, m_routing,
                    {.replyMs = replyMs, .ackMs = ackMs, .stepMs = EdidManager::replyTimeoutMs});
    const int status = runSnapshot(run, [&] { run.startBackup(m_portName, m_request.edidInputs); });
    // Counts the parts that were actually read; failures leave others out of the snapshot.
    const bool anyRead =
        std::any_of(run.report().cbegin(), run.report().cend(), [](const SnapshotRun::Item &item) {
            return item.outcome == SnapshotRun::Outcome::Done;
        });
    // A stopped backup leaves no file, nor does one that read nothing at all.
    const bool written = status != Interrupted && anyRead;
    if (written)
        commitOutput(file, run.snapshot().toJson());
    else
        file.cancelWriting();
    const QString where = nativePath(m_request.file);
    QString closing;
    if (status == Interrupted)
        closing = QStringLiteral("Backup stopped; nothing was written to %1.").arg(where);
    else if (!written)
        closing = QStringLiteral("Backup failed: nothing could be read; nothing was written to "
                                 "%1.")
                      .arg(where);
    else if (status == Failed)
        closing = QStringLiteral("Backup written to %1, without the parts that failed.").arg(where);
    else
        closing = QStringLiteral("Backup written to %1.").arg(where);
    printReport(run, closing, written);
    // The status is passed back through m_exit; no Failure is thrown, so the report is always
    // printed.
    m_exit = status;
}

void Tavrelctl::restore()
{
    QString why;
    // The snapshot is read before the port opens, so a bad file sends nothing.
    const auto snapshot = Snapshot::read(m_request.file, &why);
    if (!snapshot)
        fail(Usage, QStringLiteral("%1 Nothing was sent.").arg(why));
    openPort();
    SnapshotRun run(m_link, m_routing,
                    {.replyMs = replyMs, .ackMs = ackMs, .stepMs = EdidManager::replyTimeoutMs});
    // m_request.parts chooses which parts of the snapshot are restored.
    const int status = runSnapshot(run, [&] { run.startRestore(*snapshot, m_request.parts); });
    const QString where = nativePath(m_request.file);
    QString closing;
    if (status == Interrupted)
        closing = QStringLiteral("Restore of %1 stopped; the parts above that say restored were "
                                 "done.")
                      .arg(where);
    else if (status == Failed)
        closing = QStringLiteral("Restore of %1 done, but not every part: see above.").arg(where);
    else
        closing = QStringLiteral("Restore of %1 done.").arg(where);
    // A restore writes no file, so written is always false.
    printReport(run, closing, false);
    m_exit = status;
}

#include "moc_Tavrelctl.cpp"
