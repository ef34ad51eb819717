// Names of the inputs and outputs: the sixteen as they stand, and one named or cleared. They are
// kept in NAMES beside COMPORT, not in the switcher: no port is opened.

#include "cli/CtlSession.h"
#include "cli/verbs/Verbs.h"
#include "core/model/Model.h"
#include "core/routing/Names.h"

#include <QJsonObject>

using namespace CommandLine;

namespace {

// The names as NAMES holds them; a file that cannot be read is not written over either, or the
// names it holds would be lost.
const Names &namesKept(CtlSession &session)
{
    if (!session.switcher().namesProblem().isEmpty())
        session.fail(Usage, session.switcher().namesProblem());
    return session.switcher().names();
}

// "input 3: Apple TV", or "input 3:" for one without a name.
QString nameLine(const Names &names, Names::Side side, int number)
{
    const QString name = names.name(side, number);
    const QString head = QStringLiteral("%1 %2:").arg(Names::word(side)).arg(number);
    return name.isEmpty() ? head : head + u' ' + name;
}

} // namespace

int Verbs::names(CtlSession &session, const Request &)
{
    const Names &names = namesKept(session);
    for (const Names::Side side : {Names::Side::Input, Names::Side::Output})
        for (int number = 1; number <= 8; ++number)
            session.say(nameLine(names, side, number));
    session.print(Model::names(names));
    return Done;
}

int Verbs::namesSet(CtlSession &session, const Request &request)
{
    namesKept(session);
    const Names::Side side = request.input ? Names::Side::Input : Names::Side::Output;
    const int number = request.input ? request.input : request.output;
    QString why;
    if (!session.switcher().setName(side, number, request.text, &why))
        session.fail(Usage, QStringLiteral("names set: %1").arg(why));
    const Names &names = session.switcher().names();
    session.say(nameLine(names, side, number));
    session.print(QJsonObject{{QStringLiteral("ok"), true},
                              {Names::word(side), number},
                              {QStringLiteral("name"), names.name(side, number)}});
    return Done;
}
