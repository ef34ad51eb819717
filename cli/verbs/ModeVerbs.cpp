// Modes, wiring and network: the switching mode, the debug setting, the UTP wiring of each
// output and the switcher's IP address.

#include "cli/CtlSession.h"
#include "cli/Terminal.h"
#include "cli/verbs/Verbs.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"
#include "core/model/Model.h"
#include "core/modes/AccessCode.h"
#include "core/switcher/Operations.h"

#include <QJsonObject>

using namespace CommandLine;

namespace {

// Holds the mode choice and the wiring read together, so a setting can change one field and send
// the rest back as it was read.
struct ModeReport {
    ModeValues::Choice mode;
    ModeValues::Wiring wiring;
};

// What "gme" and the wiring request it leads to bring back.
ModeReport readMode(CtlSession &session)
{
    // The operation sends "gme" and the wiring request that follows it; both results are taken
    // only once run returns.
    const auto read = std::make_shared<ModeReadOperation>();
    session.run(read);
    return {read->mode(), read->wiring()};
}

void printMode(CtlSession &session, const ModeReport &report)
{
    session.say(QStringLiteral("Switch: %1")
                    .arg(report.mode.quick ? QStringLiteral("Quick Switch")
                                           : QStringLiteral("Normal Switch")));
    session.say(QStringLiteral("Debug: %1")
                    .arg(report.mode.debugOn ? QStringLiteral("ON") : QStringLiteral("OFF")));
    // There are eight outputs; a true wiring entry is shown as 1 wire and a false one as 2 wires.
    for (int i = 0; i < 8; ++i)
        session.say(
            QStringLiteral("Output %1: %2")
                .arg(i + 1)
                .arg(report.wiring[i] ? QStringLiteral("1 wire") : QStringLiteral("2 wires")));
    session.print(Model::mode(report.mode, report.wiring));
}

// Sends a setting and waits a little for the device to acknowledge it; whether it did.
template<typename Setting>
bool sendSetting(CtlSession &session, const std::shared_ptr<Setting> &setting)
{
    // run returns when the operation is over, and acknowledged() tells whether the device
    // confirmed the setting in that time.
    session.run(setting);
    return setting->acknowledged();
}

QString unacknowledged(bool acked)
{
    // Gives a suffix for the message, empty when the setting was acknowledged.
    return acked ? QString() : QStringLiteral(" (sent; the switcher did not acknowledge it)");
}

int setAddress(CtlSession &session, const Request &request, bool automatic)
{
    const auto &a = request.address;
    // Builds the dotted form from the four parts of request.address, in order.
    const QString address = QStringLiteral("%1.%2.%3.%4").arg(a[0]).arg(a[1]).arg(a[2]).arg(a[3]);
    session.openPort();
    // The address is passed even for DHCP, but the JSON includes it only for a fixed address.
    const bool acked = sendSetting(session, std::make_shared<IpOperation>(automatic, address));
    session.say(automatic ? QStringLiteral("IP address: by DHCP%1").arg(unacknowledged(acked))
                          : QStringLiteral("IP address: %1%2").arg(address, unacknowledged(acked)));
    QJsonObject result{{QStringLiteral("ok"), true},
                       {QStringLiteral("dhcp"), automatic},
                       {QStringLiteral("acknowledged"), acked}};
    if (!automatic)
        result.insert(QStringLiteral("address"), address);
    session.print(result);
    return Done;
}

} // namespace

int Verbs::mode(CtlSession &session, const Request &)
{
    session.openPort();
    printMode(session, readMode(session));
    return Done;
}

int Verbs::modeSet(CtlSession &session, const Request &request)
{
    session.openPort();
    // The current settings are read first, so only the quick flag changes and the debug setting
    // and wiring go back as they were read.
    ModeReport report = readMode(session);
    report.mode.quick = request.on;
    const bool acked =
        sendSetting(session, std::make_shared<ModeApplyOperation>(report.mode, report.wiring));
    session.say(QStringLiteral("Switch: %1%2")
                    .arg(report.mode.quick ? QStringLiteral("Quick Switch")
                                           : QStringLiteral("Normal Switch"),
                         unacknowledged(acked)));
    session.print(
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("mode"),
                     report.mode.quick ? QStringLiteral("quick") : QStringLiteral("normal")},
                    {QStringLiteral("acknowledged"), acked}});
    return Done;
}

int Verbs::modeDebug(CtlSession &session, const Request &request)
{
    // The code is checked before anything reaches the device, and it is never an argument, where
    // other users of the machine could read it.
    const AccessCode code(session.dir());
    // The code is checked before the port is opened, so a missing or wrong code never reaches the
    // device.
    if (!code.problem().isEmpty())
        session.fail(Usage,
                     QStringLiteral("The access code cannot be checked. %1").arg(code.problem()));
    // An empty result means nothing could be read from standard input, and that is refused.
    const auto entry = Terminal::readSecret(QStringLiteral("Access code: "));
    if (!entry)
        session.fail(Usage, QStringLiteral("mode debug: no access code on standard input"));
    if (!code.matches(*entry))
        session.fail(Usage, QStringLiteral("Password wrong!"));

    session.terminal().catchInterrupts();
    session.openPort();
    ModeReport report = readMode(session);
    // Only debugOn changes; the switching mode and wiring go back as read.
    report.mode.debugOn = request.on;
    const bool acked =
        sendSetting(session, std::make_shared<ModeApplyOperation>(report.mode, report.wiring));
    session.say(QStringLiteral("Debug: %1%2")
                    .arg(report.mode.debugOn ? QStringLiteral("ON") : QStringLiteral("OFF"),
                         unacknowledged(acked)));
    session.print(QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("debug"), report.mode.debugOn},
                              {QStringLiteral("acknowledged"), acked}});
    return Done;
}

int Verbs::wiring(CtlSession &session, const Request &request)
{
    session.openPort();
    ModeReport report = readMode(session);
    const int output = request.output;
    // Outputs are numbered from 1 on the command line, so output 3 is wiring[2]; true means 1
    // wire, as in printMode.
    report.wiring[output - 1] = request.on;
    const bool acked =
        sendSetting(session, std::make_shared<ModeApplyOperation>(std::nullopt, report.wiring));
    session.say(QStringLiteral("Output %1: %2%3")
                    .arg(output)
                    .arg(request.on ? QStringLiteral("1 wire") : QStringLiteral("2 wires"),
                         unacknowledged(acked)));
    session.print(QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("output"), output},
                              {QStringLiteral("wiring"), request.on ? 1 : 2},
                              {QStringLiteral("acknowledged"), acked}});
    return Done;
}

int Verbs::ipDhcp(CtlSession &session, const Request &request)
{
    // The address in the request is ignored by the device here, and is left out of the printed
    // result.
    return setAddress(session, request, true);
}

int Verbs::ipSet(CtlSession &session, const Request &request)
{
    return setAddress(session, request, false);
}
