/*
 * Plans and drives a whole-switcher backup or restore as a queue of PartRunner tasks. startBackup
 * and startRestore fill the runner through the plan methods. Most tasks, when they start, build an
 * Operation, run it through runPart, and settle from how it ended through their judge. IR and EDID
 * transfers sit between a mode-entry task and an always-run mode-exit task of the same group.
 * begin() holds the link's prompts and pace before the runner starts. A lost connection or stop()
 * cancels the part in hand, and the runner's ended signal reaches end(), which gives the link back
 * and emits finished.
 */
#include "core/backup/SnapshotRun.h"

#include "core/edid/EdidDecoder.h"
#include "core/ir/IrCodes.h"
#include "core/link/Link.h"
#include "core/link/SerialControl.h"
#include "core/link/Texts.h"
#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"

using namespace ModeValues;
using namespace WireCost;

namespace {

// Builds the phrase shown when a read-back differs from the file. Each of the 8 outputs is
// numbered from 1 and shows 1 where its wiring entry is set and 2 where it is not. For example,
// quick mode with only output 8 unset gives "Quick Switch, wires 1:1 2:1 3:1 4:1 5:1 6:1 7:1 8:2".
QString describeMode(bool quick, const Wiring &wiring)
{
    QStringList outputs;
    for (int i = 0; i < 8; ++i)
        outputs << QStringLiteral("%1:%2").arg(i + 1).arg(wiring[i] ? 1 : 2);
    return QStringLiteral("%1, wires %2")
        .arg(quick ? QStringLiteral("Quick Switch") : QStringLiteral("Normal Switch"),
             outputs.join(u' '));
}

// Fills a PartRunner task. The mode entry and exit tasks get an empty item, so a cancel settles
// them as skipped rather than failed. Only the mode exits set always, and neither stop() nor a
// lost connection cancels such a task.
PartRunner::Task task(const QString &item, const QString &doing, WireCost::Cost cost,
                      const QString &group = {}, bool always = false)
{
    PartRunner::Task task;
    task.item = item;
    task.doing = doing;
    task.cost = cost;
    task.group = group;
    task.always = always;
    return task;
}

QString onOff(bool on)
{
    return on ? QStringLiteral("ON") : QStringLiteral("OFF");
}

} // namespace

// The default for startRestore: every part a restore can be limited to.
const std::set<SnapshotRun::Part> SnapshotRun::allParts{Part::Routes, Part::Mode, Part::Ir,
                                                        Part::Edid,   Part::Ip,   Part::Names};

SnapshotRun::SnapshotRun(Switcher &switcher, QObject *parent)
    : QObject(parent)
    , m_switcher(switcher)
{
    // Both flags are checked, so nothing is relayed before begin() or after end(). end() emits its
    // own final 1000 directly.
    connect(&m_runner, &PartRunner::progressed, this,
            [this](int permille, const QString &doing, qint64 msLeft) {
                // The end is told once the run has given back what it held.
                if (m_running && m_runner.isRunning())
                    emit progressed(permille, doing, msLeft);
            });
    connect(&m_runner, &PartRunner::ended, this, &SnapshotRun::end);
    // A loss is recorded once per run. A second loss, or one while no run is going, is ignored.
    connect(&m_switcher.link().MSComm1, &SerialControl::lost, this, [this](const QString &reason) {
        if (!m_running || !m_runner.lost().isEmpty())
            return;
        m_runner.lose(QStringLiteral("The connection was lost: %1").arg(reason));
        // The part in hand ends now, for that reason; leaving a mode ends by itself, shortly.
        const PartRunner::Task *task = m_runner.current();
        // Only a running part of a task that is not always-run is cancelled. runPart's handler
        // then sees the recorded loss and settles the task as failed with that reason.
        if (task && !task->always && m_part && m_part->state() == Operation::State::Running)
            m_part->cancel();
    });
}

// Only a run still going needs undoing. This gives back what end() would, but without emitting
// anything.
SnapshotRun::~SnapshotRun()
{
    if (!m_running)
        return;
    // Gone in the middle (the program ends): the device is not left in its mode.
    if (m_inMode)
        m_switcher.link().leaveMode(*m_inMode);
    m_running = false;
    m_switcher.link().prompts.holdBy(nullptr);
    m_switcher.link().pace.hold(false);
}

