#include "cli/CommandLine.h"

#include "core/link/Protocol.h"
#include "core/network/IpSettings.h"

#include <algorithm>
#include <map>
#include <optional>

namespace CommandLine {

namespace {

// The words of one command; each take refuses what the command cannot use.
class Words {
public:
    Words(QString command, QStringList words)
        : m_command(std::move(command))
        , m_words(std::move(words))
    {
    }

    bool atEnd() const { return m_next >= m_words.size(); }
    // The next word, which must be there; what it stands for names it when it is missing.
    QString take(const QString &what)
    {
        if (atEnd())
            throw QStringLiteral("%1: %2 is missing").arg(m_command, what);
        return m_words[m_next++];
    }
    int takeNumber(const QString &what, int low, int high)
    {
        const QString word = take(what);
        if (const auto value = decimalNumber(word, low, high))
            return *value;
        throw QStringLiteral("%1: %2 must be a number from %3 to %4, not \"%5\"")
            .arg(m_command, what)
            .arg(low)
            .arg(high)
            .arg(word);
    }
    // One of the words given, by its place in choices.
    int takeChoice(const QString &what, const QStringList &choices)
    {
        const QString word = take(what);
        const qsizetype found = choices.indexOf(word);
        if (found < 0)
            throw QStringLiteral("%1: %2 must be %3, not \"%4\"")
                .arg(m_command, what, choices.join(QStringLiteral(" or ")), word);
        return int(found);
    }
    void end()
    {
        if (!atEnd())
            throw QStringLiteral("%1: unexpected \"%2\"").arg(m_command, m_words[m_next]);
    }

private:
    QString m_command;
    QStringList m_words;
    qsizetype m_next = 0;
};

void readCommand(Request &request, const QString &command, const QStringList &rest)
{
    Words words(command, rest);
    if (command == u"ports") {
        request.verb = Verb::Ports;
    } else if (command == u"status") {
        request.verb = Verb::Status;
    } else if (command == u"route") {
        request.verb = Verb::Route;
        request.output = words.takeNumber(QStringLiteral("OUT"), 1, 8);
        request.input = words.takeNumber(QStringLiteral("IN"), 1, 8);
    } else if (command == u"preset") {
        const int action = words.takeChoice(QStringLiteral("the action"),
                                            {QStringLiteral("save"), QStringLiteral("recall")});
        request.verb = action == 0 ? Verb::PresetSave : Verb::PresetRecall;
        request.slot = words.takeNumber(QStringLiteral("N"), 1, 4);
    } else if (command == u"mode") {
        request.verb = Verb::Mode;
        if (!words.atEnd()) {
            const int action = words.takeChoice(QStringLiteral("the action"),
                                                {QStringLiteral("set"), QStringLiteral("debug")});
            if (action == 0) {
                request.verb = Verb::ModeSet;
                request.on =
                    words.takeChoice(QStringLiteral("the mode"),
                                     {QStringLiteral("normal"), QStringLiteral("quick")}) == 1;
            } else {
                request.verb = Verb::ModeDebug;
                request.on = words.takeChoice(QStringLiteral("the debug setting"),
                                              {QStringLiteral("off"), QStringLiteral("on")}) == 1;
            }
        }
    } else if (command == u"wiring") {
        request.verb = Verb::Wiring;
        request.output = words.takeNumber(QStringLiteral("OUT"), 1, 8);
        request.on = words.takeChoice(QStringLiteral("the wiring"),
                                      {QStringLiteral("1"), QStringLiteral("2")}) == 0;
    } else if (command == u"ip") {
        const int action = words.takeChoice(QStringLiteral("the action"),
                                            {QStringLiteral("dhcp"), QStringLiteral("set")});
        request.verb = action == 0 ? Verb::IpDhcp : Verb::IpSet;
        if (action == 1) {
            const QString text = words.take(QStringLiteral("the address"));
            const auto address = IpSettings::parseAddress(text);
            if (!address)
                throw QStringLiteral("ip set: \"%1\" is not an address A.B.C.D of four numbers "
                                     "from 0 to 255")
                    .arg(text);
            request.address = *address;
        }
    } else if (command == u"ir") {
        const int action = words.takeChoice(QStringLiteral("the action"),
                                            {QStringLiteral("read"), QStringLiteral("write")});
        request.verb = action == 0 ? Verb::IrRead : Verb::IrWrite;
        request.file = words.take(QStringLiteral("FILE"));
    } else if (command == u"edid") {
        const int action = words.takeChoice(QStringLiteral("the action"),
                                            {QStringLiteral("read"), QStringLiteral("write"),
                                             QStringLiteral("check"), QStringLiteral("decode")});
        request.verb =
            std::array{Verb::EdidRead, Verb::EdidWrite, Verb::EdidCheck, Verb::EdidDecode}[action];
        if (action < 2)
            request.input = words.takeNumber(QStringLiteral("INPUT"), 1, 8);
        request.file = words.take(QStringLiteral("FILE"));
    } else if (command == u"send") {
        request.verb = Verb::Send;
        request.text = words.take(request.hex ? QStringLiteral("HEX") : QStringLiteral("TEXT"));
    } else if (command == u"monitor") {
        request.verb = Verb::Monitor;
    } else if (command == u"backup") {
        request.verb = Verb::Backup;
        request.file = words.take(QStringLiteral("FILE"));
    } else if (command == u"restore") {
        request.verb = Verb::Restore;
        request.file = words.take(QStringLiteral("FILE"));
    } else if (command == u"help") {
        request.verb = Verb::Help;
        return;
    } else {
        throw QStringLiteral("unknown command \"%1\"").arg(command);
    }
    words.end();
    if (request.hex && request.verb != Verb::Send)
        throw QStringLiteral("--hex belongs to send only");
    if (request.probe && request.verb != Verb::Ports)
        throw QStringLiteral("--probe belongs to ports only");
    if (request.edidGiven && request.verb != Verb::Backup)
        throw QStringLiteral("--edid belongs to backup only");
    if (request.partsGiven && request.verb != Verb::Restore)
        throw QStringLiteral("--only belongs to restore only");
}

// --edid: "none", or inputs 1 to 8 separated by commas.
QList<int> edidInputs(const QString &value)
{
    QList<int> inputs;
    if (value == u"none")
        return inputs;
    for (const QString &word : value.split(u',')) {
        const auto input = decimalNumber(word.trimmed(), 1, 8);
        if (!input)
            throw QStringLiteral("--edid: \"%1\" is no HDMI input 1 to 8; give inputs such as "
                                 "1,2,5, or none")
                .arg(word);
        if (!inputs.contains(*input))
            inputs << *input;
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

// --only: parts separated by commas.
std::set<SnapshotRun::Part> onlyParts(const QString &value)
{
    using Part = SnapshotRun::Part;
    static const std::map<QString, Part> names{
        {QStringLiteral("routes"), Part::Routes}, {QStringLiteral("mode"), Part::Mode},
        {QStringLiteral("ir"), Part::Ir},         {QStringLiteral("edid"), Part::Edid},
        {QStringLiteral("ip"), Part::Ip},
    };
    std::set<Part> parts;
    for (const QString &word : value.split(u',')) {
        const auto found = names.find(word.trimmed());
        if (found == names.end())
            throw QStringLiteral("--only: \"%1\" is no part; the parts are routes, mode, ir, "
                                 "edid and ip")
                .arg(word);
        parts.insert(found->second);
    }
    return parts;
}

} // namespace

Parsed parse(const QStringList &arguments)
{
    Request request;
    QStringList words;
    bool help = false;
    bool version = false;
    try {
        bool optionsEnded = false;
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            const QString &argument = arguments[i];
            // A negative number is a word, refused as such by the command that takes it.
            const bool negative = argument.size() > 1 && argument[1].isDigit();
            if (optionsEnded || !argument.startsWith(u'-') || argument == u"-" || negative) {
                words << argument;
                continue;
            }
            if (argument == u"--") {
                optionsEnded = true;
                continue;
            }
            // --name=value, or --name value for the options that take one
            const qsizetype equals = argument.indexOf(u'=');
            const QString name = equals < 0 ? argument : argument.left(equals);
            const auto value = [&]() {
                if (equals >= 0)
                    return argument.mid(equals + 1);
                if (i + 1 >= arguments.size())
                    throw QStringLiteral("%1 needs a value").arg(name);
                return arguments[++i];
            };
            const auto flag = [&]() {
                if (equals >= 0)
                    throw QStringLiteral("%1 takes no value").arg(name);
                return true;
            };
            if (name == u"--port") {
                request.port = value();
                if (request.port.isEmpty())
                    throw QStringLiteral("--port needs a value");
            } else if (name == u"--dir") {
                request.dir = value();
                if (request.dir.isEmpty())
                    throw QStringLiteral("--dir needs a value");
            } else if (name == u"--json") {
                request.json = flag();
            } else if (name == u"--quiet" || name == u"-q") {
                request.quiet = flag();
            } else if (name == u"--edid") {
                request.edidInputs = edidInputs(value());
                request.edidGiven = true;
            } else if (name == u"--only") {
                request.parts = onlyParts(value());
                request.partsGiven = true;
            } else if (name == u"--framing") {
                const QString given = value();
                request.framing = FramingSetting::fromName(given);
                if (!request.framing)
                    throw QStringLiteral("--framing must be classic or fast, not \"%1\"")
                        .arg(given);
            } else if (name == u"--probe") {
                request.probe = flag();
            } else if (name == u"--hex") {
                request.hex = flag();
            } else if (name == u"--help" || name == u"-h") {
                help = flag();
            } else if (name == u"--version") {
                version = flag();
            } else {
                throw QStringLiteral("unknown option %1").arg(name);
            }
        }
        if (help) {
            request.verb = Verb::Help;
            return request;
        }
        if (version) {
            request.verb = Verb::Version;
            return request;
        }
        if (words.isEmpty())
            throw QStringLiteral("no command given");
        readCommand(request, words.first(), words.mid(1));
    } catch (const QString &why) {
        return why;
    }
    return request;
}

QString usage()
{
    return QStringLiteral(
        "Usage: tavrelctl [--port P] [--dir D] [--json] [--quiet] [--framing F] COMMAND [ARGS]\n"
        "\n"
        "Drives the HDMI matrix switcher on a serial port, as the Tavrel panel does.\n"
        "\n"
        "Commands:\n"
        "  ports [--probe]               the ten COM entries and what each opens; with --probe\n"
        "                                each is tried for the switcher (\"bc \"), the first that\n"
        "                                answers marked; ports held elsewhere are not touched\n"
        "  status                        the route of each output, as the switcher reports it\n"
        "  route OUT IN                  put input IN (1-8) on output OUT (1-8)\n"
        "  preset save N                 save the routes as preset N (1-4), file StateN in D\n"
        "  preset recall N               send preset N's routes to the switcher\n"
        "  mode                          switching mode, debug setting and UTP wiring\n"
        "  mode set normal|quick         set the switching mode\n"
        "  mode debug on|off             set the debug setting (asks for the access code)\n"
        "  wiring OUT 1|2                wire output OUT's UTP link with 1 or 2 wires\n"
        "  ip dhcp                       the switcher takes its IP address by DHCP\n"
        "  ip set A.B.C.D                the switcher uses this IP address\n"
        "  ir read FILE                  read the 81 IR codes into a table file\n"
        "  ir write FILE                 write a table file's IR codes, verify and save them\n"
        "  edid read INPUT FILE          read HDMI input INPUT's EDID (256 bytes) into FILE\n"
        "  edid write INPUT FILE         write FILE to HDMI input INPUT, then read it back\n"
        "  edid check FILE               test an EDID file as the panel does; no switcher needed\n"
        "  edid decode FILE              what an EDID file says, and its problems; no switcher\n"
        "  send TEXT                     send TEXT and CR LF; print the reply\n"
        "  send --hex HEX                send bytes given in hexadecimal; print the reply\n"
        "  monitor                       print every reply with its time until interrupted\n"
        "  backup FILE [--edid 1,2,...|none]\n"
        "                                routes, mode, wiring, IR codes and EDIDs (of all eight\n"
        "                                inputs unless --edid says) into a snapshot FILE\n"
        "  restore FILE [--only routes,mode,ir,edid,ip]\n"
        "                                write a snapshot FILE to the switcher, each part\n"
        "                                verified, the routes last\n"
        "\n"
        "Options:\n"
        "  --port P    COM1 to COM10 (resolved through PORTMAP in D, then the system's serial\n"
        "              ports), a device path, tcp://HOST:PORT for a serial device server, or\n"
        "              sim for the built-in simulated switcher;\n"
        "              without it, the port saved in COMPORT in D\n"
        "  --dir D     the folder of COMPORT, PORTMAP, ACCESSCODE and the presets (default .)\n"
        "  --json      print one JSON object (monitor: one per reply)\n"
        "  --quiet     print nothing but errors, and no progress\n"
        "  --framing F how EDID and IR transfers take the device's replies: fast (each reply\n"
        "              as soon as it is whole; a device that needs more time is found and\n"
        "              served classic from then on) or classic (50 ms a reply); without\n"
        "              it, what FRAMING in D says, else fast\n"
        "\n"
        "Exit status: 0 done; 1 the switcher answered wrongly or not in time, a check found a\n"
        "difference, or a part of a backup or restore failed; 2 usage error or unusable file;\n"
        "3 the port cannot be opened; 130 interrupted.\n");
}

} // namespace CommandLine
