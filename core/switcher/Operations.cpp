/*
 * Defines the concrete operations a switcher runs. Each plan() adds labelled steps to Steps. A
 * step's body connects to signals of the link, routing, mode control or a transfer, hands those
 * connections to steps.hold, arms a timeout with within(), then sends, and ends through done() or
 * fail(). Steps added with addAlways run whatever happened before, and they are how device modes
 * are left and transfers stopped. Results land in members set by the signal handlers, such as the
 * reply, the routes, an EDID image or an IR table. The lambdas capture switcher and steps by
 * reference, so both must outlive every step.
 */
#include "core/switcher/Operations.h"

#include "core/ir/IrCodes.h"
#include "core/link/Link.h"
#include "core/link/Protocol.h"
#include "core/link/SerialControl.h"
#include "core/link/Texts.h"
#include "core/modes/ModeControl.h"
#include "core/network/IpSettings.h"
#include "core/routing/RouteProtocol.h"
#include "core/routing/Routing.h"
#include "core/switcher/Switcher.h"

namespace {

// The one text used whenever a send call returns false.
QString portFailure()
{
    return texts::portFail;
}

// What an operation says when the device let an answer wait too long.
QString noAnswer(int ms, const QString &what)
{
    // Milliseconds become fractional seconds, so 2500 ms reads "2.5 s".
    return QStringLiteral("No answer from the switcher within %1 s: %2 did not come.")
        .arg(ms / 1000.0)
        .arg(what);
}

// What it says when the device did not answer what started the link's watchdog.
QString silentTo(const Link &link, const QString &command)
{
    // The interval shown is Timer2's own, read when the text is built, and not the reply timeout
    // the step arms.
    return QStringLiteral("%1 The switcher did not answer \"%2\" within %3 ms.")
        .arg(texts::deviceSilent, command)
        .arg(link.Timer2.interval());
}

// Puts the device into the mode and waits until it says so.
void enterMode(Switcher &switcher, Steps &steps, DeviceMode mode)
{
    // The step can end three ways: answered ends it, silent fails it with the text built below,
    // and the replyMs timeout fails it with the noAnswer text.
    steps.add(QStringLiteral("Entering %1").arg(DeviceModes::phrase(mode)),
              [&switcher, &steps, mode] {
                  Link &link = switcher.link();
                  const QString command = DeviceModes::enterCommand(mode);
                  // Built before the command goes out and captured by value, so the handler needs
                  // nothing from the link when it fires.
                  const QString silent = silentTo(link, command);
                  // The listeners and the timeout are all in place before enterMode sends
                  // anything.
                  steps.hold(QObject::connect(&link, &Link::answered, &steps, &Steps::done));
                  steps.hold(QObject::connect(&link, &Link::silent, &steps,
                                              [&steps, silent] { steps.fail(silent); }));
                  steps.within(switcher.timings.replyMs,
                               noAnswer(switcher.timings.replyMs,
                                        QStringLiteral("the answer to \"%1\"").arg(command)));
                  // A false return is taken to mean the port is closed, and the step fails at
                  // once.
                  if (!link.enterMode(mode))
                      steps.fail(texts::portNotOpen.trimmed());
              });
}

// Within a step that has just sent the exit command of mode: the step ends once the device has
// said it left, or after the leave time (a device that does not answer has left all the same), so
// that its answer is not framed together with the answer to the next command.
void awaitExit(Switcher &switcher, Steps &steps, DeviceMode mode)
{
    Link &link = switcher.link();
    // A closed port can bring no exit answer, so the step ends at once instead of sitting out the
    // leave time.
    if (!link.MSComm1.isOpen()) {
        steps.done();
        return;
    }
    // Every framed reply is checked. Only one that isLeft recognises for this mode ends the step,
    // and any other frame is ignored.
    steps.hold(QObject::connect(&link.dispatcher, &Dispatcher::framed, &steps,
                                [&steps, mode](const QByteArray &reply) {
                                    if (DeviceModes::isLeft(QString::fromLatin1(reply), mode))
                                        steps.done();
                                }));
    // With an empty text, expiry ends the step instead of failing it, which is what lets a silent
    // device count as having left.
    steps.within(switcher.timings.leaveMs, {});
}

// Takes the device out of the mode whatever happened before; stop ends the operation's own
// transfer first, so that the answer to the exit finds nothing to drive.
void leaveMode(Switcher &switcher, Steps &steps, DeviceMode mode,
               const std::function<void()> &stop = {})
{
    // The order matters. The transfer is stopped first, then the entry's watchdog, then the exit
    // command is sent and its answer awaited.
    steps.addAlways(QStringLiteral("Leaving %1").arg(DeviceModes::phrase(mode)),
                    [&switcher, &steps, mode, stop] {
                        if (stop)
                            stop();
                        // Nothing is awaited of the entry any more.
                        switcher.link().Timer2.stop();
                        // This runs even after a failed or cancelled entry, so the exit command is
                        // sent whether or not the entry was ever answered.
                        switcher.link().leaveMode(mode);
                        awaitExit(switcher, steps, mode);
                    });
}

// A transfer's way into its mode, and out of it: its own, or, within a mode its host holds, only
// the transfer stopped whatever happened, the mode left to the host.
void enterFor(Switcher &switcher, Steps &steps, DeviceMode mode, InMode inMode)
{
    // With InMode::Held no entry step is added, because the host already has the device in the
    // mode.
    if (inMode == InMode::Enters)
        enterMode(switcher, steps, mode);
}

// Shared by the EDID and IR operations, whose transfers have different types.
template<typename Transfer>
void leaveFor(Switcher &switcher, Steps &steps, DeviceMode mode, InMode inMode,
              const std::unique_ptr<Transfer> &transfer)
{
    // The lambda captures the unique_ptr by reference, not the pointer. The transfer may only be
    // created in the transfer step, after planning, and may not exist at all if an earlier step
    // failed.
    const auto stop = [&transfer] {
        if (transfer)
            transfer->stop();
    };
    // The operation entered the mode itself, so it leaves it too, stopping the transfer inside
    // that same step.
    if (inMode == InMode::Enters) {
        leaveMode(switcher, steps, mode, stop);
        return;
    }
    // A held mode stays with the host: only the transfer is stopped, and the step ends at once
    // without any exit command.
    steps.addAlways(QStringLiteral("Stopping the transfer"), [&steps, stop] {
        stop();
        steps.done();
    });
}

// Sends with send() and waits a little for an "Ack"; acknowledged tells whether one came. A
// second setting's "Ack" may follow at once: the step ends once the line has been quiet a while
// after the last.
void sendAcknowledged(Switcher &switcher, Steps &steps, const QString &doing,
                      const std::function<bool()> &send, bool &acknowledged)
{
    // acknowledged is captured by reference and is only ever set to true here. It keeps its
    // starting value when no Ack comes.
    steps.add(doing, [&switcher, &steps, send, &acknowledged] {
        Link &link = switcher.link();
        // The quiet time is shared by both handlers. It starts at ackMs and, after the first Ack,
        // shrinks to twice the frame time. With a frameMs() of 20, each further Ack or received
        // byte re-arms 40 ms.
        auto quietMs = std::make_shared<int>(switcher.timings.ackMs);
        steps.hold(QObject::connect(&link, &Link::acknowledged, &steps,
                                    [&link, &steps, &acknowledged, quietMs] {
                                        // A second setting's Ack sets it again and restarts the
                                        // quiet time.
                                        acknowledged = true;
                                        *quietMs = 2 * link.dispatcher.frameMs();
                                        steps.within(*quietMs, {});
                                    }));
        // Any bytes received re-arm the current quiet time, so the step lasts as long as the
        // device keeps talking.
        steps.hold(QObject::connect(&link.MSComm1, &SerialControl::received, &steps,
                                    [&steps, quietMs] { steps.within(*quietMs, {}); }));
        // Armed before the send. If nothing arrives, the step ends after ackMs with acknowledged
        // still false: a missing Ack does not fail the step.
        steps.within(*quietMs, {});
        // Only a failed send fails the step.
        if (!send())
            steps.fail(portFailure());
    });
}

// Inputs are numbered from 1, the way the constructors' Port + 1 turns a register value into one.
QString hdmiInput(int input)
{
    return QStringLiteral("HDMI input %1").arg(input);
}

} // namespace

