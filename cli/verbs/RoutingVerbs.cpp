// Routing: the route of each output, one route set, and the four presets.

#include "cli/CtlSession.h"
#include "cli/verbs/Verbs.h"
#include "core/link/Texts.h"
#include "core/routing/PresetFile.h"
#include "core/routing/RouteProtocol.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace CommandLine;

namespace {

QJsonArray routesJson(const std::array<int, 8> &values)
{
    QJsonArray array;
    for (const int value : values)
        array.append(value);
    return array;
}

// The input of each output, as the status frame that answers "bc " gives them.
std::array<int, 8> readStatus(CtlSession &session)
{
    std::optional<std::array<int, 8>> status;
    const CtlSession::Listening heard =
        session.listen(&session.routing(), &Routing::statusReported,
                       [&](const std::array<int, 8> &inputs) { status = inputs; });
    session.routing().requestStatus();
    session.wait([&] { return status.has_value(); }, CtlSession::replyMs,
                 QStringLiteral("the status frame that answers \"bc \""));
    return *status;
}

void printRoutes(CtlSession &session, const std::array<int, 8> &inputs)
{
    for (int output = 1; output <= 8; ++output) {
        const int input = inputs[output - 1];
        session.say(input ? RouteProtocol::logLine(output, input)
                          : QStringLiteral("HDMI Out%1 -> (not reported)").arg(output));
    }
}

} // namespace

int Verbs::status(CtlSession &session, const Request &)
{
    session.openPort();
    const std::array<int, 8> inputs = readStatus(session);
    printRoutes(session, inputs);
    session.print(QJsonObject{{QStringLiteral("routes"), routesJson(inputs)}});
    return Done;
}

int Verbs::route(CtlSession &session, const Request &request)
{
    session.openPort();
    const int output = request.output;
    const int input = request.input;
    const int index = RouteProtocol::firstIndex + (output - 1) * 10 + (input - 1);
    std::optional<std::pair<int, int>> reported;
    const CtlSession::Listening heard =
        session.listen(&session.routing(), &Routing::routeReported,
                       [&](int routed, int from) { reported = std::pair(routed, from); });
    session.routing().switchClicked(index);
    const QString command = RouteProtocol::switchCommand(RouteProtocol::switchCode(index));
    session.wait([&] { return reported && reported->first == output; }, CtlSession::replyMs,
                 QStringLiteral("the route reply to \"%1\"").arg(command));
    if (reported->second != input)
        session.fail(Failed,
                     QStringLiteral("The switcher reports output %1 on input %2, not on input %3.")
                         .arg(output)
                         .arg(reported->second)
                         .arg(input));
    session.say(RouteProtocol::logLine(output, input));
    session.print(QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("output"), output},
                              {QStringLiteral("input"), input}});
    return Done;
}

int Verbs::presetSave(CtlSession &session, const Request &request)
{
    session.openPort();
    const int slot = request.slot;
    const std::array<int, 8> inputs = readStatus(session);
    if (!session.routing().save(slot - 1)) {
        const KeptPrompts::Shown &shown = session.prompts().shown.last();
        session.fail(Usage, shown.text + u' ' + shown.detail);
    }
    QString digits;
    for (const int input : inputs)
        digits += QString::number(input);
    session.say(QStringLiteral("State%1 saved: %2").arg(slot).arg(digits));
    session.print(QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("slot"), slot},
                              {QStringLiteral("routes"), routesJson(inputs)}});
    return Done;
}

int Verbs::presetRecall(CtlSession &session, const Request &request)
{
    const int slot = request.slot;
    const auto stored = PresetFile::read(session.dir(), slot);
    if (!stored)
        session.fail(Usage, QStringLiteral("State%1 not saved: %2 cannot be read.")
                                .arg(slot)
                                .arg(CtlSession::nativePath(
                                    session.dir().filePath(PresetFile::fileName(slot)))));
    session.openPort();
    std::optional<std::array<int, 8>> status;
    const CtlSession::Listening heard =
        session.listen(&session.routing(), &Routing::statusReported,
                       [&](const std::array<int, 8> &inputs) { status = inputs; });
    if (!session.routing().recall(slot - 1))
        session.fail(Failed, texts::portFail);
    // Eight switch commands a spacing apart, then the status request that shows where they led.
    session.wait([&] { return status.has_value(); }, 2000 + CtlSession::replyMs,
                 QStringLiteral("the status frame after the recall"));
    const std::array<int, 8> inputs = *status;
    for (int output = 1; output <= 8; ++output) {
        const QChar digit = output <= stored->size() ? stored->at(output - 1) : QChar();
        const int wanted = digit >= u'1' && digit <= u'8' ? digit.unicode() - u'0' : 0;
        if (wanted && inputs[output - 1] != wanted)
            session.fail(Failed,
                         QStringLiteral("After the recall the switcher reports output %1 on input "
                                        "%2; State%3 holds input %4.")
                             .arg(output)
                             .arg(inputs[output - 1])
                             .arg(slot)
                             .arg(wanted));
    }
    printRoutes(session, inputs);
    session.print(QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("slot"), slot},
                              {QStringLiteral("routes"), routesJson(inputs)}});
    return Done;
}
