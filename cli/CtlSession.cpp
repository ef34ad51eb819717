/*
 * Runs one tavrelctl command against the switcher and reports its outcome. The constructor
 * connects interrupts, port loss, framed replies and queue changes to wake(), which quits whatever
 * nested QEventLoop the current wait is running. Each wait then rechecks the m_interrupted and
 * m_lost flags and newly kept prompts. run() resolves named inputs and outputs, arms interrupt
 * catching unless the command reads the terminal first, and calls the verb. Every failure is a
 * thrown Failure, caught in run(), printed to stderr and, with --json, to stdout; the port is then
 * closed. The output helpers split human lines, notes and JSON between the streams according to
 * --quiet and --json.
 */
#include "cli/CtlSession.h"

#include "cli/Commands.h"
#include "cli/Terminal.h"
#include "core/edid/EdidData.h"
#include "core/edid/EdidManager.h"
#include "core/ir/IrCodes.h"
#include "core/link/ComPortFile.h"
#include "core/link/PortMap.h"
#include "core/link/Texts.h"
#include "sim/SimSerialControl.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

using namespace CommandLine;

// Members are built in declaration order, not in the order of this list. Because m_dir and
// m_prompts are declared before m_comm and m_switcher, the switcher receives built objects. The
// factory given to m_comm makes a SimSerialControl owned by the object it is passed.
CtlSession::CtlSession(const Request &request, Terminal &terminal, QObject *parent)
    : QObject(parent)
    , m_request(request)
    , m_terminal(terminal)
    , m_dir(request.dir)
    , m_comm(m_dir, [](QObject *owner) { return new SimSerialControl(owner); })
    , m_switcher(m_comm, m_prompts, m_dir, timings())
    , m_progress(std::make_unique<ProgressLine>(!request.quiet && Terminal::errorIsTerminal()))
{
    // An explicit --framing value wins; otherwise the framing setting stored in the folder is
    // loaded.
    link().pace.setFraming(request.framing.value_or(FramingSetting::load(m_dir)));

    // These handlers only set a flag or a reason and wake the wait. The failing happens later,
    // inside waitUntil, untilEnded or await, where fail() can throw under run().
    connect(&m_terminal, &Terminal::interrupted, this, [this] {
        m_interrupted = true;
        wake();
    });
    connect(&m_comm, &SerialControl::lost, this, [this](const QString &reason) {
        m_lost = reason;
        wake();
    });
    // Whatever the device says wakes the wait, which then looks again at what it waits for, at
    // the messages the core objects have shown, and at interrupts.
    connect(&link().dispatcher, &Dispatcher::framed, this, &CtlSession::wake);
    connect(&m_switcher, &Switcher::queueChanged, this, &CtlSession::wake);
}

Switcher::Timings CtlSession::timings()
{
    Switcher::Timings timings;
    timings.replyMs = replyMs;
    timings.ackMs = ackMs;
    // Nobody watches an IR transfer here: each answer is awaited as long as an EDID one.
    timings.stepMs = EdidManager::replyTimeoutMs;
    return timings;
}

CtlSession::~CtlSession() = default;

void CtlSession::fail(int status, const QString &message)
{
    // Failure is caught only in run(), so fail() must be called from code that run() reaches.
    throw Failure{status, message};
}

QString CtlSession::nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

int CtlSession::run()
{
    int status = Done;
    try {
        if (!m_dir.exists())
            fail(Usage,
                 QStringLiteral("--dir: there is no folder %1").arg(nativePath(m_request.dir)));
        // Names are turned into numbers before the verb runs, so every verb sees only numbered
        // inputs and outputs.
        findNamedPlaces();
        // The access code is asked for while an interrupt still ends the process at once.
        const Command &command = *m_request.command;
        // A command marked readsTerminalFirst calls catchInterrupts itself, after its entry has
        // been read, so that Ctrl+C during the prompt still ends the process at once.
        if (!command.readsTerminalFirst)
            m_terminal.catchInterrupts();
        status = command.run(*this, m_request);
    } catch (const Failure &failure) {
        status = failure.status;
        m_progress->finish();
        std::fprintf(stderr, "tavrelctl: %s\n", qPrintable(failure.message));
        std::fflush(stderr);
        // print writes only with --json, so a script gets {"ok":false,"error":...} on stdout in
        // addition to the stderr line.
        print(
            QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), failure.message}});
    }
    // This is reached both after success and after a Failure, so held lines are still sent before
    // the port closes.
    closePort();
    return status;
}

void CtlSession::findNamedPlaces()
{
    for (const NamedPlace &named : std::as_const(m_request.named)) {
        // NAMES is consulted only when the request names a place; with no named entries the loop
        // body never runs and a broken NAMES file goes unnoticed.
        if (!m_switcher.namesProblem().isEmpty())
            fail(Usage, m_switcher.namesProblem());
        const int number = m_switcher.names().find(named.side, named.name);
        // find gives 0 when no input or output on that side bears the name.
        if (!number)
            fail(Usage, named.unknown);
        named.put(m_request, number);
    }
    // The list is cleared so the names are not resolved a second time.
    m_request.named.clear();
}

