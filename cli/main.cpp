// tavrelctl: the HDMI matrix switcher from a terminal or a script, through the same device logic
// as the Tavrel panel. "tavrelctl --help" lists the commands, "tavrelctl help VERB" the commands of
// VERB's group; cli/Commands.cpp is the table of them.

#include "cli/CommandLine.h"
#include "cli/CtlSession.h"
#include "cli/Terminal.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tavrelctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TAVREL_VERSION));

    const QStringList arguments = QCoreApplication::arguments().mid(1);
    const CommandLine::Parsed parsed = CommandLine::parse(arguments);
    if (const auto *why = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "tavrelctl: %s (tavrelctl --help lists the commands)\n",
                     qPrintable(*why));
        if (arguments.contains(QStringLiteral("--json"))) {
            const QJsonObject failure{{QStringLiteral("ok"), false},
                                      {QStringLiteral("error"), *why}};
            std::fputs(QJsonDocument(failure).toJson(QJsonDocument::Compact).append('\n'), stdout);
        }
        return CommandLine::Usage;
    }
    const auto &request = std::get<CommandLine::Request>(parsed);
    if (request.version) {
        std::printf("tavrelctl %s\n", TAVREL_VERSION);
        return CommandLine::Done;
    }
    if (!request.command) {
        const QString help = request.helpTopic.isEmpty()
                                 ? CommandLine::usage()
                                 : CommandLine::topicHelp(request.helpTopic);
        std::fputs(qPrintable(help), stdout);
        return CommandLine::Done;
    }
    Terminal terminal;
    CtlSession session(request, terminal);
    return session.run();
}
