/*
 * Builds the single table of tavrelctl commands that the parser, the help and the runner all read,
 * plus the small reader functions that move each command's positional words from Words into a
 * Request. Each row pairs a name and Group with its help forms, a bit set of the options it
 * accepts, an optional reader, and the verb that runs it. The table is built on the first call to
 * commands() and returned by reference, so its row order is the order --help lists. groupTitle
 * gives the heading for each Group. Two readers throw a QString message of their own when an
 * argument is unusable.
 */
#include "cli/Commands.h"

#include "cli/verbs/Verbs.h"
#include "core/network/IpSettings.h"

// The table of tavrelctl's commands. A command added here is parsed, listed by --help and
// help VERB, and run; the manual page (packaging/man/tavrelctl.1) and the bash completion
// (packaging/tavrelctl.bash) list it too, which tst_tavrelctl holds them to.
namespace CommandLine {

namespace {

// How the commands read their arguments.

void readFileArgument(Words &words, Request &request)
{
    request.file = words.take(QStringLiteral("FILE"));
}

void readSlotArgument(Words &words, Request &request)
{
    // The bounds 1 and 4 match the four preset slots that the help text gives as "preset N (1-4)".
    request.slot = words.takeNumber(QStringLiteral("N"), 1, 4);
}

// This is handed to takePlace as a callback, not called directly. An input given by number and one
// given by name end in the same field; CtlSession::findNamedPlaces later calls NamedPlace::put
// with the number it looks up in NAMES.
void putInput(Request &request, int number)
{
    request.input = number;
}

void putOutput(Request &request, int number)
{
    request.output = number;
}

void readInputAndFileArguments(Words &words, Request &request)
{
    // The words are taken in synopsis order, INPUT and then FILE, so "edid read 3 x.bin" puts 3 in
    // request.input and x.bin in request.file.
    words.takePlace(QStringLiteral("INPUT"), Names::Side::Input, request, putInput);
    request.file = words.take(QStringLiteral("FILE"));
}

void readMakeArguments(Words &words, Request &request)
{
    // The template is read into request.source and the destination into request.file.
    // readEditArguments does the same with IN and OUT.
    request.source = words.take(QStringLiteral("TEMPLATE"));
    request.file = words.take(QStringLiteral("FILE"));
}

void readEditArguments(Words &words, Request &request)
{
    request.source = words.take(QStringLiteral("IN"));
    request.file = words.take(QStringLiteral("OUT"));
    // This relies on request.edits already holding whatever --fit, --max, --audio and the others
    // set. With none of them, edid edit is refused here as a usage error.
    if (!request.edits.any())
        throw QStringLiteral("edid edit: no edit given; give one or more of --fit, --max, "
                             "--audio, --no-hdr, --name, --product and --serial");
}

void readRouteArguments(Words &words, Request &request)
{
    // The output comes first and the input second, as in "route OUT IN". Swapping these two calls
    // would route the wrong way without any error.
    words.takePlace(QStringLiteral("OUT"), Names::Side::Output, request, putOutput);
    words.takePlace(QStringLiteral("IN"), Names::Side::Input, request, putInput);
}

// names set in|out N NAME: the input's number goes to request.input, the output's to
// request.output.
void readNameArguments(Words &words, Request &request)
{
    const int side = words.takeChoice(QStringLiteral("the side"),
                                      {QStringLiteral("in"), QStringLiteral("out"),
                                       QStringLiteral("input"), QStringLiteral("output")});
    // takeChoice gives the index in the list: in=0, out=1, input=2, output=3. Even indexes are
    // therefore the input side. For example, "output" gives 3, which is odd, so N is read as an
    // output.
    if (side % 2 == 0)
        words.takePlace(QStringLiteral("N"), Names::Side::Input, request, putInput);
    else
        words.takePlace(QStringLiteral("N"), Names::Side::Output, request, putOutput);
    // NAME may be the empty word "", which the help documents as clearing the name.
    request.text = words.take(QStringLiteral("NAME"));
}

void readSwitchMode(Words &words, Request &request)
{
    // Index 1 is "quick", so request.on is true for quick mode and false for normal.
    request.on = words.takeChoice(QStringLiteral("the mode"),
                                  {QStringLiteral("normal"), QStringLiteral("quick")}) == 1;
}

void readDebugSetting(Words &words, Request &request)
{
    // "on" is index 1, so request.on mirrors the word given.
    request.on = words.takeChoice(QStringLiteral("the debug setting"),
                                  {QStringLiteral("off"), QStringLiteral("on")}) == 1;
}

void readWiringArguments(Words &words, Request &request)
{
    words.takePlace(QStringLiteral("OUT"), Names::Side::Output, request, putOutput);
    // Here the test is == 0: "1" gives request.on true and "2" gives false, so on means one-wire
    // wiring.
    request.on = words.takeChoice(QStringLiteral("the wiring"),
                                  {QStringLiteral("1"), QStringLiteral("2")}) == 0;
}

void readAddressArgument(Words &words, Request &request)
{
    const QString text = words.take(QStringLiteral("the address"));
    // parseAddress yields an empty optional for text that is not a dotted address. The message
    // below states the accepted form: four numbers from 0 to 255.
    const auto address = IpSettings::parseAddress(text);
    if (!address)
        throw QStringLiteral("ip set: \"%1\" is not an address A.B.C.D of four numbers from 0 to "
                             "255")
            .arg(text);
    // This dereference is reached only after the empty case has thrown above.
    request.address = *address;
}

void readSendArgument(Words &words, Request &request)
{
    // request.hex must already be set from --hex (the command is marked TakesHex). It only chooses
    // which name, HEX or TEXT, the argument goes by.
    request.text = words.take(request.hex ? QStringLiteral("HEX") : QStringLiteral("TEXT"));
}

} // namespace

// The function-local static is built once, on first call, and lives for the whole program, so
// callers may keep references to its rows. The rows use designated initializers, which must follow
// the field order of Command: name, group, forms, takes, read, run, readsTerminalFirst. Fields
// that are left out keep their defaults: TakesNone, no reader and false. Of these rows, only "mode
// debug" sets readsTerminalFirst.
const QList<Command> &commands()
{
    // clang-format off
    static const QList<Command> table{
        {.name = "ports", .group = Group::Link,
         .forms = {{"ports [--probe]",
                    "the ten COM entries and what each opens; with --probe\n"
                    "each is tried for the switcher (\"bc \"), the first that\n"
                    "answers marked; ports held elsewhere are not touched"}},
         .takes = TakesProbe, .run = Verbs::ports},
        {.name = "status", .group = Group::Routing,
         .forms = {{"status", "the route of each output, as the switcher reports it"}},
         .run = Verbs::status},
        {.name = "route", .group = Group::Routing,
         .forms = {{"route OUT IN", "put input IN (1-8) on output OUT (1-8)"}},
         .read = readRouteArguments, .run = Verbs::route},
        {.name = "preset save", .group = Group::Routing,
         .forms = {{"preset save N", "save the routes as preset N (1-4), file StateN in D"}},
         .read = readSlotArgument, .run = Verbs::presetSave},
        {.name = "preset recall", .group = Group::Routing,
         .forms = {{"preset recall N", "send preset N's routes to the switcher"}},
         .read = readSlotArgument, .run = Verbs::presetRecall},
        {.name = "names", .group = Group::Names,
         .forms = {{"names",
                    "the names of the inputs and outputs, kept in NAMES in D;\n"
                    "a name may stand wherever an input or output number goes"}},
         .run = Verbs::names},
        {.name = "names set", .group = Group::Names,
         .forms = {{"names set in|out N NAME",
                    "name input or output N (1-8, or its present name);\n"
                    "an empty NAME (\"\") clears it"}},
         .read = readNameArguments, .run = Verbs::namesSet},
        {.name = "mode", .group = Group::Modes,
         .forms = {{"mode", "switching mode, debug setting and UTP wiring"}},
         .run = Verbs::mode},
        {.name = "mode set", .group = Group::Modes,
         .forms = {{"mode set normal|quick", "set the switching mode"}},
         .read = readSwitchMode, .run = Verbs::modeSet},
        {.name = "mode debug", .group = Group::Modes,
         .forms = {{"mode debug on|off", "set the debug setting (asks for the access code)"}},
         .read = readDebugSetting, .run = Verbs::modeDebug, .readsTerminalFirst = true},
        {.name = "wiring", .group = Group::Modes,
         .forms = {{"wiring OUT 1|2", "wire output OUT's UTP link with 1 or 2 wires"}},
         .read = readWiringArguments, .run = Verbs::wiring},
        {.name = "ip dhcp", .group = Group::Modes,
         .forms = {{"ip dhcp", "the switcher takes its IP address by DHCP"}},
         .run = Verbs::ipDhcp},
        {.name = "ip set", .group = Group::Modes,
         .forms = {{"ip set A.B.C.D", "the switcher uses this IP address"}},
         .read = readAddressArgument, .run = Verbs::ipSet},
        {.name = "ir read", .group = Group::Ir,
         .forms = {{"ir read FILE", "read the 81 IR codes into a table file"}},
         .read = readFileArgument, .run = Verbs::irRead},
        {.name = "ir write", .group = Group::Ir,
         .forms = {{"ir write FILE", "write a table file's IR codes, verify and save them"}},
         .read = readFileArgument, .run = Verbs::irWrite},
        {.name = "edid read", .group = Group::Edid,
         .forms = {{"edid read INPUT FILE", "read HDMI input INPUT's EDID (256 bytes) into FILE"}},
         .read = readInputAndFileArguments, .run = Verbs::edidRead},
        {.name = "edid write", .group = Group::Edid,
         .forms = {{"edid write INPUT FILE", "write FILE to HDMI input INPUT, then read it back"},
                   {"edid write INPUT template:ID",
                    "the same with a template (edid templates). Either way\n"
                    "an image with warnings is written, its warnings\n"
                    "printed; one with failures only with --force"}},
         .takes = TakesForce, .read = readInputAndFileArguments, .run = Verbs::edidWrite},
        {.name = "edid check", .group = Group::Edid,
         .forms = {{"edid check FILE", "test an EDID file as the panel does; no switcher needed"}},
         .read = readFileArgument, .run = Verbs::edidCheck},
        {.name = "edid decode", .group = Group::Edid,
         .forms = {{"edid decode FILE", "what an EDID file says, and its problems; no switcher"}},
         .read = readFileArgument, .run = Verbs::edidDecode},
        {.name = "edid templates", .group = Group::Edid,
         .forms = {{"edid templates", "the built-in EDIDs: id, title and what each is for"}},
         .run = Verbs::edidTemplates},
        {.name = "edid make", .group = Group::Edid,
         .forms = {{"edid make TEMPLATE FILE",
                    "write a template's image into FILE, 256 bytes as an\n"
                    "input holds it (a DVI image's 128 followed by zeros)"}},
         .read = readMakeArguments, .run = Verbs::edidMake},
        {.name = "edid edit", .group = Group::Edid,
         .forms = {{"edid edit IN OUT EDIT...",
                    "edit an EDID file or template:ID into OUT; EDIT is one\n"
                    "or more of --fit (the first two blocks, 256 bytes),\n"
                    "--max WxH@RATE (1920x1080@60), --audio\n"
                    "stereo|multichannel|none, --no-hdr, --name TEXT,\n"
                    "--product N and --serial N, applied in this order,\n"
                    "each change printed; OUT is written only when every\n"
                    "edit applies; no switcher needed"}},
         .takes = TakesEdits, .read = readEditArguments, .run = Verbs::edidEdit},
        {.name = "send", .group = Group::Link,
         .forms = {{"send TEXT", "send TEXT and CR LF; print the reply"},
                   {"send --hex HEX", "send bytes given in hexadecimal; print the reply"}},
         .takes = TakesHex, .read = readSendArgument, .run = Verbs::send},
        {.name = "monitor", .group = Group::Link,
         .forms = {{"monitor", "print every reply with its time until interrupted"}},
         .run = Verbs::monitor},
        {.name = "backup", .group = Group::Backup,
         .forms = {{"backup FILE [--edid 1,2,...|none]",
                    "routes, mode, wiring, IR codes and EDIDs (of all eight\n"
                    "inputs unless --edid says) into a snapshot FILE"}},
         .takes = TakesEdid, .read = readFileArgument, .run = Verbs::backup},
        {.name = "restore", .group = Group::Backup,
         .forms = {{"restore FILE [--only routes,mode,ir,edid,ip]",
                    "write a snapshot FILE to the switcher, each part\n"
                    "verified, the routes last"}},
         .takes = TakesOnly, .read = readFileArgument, .run = Verbs::restore},
    };
    // clang-format on
    return table;
}

QString groupTitle(Group group)
{
    // The switch has no default, so a compiler can warn when a new Group enumerator is not handled
    // here.
    switch (group) {
    case Group::Link:
        return QStringLiteral("Port and line commands");
    case Group::Routing:
        return QStringLiteral("Routing commands");
    case Group::Names:
        return QStringLiteral("Names of the inputs and outputs");
    case Group::Modes:
        return QStringLiteral("Mode, wiring and network commands");
    case Group::Edid:
        return QStringLiteral("EDID commands");
    case Group::Ir:
        return QStringLiteral("IR commands");
    case Group::Backup:
        return QStringLiteral("Backup and restore commands");
    }
    // This is reached only for a value outside the enumerators, such as one made by a cast, and
    // yields an empty title.
    return {};
}

} // namespace CommandLine