bool SnapshotRun::anyFailed() const
{
    return std::any_of(report().cbegin(), report().cend(),
                       [](const Item &item) { return item.outcome == Outcome::Failed; });
}

// Failed breaks out to the single return after the switch, which also covers any value outside the
// enum.
QString SnapshotRun::outcomeWord(Outcome outcome) const
{
    switch (outcome) {
    case Outcome::Done:
        return m_backup ? QStringLiteral("read") : QStringLiteral("restored");
    case Outcome::Skipped:
        return QStringLiteral("skipped");
    case Outcome::Failed:
        break;
    }
    return QStringLiteral("failed");
}

// Each item becomes "name: word", or "name: word: why" when a reason is given; for example "edid
// 4: failed: ...". The framing note, when there is one, comes last.
QString SnapshotRun::reportText() const
{
    QStringList lines;
    for (const Item &item : report())
        lines << (item.why.isEmpty()
                      ? QStringLiteral("%1: %2").arg(item.name, outcomeWord(item.outcome))
                      : QStringLiteral("%1: %2: %3")
                            .arg(item.name, outcomeWord(item.outcome), item.why));
    if (!m_framingNote.isEmpty())
        lines << m_framingNote;
    return lines.join(u'\n');
}

void SnapshotRun::startBackup(const QString &port, const QList<int> &edidInputs)
{
    // A second start while a run is going is ignored, and the plan in hand is kept.
    if (m_running)
        return;
    m_backup = true;
    // The snapshot is reset first, so any part that is not read stays unset in the result.
    m_snapshot = Snapshot();
    // Local time with its offset, so that the file says when wherever it is read.
    m_snapshot.taken = QDateTime::currentDateTime();
    // Setting the offset the time already has turns a local time into one with a fixed offset.
    m_snapshot.taken.setOffsetFromUtc(m_snapshot.taken.offsetFromUtc());
    m_snapshot.port = port;
    m_snapshot.names = m_switcher.names();
    // The order of the plan calls below is the order in which the parts run and appear in the
    // report.
    m_runner.clear();
    planRoutesBackup();
    planModeBackup();
    planIrBackup();
    planEdidBackup(edidInputs);
    begin();
}

void SnapshotRun::startRestore(const Snapshot &snapshot, const std::set<Part> &parts)
{
    if (m_running)
        return;
    m_backup = false;
    // The snapshot is copied in, and later tasks read their data from this copy when they start.
    m_snapshot = snapshot;
    m_parts = parts;
    m_runner.clear();
    // The names first, which take nothing from the device; then the settings, and the routes
    // last: they are what the operator sees at once.
    planNamesRestore();
    planModeRestore();
    planIrRestore();
    planEdidRestore();
    planIpRestore();
    planRoutesRestore();
    begin();
}

// ---- Parts ----

void SnapshotRun::addPart(PartRunner::Task task, std::function<std::shared_ptr<Operation>()> make,
                          Judge judge)
{
    // make is called only when the task starts, not when it is planned. So state that make reads
    // or sets, such as m_snapshot and m_inMode, is taken at that moment.
    task.start = [this, make = std::move(make), judge = std::move(judge)] {
        runPart(make(), judge);
    };
    m_runner.add(std::move(task));
}

void SnapshotRun::runPart(const std::shared_ptr<Operation> &part, Judge judge)
{
    // The previous part is kept in m_spent rather than released. This call can come from inside
    // that part's own finished handler, as with the apply and read-back in planModeRestore.
    if (m_part)
        m_spent.append(std::move(m_part));
    m_part = part;
    connect(part.get(), &Operation::progressed, &m_runner, &PartRunner::partly);
    // A finished signal from a part that a newer one has replaced settles nothing.
    connect(part.get(), &Operation::finished, this, [this, judge, ended = part.get()] {
        if (ended != m_part.get())
            return;
        // A recorded loss comes first: any unsuccessful end after it is reported with the loss
        // reason. A cancel without a loss comes from stop(); entry and exit tasks (empty item)
        // count as skipped and others as failed. Only in the remaining cases does judge decide.
        if (!ended->succeeded() && !m_runner.lost().isEmpty()) {
            settle(Outcome::Failed, m_runner.lost());
        } else if (ended->state() == Operation::State::Cancelled) {
            const PartRunner::Task *task = m_runner.current();
            settle(task && task->item.isEmpty() ? Outcome::Skipped : Outcome::Failed,
                   QStringLiteral("stopped before it ended"));
        } else {
            judge(*ended);
        }
    });
    part->runAsPart(m_switcher);
}

