#include "core/backup/SnapshotRun.h"

#include "core/edid/EdidDecoder.h"
#include "core/edid/EdidManager.h"
#include "core/ir/IrManager.h"
#include "core/link/Protocol.h"
#include "core/link/SerialControl.h"
#include "core/link/Texts.h"
#include "core/modes/ModeControl.h"
#include "core/network/IpSettings.h"
#include "core/routing/RouteProtocol.h"
#include "core/routing/Routing.h"

using namespace ModeValues;

namespace {

// Bytes of the exchanges, command line end included, as the protocol fixes them.
namespace bytes {
constexpr int status = 5, statusFrame = 16;           // "bc ", the status frame
constexpr int gme = 5, mde = 6, rup = 7, ust = 7;     // the mode and the wiring
constexpr int cme = 7, utp = 8, ack = 5, sip = 18;    // settings and their "Ack"
constexpr int modeWord = 5, modeAnswer = 3;           // a mode's entry or exit word, and the answer
constexpr int swe = 7, rdy = 3;                       // an EDID port selection
constexpr int red = 9, okValue = 5, wed = 11, ok = 2; // an EDID byte read or written
constexpr int ric = 8, rok = 6, wic = 11, wok = 3;    // an IR code read or written
constexpr int route = 8, routeReply = 16;             // a switch command and its reply
} // namespace bytes

constexpr int lineBytesPerSecond = 960; // 9600 baud, ten bits a byte

QString describeMode(bool quick, const Wiring &wiring)
{
    QStringList outputs;
    for (int i = 0; i < 8; ++i)
        outputs << QStringLiteral("%1:%2").arg(i + 1).arg(wiring[i] ? 1 : 2);
    return QStringLiteral("%1, wires %2")
        .arg(quick ? QStringLiteral("Quick Switch") : QStringLiteral("Normal Switch"),
             outputs.join(u' '));
}

} // namespace

const std::set<SnapshotRun::Part> SnapshotRun::allParts{Part::Routes, Part::Mode, Part::Ir,
                                                        Part::Edid, Part::Ip};

SnapshotRun::SnapshotRun(Link &link, Routing &routing, Timings timings, QObject *parent)
    : QObject(parent)
    , m_link(link)
    , m_routing(routing)
    , m_timings(timings)
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_inTask)
            settle(m_deadlineOutcome, m_deadlineWhy);
    });
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        if (auto then = std::exchange(m_afterQuiet, {}))
            then();
    });
    connect(&m_link.MSComm1, &SerialControl::received, this, [this] {
        if (m_quiet.isActive())
            m_quiet.start();
    });
    connect(&m_link.MSComm1, &SerialControl::lost, this, [this](const QString &reason) {
        if (!m_running || !m_lost.isEmpty())
            return;
        m_lost = QStringLiteral("The connection was lost: %1").arg(reason);
        if (m_inTask) {
            if (m_edid)
                m_edid->closing();
            if (m_ir)
                m_ir->stop();
            settle(Outcome::Failed, m_lost);
        }
    });
}

SnapshotRun::~SnapshotRun()
{
    if (!m_running)
        return;
    // Gone in the middle (the program ends): the device is not left in its mode.
    if (m_inMode)
        m_link.leaveMode(*m_inMode);
    end();
}

bool SnapshotRun::anyFailed() const
{
    return std::any_of(m_report.cbegin(), m_report.cend(),
                       [](const Item &item) { return item.outcome == Outcome::Failed; });
}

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

QString SnapshotRun::reportText() const
{
    QStringList lines;
    for (const Item &item : m_report)
        lines << (item.why.isEmpty()
                      ? QStringLiteral("%1: %2").arg(item.name, outcomeWord(item.outcome))
                      : QStringLiteral("%1: %2: %3")
                            .arg(item.name, outcomeWord(item.outcome), item.why));
    if (!m_framingNote.isEmpty())
        lines << m_framingNote;
    return lines.join(u'\n');
}

// ---- Planning ----

qint64 SnapshotRun::exchange(int commandBytes, int replyBytes, int frameMs) const
{
    return qint64(commandBytes + replyBytes) * 1000 / lineBytesPerSecond + frameMs;
}