// ---- The line ----

SendOperation::SendOperation(const QByteArray &bytes)
    : Operation(QStringLiteral("send"))
    , m_bytes(bytes)
{
}

// The first framed reply after the bytes go out is stored as it came and ends the step. It is not
// matched against what was sent.
void SendOperation::plan(Switcher &switcher, Steps &steps)
{
    // The handler stores into m_reply through this, so the operation must live until the step
    // ends.
    steps.add(QStringLiteral("Sending"), [this, &switcher, &steps] {
        Link &link = switcher.link();
        steps.hold(connect(&link.dispatcher, &Dispatcher::framed, this,
                           [this, &steps](const QByteArray &reply) {
                               m_reply = reply;
                               steps.done();
                           }));
        steps.within(switcher.timings.replyMs,
                     noAnswer(switcher.timings.replyMs, QStringLiteral("a reply")));
        if (!link.MSComm1.output(m_bytes))
            steps.fail(portFailure());
    });
}

// ---- Routing ----

StatusOperation::StatusOperation()
    : Operation(QStringLiteral("status"))
{
}

// The first status report ends the step. Entry i of m_routes is the input on output i + 1.
void StatusOperation::plan(Switcher &switcher, Steps &steps)
{
    steps.add(QStringLiteral("Reading the routes"), [this, &switcher, &steps] {
        Routing &routing = switcher.routing();
        steps.hold(connect(&routing, &Routing::statusReported, this,
                           [this, &steps](const std::array<int, 8> &inputs) {
                               m_routes = inputs;
                               steps.done();
                           }));
        steps.within(switcher.timings.replyMs,
                     noAnswer(switcher.timings.replyMs,
                              QStringLiteral("the status frame that answers \"%1\"")
                                  .arg(RouteProtocol::statusCommand())));
        // The command text above serves only the timeout message, and askStatus does the sending.
        if (!routing.askStatus())
            steps.fail(portFailure());
    });
}