// ---- The port and the device ----

void CtlSession::openPort()
{
    QString port = m_request.port;
    if (port.isEmpty()) {
        const auto stored = ComPortFile::read(m_dir);
        if (!stored)
            fail(Usage, QStringLiteral("no port given: name one with --port, or keep one in %1 "
                                       "(the panel does, once a port has been chosen there)")
                            .arg(nativePath(m_dir.absoluteFilePath(
                                QString::fromLatin1(ComPortFile::fileName)))));
        // The stored number is zero-based: a stored 2 opens "COM3".
        port = QStringLiteral("COM%1").arg(*stored + 1);
    }
    const PortTarget where = m_comm.resolve(port, &m_portName);
    // An unresolvable network address is a mistake in --port, so it is a usage error. Any other
    // target that opens nothing fails as PortClosed instead, and the order of these two checks
    // decides which.
    if (where.kind == PortTarget::Kind::Nothing && PortMap::isNetworkAddress(port))
        fail(Usage, QStringLiteral("--port: %1").arg(where.description));
    if (where.kind == PortTarget::Kind::Nothing)
        fail(PortClosed, QStringLiteral("%1 opens %2.").arg(m_portName, where.description));
    QString reason;
    if (!m_comm.open(where, &reason))
        fail(PortClosed, QStringLiteral("%1 cannot be opened: %2").arg(m_portName, reason));
}

void CtlSession::closePort()
{
    if (!m_comm.isOpen())
        return;
    // Lines the link holds back for the device's sake (leaving a mode, saving) go out first.
    // Nothing may fail here any more: the wait is bounded, and a lost port ends it.
    const QDeadlineTimer deadline(drainMs);
    // The loop spins 5 ms event loops so that the link's timers can release held lines. It stops
    // once nothing is held, the port closes, or 2000 ms have passed. drain below may take up to
    // another drainMs, so closing can last about 4 s in all.
    while (link().pace.isHolding() && m_comm.isOpen() && !deadline.hasExpired()) {
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    m_comm.drain(drainMs);
    m_comm.close();
}

// ---- Waiting ----

void CtlSession::wait(const std::function<bool()> &done, int timeoutMs, const QString &what)
{
    if (!waitUntil(done, timeoutMs))
        fail(Failed, QStringLiteral("No answer from the switcher within %1 s: %2 did not come.")
                         .arg(timeoutMs / 1000.0)
                         .arg(what));
}

bool CtlSession::waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    for (;;) {
        // The checks run in a fixed order: interrupt, lost port, port-failure prompts, done(),
        // deadline. An interrupt therefore fails the command even when done() already holds.
        if (m_interrupted)
            fail(Interrupted, QStringLiteral("interrupted"));
        if (!m_lost.isEmpty())
            fail(Failed, QStringLiteral("The connection was lost: %1").arg(m_lost));
        // m_promptsSeen persists across waits, so each kept prompt is examined exactly once. Only
        // one titled texts::portFailTitle ends the command.
        for (; m_promptsSeen < m_prompts.shown.size(); ++m_promptsSeen) {
            const KeptPrompts::Shown &shown = m_prompts.shown[m_promptsSeen];
            if (shown.title == texts::portFailTitle)
                fail(Failed, (shown.text + u' ' + shown.detail).trimmed());
        }
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        // A fresh loop is made on each pass, and m_loop lets wake() quit it. With a Forever
        // deadline no timer is started, so only a wake() ends the pass.
        QEventLoop loop;
        m_loop = &loop;
        QTimer timer;
        if (!deadline.isForever()) {
            timer.setSingleShot(true);
            connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            // The remaining time is clamped to 0, in case the deadline passed after the check
            // above.
            timer.start(int(std::max<qint64>(deadline.remainingTime(), 0)));
        }
        loop.exec();
        m_loop = nullptr;
    }
}

void CtlSession::wake()
{
    // When no wait is running this does nothing. The flags set by the handlers are still seen on
    // the next pass.
    if (m_loop)
        m_loop->quit();
}

// ---- EDID and IR transfers ----

bool CtlSession::untilEnded(const std::shared_ptr<Operation> &operation, bool lostCancels)
{
    // The empty slot is there only for the wake that listen adds. It is connected before submit so
    // that an operation finishing at once still wakes the loop.
    const Listening ended = listen(operation.get(), &Operation::finished, [] {});
    m_switcher.submit(operation);
    bool cancelled = false;
    while (!operation->isFinished()) {
        // The cancel is sent only once. The loop then keeps running until the operation reports it
        // has finished, so that the device can be taken out of its mode first.
        if (!cancelled && (m_interrupted || (lostCancels && !m_lost.isEmpty()))) {
            cancelled = true;
            operation->cancel();
            continue;
        }
        QEventLoop loop;
        m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
    }
    return m_interrupted;
}