void SnapshotRun::settle(Outcome outcome, const QString &why)
{
    m_runner.settle(outcome, why);
}

// One status exchange. The routes it reports become the snapshot's routes.
void SnapshotRun::planRoutesBackup()
{
    addPart(
        task(QStringLiteral("routes"), QStringLiteral("Reading the routes"),
             of(m_switcher.link(), 1, bytes::status, bytes::statusFrame)),
        [] { return std::make_shared<StatusOperation>(); },
        [this](Operation &ended) {
            if (!ended.succeeded()) {
                settle(Outcome::Failed, ended.error());
                return;
            }
            m_snapshot.routes = static_cast<StatusOperation &>(ended).routes();
            settle(Outcome::Done);
        });
}

// One mode read fills three fields of the snapshot: quick, debugOn and wiring.
void SnapshotRun::planModeBackup()
{
    addPart(
        task(QStringLiteral("mode"),
             QStringLiteral("Reading the switching mode, debug setting and wiring"),
             of(m_switcher.link(), 1, bytes::gme + bytes::rup, bytes::mde + bytes::ust)),
        [] { return std::make_shared<ModeReadOperation>(); },
        [this](Operation &ended) {
            if (!ended.succeeded()) {
                settle(Outcome::Failed, ended.error());
                return;
            }
            const auto &read = static_cast<ModeReadOperation &>(ended);
            m_snapshot.quick = read.mode().quick;
            m_snapshot.debugOn = read.mode().debugOn;
            m_snapshot.wiring = read.wiring();
            settle(Outcome::Done);
        });
}

// m_inMode is set as the entry starts, before anyone knows whether it will succeed. So the
// destructor still leaves the mode if the run is destroyed while the entry is in hand.
void SnapshotRun::planEnter(DeviceMode mode, const QString &group)
{
    addPart(
        task({}, QStringLiteral("Entering %1").arg(DeviceModes::phrase(mode)),
             of(m_switcher.link(), 1, bytes::modeWord, bytes::modeAnswer), group),
        [this, mode] {
            m_inMode = mode;
            return std::make_shared<ModeEntryOperation>(mode);
        },
        [this, mode](Operation &ended) {
            if (ended.succeeded()) {
                settle(Outcome::Done);
            } else if (ended.error() == texts::portNotOpen.trimmed()) {
                settle(Outcome::Failed, texts::portFail);
            } else {
                // Whatever else went wrong, the parts in the mode fail for this.
                settle(Outcome::Failed,
                       QStringLiteral("The switcher did not enter %1: it did not answer "
                                      "\"%2\".")
                           .arg(DeviceModes::phrase(mode), DeviceModes::enterCommand(mode)));
            }
        });
}

void SnapshotRun::planLeave(DeviceMode mode, const QString &group)
{
    // Its answer comes before the next command goes out, or it would be framed together with the
    // next answer; a device that does not answer it has left all the same.
    addPart(
        task({}, QStringLiteral("Leaving %1").arg(DeviceModes::phrase(mode)),
             of(m_switcher.link(), 1, bytes::modeWord, bytes::modeAnswer), group, true),
        [this, mode] {
            // m_inMode is cleared as the exit starts, so the destructor will not send a second
            // exit. The judge settles the exit as done whatever its outcome.
            m_inMode.reset();
            return std::make_shared<ModeExitOperation>(mode);
        },
        [this](Operation &) { settle(Outcome::Done); });
}