void SnapshotRun::addExchangeTask(Task task, int exchanges, int commandBytes, int replyBytes,
                                  int waitMs, bool steps)
{
    // A transfer's steps framed by their form take the guard and a little time to turn round
    // in place of the frame.
    const int frameMs = steps && m_link.pace.framing() == Framing::Fast
                            ? Dispatcher::guardMs + 2
                            : m_link.dispatcher.frameMs();
    task.costMs = exchanges * exchange(commandBytes, replyBytes, frameMs) + waitMs;
    task.floorMs =
        exchanges * exchange(commandBytes, replyBytes, Dispatcher::defaultFrameMs) + waitMs;
    add(std::move(task));
}

void SnapshotRun::add(Task task)
{
    m_totalCost += task.costMs;
    m_floorMs += task.floorMs;
    m_tasks.append(std::move(task));
}

void SnapshotRun::skip(const QString &item, const QString &why)
{
    Task task{item, {}, {}};
    task.skipped = why;
    add(std::move(task));
}

void SnapshotRun::startBackup(const QString &port, const QList<int> &edidInputs)
{
    if (m_running)
        return;
    m_backup = true;
    m_snapshot = Snapshot();
    // Local time with its offset, so that the file says when wherever it is read.
    m_snapshot.taken = QDateTime::currentDateTime();
    m_snapshot.taken.setOffsetFromUtc(m_snapshot.taken.offsetFromUtc());
    m_snapshot.port = port;
    m_tasks.clear();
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
    m_snapshot = snapshot;
    m_parts = parts;
    m_tasks.clear();
    // The settings first, the routes last: they are what the operator sees at once.
    planModeRestore();
    planIrRestore();
    planEdidRestore();
    planIpRestore();
    planRoutesRestore();
    begin();
}

void SnapshotRun::planRoutesBackup()
{
    addExchangeTask({QStringLiteral("routes"), QStringLiteral("Reading the routes"),
                     [this] {
                         hold(connect(&m_routing, &Routing::statusReported, this,
                                      [this](const std::array<int, 8> &inputs) {
                                          m_snapshot.routes = inputs;
                                          settle(Outcome::Done);
                                      }));
                         within(m_timings.replyMs,
                                QStringLiteral("No status frame came within %1 ms of \"bc \".")
                                    .arg(m_timings.replyMs));
                         if (!m_link.send(QStringLiteral("bc ")))
                             settle(Outcome::Failed, texts::portFail);
                     }},
                    1, bytes::status, bytes::statusFrame);
}

void SnapshotRun::readMode(
    const std::function<void(const ModeValues::Choice &, const ModeValues::Wiring &)> &then)
{
    auto mode = std::make_shared<std::optional<Choice>>();
    hold(connect(m_modes.get(), &ModeControl::modeReported, this,
                 [this, mode](const std::optional<Choice> &reported, int value) {
                     if (!reported) {
                         settle(Outcome::Failed,
                                QStringLiteral("The switcher reported the mode value %1, which "
                                               "names no mode.")
                                    .arg(hexNumber(unsigned(value))));
                         return;
                     }
                     *mode = reported;
                 }));
    hold(connect(m_modes.get(), &ModeControl::wiringReported, this,
                 [mode, then](const Wiring &wiring) {
                     if (*mode)
                         then(**mode, wiring);
                 }));
    hold(connect(&m_link, &Link::silent, this, [this] {
        settle(Outcome::Failed,
               QStringLiteral("%1 The switcher did not answer \"gme\".").arg(texts::deviceSilent));
    }));
    within(m_timings.replyMs, QStringLiteral("The switcher did not report its mode and wiring "
                                             "within %1 ms.")
                                  .arg(m_timings.replyMs));
    if (!m_modes->read())
        settle(Outcome::Failed, texts::portFail);
}