void CtlSession::await(const std::shared_ptr<Operation> &operation, Shown shown)
{
    // With Shown::Nothing an empty connection is stored. Listening disconnects the progress
    // connection when this function returns, whether normally or by a throw.
    const Listening progressed(
        shown == Shown::Nothing ? QMetaObject::Connection()
                                : connect(operation.get(), &Operation::progressed, this,
                                          [this, shown](int done, int total) {
                                              if (total > 0)
                                                  showProgress(shown == Shown::Edid, done, total);
                                          }));
    const bool interrupted = untilEnded(operation, true);
    if (shown != Shown::Nothing)
        m_progress->finish();
    // An interrupt is reported before a lost port when both occurred.
    if (interrupted)
        fail(Interrupted, QStringLiteral("interrupted"));
    if (!m_lost.isEmpty())
        fail(Failed, QStringLiteral("The connection was lost: %1").arg(m_lost));
}

void CtlSession::run(const std::shared_ptr<Operation> &operation, Shown shown)
{
    await(operation, shown);
    if (!operation->succeeded()) {
        // The fallback sentence is added only for shown transfers whose pace fell back to classic
        // framing.
        const bool transfer = shown != Shown::Nothing && link().pace.fellBack();
        fail(Failed, transfer ? operation->error() + u' ' + link().pace.fallbackNote()
                              : operation->error());
    }
}

bool CtlSession::runToItsEnd(const std::shared_ptr<Operation> &operation)
{
    const bool interrupted = untilEnded(operation, false);
    // The flags are reset so that later waits do not fail on this interrupt or this loss; the
    // caller decides what the returned interrupt means.
    m_interrupted = false;
    m_lost.clear();
    return interrupted;
}

void CtlSession::transferDone(const QString &line, QJsonObject json)
{
    const TransferPace &pace = link().pace;
    say(line);
    if (pace.fellBack())
        say(pace.fallbackNote());
    json.insert(QStringLiteral("framing"), pace.fellBack() ? QStringLiteral("fell back to classic")
                                                           : FramingSetting::name(pace.framing()));
    if (pace.fellBack())
        json.insert(QStringLiteral("framingNote"), pace.fallbackNote());
    print(json);
}

void CtlSession::showProgress(bool edid, int done, int total)
{
    const QString what = edid ? QStringLiteral("EDID") : QStringLiteral("IR codes");
    const QString unit = edid ? QStringLiteral("bytes") : QStringLiteral("codes");
    const int steps = edid ? EdidData::size : IrCodes::count;
    // A total beyond the step count means a write followed by a verify. For example, with 256
    // steps and done at 300, the line shows "Verifying" at 44 of 256.
    const bool writing = total > steps;
    if (!writing)
        m_progress->show(QStringLiteral("Reading %1").arg(what), done, steps, unit, done, total);
    else if (done < steps)
        m_progress->show(QStringLiteral("Writing %1").arg(what), done, steps, unit, done, total);
    else
        m_progress->show(QStringLiteral("Verifying %1").arg(what), done - steps, steps, unit, done,
                         total);
}

// ---- Files ----

void CtlSession::openOutput(QSaveFile &file)
{
    // Opened before anything is asked of the device, so that no transfer is made for a file that
    // cannot be written; until it is committed, no file stands there, not even half of one.
    if (!file.open(QIODevice::WriteOnly))
        fail(Usage, QStringLiteral("%1: %2").arg(nativePath(m_request.file), file.errorString()));
}

void CtlSession::commitOutput(QSaveFile &file, const QByteArray &content)
{
    // Both a short write and a failed commit fail the command. An uncommitted QSaveFile discards
    // its temporary file, so no partial FILE is left behind.
    if (file.write(content) != content.size() || !file.commit())
        fail(Usage, QStringLiteral("%1: %2").arg(nativePath(m_request.file), file.errorString()));
}

// ---- Output ----

void CtlSession::note(const QString &text)
{
    if (m_request.quiet)
        return;
    std::fprintf(stderr, "tavrelctl: note: %s\n", qPrintable(text));
    std::fflush(stderr);
}

void CtlSession::remark(const QString &kind, const QString &text)
{
    if (m_request.quiet)
        return;
    std::fprintf(stderr, "tavrelctl: %s: %s\n", qPrintable(kind), qPrintable(text));
    std::fflush(stderr);
}

void CtlSession::say(const QString &line)
{
    // --json silences these lines so that stdout carries only JSON.
    if (m_request.quiet || m_request.json)
        return;
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

void CtlSession::print(const QJsonValue &value)
{
    // Only --json matters here; --quiet does not stop JSON output.
    if (!m_request.json)
        return;
    // A value that is neither an array nor an object becomes an empty object through toObject(),
    // so it prints as "{}".
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    std::fputs(document.toJson(QJsonDocument::Compact).append('\n').constData(), stdout);
    std::fflush(stdout);
}

#include "moc_CtlSession.cpp"
