// Routing: the route of each output, one route set, and the four presets.

#include "cli/CtlSession.h"
#include "cli/verbs/Verbs.h"
#include "core/link/Texts.h"
#include "core/model/Model.h"
#include "core/routing/PresetFile.h"
#include "core/routing/RouteProtocol.h"
#include "core/switcher/Operations.h"

#include <QJsonObject>

using namespace CommandLine;

namespace {

// The preset as its file in D now holds it, against the routes: the shape tavreld tells too.
void printPreset(CtlSession &session, int slot, const std::array<int, 8> &inputs)
{
    QJsonObject json = Model::preset(slot, Model::readPreset(session.dir(), slot), inputs);
    json.insert(QStringLiteral("ok"), true);
    session.print(json);
}

// The input of each output, as the status frame gives them.
std::array<int, 8> readStatus(CtlSession &session)
{
    // The operation is held by shared pointer so that its routes can still be read after
    // session.run has returned.
    const auto status = std::make_shared<StatusOperation>();
    session.run(status);
    return status->routes();
}

void printRoutes(CtlSession &session, const std::array<int, 8> &inputs)
{
    // Outputs are numbered 1 to 8 and index the array from 0, so output 3 reads inputs[2]. An
    // input of 0 gets its own "(not reported)" line instead of a route log line.
    for (int output = 1; output <= 8; ++output) {
        const int input = inputs[output - 1];
        session.say(input ? RouteProtocol::logLine(output, input)
                          : QStringLiteral("HDMI Out%1 -> (not reported)").arg(output));
    }
}

} // namespace

int Verbs::status(CtlSession &session, const Request &)
{
    // The port is opened before any frame is sent. The routes are said line by line first, and
    // then printed again as one JSON object together with the switcher's names.
    session.openPort();
    const std::array<int, 8> inputs = readStatus(session);
    printRoutes(session, inputs);
    session.print(
        QJsonObject{{QStringLiteral("routes"), Model::routes(session.switcher().names(), inputs)}});
    return Done;
}

int Verbs::route(CtlSession &session, const Request &request)
{
    session.openPort();
    const int output = request.output;
    const int input = request.input;
    // The route is run before anything is said or printed. The log line and the JSON therefore
    // come only after the operation has been run, and they repeat the numbers the request gave.
    session.run(std::make_shared<RouteOperation>(output, input));
    session.say(RouteProtocol::logLine(output, input));
    QJsonObject json = Model::route(session.switcher().names(), output, input);
    json.insert(QStringLiteral("ok"), true);
    session.print(json);
    return Done;
}

int Verbs::presetSave(CtlSession &session, const Request &request)
{
    session.openPort();
    const int slot = request.slot;
    // The routes are read before the save, so the digits and the preset printed afterwards
    // describe the state the switcher had when it saved.
    const std::array<int, 8> inputs = readStatus(session);
    // routing().save takes a slot counted from 0, so slot 1 is saved as 0. On a refusal, the text
    // and detail of the last prompt shown become the usage failure message.
    if (!session.switcher().routing().save(slot - 1)) {
        const KeptPrompts::Shown &shown = session.prompts().shown.last();
        session.fail(Usage, shown.text + u' ' + shown.detail);
    }
    // Each input is appended as its decimal number in output order. For example, routes
    // 1,1,2,2,3,3,4,4 give "11223344", and an unreported output shows as 0.
    QString digits;
    for (const int input : inputs)
        digits += QString::number(input);
    session.say(QStringLiteral("State%1 saved: %2").arg(slot).arg(digits));
    printPreset(session, slot, inputs);
    return Done;
}

int Verbs::presetRecall(CtlSession &session, const Request &request)
{
    const int slot = request.slot;
    // The preset file is read before the port is opened. A missing or unreadable file therefore
    // fails without touching the switcher, and the message gives the file's native path.
    const auto stored = PresetFile::read(session.dir(), slot);
    if (!stored)
        session.fail(Usage, QStringLiteral("State%1 not saved: %2 cannot be read.")
                                .arg(slot)
                                .arg(CtlSession::nativePath(
                                    session.dir().filePath(PresetFile::fileName(slot)))));
    session.openPort();
    const auto recall =
        std::make_shared<RoutesOperation>(*stored, QStringLiteral("State%1 recall").arg(slot));
    // Routes that do not hold are worded for the preset; anything else is the operation's.
    session.await(recall);
    // Mismatches are checked before succeeded(), so a route that did not hold is reported in the
    // preset's terms. Only the first mismatch is named, for example output 2 reported on input 5
    // while State1 holds input 3.
    if (!recall->mismatches().isEmpty()) {
        const RoutesOperation::Mismatch &wrong = recall->mismatches().first();
        session.fail(Failed, QStringLiteral("After the recall the switcher reports output %1 on "
                                            "input %2; State%3 holds input %4.")
                                 .arg(wrong.output)
                                 .arg(wrong.reported)
                                 .arg(slot)
                                 .arg(wrong.wanted));
    }
    if (!recall->succeeded())
        session.fail(Failed, recall->error());
    // The routes printed come from the recall operation and not from the file, so they show what
    // the operation reports after the recall.
    const std::array<int, 8> inputs = recall->routes();
    printRoutes(session, inputs);
    printPreset(session, slot, inputs);
    return Done;
}