void SnapshotRun::planModeBackup()
{
    addExchangeTask({QStringLiteral("mode"),
                     QStringLiteral("Reading the switching mode, debug setting and wiring"),
                     [this] {
                         readMode([this](const Choice &mode, const Wiring &wiring) {
                             m_snapshot.quick = mode.quick;
                             m_snapshot.debugOn = mode.debugOn;
                             m_snapshot.wiring = wiring;
                             settle(Outcome::Done);
                         });
                     }},
                    1, bytes::gme + bytes::rup, bytes::mde + bytes::ust);
}

void SnapshotRun::planEnter(DeviceMode mode, const QString &group)
{
    const QString command = DeviceModes::enterCommand(mode);
    Task task{{},
              QStringLiteral("Entering %1").arg(DeviceModes::phrase(mode)),
              [this, mode, command] {
                  const QString silent =
                      QStringLiteral("The switcher did not enter %1: it did not answer \"%2\".")
                          .arg(DeviceModes::phrase(mode), command);
                  m_inMode = mode;
                  hold(connect(&m_link, &Link::answered, this, [this] { settle(Outcome::Done); }));
                  hold(
                      connect(&m_link, &Link::silent, this, [this, silent] { failGroup(silent); }));
                  within(m_timings.replyMs, silent);
                  if (!m_link.enterMode(mode))
                      failGroup(texts::portFail);
              },
              group};
    addExchangeTask(std::move(task), 1, bytes::modeWord, bytes::modeAnswer);
}

void SnapshotRun::planLeave(DeviceMode mode, const QString &group)
{
    Task task{{},
              QStringLiteral("Leaving %1").arg(DeviceModes::phrase(mode)),
              [this, mode] {
                  if (mode == DeviceMode::Edid)
                      m_edid->closing();
                  else
                      m_ir->stop();
                  m_link.leaveMode(mode);
                  m_inMode.reset();
                  // Its answer comes before the next command goes out, or it would be framed
                  // together with the next answer.
                  hold(connect(&m_link.dispatcher, &Dispatcher::framed, this,
                               [this, mode](const QByteArray &reply) {
                                   if (DeviceModes::isLeft(QString::fromLatin1(reply), mode))
                                       settle(Outcome::Done);
                               }));
                  // A device that does not answer it has left all the same.
                  within(m_timings.leaveMs, {}, Outcome::Done);
              },
              group,
              true};
    addExchangeTask(std::move(task), 1, bytes::modeWord, bytes::modeAnswer);
}

template<typename Manager>
void SnapshotRun::follow(Manager *manager, const std::function<void()> &done)
{
    hold(connect(manager, &Manager::progressed, this, &SnapshotRun::partly));
    hold(connect(manager, &Manager::finished, this, [this, done](bool ok, const QString &why) {
        if (ok)
            done();
        else
            settle(Outcome::Failed, why);
    }));
}

void SnapshotRun::planIrBackup()
{
    const QString group = QStringLiteral("ir");
    planEnter(DeviceMode::Ir, group);
    Task read{QStringLiteral("ir"), QStringLiteral("Reading the IR codes"),
              [this] {
                  follow(m_ir.get(), [this] {
                      m_snapshot.ir = m_ir->table();
                      // Kept as read; a restore will refuse it for what is said.
                      settle(Outcome::Done, IrTableFile::problem(*m_snapshot.ir));
                  });
                  m_ir->opening();
                  m_ir->startRead();
              },
              group};
    addExchangeTask(std::move(read), IrCodes::count, bytes::ric, bytes::rok, 0, true);
    planLeave(DeviceMode::Ir, group);
}

void SnapshotRun::planEdidBackup(const QList<int> &inputs)
{
    const QString group = QStringLiteral("edid");
    if (!inputs.isEmpty())
        planEnter(DeviceMode::Edid, group);
    for (int input = 1; input <= 8; ++input) {
        const QString item = QStringLiteral("edid %1").arg(input);
        if (!inputs.contains(input)) {
            skip(item, QStringLiteral("not asked for"));
            continue;
        }
        Task read{item, QStringLiteral("Reading the EDID of HDMI input %1").arg(input),
                  [this, input] {
                      follow(m_edid.get(), [this, input] {
                          const EdidData::Image image = m_edid->readImage();
                          m_snapshot.edid[input - 1] = image;
                          // What the input holds is kept, whatever the test says.
                          const QStringList problems =
                              EdidDecoder::decode(EdidData::toFile(image)).problems;
                          settle(
                              Outcome::Done,
                              problems.isEmpty()
                                  ? QString()
                                  : QStringLiteral("it has problems: %1").arg(problems.join(u' ')));
                      });
                      m_edid->opening();
                      m_edid->choosePort(input - 1);
                      m_edid->startRead();
                  },
                  group};
        addExchangeTask(std::move(read), EdidData::size + 1, bytes::red, bytes::okValue, 0, true);
    }
    if (!inputs.isEmpty())
        planLeave(DeviceMode::Edid, group);
}

