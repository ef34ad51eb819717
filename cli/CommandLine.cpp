/*
 * Turns tavrelctl's arguments into a Request, or into the one-line reason they make none, and
 * builds the help text from the same table of commands. parse walks the arguments once: options
 * fill fields of the request as they come, and every other argument is gathered as a word. The
 * words then go to readCommand, which finds the command in commands(), lets the command's own read
 * take its words through a Words cursor, and refuses leftover words and options that command does
 * not take. Every refusal is a QString thrown from any depth and caught in parse. Inputs and
 * outputs given by name are not looked up here: they wait in request.named with the callback that
 * will store their number.
 */
#include "cli/CommandLine.h"

#include "cli/Commands.h"

#include "core/link/Protocol.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <optional>

namespace CommandLine {

// m_command is the command's first word, which starts every message a take throws.
Words::Words(QString command, QStringList words)
    : m_command(std::move(command))
    , m_words(std::move(words))
{
}

QString Words::take(const QString &what)
{
    // A missing word leaves m_next where it was; the message names what was wanted, such as
    // "route: the output is missing".
    if (atEnd())
        throw QStringLiteral("%1: %2 is missing").arg(m_command, what);
    return m_words[m_next++];
}

int Words::takeNumber(const QString &what, int low, int high)
{
    // take comes first, so a missing word gets the "is missing" message rather than the range
    // message.
    const QString word = take(what);
    // When decimalNumber yields no value, the message quotes the word as given and the bounds low
    // and high.
    if (const auto value = decimalNumber(word, low, high))
        return *value;
    throw QStringLiteral("%1: %2 must be a number from %3 to %4, not \"%5\"")
        .arg(m_command, what)
        .arg(low)
        .arg(high)
        .arg(word);
}

int Words::takeChoice(const QString &what, const QStringList &choices)
{
    const QString word = take(what);
    // The match is exact and case-sensitive, and the index it returns lets a caller pick from a
    // list kept in the same order as choices, as readCommand does with its actions.
    const qsizetype found = choices.indexOf(word);
    if (found < 0)
        throw QStringLiteral("%1: %2 must be %3, not \"%4\"")
            .arg(m_command, what, choices.join(QStringLiteral(" or ")), word);
    return int(found);
}

namespace {

// A word that reads as a number, whatever its range: never taken for a name.
bool readsAsNumber(const QString &word)
{
    // A sign and surrounding spaces are allowed and no range is checked. So "9" or "-2" still
    // count as numbers and get takeNumber's range error instead of a name lookup that would only
    // fail later.
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?\\d+\\s*$"));
    return number.match(word).hasMatch();
}

// What a name that names nothing is told with: where a number from 1 to 8 was wanted.
QString unknownName(const QString &where, const QString &word, Names::Side side)
{
    // The message is made now because the lookup runs later, when the parse has already moved on.
    return QStringLiteral("%1 must be a number from 1 to 8, not \"%2\", or the name of an %3; "
                          "none is named so")
        .arg(where, word, Names::word(side));
}

} // namespace

void Words::takePlace(const QString &what, Names::Side side, Request &request,
                      std::function<void(Request &request, int number)> put)
{
    // The end of the words also goes through takeNumber, so a missing place gets take's "is
    // missing" message.
    if (atEnd() || readsAsNumber(m_words[m_next])) {
        put(request, takeNumber(what, 1, 8));
        return;
    }
    const QString word = take(what);
    // The name and the callback are stored together; once the name is resolved, put writes the
    // number into the request, just as it would for a typed number.
    request.named.append({side, word,
                          unknownName(QStringLiteral("%1: %2").arg(m_command, what), word, side),
                          std::move(put)});
}

void Words::end()
{
    // The first leftover word is quoted, as in "route: unexpected "x"".
    if (!atEnd())
        throw QStringLiteral("%1: unexpected \"%2\"").arg(m_command, m_words[m_next]);
}

namespace {

// The options that belong to some commands only, and where the request keeps whether each was
// given.
struct OwnOption {
    // A bit of the command's takes mask; several options can share one bit, as every TakesEdits
    // option does.
    Takes bit;
    const char16_t *name;
    // Reads from the request whether the option was given, since options are parsed before the
    // command is known.
    bool (*given)(const Request &request);
};
constexpr std::array ownOptions{
    OwnOption{TakesHex, u"--hex", [](const Request &r) { return r.hex; }},
    OwnOption{TakesProbe, u"--probe", [](const Request &r) { return r.probe; }},
    OwnOption{TakesEdid, u"--edid", [](const Request &r) { return r.edidGiven; }},
    OwnOption{TakesOnly, u"--only", [](const Request &r) { return r.partsGiven; }},
    OwnOption{TakesEdits, u"--fit", [](const Request &r) { return r.edits.fit; }},
    OwnOption{TakesEdits, u"--max", [](const Request &r) { return r.edits.max.has_value(); }},
    OwnOption{TakesEdits, u"--audio", [](const Request &r) { return r.edits.audio.has_value(); }},
    OwnOption{TakesEdits, u"--no-hdr", [](const Request &r) { return r.edits.noHdr; }},
    OwnOption{TakesEdits, u"--name", [](const Request &r) { return r.edits.name.has_value(); }},
    OwnOption{TakesEdits, u"--product",
              [](const Request &r) { return r.edits.product.has_value(); }},
    OwnOption{TakesEdits, u"--serial", [](const Request &r) { return r.edits.serial.has_value(); }},
    OwnOption{TakesForce, u"--force", [](const Request &r) { return r.force; }},
};

// The command the words name: its name's first word, then its second where commands of two
// words begin so; a command of one word may stand alone where such commands share its word.
void readCommand(Request &request, const QStringList &words)
{
    // parse refuses an empty list of words before calling here, so first always exists.
    const QString &first = words.first();
    if (first == u"help") {
        // All the words after help make the topic: "help edid edit" asks about "edid edit".
        request.helpTopic = words.mid(1).join(u' ');
        if (!request.helpTopic.isEmpty() && topicHelp(request.helpTopic).isEmpty())
            throw QStringLiteral("help: unknown command \"%1\"").arg(request.helpTopic);
        return;
    }
    const Command *alone = nullptr;
    QList<const Command *> actions;
    // Commands whose name begins with this word split into a lone one-word command and the
    // two-word actions.
    for (const Command &command : commands()) {
        const QStringList name = command.name.split(u' ');
        if (name.first() != first)
            continue;
        if (name.size() == 1)
            alone = &command;
        else
            actions << &command;
    }
    if (!alone && actions.isEmpty())
        throw QStringLiteral("unknown command \"%1\"").arg(first);

    Words rest(first, words.mid(1));
    const Command *command = alone;
    // A second word is required when actions share the first word, unless a one-word command has
    // that word and nothing follows it. With both "mode" and "mode set", "mode" alone runs "mode",
    // while "mode x" must name an action.
    if (!actions.isEmpty() && !(alone && rest.atEnd())) {
        QStringList choices;
        for (const Command *action : std::as_const(actions))
            choices << action->name.section(u' ', 1);
        command = actions[rest.takeChoice(QStringLiteral("the action"), choices)];
    }
    request.command = command;
    // A command without read takes no words, so rest.end refuses any word given after it.
    if (command->read)
        command->read(rest, request);
    rest.end();
    // Options are checked only after the command is known; the message lists every command that
    // takes the option.
    for (const OwnOption &option : ownOptions) {
        if (!option.given(request) || (command->takes & option.bit))
            continue;
        QStringList owners;
        for (const Command &owner : commands())
            if (owner.takes & option.bit)
                owners << owner.name;
        throw QStringLiteral("%1 belongs to %2 only")
            .arg(QString::fromUtf16(option.name), owners.join(QStringLiteral(" or ")));
    }
}

// One way of typing a command, as the help lists it: the synopsis, and what it does from the
// help's column on, beside the synopsis where it fits there.
QString helpEntry(const Command::Form &form)
{
    // Synopses shorter than the column share a line with the first help line: "  route OUT IN" is
    // padded to 32 characters, then the help follows.
    constexpr qsizetype helpColumn = 32;
    const QString indent(helpColumn, u' ');
    const QStringList lines = form.help.split(u'\n');
    QString entry = QStringLiteral("  ") + form.synopsis;
    if (entry.size() < helpColumn)
        entry = entry.leftJustified(helpColumn) + lines.first();
    else
        entry += u'\n' + indent + lines.first();
    // Further help lines start at the column on lines of their own.
    for (const QString &line : lines.mid(1))
        entry += u'\n' + indent + line;
    return entry + u'\n';
}

QString helpEntries(const Command &command)
{
    QString entries;
    for (const Command::Form &form : command.forms)
        entries += helpEntry(form);
    return entries;
}

// Adds an HDMI input to those --edid names, in order and once.
void addEdidInput(Request &request, int input)
{
    // Called through a NamedPlace once a name resolves, so a named input joins the numbers without
    // repeating and in rising order.
    if (!request.edidInputs.contains(input))
        request.edidInputs << input;
    std::sort(request.edidInputs.begin(), request.edidInputs.end());
}

// --edid: "none", or inputs 1 to 8 (or their names) separated by commas.
QList<int> edidInputs(const QString &value, Request &request)
{
    // Given again, --edid replaces what it said before, names and all.
    request.named.removeIf(
        [](const NamedPlace &named) { return named.unknown.startsWith(u"--edid:"); });
    QList<int> inputs;
    // "none" gives an empty list, replacing the default of all eight inputs.
    if (value == u"none")
        return inputs;
    for (const QString &word : value.split(u',')) {
        // A piece that is neither a number nor blank is kept as a name to look up. A blank piece,
        // as in "1,,2", goes on to decimalNumber.
        if (!readsAsNumber(word) && !word.trimmed().isEmpty()) {
            request.named.append(
                {Names::Side::Input, word.trimmed(),
                 QStringLiteral("--edid: \"%1\" is no HDMI input 1 to 8, nor the name of an input")
                     .arg(word.trimmed()),
                 addEdidInput});
            continue;
        }
        const auto input = decimalNumber(word.trimmed(), 1, 8);
        if (!input)
            throw QStringLiteral("--edid: \"%1\" is no HDMI input 1 to 8; give inputs such as "
                                 "1,2,5, or none")
                .arg(word);
        // Repeats collapse and the list is sorted: "5,1,5" gives 1,5.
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
    // Part names match exactly after trimming, so "Routes" is refused.
    static const std::map<QString, Part> names{
        {QStringLiteral("routes"), Part::Routes}, {QStringLiteral("mode"), Part::Mode},
        {QStringLiteral("ir"), Part::Ir},         {QStringLiteral("edid"), Part::Edid},
        {QStringLiteral("ip"), Part::Ip},         {QStringLiteral("names"), Part::Names},
    };
    std::set<Part> parts;
    // An empty value splits into one empty piece, which no name matches, so it is refused.
    for (const QString &word : value.split(u',')) {
        const auto found = names.find(word.trimmed());
        if (found == names.end())
            throw QStringLiteral("--only: \"%1\" is no part; the parts are routes, mode, ir, "
                                 "edid, ip and names")
                .arg(word);
        // The set drops repeated parts.
        parts.insert(found->second);
    }
    return parts;
}

// --max: a resolution and a rate.
EdidEdit::Cap edidCap(const QString &value)
{
    const auto cap = EdidEdit::parseCap(value);
    if (!cap)
        throw QStringLiteral("--max: \"%1\" is not a resolution and rate such as 1920x1080@60 "
                             "(width x height @ frames a second)")
            .arg(value);
    return *cap;
}

EdidEdit::Audio edidAudio(const QString &value)
{
    const auto audio = EdidEdit::parseAudio(value);
    if (!audio)
        throw QStringLiteral("--audio must be stereo, multichannel or none, not \"%1\"").arg(value);
    return *audio;
}

// --product and --serial: a whole number from 0 to high, in decimal or with 0x in hexadecimal.
quint32 edidNumber(const QString &name, const QString &value, quint32 high)
{
    const QString text = value.trimmed();
    // The 0x prefix is found case-insensitively, so "0X1f" is read as hexadecimal.
    const bool hex = text.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive);
    bool read = false;
    // A leading sign leaves read false, so "-1" and "+1" are refused even though toULongLong alone
    // would take a sign. Example: "0x1F" drops its prefix, and "1F" in base 16 gives 31.
    const qulonglong number = text.startsWith(u'-') || text.startsWith(u'+')
                                  ? 0
                                  : text.mid(hex ? 2 : 0).toULongLong(&read, hex ? 16 : 10);
    if (!read || number > high)
        throw QStringLiteral("%1 must be a number from 0 to %2, not \"%3\"")
            .arg(name)
            .arg(high)
            .arg(value);
    // The value is at most high, which is at most 0xFFFFFFFF, so it fits in quint32.
    return quint32(number);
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
            // After "--", and for a lone "-", arguments are words even when they start with a
            // dash.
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
            // Without "=", the next argument is taken as the value and skipped by the loop, so
            // "--port COM3" uses both.
            const auto value = [&]() {
                if (equals >= 0)
                    return argument.mid(equals + 1);
                if (i + 1 >= arguments.size())
                    throw QStringLiteral("%1 needs a value").arg(name);
                return arguments[++i];
            };
            // A flag given as "--json=1" is refused rather than its value ignored.
            const auto flag = [&]() {
                if (equals >= 0)
                    throw QStringLiteral("%1 takes no value").arg(name);
                return true;
            };
            if (name == u"--port") {
                request.port = value();
                // "--port=" gives an empty value, which would otherwise mean the saved port.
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
                // The request is passed so names in the list can be queued; a later --edid
                // replaces an earlier one.
                request.edidInputs = edidInputs(value(), request);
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
            } else if (name == u"--fit") {
                request.edits.fit = flag();
            } else if (name == u"--max") {
                request.edits.max = edidCap(value());
            } else if (name == u"--audio") {
                request.edits.audio = edidAudio(value());
            } else if (name == u"--no-hdr") {
                request.edits.noHdr = flag();
            } else if (name == u"--name") {
                request.edits.name = value();
            } else if (name == u"--product") {
                // The product is bounded to 0xFFFF, the serial below to 0xFFFFFFFF.
                request.edits.product = int(edidNumber(name, value(), 0xFFFF));
            } else if (name == u"--serial") {
                request.edits.serial = edidNumber(name, value(), 0xFFFFFFFF);
            } else if (name == u"--force") {
                request.force = flag();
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
        // --help wins over --version and over any words: the request goes back with no command and
        // the words unchecked.
        if (help)
            return request;
        if (version) {
            request.version = true;
            return request;
        }
        // Only options and no words, as in "--json", is a usage error.
        if (words.isEmpty())
            throw QStringLiteral("no command given");
        readCommand(request, words);
    } catch (const QString &why) {
        // The caught message becomes the QString alternative of Parsed.
        return why;
    }
    return request;
}

QString usage()
{
    QString text = QStringLiteral(
        "Usage: tavrelctl [--port P] [--dir D] [--json] [--quiet] [--framing F] COMMAND [ARGS]\n"
        "\n"
        "Drives the HDMI matrix switcher on a serial port, as the Tavrel panel does.\n"
        "\n"
        "Commands:\n");
    // Each form of each command, in the table's order.
    for (const Command &command : commands())
        text += helpEntries(command);
    text += QStringLiteral(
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
    return text;
}

QString topicHelp(const QString &topic)
{
    // A topic matches a whole name or a first word, so "edid" matches every edid action. Groups
    // are listed once each, in the order first found.
    QList<Group> groups;
    for (const Command &command : commands())
        if ((command.name == topic || command.name.section(u' ', 0, 0) == topic) &&
            !groups.contains(command.group))
            groups << command.group;
    QString text;
    // Each group shows all of its commands, not only those matching the topic, with a blank line
    // between groups; no match leaves the text empty, which readCommand treats as an unknown
    // topic.
    for (const Group group : std::as_const(groups)) {
        if (!text.isEmpty())
            text += u'\n';
        text += groupTitle(group) + QStringLiteral(":\n");
        for (const Command &command : commands())
            if (command.group == group)
                text += helpEntries(command);
    }
    return text;
}

} // namespace CommandLine