// Entry, read and exit share the group "ir". The read's count is IrCodes::count exchanges.
void SnapshotRun::planIrBackup()
{
    const QString group = QStringLiteral("ir");
    planEnter(DeviceMode::Ir, group);
    addPart(
        task(QStringLiteral("ir"), QStringLiteral("Reading the IR codes"),
             of(m_switcher.link(), IrCodes::count, bytes::ric, bytes::rok, 0, true), group),
        [] { return std::make_shared<IrReadOperation>(InMode::Held); },
        [this](Operation &ended) {
            if (!ended.succeeded()) {
                settle(Outcome::Failed, ended.error());
                return;
            }
            m_snapshot.ir = static_cast<IrReadOperation &>(ended).table();
            // Kept as read; a restore will refuse it for what is said.
            settle(Outcome::Done, IrTableFile::problem(*m_snapshot.ir));
        });
    planLeave(DeviceMode::Ir, group);
}

// Every one of the 8 inputs gets a report line. The mode is entered only when at least one input
// was asked for. For example, inputs {2, 5} plan: enter, edid 2, edid 5, leave, with the other six
// skipped as "not asked for".
void SnapshotRun::planEdidBackup(const QList<int> &inputs)
{
    const QString group = QStringLiteral("edid");
    if (!inputs.isEmpty())
        planEnter(DeviceMode::Edid, group);
    for (int input = 1; input <= 8; ++input) {
        const QString item = QStringLiteral("edid %1").arg(input);
        if (!inputs.contains(input)) {
            m_runner.skip(item, QStringLiteral("not asked for"));
            continue;
        }
        addPart(
            task(item, QStringLiteral("Reading the EDID of HDMI input %1").arg(input),
                 of(m_switcher.link(), EdidData::size + 1, bytes::red, bytes::okValue, 0, true),
                 group),
            [input] { return std::make_shared<EdidReadOperation>(input, InMode::Held); },
            [this, input](Operation &ended) {
                if (!ended.succeeded()) {
                    settle(Outcome::Failed, ended.error());
                    return;
                }
                const EdidData::Image image = static_cast<EdidReadOperation &>(ended).image();
                // Inputs 1 to 8 map onto array indexes 0 to 7.
                m_snapshot.edid[input - 1] = image;
                // What the input holds is kept, whatever the test says.
                const QStringList problems = EdidDecoder::decode(EdidData::toFile(image)).problems;
                // A read image that the decoder faults still settles as done, with the decoder's
                // problems as its remark.
                settle(Outcome::Done,
                       problems.isEmpty()
                           ? QString()
                           : QStringLiteral("it has problems: %1").arg(problems.join(u' ')));
            });
    }
    if (!inputs.isEmpty())
        planLeave(DeviceMode::Edid, group);
}

// Names are set on the Switcher object with an empty cost and a start of their own, rather than
// through an Operation.
void SnapshotRun::planNamesRestore()
{
    const bool asked = m_parts.count(Part::Names) > 0;
    // A file without names leaves those of this switcher as they are.
    if (!asked || !m_snapshot.names || m_snapshot.names->isEmpty()) {
        m_runner.skip(QStringLiteral("names"), asked ? QStringLiteral("the file holds none")
                                                     : QStringLiteral("not asked for"));
        return;
    }
    PartRunner::Task names =
        task(QStringLiteral("names"), QStringLiteral("Naming the inputs and outputs"), {});
    names.start = [this] {
        QString why;
        if (m_switcher.setNames(*m_snapshot.names, &why))
            settle(Outcome::Done);
        else
            settle(Outcome::Failed, why);
    };
    m_runner.add(std::move(names));
}