void SnapshotRun::planModeRestore()
{
    const bool asked = m_parts.count(Part::Mode) > 0;
    if (!asked || (!m_snapshot.quick && !m_snapshot.wiring && !m_snapshot.debugOn)) {
        const QString why =
            asked ? QStringLiteral("the file holds none") : QStringLiteral("not asked for");
        skip(QStringLiteral("mode"), why);
        skip(QStringLiteral("debug"), why);
        return;
    }
    const QString group = QStringLiteral("mode");
    // What the device has now: the debug setting stays as it is, and whatever the file leaves
    // out.
    addExchangeTask({{},
                     QStringLiteral("Reading the switching mode and wiring"),
                     [this] {
                         readMode([this](const Choice &mode, const Wiring &wiring) {
                             m_current = mode;
                             m_currentWiring = wiring;
                             settle(Outcome::Done);
                         });
                     },
                     group},
                    1, bytes::gme + bytes::rup, bytes::mde + bytes::ust);
    Task apply{QStringLiteral("mode"), QStringLiteral("Setting the switching mode and wiring"),
               [this] {
                   if (!m_snapshot.quick && !m_snapshot.wiring) {
                       settle(Outcome::Skipped, QStringLiteral("the file holds none"));
                       return;
                   }
                   Choice wanted = m_current;
                   wanted.quick = m_snapshot.quick.value_or(m_current.quick);
                   const Wiring wiring = m_snapshot.wiring.value_or(m_currentWiring);
                   const auto readBack = [this, wanted, wiring] {
                       readMode([this, wanted, wiring](const Choice &mode, const Wiring &reported) {
                           if (mode.quick == wanted.quick && reported == wiring)
                               settle(Outcome::Done);
                           else
                               settle(
                                   Outcome::Failed,
                                   QStringLiteral("The switcher reports %1 after the restore; the "
                                                  "file holds %2.")
                                       .arg(describeMode(mode.quick, reported),
                                            describeMode(wanted.quick, wiring)));
                       });
                   };
                   if (!m_modes->apply(wanted, wiring)) {
                       settle(Outcome::Failed, texts::portFail);
                       return;
                   }
                   // The device acknowledges each setting, or says nothing; either way they are read
                   // back once the line has been quiet.
                   afterAcknowledgement(readBack);
               },
               group};
    addExchangeTask(std::move(apply), 3, bytes::cme + bytes::utp,
                    bytes::ack + (bytes::mde + bytes::ust) * 2 / 3);
    add({QStringLiteral("debug"),
         {},
         [this] {
             if (!m_snapshot.debugOn)
                 settle(Outcome::Skipped, QStringLiteral("the file holds none"));
             else if (*m_snapshot.debugOn == m_current.debugOn)
                 settle(Outcome::Done,
                        QStringLiteral("already %1")
                            .arg(m_current.debugOn ? QStringLiteral("ON") : QStringLiteral("OFF")));
             else
                 settle(
                     Outcome::Skipped,
                     QStringLiteral("the switcher has %1 and the file %2; the debug setting "
                                    "changes only with the access code (the Mode dialog's "
                                    "Unlock, or tavrelctl mode debug)")
                         .arg(m_current.debugOn ? QStringLiteral("ON") : QStringLiteral("OFF"),
                              *m_snapshot.debugOn ? QStringLiteral("ON") : QStringLiteral("OFF")));
         },
         group});
}