// The description names the input first, so RouteOperation(2, 5) reads "route input 5 to output
// 2".
RouteOperation::RouteOperation(int output, int input)
    : Operation(QStringLiteral("route input %1 to output %2").arg(input).arg(output))
    , m_output(output)
    , m_input(input)
{
}

// A retarget is refused once the operation has left the queue. While it still waits, plan has not
// run yet, so the step will use the new input and the new description.
bool RouteOperation::retarget(int input)
{
    if (state() != State::Queued)
        return false;
    m_input = input;
    setWhat(QStringLiteral("route input %1 to output %2").arg(input).arg(m_output));
    return true;
}

void RouteOperation::plan(Switcher &switcher, Steps &steps)
{
    // The step's label is what() at planning time, which includes any retarget made while the
    // operation waited.
    steps.add(what(), [this, &switcher, &steps] {
        Routing &routing = switcher.routing();
        steps.hold(
            connect(&routing, &Routing::routeReported, this, [this, &steps](int output, int input) {
                // Reports for other outputs are ignored. A report for this output on another input
                // fails the step at once, without waiting for the timeout.
                if (output != m_output)
                    return;
                if (input == m_input)
                    steps.done();
                else
                    steps.fail(QStringLiteral("The switcher reports output %1 on "
                                              "input %2, not on input %3.")
                                   .arg(output)
                                   .arg(input)
                                   .arg(m_input));
            }));
        // Built only to name the command in the timeout text, while routing.route sends it.
        const QString command =
            RouteProtocol::switchCommand(RouteProtocol::routeCode(m_output, m_input));
        steps.within(switcher.timings.replyMs,
                     noAnswer(switcher.timings.replyMs,
                              QStringLiteral("the route reply to \"%1\"").arg(command)));
        if (!routing.route(m_output, m_input))
            steps.fail(portFailure());
    });
}

// The array is turned into the same text form the text constructor takes.
RoutesOperation::RoutesOperation(const std::array<int, 8> &inputs, const QString &what)
    : RoutesOperation(Routing::routesText(inputs), what)
{
}