void SnapshotRun::planModeRestore()
{
    const bool asked = m_parts.count(Part::Mode) > 0;
    // "mode" and "debug" are skipped together when the part was not asked for, or when the file
    // holds none of quick, wiring or debugOn.
    if (!asked || (!m_snapshot.quick && !m_snapshot.wiring && !m_snapshot.debugOn)) {
        const QString why =
            asked ? QStringLiteral("the file holds none") : QStringLiteral("not asked for");
        m_runner.skip(QStringLiteral("mode"), why);
        m_runner.skip(QStringLiteral("debug"), why);
        return;
    }
    const QString group = QStringLiteral("mode");
    const Link &link = m_switcher.link();
    // What the device has now: the debug setting stays as it is, and whatever the file leaves
    // out.
    addPart(
        task({}, QStringLiteral("Reading the switching mode and wiring"),
             of(link, 1, bytes::gme + bytes::rup, bytes::mde + bytes::ust), group),
        [] { return std::make_shared<ModeReadOperation>(); },
        [this](Operation &ended) {
            if (!ended.succeeded()) {
                settle(Outcome::Failed, ended.error());
                return;
            }
            const auto &read = static_cast<ModeReadOperation &>(ended);
            m_current = read.mode();
            m_currentWiring = read.wiring();
            settle(Outcome::Done);
        });
    // The device acknowledges each setting, or says nothing; either way they are read back once
    // the line has been quiet.
    PartRunner::Task apply =
        task(QStringLiteral("mode"), QStringLiteral("Setting the switching mode and wiring"),
             of(link, 3, bytes::cme + bytes::utp, bytes::ack + (bytes::mde + bytes::ust) * 2 / 3),
             group);
    apply.start = [this] {
        // A file with only the debug setting skips the apply, but the debug line below still runs.
        if (!m_snapshot.quick && !m_snapshot.wiring) {
            settle(Outcome::Skipped, QStringLiteral("the file holds none"));
            return;
        }
        // Whatever the file leaves out is taken from the read just made. For example, a file with
        // wiring but no quick keeps the device's current quick setting.
        Choice wanted = m_current;
        wanted.quick = m_snapshot.quick.value_or(m_current.quick);
        const Wiring wiring = m_snapshot.wiring.value_or(m_currentWiring);
        // After the apply, the device is read again. The task is done only when both quick and
        // wiring match what was sent.
        const auto readBack = [this, wanted, wiring](Operation &ended) {
            if (!ended.succeeded()) {
                settle(Outcome::Failed, ended.error());
                return;
            }
            const auto &read = static_cast<ModeReadOperation &>(ended);
            if (read.mode().quick == wanted.quick && read.wiring() == wiring)
                settle(Outcome::Done);
            else
                settle(Outcome::Failed,
                       QStringLiteral("The switcher reports %1 after the restore; the file "
                                      "holds %2.")
                           .arg(describeMode(read.mode().quick, read.wiring()),
                                describeMode(wanted.quick, wiring)));
        };
        // The apply runs first. Only if it succeeds does a fresh read follow, judged by readBack.
        // Both run under the same task, so one "mode" line reports them.
        runPart(std::make_shared<ModeApplyOperation>(wanted, wiring),
                [this, readBack](Operation &ended) {
                    if (!ended.succeeded())
                        settle(Outcome::Failed, ended.error());
                    else
                        runPart(std::make_shared<ModeReadOperation>(), readBack);
                });
    };
    m_runner.add(std::move(apply));
    PartRunner::Task debug = task(QStringLiteral("debug"), {}, {}, group);
    // The device is never changed here. A matching value is done; a differing one is skipped, with
    // both values given in the reason.
    debug.start = [this] {
        if (!m_snapshot.debugOn)
            settle(Outcome::Skipped, QStringLiteral("the file holds none"));
        else if (*m_snapshot.debugOn == m_current.debugOn)
            settle(Outcome::Done, QStringLiteral("already %1").arg(onOff(m_current.debugOn)));
        else
            settle(Outcome::Skipped,
                   QStringLiteral("the switcher has %1 and the file %2; the debug "
                                  "setting changes only with the access code (the "
                                  "Mode dialog's Unlock, or tavrelctl mode debug)")
                       .arg(onOff(m_current.debugOn), onOff(*m_snapshot.debugOn)));
    };
    m_runner.add(std::move(debug));
}