void SnapshotRun::planIrRestore()
{
    if (!m_parts.count(Part::Ir) || !m_snapshot.ir) {
        skip(QStringLiteral("ir"), m_parts.count(Part::Ir) ? QStringLiteral("the file holds none")
                                                           : QStringLiteral("not asked for"));
        return;
    }
    const QString group = QStringLiteral("ir");
    planEnter(DeviceMode::Ir, group);
    Task write{QStringLiteral("ir"), QStringLiteral("Writing the IR codes"),
               [this] {
                   follow(m_ir.get(), [this] { settle(Outcome::Done); });
                   m_ir->opening();
                   m_ir->setTable(*m_snapshot.ir);
                   m_ir->writeCode();
                   // The write check refused the table: nothing went out.
                   if (m_inTask && !m_ir->isRunning())
                       settle(Outcome::Failed, QStringLiteral("Nothing was written: %1")
                                                   .arg(IrTableFile::problem(*m_snapshot.ir)));
               },
               group};
    addExchangeTask(std::move(write), 2 * IrCodes::count, (bytes::wic + bytes::ric) / 2,
                    (bytes::wok + bytes::rok) / 2, 0, true);
    planLeave(DeviceMode::Ir, group);
}

void SnapshotRun::planEdidRestore()
{
    const bool asked = m_parts.count(Part::Edid) > 0;
    const bool any = std::any_of(m_snapshot.edid.cbegin(), m_snapshot.edid.cend(),
                                 [](const auto &image) { return image.has_value(); });
    const QString group = QStringLiteral("edid");
    if (asked && any)
        planEnter(DeviceMode::Edid, group);
    for (int input = 1; input <= 8; ++input) {
        const QString item = QStringLiteral("edid %1").arg(input);
        if (!asked || !m_snapshot.edid[input - 1]) {
            skip(item, asked ? QStringLiteral("the file holds none for this input")
                             : QStringLiteral("not asked for"));
            continue;
        }
        Task write{item, QStringLiteral("Writing the EDID of HDMI input %1").arg(input),
                   [this, input] {
                       follow(m_edid.get(), [this] { settle(Outcome::Done); });
                       m_edid->opening();
                       m_edid->choosePort(input - 1);
                       m_edid->downloadImage(*m_snapshot.edid[input - 1]);
                   },
                   group};
        addExchangeTask(std::move(write), 2 * (EdidData::size + 1), (bytes::wed + bytes::red) / 2,
                        (bytes::ok + bytes::okValue) / 2, 0, true);
    }
    if (asked && any)
        planLeave(DeviceMode::Edid, group);
}

void SnapshotRun::planIpRestore()
{
    if (!m_parts.count(Part::Ip) || !m_snapshot.ip) {
        skip(QStringLiteral("ip"),
             m_parts.count(Part::Ip)
                 ? QStringLiteral("the file carries no IP setting (the switcher cannot report "
                                  "one, so a backup holds none)")
                 : QStringLiteral("not asked for"));
        return;
    }
    Task set{QStringLiteral("ip"), QStringLiteral("Setting the IP address"), [this] {
                 const Snapshot::Ip ip = *m_snapshot.ip;
                 if (!m_link.send(IpSettings::command(ip.dhcp, ip.address))) {
                     settle(Outcome::Failed, texts::portFail);
                     return;
                 }
                 // The device cannot be asked for the setting: its "Ack" is all there is.
                 afterAcknowledgement([this, ip] {
                     const QString what = ip.dhcp ? QStringLiteral("by DHCP") : ip.address;
                     settle(Outcome::Done, m_acknowledged
                                               ? what
                                               : QStringLiteral("%1 (sent; the switcher did not "
                                                                "acknowledge it)")
                                                     .arg(what));
                 });
             }};
    addExchangeTask(std::move(set), 1, bytes::sip, bytes::ack);
}

