// The port and the line: the COM entries, one command sent by hand, and the replies as they come.

#include "cli/CtlSession.h"
#include "cli/Terminal.h"
#include "cli/verbs/Verbs.h"
#include "core/link/Console.h"
#include "core/link/PortFinder.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"
#include "core/link/TrafficLog.h"
#include "core/switcher/Operations.h"
#include "sim/SimSerialControl.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QSerialPortInfo>

using namespace CommandLine;

namespace {

// The device's replies are shown, and nothing else is done with them for as long as what this
// returns is held.
std::vector<Dispatcher::Registration> listenOnly(CtlSession &session)
{
    // The replies are only shown: none may make the panel's logic answer on its own (a mode
    // reply would be followed by "rup ").
    std::vector<Dispatcher::Registration> silenced;
    // Takes all seven reply kinds with an empty handler. The registrations live in the returned
    // vector, and the replies stay taken only for as long as the caller keeps it.
    for (const ReplyKind kind :
         {ReplyKind::Route, ReplyKind::StatusFrame, ReplyKind::Ack, ReplyKind::Mode,
          ReplyKind::Wiring, ReplyKind::Edid, ReplyKind::Ir})
        silenced.push_back(session.link().dispatcher.take(kind, {}));
    return silenced;
}

} // namespace

int Verbs::ports(CtlSession &session, const Request &request)
{
    QJsonArray list;
    const QList<PortTarget> targets = session.comm().targets(10);
    // With --probe each entry is tried for the switcher, one after the other.
    std::optional<PortFinder> finder;
    if (request.probe) {
        // The finder is given a factory that creates a SimSerialControl, which it can use for a
        // simulator entry.
        finder.emplace(session.dir(), [](QObject *owner) { return new SimSerialControl(owner); });
        bool over = false;
        // Both Listening objects must live until the wait below ends; ended sets over, and that
        // flag is what ends the wait.
        const CtlSession::Listening ended =
            session.listen(&*finder, &PortFinder::finished, [&] { over = true; });
        const CtlSession::Listening trying =
            session.listen(&*finder, &PortFinder::trying, [&session](int portNo) {
                session.progress().showShare(QStringLiteral("Trying COM%1").arg(portNo),
                                             portNo * 100, 0);
            });
        // The search is started with the number of entries, so the attempts below line up with the
        // targets by index.
        finder->start(int(targets.size()));
        // A timeout of -1 means the wait ends only when finished sets over.
        session.wait([&] { return over; }, -1, QStringLiteral("the end of the search"));
        session.progress().finish();
        if (!finder->found())
            session.note(QStringLiteral("No entry answered as the switcher does."));
    }
    // Entries are named by position: index 0 is COM1.
    for (int i = 0; i < targets.size(); ++i) {
        const PortTarget &target = targets[i];
        const QString name = QStringLiteral("COM%1").arg(i + 1);
        QString path;
        // exists defaults to false, which covers Nothing. Network sets it to JSON null, because
        // existence there is unknown.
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
            // On Windows a port is looked up by name through QSerialPortInfo; elsewhere the path
            // is checked as a file.
            exists = !QSerialPortInfo(path).isNull();
#else
            exists = QFileInfo::exists(path);
#endif
            break;
        }
        // A field width of -5 left-justifies the name in five columns, so "COM1" becomes "COM1 "
        // before the description.
        QString line = QStringLiteral("%1  %2").arg(name, -5).arg(target.description);
        // "(not there)" is shown only for devices; a network entry's null would also read as
        // false, but the kind check leaves it out.
        if (target.kind == PortTarget::Kind::Device && !exists.toBool())
            line += QStringLiteral("  (not there)");
        QJsonObject entry{{QStringLiteral("name"), name},
                          {QStringLiteral("path"), path},
                          {QStringLiteral("exists"), exists}};
        // The finder may have fewer attempts than there are targets, so only indexes it reached
        // get probe fields.
        if (finder && i < finder->attempts().size()) {
            const PortFinder::Attempt &attempt = finder->attempts()[i];
            const bool answered = attempt.result == PortFinder::Result::Answered;
            line += answered ? QStringLiteral("  <- the switcher answered")
                             : QStringLiteral("  [%1]").arg(PortFinder::resultText(attempt));
            entry.insert(QStringLiteral("probe"), PortFinder::resultText(attempt));
            entry.insert(QStringLiteral("switcher"), answered);
        }
        session.say(line);
        list.append(entry);
    }
    session.print(list);
    return Done;
}

int Verbs::send(CtlSession &session, const Request &request)
{
    // Text gets a CR LF appended before it is converted; hex bytes are sent exactly as given.
    const Console::Conversion converted =
        request.hex ? Console::hexBytes(request.text)
                    : Console::textBytes(request.text + QStringLiteral("\r\n"));
    // badIndex is 0-based and the message is 1-based: in the hex text "0G" the G is at index 1 and
    // is reported as position 2.
    if (converted.badIndex >= 0)
        session.fail(Usage,
                     request.hex
                         ? QStringLiteral("send --hex: \"%1\" at position %2 is neither a "
                                          "hexadecimal digit nor a blank")
                               .arg(request.text[converted.badIndex])
                               .arg(converted.badIndex + 1)
                         : QStringLiteral("send: the switcher understands only ASCII characters; "
                                          "position %1 is not one")
                               .arg(converted.badIndex + 1));
    // Text always carries at least the CR LF, so an empty result can come only from hex input,
    // which is why the message names --hex.
    if (converted.bytes.isEmpty())
        session.fail(Usage, QStringLiteral("send --hex: %1").arg(texts::noCommand.trimmed()));
    session.openPort();
    // silenced is held until the function returns, so the reply is only shown and no handler of
    // the panel answers it.
    const auto silenced = listenOnly(session);
    const auto sent = std::make_shared<SendOperation>(converted.bytes);
    session.run(sent);
    const QByteArray reply = sent->reply();
    // The reply is said through visible(); the JSON carries it both as Latin-1 text and as hex.
    session.say(visible(reply));
    session.print(QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("reply"), QString::fromLatin1(reply)},
                              {QStringLiteral("hex"), hexBytes(reply)}});
    return Done;
}

int Verbs::monitor(CtlSession &session, const Request &)
{
    session.openPort();
    const auto silenced = listenOnly(session);
    // Each frame the dispatcher reports is said as a traffic-monitor line and printed as one JSON
    // object, stamped with the time it arrived.
    const CtlSession::Listening heard = session.listen(
        &session.link().dispatcher, &Dispatcher::framed, [&](const QByteArray &bytes) {
            // The lines of the panel's traffic monitor.
            const TrafficLog::Entry entry{QDateTime::currentMSecsSinceEpoch(),
                                          TrafficLog::Direction::Received, bytes};
            session.say(TrafficLog::line(entry));
            session.print(
                QJsonObject{{QStringLiteral("time"), TrafficLog::time(entry.msecsSinceEpoch)},
                            {QStringLiteral("direction"), QStringLiteral("received")},
                            {QStringLiteral("reply"), QString::fromLatin1(bytes)},
                            {QStringLiteral("hex"), hexBytes(bytes)}});
        });
    // The predicate never holds and there is no timeout, so this waits until session.wait ends in
    // some other way; heard and silenced stay alive throughout.
    session.wait([] { return false; }, -1, QStringLiteral("the end of the monitor"));
    return Done;
}