void SnapshotRun::planIrRestore()
{
    // Without the part, or without an IR table in the file, there is one skipped "ir" line and no
    // mode entry.
    if (!m_parts.count(Part::Ir) || !m_snapshot.ir) {
        m_runner.skip(QStringLiteral("ir"), m_parts.count(Part::Ir)
                                                ? QStringLiteral("the file holds none")
                                                : QStringLiteral("not asked for"));
        return;
    }
    const QString group = QStringLiteral("ir");
    planEnter(DeviceMode::Ir, group);
    addPart(
        task(QStringLiteral("ir"), QStringLiteral("Writing the IR codes"),
             of(m_switcher.link(), 2 * IrCodes::count, (bytes::wic + bytes::ric) / 2,
                (bytes::wok + bytes::rok) / 2, 0, true),
             group),
        [this] { return std::make_shared<IrWriteOperation>(*m_snapshot.ir, InMode::Held); },
        [this](Operation &ended) {
            if (ended.succeeded())
                settle(Outcome::Done);
            else
                settle(Outcome::Failed, ended.error());
        });
    planLeave(DeviceMode::Ir, group);
}

void SnapshotRun::planEdidRestore()
{
    const bool asked = m_parts.count(Part::Edid) > 0;
    // The EDID mode is entered only when the part is asked for and at least one image is present.
    // Otherwise all 8 inputs are simply skipped.
    const bool any = std::any_of(m_snapshot.edid.cbegin(), m_snapshot.edid.cend(),
                                 [](const auto &image) { return image.has_value(); });
    const QString group = QStringLiteral("edid");
    if (asked && any)
        planEnter(DeviceMode::Edid, group);
    for (int input = 1; input <= 8; ++input) {
        const QString item = QStringLiteral("edid %1").arg(input);
        // Each input without an image gets its own skipped line. Inputs that do have one are
        // written in order 1 to 8.
        if (!asked || !m_snapshot.edid[input - 1]) {
            m_runner.skip(item, asked ? QStringLiteral("the file holds none for this input")
                                      : QStringLiteral("not asked for"));
            continue;
        }
        addPart(
            task(item, QStringLiteral("Writing the EDID of HDMI input %1").arg(input),
                 of(m_switcher.link(), 2 * (EdidData::size + 1), (bytes::wed + bytes::red) / 2,
                    (bytes::ok + bytes::okValue) / 2, 0, true),
                 group),
            [this, input] {
                return std::make_shared<EdidWriteOperation>(input, *m_snapshot.edid[input - 1],
                                                            InMode::Held);
            },
            [this, input](Operation &ended) {
                if (!ended.succeeded()) {
                    settle(Outcome::Failed, ended.error());
                    return;
                }
                // A copy is faithful: whatever the input held (an erased memory, bytes that are
                // no EDID, an EDID with findings) is written back as it was, and told.
                const EdidDecoder::Info info =
                    EdidDecoder::decode(EdidData::toFile(*m_snapshot.edid[input - 1]));
                // All three cases settle as done; only the remark differs. A missing EDID header
                // is reported ahead of the decoder's other findings.
                if (!info.headerOk)
                    settle(Outcome::Done,
                           QStringLiteral("written as the snapshot holds it: not an EDID (it "
                                          "does not begin with the EDID header)"));
                else if (!info.problems.isEmpty())
                    settle(Outcome::Done,
                           QStringLiteral("written as the snapshot holds it; the decoder finds: "
                                          "%1")
                               .arg(info.problems.join(u' ')));
                else
                    settle(Outcome::Done);
            });
    }
    if (asked && any)
        planLeave(DeviceMode::Edid, group);
}

void SnapshotRun::planIpRestore()
{
    // Only the Ack that IpOperation reports is checked; the setting is never read back.
    if (!m_parts.count(Part::Ip) || !m_snapshot.ip) {
        m_runner.skip(QStringLiteral("ip"),
                      m_parts.count(Part::Ip)
                          ? QStringLiteral("the file carries no IP setting (the switcher cannot "
                                           "report one, so a backup holds none)")
                          : QStringLiteral("not asked for"));
        return;
    }
    const Snapshot::Ip ip = *m_snapshot.ip;
    // The device cannot be asked for the setting: its "Ack" is all there is.
    addPart(
        task(QStringLiteral("ip"), QStringLiteral("Setting the IP address"),
             of(m_switcher.link(), 1, bytes::sip, bytes::ack)),
        [ip] { return std::make_shared<IpOperation>(ip.dhcp, ip.address); },
        [this, ip](Operation &ended) {
            if (!ended.succeeded()) {
                settle(Outcome::Failed, ended.error());
                return;
            }
            // The reason names what was set, either "by DHCP" or the address, and adds a note when
            // no Ack came.
            const QString what = ip.dhcp ? QStringLiteral("by DHCP") : ip.address;
            settle(
                Outcome::Done,
                static_cast<IpOperation &>(ended).acknowledged()
                    ? what
                    : QStringLiteral("%1 (sent; the switcher did not acknowledge it)").arg(what));
        });
}