void SnapshotRun::planRoutesRestore()
{
    if (!m_parts.count(Part::Routes) || !m_snapshot.routes) {
        skip(QStringLiteral("routes"), m_parts.count(Part::Routes)
                                           ? QStringLiteral("the file holds none")
                                           : QStringLiteral("not asked for"));
        return;
    }
    Task set{QStringLiteral("routes"), QStringLiteral("Setting the routes"), [this] {
                 const std::array<int, 8> wanted = *m_snapshot.routes;
                 hold(connect(&m_routing, &Routing::statusReported, this,
                              [this, wanted](const std::array<int, 8> &inputs) {
                                  if (m_routing.isRecalling())
                                      return;
                                  QStringList wrong;
                                  for (int i = 0; i < 8; ++i)
                                      if (wanted[i] && inputs[i] != wanted[i])
                                          wrong << QStringLiteral("output %1 is on input %2, "
                                                                  "not %3")
                                                       .arg(i + 1)
                                                       .arg(inputs[i])
                                                       .arg(wanted[i]);
                                  if (wrong.isEmpty())
                                      settle(Outcome::Done);
                                  else
                                      settle(Outcome::Failed,
                                             QStringLiteral("After the restore the switcher "
                                                            "reports: %1.")
                                                 .arg(wrong.join(QStringLiteral("; "))));
                              }));
                 // Eight switch commands a spacing apart, then the status request.
                 within(m_routing.timings.recallMs() + m_timings.replyMs,
                        QStringLiteral("No status frame came after the routes were sent."));
                 if (!m_routing.apply(wanted))
                     settle(Outcome::Failed, texts::portFail);
             }};
    // The recall's spacing is its pace: a spacing between commands and before the status request.
    addExchangeTask(std::move(set), 1, 8 * bytes::route + bytes::status,
                    8 * bytes::routeReply + bytes::statusFrame, m_routing.timings.recallMs());
}

// ---- Running ----

void SnapshotRun::begin()
{
    m_running = true;
    m_stopped = false;
    m_lost.clear();
    m_report.clear();
    m_framingNote.clear();
    m_failedGroups.clear();
    m_next = 0;
    m_doneCost = 0;
    m_taskFraction = 0;
    m_kept.shown.clear();
    m_link.prompts.holdBy(&m_kept);
    // One framing over all the transfers of the run: a device found to need time after it
    // answers is not tried at full speed again at each part.
    m_link.pace.hold(true);
    // The run takes the mode, EDID and IR replies over, and gives them back at its end.
    for (const ReplyKind kind :
         {ReplyKind::Mode, ReplyKind::Wiring, ReplyKind::Edid, ReplyKind::Ir})
        m_savedHandlers[kind] = m_link.dispatcher.handler(kind);
    m_modes = std::make_unique<ModeControl>(m_link);
    m_edid = std::make_unique<EdidManager>(m_link, m_timings.stepMs);
    m_ir = std::make_unique<IrManager>(m_link);
    m_ir->setReplyTimeout(m_timings.stepMs);
    m_clock.start();
    if (!m_link.MSComm1.isOpen())
        m_lost = texts::portNotOpen.trimmed();
    showProgress();
    QMetaObject::invokeMethod(this, &SnapshotRun::advance, Qt::QueuedConnection);
}

void SnapshotRun::advance()
{
    while (m_running && m_next < m_tasks.size()) {
        const Task &task = m_tasks[m_next];
        const auto failedGroup = m_failedGroups.find(task.group);
        QString passOver;
        Outcome outcome = Outcome::Skipped;
        if (!task.skipped.isEmpty()) {
            passOver = task.skipped;
        } else if (!task.always) {
            if (m_stopped) {
                passOver = QStringLiteral("the run was stopped before it");
            } else if (!m_lost.isEmpty()) {
                passOver = m_lost;
                outcome = Outcome::Failed;
            } else if (!task.group.isEmpty() && failedGroup != m_failedGroups.end()) {
                passOver = failedGroup->second;
                outcome = Outcome::Failed;
            }
        }
        if (passOver.isEmpty()) {
            m_inTask = true;
            m_taskFraction = 0;
            showProgress();
            task.start();
            return;
        }
        if (!task.item.isEmpty())
            record(task.item, outcome, passOver);
        m_doneCost += task.costMs;
        ++m_next;
    }
    if (m_running)
        end();
}