// An empty description falls back to "routes".
RoutesOperation::RoutesOperation(const QString &text, const QString &what)
    : Operation(what.isEmpty() ? QStringLiteral("routes") : what)
    , m_text(text)
{
    // What the status must show afterwards: each input a digit names.
    for (int k = 0; k < 8 && k < text.size(); ++k)
        if (text[k] >= u'1' && text[k] <= u'8')
            m_wanted[k] = text[k].unicode() - u'0';
}

void RoutesOperation::plan(Switcher &switcher, Steps &steps)
{
    steps.add(QStringLiteral("Setting the routes"), [this, &switcher, &steps] {
        Routing &routing = switcher.routing();
        steps.hold(connect(&routing, &Routing::statusReported, this,
                           [this, &routing, &steps](const std::array<int, 8> &inputs) {
                               // Status frames that arrive while routing is still recalling are
                               // skipped, so only a status after the recall is judged.
                               if (routing.isRecalling())
                                   return;
                               m_routes = inputs;
                               // The mismatches are rebuilt on each judged report, so they
                               // describe that status alone.
                               m_mismatches.clear();
                               QStringList wrong;
                               for (int i = 0; i < 8; ++i) {
                                   const int wanted = m_wanted[i];
                                   // Entries outside 1 to 8 are never checked. They match whatever
                                   // the device reports.
                                   if (wanted < 1 || wanted > 8 || inputs[i] == wanted)
                                       continue;
                                   m_mismatches.append({i + 1, inputs[i], wanted});
                                   wrong << QStringLiteral("output %1 on input %2, not on input %3")
                                                .arg(i + 1)
                                                .arg(inputs[i])
                                                .arg(wanted);
                               }
                               // One status decides: the step ends if every wanted output matches,
                               // and otherwise fails with all the mismatches joined by "; ".
                               if (wrong.isEmpty())
                                   steps.done();
                               else
                                   steps.fail(QStringLiteral("After the routes were set the "
                                                             "switcher reports %1.")
                                                  .arg(wrong.join(QStringLiteral("; "))));
                           }));
        // Eight switch commands a spacing apart, then the status request that shows where they
        // led.
        const int ms = switcher.routing().timings.recallMs() + switcher.timings.replyMs;
        // The timeout covers the whole recall plus one reply. A recallMs() of 800 with a replyMs
        // of 1000 gives 1800 ms, reported as "1.8 s".
        steps.within(ms, noAnswer(ms, QStringLiteral("the status frame after the recall")));
        // applyText starts the timed recall, and a false return fails the step before any timeout.
        if (!routing.applyText(m_text))
            steps.fail(portFailure());
    });
    // Called off or failed, the switch commands not yet sent stay unsent.
    steps.addAlways(QStringLiteral("Ending the recall"), [&switcher, &steps] {
        // After a success this finds nothing left to stop. It matters only when the recall was cut
        // short.
        switcher.routing().Timer1.stop();
        steps.done();
    });
}

// ---- Modes and network ----

ModeReadOperation::ModeReadOperation()
    : Operation(QStringLiteral("mode read"))
{
}

ModeReadOperation::~ModeReadOperation() = default;