void SnapshotRun::planRoutesRestore()
{
    if (!m_parts.count(Part::Routes) || !m_snapshot.routes) {
        m_runner.skip(QStringLiteral("routes"), m_parts.count(Part::Routes)
                                                    ? QStringLiteral("the file holds none")
                                                    : QStringLiteral("not asked for"));
        return;
    }
    // The eight wanted routes are copied into the part when the plan is made.
    const std::array<int, 8> wanted = *m_snapshot.routes;
    // The recall's spacing is its pace: a spacing between commands and before the status
    // request.
    addPart(
        task(QStringLiteral("routes"), QStringLiteral("Setting the routes"),
             of(m_switcher.link(), 1, 8 * bytes::route + bytes::status,
                8 * bytes::routeReply + bytes::statusFrame,
                m_switcher.routing().timings.recallMs())),
        [wanted] { return std::make_shared<RoutesOperation>(wanted); },
        [this](Operation &ended) {
            // A failure with mismatches lists each output, for example "output 3 is on input 5,
            // not 2". A failure without mismatches gives the operation's own error.
            const auto &routes = static_cast<RoutesOperation &>(ended);
            if (ended.succeeded()) {
                settle(Outcome::Done);
            } else if (routes.mismatches().isEmpty()) {
                settle(Outcome::Failed, ended.error());
            } else {
                QStringList wrong;
                for (const RoutesOperation::Mismatch &mismatch : routes.mismatches())
                    wrong << QStringLiteral("output %1 is on input %2, not %3")
                                 .arg(mismatch.output)
                                 .arg(mismatch.reported)
                                 .arg(mismatch.wanted);
                settle(Outcome::Failed, QStringLiteral("After the restore the switcher "
                                                       "reports: %1.")
                                            .arg(wrong.join(QStringLiteral("; "))));
            }
        });
}

// ---- Running ----

void SnapshotRun::begin()
{
    // Clears what the last run left behind: its framing note, its spent parts, the part in hand
    // and the prompts kept for the report.
    m_running = true;
    m_framingNote.clear();
    m_spent.clear();
    m_part.reset();
    m_kept.shown.clear();
    Link &link = m_switcher.link();
    // While the run holds them, prompts go to m_kept, and the pace stays held until end().
    link.prompts.holdBy(&m_kept);
    // One framing over all the transfers of the run: a device found to need time after it
    // answers is not tried at full speed again at each part.
    link.pace.hold(true);
    m_runner.begin();
    // The run is begun even when the port is closed. The loss is recorded at once, so runPart
    // reports any part that then fails with it.
    if (!link.MSComm1.isOpen())
        m_runner.lose(texts::portNotOpen.trimmed());
}

void SnapshotRun::stop()
{
    // Nothing happens when no run is going, or when the run has already been stopped.
    if (!m_running || m_runner.wasStopped())
        return;
    m_runner.stop();
    const PartRunner::Task *task = m_runner.current();
    // Leaving a mode finishes by itself, shortly; a part in hand is cut off, which ends it.
    if (task && !task->always && m_part && m_part->state() == Operation::State::Running)
        m_part->cancel();
}

// Reached from the runner's ended signal. m_running is cleared first, so the constructor's relay
// drops any later runner progress. The fallback note is read while the pace is still held, before
// the pace is released. The final 1000 then goes out ahead of finished.
void SnapshotRun::end()
{
    m_running = false;
    Link &link = m_switcher.link();
    link.prompts.holdBy(nullptr);
    m_framingNote = link.pace.fallbackNote();
    link.pace.hold(false);
    emit progressed(1000, {}, 0);
    emit finished();
}

#include "moc_SnapshotRun.cpp"