void SnapshotRun::settle(Outcome outcome, const QString &why)
{
    if (!m_inTask)
        return;
    m_inTask = false;
    release();
    const Task &task = m_tasks[m_next];
    if (!task.item.isEmpty())
        record(task.item, outcome, why);
    else if (outcome == Outcome::Failed && !task.group.isEmpty())
        m_failedGroups.emplace(task.group, why);
    m_doneCost += task.costMs;
    m_taskFraction = 0;
    ++m_next;
    showProgress();
    // The next step starts from the event loop, not from inside the reply that ended this one.
    QMetaObject::invokeMethod(this, &SnapshotRun::advance, Qt::QueuedConnection);
}

void SnapshotRun::release()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_held))
        disconnect(connection);
    m_held.clear();
    m_deadline.stop();
    m_quiet.stop();
    m_afterQuiet = {};
}

void SnapshotRun::failGroup(const QString &why)
{
    settle(Outcome::Failed, why);
}

void SnapshotRun::record(const QString &name, Outcome outcome, const QString &why)
{
    m_report.append({name, outcome, why});
}

void SnapshotRun::hold(const QMetaObject::Connection &connection)
{
    m_held.append(connection);
}

void SnapshotRun::within(int ms, const QString &why, Outcome outcome)
{
    m_deadlineWhy = why;
    m_deadlineOutcome = outcome;
    m_deadline.start(ms);
}

void SnapshotRun::afterQuiet(int quietMs, const std::function<void()> &then)
{
    m_afterQuiet = then;
    m_quiet.start(quietMs);
}

void SnapshotRun::afterAcknowledgement(const std::function<void()> &then)
{
    m_acknowledged = false;
    hold(connect(&m_link, &Link::acknowledged, this, [this, then] {
        // A second setting's "Ack" may follow at once.
        m_acknowledged = true;
        afterQuiet(2 * m_link.dispatcher.frameMs(), then);
    }));
    afterQuiet(m_timings.ackMs, then);
}

void SnapshotRun::partly(int done, int total)
{
    m_taskFraction = total > 0 ? std::clamp(double(done) / total, 0.0, 1.0) : 0.0;
    showProgress();
}

void SnapshotRun::showProgress()
{
    const double done =
        m_doneCost +
        (m_next < m_tasks.size() && m_inTask ? m_taskFraction * m_tasks[m_next].costMs : 0.0);
    const int permille = m_totalCost > 0 ? int(1000 * done / m_totalCost) : 1000;
    // The protocol's pace, corrected by how the run has gone so far once there is enough of it.
    double pace = 1.0;
    if (done > 500)
        pace = std::clamp(double(m_clock.elapsed()) / done, 0.5, 5.0);
    const qint64 left = qint64((m_totalCost - done) * pace);
    const QString doing = m_next < m_tasks.size() && m_inTask ? m_tasks[m_next].doing : QString();
    emit progressed(std::clamp(permille, 0, 1000), doing, std::max<qint64>(left, 0));
}

void SnapshotRun::stop()
{
    if (!m_running || m_stopped)
        return;
    m_stopped = true;
    if (!m_inTask)
        return;
    // The transfer in hand ends now; later answers find nothing to drive.
    m_edid->closing();
    m_ir->stop();
    m_routing.Timer1.stop();
    const Task &task = m_tasks[m_next];
    if (task.always)
        return; // leaving a mode finishes by itself, shortly
    settle(task.item.isEmpty() ? Outcome::Skipped : Outcome::Failed,
           QStringLiteral("stopped before it ended"));
}

void SnapshotRun::end()
{
    m_running = false;
    m_inTask = false;
    release();
    m_ir.reset();
    m_edid.reset();
    m_modes.reset();
    for (const auto &[kind, handler] : m_savedHandlers)
        m_link.dispatcher.setHandler(kind, handler);
    m_savedHandlers.clear();
    m_link.prompts.holdBy(nullptr);
    m_framingNote = m_link.pace.fallbackNote();
    m_link.pace.hold(false);
    emit progressed(1000, {}, 0);
    emit finished();
}

#include "moc_SnapshotRun.cpp"