void ModeReadOperation::plan(Switcher &switcher, Steps &steps)
{
    steps.add(QStringLiteral("Reading the switching mode and debug setting"), [this, &switcher,
                                                                               &steps] {
        // The mode answers are this operation's while it runs; the switcher hears them too.
        m_control = std::make_unique<ModeControl>(switcher.link());
        // The control is made anew for each run and owned by the operation, and the wiring step
        // reuses the same one.
        switcher.watchModes(*m_control);
        ModeControl &modes = *m_control;
        steps.hold(
            connect(&modes, &ModeControl::modeReported, this,
                    [this, &steps](const std::optional<ModeValues::Choice> &mode, int value) {
                        // A value that maps to no mode fails the step, showing the raw value in
                        // hex.
                        if (!mode) {
                            steps.fail(QStringLiteral("The switcher reported the mode value "
                                                      "%1, which names no mode.")
                                           .arg(hexNumber(unsigned(value))));
                            return;
                        }
                        m_mode = *mode;
                        steps.done();
                    }));
        // The link's silent signal fails the step, with a message naming the "gme" request.
        steps.hold(connect(&switcher.link(), &Link::silent, this, [&switcher, &steps] {
            steps.fail(silentTo(switcher.link(), QStringLiteral("gme")));
        }));
        steps.within(switcher.timings.replyMs,
                     noAnswer(switcher.timings.replyMs, QStringLiteral("the answer to \"gme\"")));
        // A failed read fails the step before any timeout.
        if (!modes.read())
            steps.fail(portFailure());
    });
    // The wiring request went out as the mode came.
    steps.add(QStringLiteral("Reading the wiring"), [this, &switcher, &steps] {
        // This step sends nothing and only waits for the wiring answer, which relies on the first
        // step having created m_control.
        steps.hold(connect(m_control.get(), &ModeControl::wiringReported, this,
                           [this, &steps](const ModeValues::Wiring &wiring) {
                               m_wiring = wiring;
                               steps.done();
                           }));
        // The request text is rebuilt from the link's state only to name it in the timeout
        // message.
        const QString request = ModeValues::wiringRequest(switcher.link().state.codeInt);
        steps.within(switcher.timings.replyMs,
                     noAnswer(switcher.timings.replyMs,
                              QStringLiteral("the answer to \"%1\"").arg(request)));
    });
    // Runs whatever happened before. The null check covers a run in which the first step's body
    // never ran.
    steps.addAlways(QStringLiteral("Giving back the mode answers"), [this, &steps] {
        if (m_control)
            m_control->stopListening();
        steps.done();
    });
}

// Without a mode only the wiring is set, and the description says which case was chosen.
ModeApplyOperation::ModeApplyOperation(const std::optional<ModeValues::Choice> &mode,
                                       const ModeValues::Wiring &wiring)
    : Operation(mode ? QStringLiteral("mode and wiring") : QStringLiteral("wiring"))
    , m_mode(mode)
    , m_wiring(wiring)
{
}

void ModeApplyOperation::plan(Switcher &switcher, Steps &steps)
{
    sendAcknowledged(
        switcher, steps, QStringLiteral("Setting the %1").arg(what()),
        [this, &switcher] {
            // The same choice picks the call: apply for both the mode and the wiring, applyWiring
            // for the wiring alone.
            return m_mode ? switcher.modes().apply(*m_mode, m_wiring)
                          : switcher.modes().applyWiring(m_wiring);
        },
        m_acknowledged);
}

IpOperation::IpOperation(bool automatic, const QString &address)
    : Operation(automatic ? QStringLiteral("IP address by DHCP")
                          : QStringLiteral("IP address %1").arg(address))
    , m_automatic(automatic)
    , m_address(address)
{
}

void IpOperation::plan(Switcher &switcher, Steps &steps)
{
    sendAcknowledged(
        switcher, steps, QStringLiteral("Setting the %1").arg(what()),
        [this, &switcher] {
            // A single command built by IpSettings, sent through the link. A false return fails
            // the step through sendAcknowledged.
            return switcher.link().send(IpSettings::command(m_automatic, m_address));
        },
        m_acknowledged);
}

// ---- The panel's requests ----

RequestOperation::RequestOperation(const QString &what, Send send)
    : Operation(what)
    , m_send(std::move(send))
{
}

// The step waits for nothing from the device. m_sent keeps whatever the send returned, and the
// step ends even if that was false.
void RequestOperation::plan(Switcher &switcher, Steps &steps)
{
    steps.add(what(), [this, &switcher, &steps] {
        // m_send runs at the operation's turn in the queue, not when the request was made.
        m_sent = m_send(switcher);
        steps.done();
    });
}

// switchClicked gives no result to check, so the request always reports that it was sent.
std::shared_ptr<RequestOperation> RequestOperation::gridButton(int index)
{
    return std::make_shared<RequestOperation>(QStringLiteral("grid button %1").arg(index),
                                              [index](Switcher &switcher) {
                                                  switcher.routing().switchClicked(index);
                                                  return true;
                                              });
}

std::shared_ptr<RequestOperation> RequestOperation::status()
{
    return std::make_shared<RequestOperation>(QStringLiteral("status request"),
                                              [](Switcher &switcher) {
                                                  switcher.routing().requestStatus();
                                                  return true;
                                              });
}

// The label counts from 1, so index 2 reads "State3 recall".
std::shared_ptr<RequestOperation> RequestOperation::presetRecall(int index)
{
    return std::make_shared<RequestOperation>(
        QStringLiteral("State%1 recall").arg(index + 1),
        [index](Switcher &switcher) { return switcher.routing().recall(index); });
}

// The mode read's own bool becomes the request's result.
std::shared_ptr<RequestOperation> RequestOperation::modeRead()
{
    return std::make_shared<RequestOperation>(
        QStringLiteral("mode request"), [](Switcher &switcher) { return switcher.modes().read(); });
}

std::shared_ptr<RequestOperation> RequestOperation::modeApply(const ModeValues::Choice &mode,
                                                              const ModeValues::Wiring &wiring)
{
    return std::make_shared<RequestOperation>(
        QStringLiteral("mode and wiring"),
        [mode, wiring](Switcher &switcher) { return switcher.modes().apply(mode, wiring); });
}

// Unlike IpOperation, this calls IpSettings::apply and waits for no Ack.
std::shared_ptr<RequestOperation> RequestOperation::ip(bool automatic, const QString &address)
{
    return std::make_shared<RequestOperation>(
        automatic ? QStringLiteral("IP address by DHCP")
                  : QStringLiteral("IP address %1").arg(address),
        [automatic, address](Switcher &switcher) {
            return IpSettings::apply(switcher.link(), automatic, address);
        });
}

// ---- Device modes ----

ModeSessionOperation::ModeSessionOperation(DeviceMode mode)
    : HoldingOperation(DeviceModes::phrase(mode))
    , m_mode(mode)
{
}

// Only the first call acts. While queued, the operation is cancelled. While it holds, the hold
// step ends. Released before the hold step starts, that step will end at once when it runs.
void HoldingOperation::release()
{
    if (m_released)
        return;
    m_released = true;
    // A queued operation never reaches the line when it is cancelled.
    if (state() == State::Queued)
        cancel();
    else if (std::exchange(m_holding, false))
        steps().done();
}

// The hold step does not end by itself. It stays running with m_holding set until release() calls
// done().
void HoldingOperation::addHold(Steps &steps, const QString &doing)
{
    steps.add(doing, [this, &steps] {
        if (m_released) {
            steps.done();
            return;
        }
        m_holding = true;
    });
}

void ModeSessionOperation::plan(Switcher &switcher, Steps &steps)
{
    // Unlike enterMode, no answer is awaited: the step ends as soon as the entry command could be
    // sent.
    steps.add(QStringLiteral("Entering %1").arg(DeviceModes::phrase(m_mode)),
              [this, &switcher, &steps] {
                  if (switcher.link().enterMode(m_mode))
                      steps.done();
                  else
                      steps.fail(texts::portNotOpen.trimmed());
              });
    // The operation waits here while the window holds the device in the mode.
    addHold(steps, QStringLiteral("In %1").arg(DeviceModes::phrase(m_mode)));
    // The exit command goes out as the window closes. An operation already waiting is held back
    // until the device has answered it, or its answer would be framed with the next one; with
    // none waiting, the switcher is free at once, as it always was for the window.
    steps.addAlways(QStringLiteral("Leaving %1").arg(DeviceModes::phrase(m_mode)),
                    [this, &switcher, &steps] {
                        // The hold is over by the time the exit goes out, whether the window
                        // released it or the operation was cancelled or failed.
                        endHold();
                        switcher.link().leaveMode(m_mode);
                        // The queue is checked at this moment, so only an operation already
                        // waiting delays the end.
                        if (switcher.waiting().isEmpty())
                            steps.done();
                        else
                            awaitExit(switcher, steps, m_mode);
                    });
}

ModeEntryOperation::ModeEntryOperation(DeviceMode mode)
    : Operation(QStringLiteral("entering %1").arg(DeviceModes::phrase(mode)))
    , m_mode(mode)
{
}

// Adds no leaving step, so after a success the device stays in the mode.
void ModeEntryOperation::plan(Switcher &switcher, Steps &steps)
{
    enterMode(switcher, steps, m_mode);
}

ModeExitOperation::ModeExitOperation(DeviceMode mode)
    : Operation(QStringLiteral("leaving %1").arg(DeviceModes::phrase(mode)))
    , m_mode(mode)
{
}

// No stop function is passed, because this operation has no transfer of its own.
void ModeExitOperation::plan(Switcher &switcher, Steps &steps)
{
    leaveMode(switcher, steps, m_mode);
}

// ---- EDID ----

namespace {

// An EDID operation's transfer: the one its caller made, or else one of its own for the input.
EdidTransfer *edidTransfer(std::unique_ptr<EdidTransfer> &transfer, Switcher &switcher, int input)
{
    // Created only when needed and kept in the operation's unique_ptr. Port counts from 0, so
    // input 3 becomes Port 2.
    if (!transfer) {
        transfer = std::make_unique<EdidTransfer>(switcher.link(), switcher.timings.stepMs);
        transfer->registers().Port = quint8(input - 1);
    }
    return transfer.get();
}

} // namespace

EdidReadOperation::EdidReadOperation(int input, InMode inMode)
    : Operation(QStringLiteral("EDID read from %1").arg(hdmiInput(input)))
    , m_input(input)
    , m_inMode(inMode)
{
}

// Port counts from 0, so Port 2 gives input 3. InMode::Held means the plan enters no mode and only
// stops the transfer at the end.
EdidReadOperation::EdidReadOperation(std::unique_ptr<EdidTransfer> transfer)
    : EdidReadOperation(transfer->registers().Port + 1, InMode::Held)
{
    m_transfer = std::move(transfer);
}

EdidReadOperation::~EdidReadOperation() = default;

void EdidReadOperation::plan(Switcher &switcher, Steps &steps)
{
    enterFor(switcher, steps, DeviceMode::Edid, m_inMode);
    steps.add(QStringLiteral("Reading the EDID of %1").arg(hdmiInput(m_input)),
              [this, &switcher, &steps] {
                  // The caller's transfer, if one was given, or a new one for m_input.
                  EdidTransfer *transfer = edidTransfer(m_transfer, switcher, m_input);
                  steps.hold(connect(transfer, &EdidTransfer::progressed, this,
                                     &EdidReadOperation::setProgress));
                  // On failure the transfer's own reason becomes the error. On success the image
                  // is read from the transfer before the step ends.
                  steps.hold(connect(transfer, &EdidTransfer::finished, this,
                                     [this, transfer, &steps](bool ok, const QString &why) {
                                         if (!ok) {
                                             steps.fail(why);
                                             return;
                                         }
                                         m_image = transfer->readImage();
                                         steps.done();
                                     }));
                  // Started only after both connections are in place.
                  transfer->startRead();
              });
    leaveFor(switcher, steps, DeviceMode::Edid, m_inMode, m_transfer);
}

EdidWriteOperation::EdidWriteOperation(int input, const EdidData::Image &image, InMode inMode)
    : Operation(QStringLiteral("EDID write to %1").arg(hdmiInput(input)))
    , m_input(input)
    , m_inMode(inMode)
{
    // Each byte of the image becomes one entry of m_units through HTS, and startWrite takes that
    // list.
    for (const quint8 byte : image)
        m_units << HTS(byte);
}

// The units are written as given, and the input is taken from the transfer's Port.
EdidWriteOperation::EdidWriteOperation(std::unique_ptr<EdidTransfer> transfer,
                                       const QStringList &units)
    : Operation(QStringLiteral("EDID write to %1").arg(hdmiInput(transfer->registers().Port + 1)))
    , m_input(transfer->registers().Port + 1)
    , m_inMode(InMode::Held)
    , m_units(units)
    , m_transfer(std::move(transfer))
{
}

EdidWriteOperation::~EdidWriteOperation() = default;

void EdidWriteOperation::plan(Switcher &switcher, Steps &steps)
{
    enterFor(switcher, steps, DeviceMode::Edid, m_inMode);
    steps.add(QStringLiteral("Writing the EDID of %1").arg(hdmiInput(m_input)),
              [this, &switcher, &steps] {
                  EdidTransfer *transfer = edidTransfer(m_transfer, switcher, m_input);
                  steps.hold(connect(transfer, &EdidTransfer::progressed, this,
                                     &EdidWriteOperation::setProgress));
                  steps.hold(connect(transfer, &EdidTransfer::finished, this,
                                     [this, transfer, &steps](bool ok, const QString &why) {
                                         // The differences are kept whether the write succeeded or
                                         // not, so a failed write still reports them.
                                         m_differences = transfer->differences();
                                         if (ok)
                                             steps.done();
                                         else
                                             steps.fail(why);
                                     }));
                  transfer->startWrite(m_units);
              });
    leaveFor(switcher, steps, DeviceMode::Edid, m_inMode, m_transfer);
}

// ---- IR ----

IrReadOperation::IrReadOperation(InMode inMode)
    : Operation(QStringLiteral("IR code read"))
    , m_inMode(inMode)
{
}

// Held: the plan adds no entry step and, at the end, only stops the transfer.
IrReadOperation::IrReadOperation(std::unique_ptr<IrTransfer> transfer)
    : IrReadOperation(InMode::Held)
{
    m_transfer = std::move(transfer);
}

IrReadOperation::~IrReadOperation() = default;

void IrReadOperation::plan(Switcher &switcher, Steps &steps)
{
    enterFor(switcher, steps, DeviceMode::Ir, m_inMode);
    steps.add(QStringLiteral("Reading the IR codes"), [this, &switcher, &steps] {
        // Made when the step runs unless the caller gave one. An IR transfer is set to no port.
        if (!m_transfer)
            m_transfer = std::make_unique<IrTransfer>(switcher.link(), switcher.timings.stepMs);
        IrTransfer *transfer = m_transfer.get();
        // The transfer's progress becomes the operation's own.
        steps.hold(connect(transfer, &IrTransfer::progressed, this, &IrReadOperation::setProgress));
        steps.hold(connect(transfer, &IrTransfer::finished, this,
                           [this, transfer, &steps](bool ok, const QString &why) {
                               if (!ok) {
                                   steps.fail(why);
                                   return;
                               }
                               // The table is copied out of the transfer only on success.
                               m_table = transfer->table();
                               steps.done();
                           }));
        transfer->startRead();
    });
    leaveFor(switcher, steps, DeviceMode::Ir, m_inMode, m_transfer);
}

IrWriteOperation::IrWriteOperation(const IrTableFile::Table &table, InMode inMode)
    : Operation(QStringLiteral("IR code write"))
    , m_inMode(inMode)
    , m_table(table)
{
}

// The table is copied from the given transfer, so table() reflects it even before the plan runs.
IrWriteOperation::IrWriteOperation(std::unique_ptr<IrTransfer> transfer)
    : IrWriteOperation(transfer->table(), InMode::Held)
{
    m_transfer = std::move(transfer);
}

IrWriteOperation::~IrWriteOperation() = default;

void IrWriteOperation::plan(Switcher &switcher, Steps &steps)
{
    enterFor(switcher, steps, DeviceMode::Ir, m_inMode);
    steps.add(QStringLiteral("Writing the IR codes"), [this, &switcher, &steps] {
        if (!m_transfer) {
            m_transfer = std::make_unique<IrTransfer>(switcher.link(), switcher.timings.stepMs);
            // A new transfer gets the operation's table. A given transfer keeps its own.
            m_transfer->table() = m_table;
        }
        IrTransfer *transfer = m_transfer.get();
        // A table the write check refuses never reaches the line.
        const IrTransfer::Check check = IrTransfer::writeCheck(transfer->table());
        // The step fails before any connection is made or anything is sent.
        if (!check.passed()) {
            steps.fail(QStringLiteral("The table was refused: %1").arg(check.text()));
            return;
        }
        steps.hold(
            connect(transfer, &IrTransfer::progressed, this, &IrWriteOperation::setProgress));
        steps.hold(
            connect(transfer, &IrTransfer::finished, this, [&steps](bool ok, const QString &why) {
                if (ok)
                    steps.done();
                else
                    steps.fail(why);
            }));
        // Started only after both connections are in place.
        transfer->startWrite();
    });
    // Runs even after a refused table, so a mode this operation entered is still left.
    leaveFor(switcher, steps, DeviceMode::Ir, m_inMode, m_transfer);
}

#include "moc_Operations.cpp"
