/*
 * Runs the built tavrelctl program as a child process, once or more per data row, and checks its
 * exit status, standard output and standard error, either exactly or by the parts that matter.
 * Each run gets a fresh, empty temporary folder from init(), which is also the program's working
 * directory. writeFile() puts PORTMAP, COMPORT, NAMES and EDID images there before a run, and
 * readFile() reads results back after it. Runs on the port sim talk to the switcher simulated
 * inside the program. EDID rows build their images from SimEdid, EdidTemplates and TestDisplays
 * and judge written files with EdidDecoder; the last test holds the command table against the
 * manual page and the bash completion script.
 */
#include "cli/Commands.h"
#include "core/edid/EdidData.h"
#include "core/edid/EdidDecoder.h"
#include "core/edid/EdidTemplates.h"
#include "sim/SimEdid.h"
#include "tests/core/edid/TestDisplays.h"
#include "tests/support/CtlProcess.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// tavrelctl as a user meets it without a switcher on a line: its grammar, its EDID test, and the
// simulated switcher built into it.
class tst_tavrelctl : public QObject {
    Q_OBJECT
private slots:
    void init();

    // Each row holds the command line as one string, the expected exit status and a text that the
    // single line on standard error must contain. Status 2 marks a wrong command line or file, 3 a
    // port that cannot be opened.
    void refusesWhatItCannotDo_data();
    void refusesWhatItCannotDo();
    void failuresAreJsonToo();
    void answersFromTheBuiltInSwitcher_data();
    void answersFromTheBuiltInSwitcher();
    void listsThePorts();
    void namesAreKeptAndStandForNumbers_data();
    void namesAreKeptAndStandForNumbers();
    void checksEdidFiles_data();
    void checksEdidFiles();
    void decodesEdidFiles();
    void listsTheTemplates();
    void makesEachTemplate_data();
    void makesEachTemplate();
    void editsAnImage_data();
    void editsAnImage();
    void writesAnImageByTheWeightOfItsFindings_data();
    void writesAnImageByTheWeightOfItsFindings();
    void helpShowsTheGroupOfACommand_data();
    void helpShowsTheGroupOfACommand();
    void packagingListsEveryCommand_data();
    void packagingListsEveryCommand();

private:
    void writeFile(const QString &name, const QByteArray &content);
    QByteArray readFile(const QString &name);
    CtlProcess::Result ctl(const QStringList &arguments, const QByteArray &input = {});

    // Recreated by init() for every run, data rows included; every helper resolves names against
    // it, so it is not valid before init() has run.
    std::unique_ptr<QTemporaryDir> dir;
};

// QTest calls this before each test function and before each of its data rows. Replacing the
// pointer deletes the previous folder and everything the last run left in it, so no PORTMAP, NAMES
// or image carries over from one row to the next.
void tst_tavrelctl::init()
{
    dir = std::make_unique<QTemporaryDir>();
}

// Creates or overwrites the named file in the run's folder, so a test can lay down PORTMAP,
// COMPORT, NAMES or an EDID image before starting the program.
void tst_tavrelctl::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(dir->filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Returns an empty array when the file cannot be opened, so editsAnImage can read out.bin even on
// refused rows, where that file must not exist.
QByteArray tst_tavrelctl::readFile(const QString &name)
{
    QFile file(dir->filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the program with the run's folder as working directory and with input on its standard
// input. Relative names in the arguments, such as edid.bin or PORTMAP, are therefore found in that
// folder. TAVRELCTL is a string literal given by the build, as QStringLiteral needs one.
CtlProcess::Result tst_tavrelctl::ctl(const QStringList &arguments, const QByteArray &input)
{
    return CtlProcess(QStringLiteral(TAVRELCTL)).run(arguments, dir->path(), input);
}

void tst_tavrelctl::refusesWhatItCannotDo_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message"); // the one line on standard error holds this

    // The argument string doubles as the row name, so a failing row is reported under the command
    // that produced it.
    const auto row = [](const char *arguments, int status, const QString &message) {
        QTest::newRow(arguments) << QString::fromLatin1(arguments) << status << message;
    };
    // An empty string splits into no arguments at all, so the program sees no command.
    row("", 2, "no command given");
    row("frobnicate", 2, "unknown command \"frobnicate\"");
    row("--frob status", 2, "unknown option --frob");
    row("status --port", 2, "--port needs a value");
    row("--json=yes status", 2, "--json takes no value");
    row("status --hex", 2, "--hex belongs to send only");
    // Out-of-range, zero and negative numbers are each refused, and the message echoes back the
    // text exactly as typed.
    row("route 9 1", 2, "route: OUT must be a number from 1 to 8, not \"9\"");
    row("route 0 1", 2, "route: OUT must be a number from 1 to 8, not \"0\"");
    row("route -1 2", 2, "route: OUT must be a number from 1 to 8, not \"-1\"");
    row("route 1 x", 2, "route: IN must be a number from 1 to 8, not \"x\"");
    row("route 1", 2, "route: IN is missing");
    row("route 1 2 3", 2, "route: unexpected \"3\"");
    // No input or output has a name here.
    row("route Beamer 1", 2,
        "route: OUT must be a number from 1 to 8, not \"Beamer\", or the name of an output; none "
        "is named so");
    // splitCommand keeps the quoted two-word name as one argument. No NAMES file exists in these
    // rows, so the name cannot be found.
    row("--port sim route 1 \"Apple TV\"", 2,
        "route: IN must be a number from 1 to 8, not \"Apple TV\", or the name of an input");
    // Only the start of the message is given; contains() also matches whatever longer text follows
    // "or".
    row("edid read Roku x.bin", 2, "edid: INPUT must be a number from 1 to 8, not \"Roku\", or");
    row("wiring 9 1", 2, "wiring: OUT must be a number from 1 to 8, not \"9\"");
    row("names set in 9 Roku", 2, "names: N must be a number from 1 to 8, not \"9\"");
    row("names set aside 3 Roku", 2,
        "names: the side must be in or out or input or output, not \"aside\"");
    row("names set out 3", 2, "names: NAME is missing");
    row("names list", 2, "names: the action must be set, not \"list\"");
    row("backup s.json --edid 1,Roku", 2,
        "--edid: \"Roku\" is no HDMI input 1 to 8, nor the name of an input");
    row("preset save 5", 2, "preset: N must be a number from 1 to 4, not \"5\"");
    row("preset load 1", 2, "preset: the action must be save or recall, not \"load\"");
    row("mode set fast", 2, "mode: the mode must be normal or quick, not \"fast\"");
    row("mode debug maybe", 2, "mode: the debug setting must be off or on, not \"maybe\"");
    row("wiring 1 3", 2, "wiring: the wiring must be 1 or 2, not \"3\"");
    row("ip set 1.2.3", 2, "ip set: \"1.2.3\" is not an address A.B.C.D");
    row("ip set 1.2.3.256", 2, "ip set: \"1.2.3.256\" is not an address A.B.C.D");
    row("ip set 1.2.3.4.5", 2, "ip set: \"1.2.3.4.5\" is not an address A.B.C.D");
    row("edid read 9 x.bin", 2, "edid: INPUT must be a number from 1 to 8, not \"9\"");
    row("edid check", 2, "edid: FILE is missing");
    row("send", 2, "send: TEXT is missing");
    // This row gives no --port, and no COMPORT file is written here, so nothing names a port.
    row("status", 2, "no port given");
    // --dir is resolved against the working directory, which is the run's empty folder.
    row("--dir no-such-folder --port sim status", 2, "--dir: there is no folder no-such-folder");
    // Files are checked before the port is opened.
    row("--port COM9 edid write 1 missing.bin", 2, "missing.bin: No such file or directory");
    row("--port COM9 ir write missing.txt", 2, "missing.txt: No such file or directory");
    row("--port COM9 preset recall 3", 2, "State3 not saved");
    // Positions count characters from 1: in "0g" the g is the second character, hence position 2.
    row("--port COM9 send --hex 0g", 2, "send --hex: \"g\" at position 2");
    row("--port sim send --hex \" \"", 2, "send --hex: There is no command");
    row("status --probe", 2, "--probe belongs to ports only");
    row("--framing quick status", 2, "--framing must be classic or fast, not \"quick\"");
    // --framing takes the next word as its value, so "status" is read as the framing and refused.
    row("--framing status", 2, "--framing must be classic or fast, not \"status\"");
    row("--port tcp://host status", 2, "--port: tcp://host is not a network port tcp://HOST:PORT");
    row("backup", 2, "backup: FILE is missing");
    row("backup s.json --edid 1,9", 2, "--edid: \"9\" is no HDMI input 1 to 8");
    row("backup s.json --edid", 2, "--edid needs a value");
    row("restore s.json --edid 1", 2, "--edid belongs to backup only");
    row("restore s.json --only routes,presets", 2, "--only: \"presets\" is no part");
    row("restore s.json --only name", 2,
        "--only: \"name\" is no part; the parts are routes, mode, ir, edid, ip and names");
    row("backup s.json --only ir", 2, "--only belongs to restore only");
    row("--port COM9 restore missing.json", 2, "missing.json: No such file or directory");
    // PORTMAP exists in every row's folder, so restoring from it gets past the missing-file check
    // and fails on its content, which is not JSON.
    row("--port COM9 restore PORTMAP", 2, "PORTMAP: This is not a snapshot: it is not JSON");
    // PORTMAP maps COM7 to a path that does not exist. Status 3 marks a port that cannot be
    // opened, and the message names the mapped path.
    row("--port COM7 status", 3, "COM7 cannot be opened: /dev/no-such-tty");
    row("--port /dev/no-such-tty status", 3, "/dev/no-such-tty cannot be opened");
    row("help nosuchverb", 2, "help: unknown command \"nosuchverb\"");
    row("edid make", 2, "edid: TEMPLATE is missing");
    // The list of templates is only checked up to its third entry; contains() accepts anything
    // after it.
    row("edid make 8k120 x.bin", 2,
        "edid make: \"8k120\" is no template; the templates are 1080p60-stereo, "
        "1080p60-multichannel, 720p60-stereo");
    // A source and a destination with no edit option is refused, and the message lists every edit
    // option.
    row("edid edit template:1080p60-stereo x.bin", 2,
        "edid edit: no edit given; give one or more of --fit, --max, --audio, --no-hdr, "
        "--name, --product and --serial");
    row("edid edit template:8k120 x.bin --no-hdr", 2,
        "edid edit: \"8k120\" is no template; the templates are 1080p60-stereo");
    row("edid edit missing.bin x.bin --no-hdr", 2, "missing.bin: No such file or directory");
    row("edid edit a.bin x.bin --max 1920x1080", 2,
        "--max: \"1920x1080\" is not a resolution and rate such as 1920x1080@60");
    row("edid edit a.bin x.bin --audio 5.1", 2,
        "--audio must be stereo, multichannel or none, not \"5.1\"");
    // The limits are those of an unsigned 32-bit number for --serial (0 to 4294967295) and of a
    // 16-bit number for --product (0 to 65535), one past each being refused.
    row("edid edit a.bin x.bin --serial -1", 2,
        "--serial must be a number from 0 to 4294967295, not \"-1\"");
    row("edid edit a.bin x.bin --product 65536", 2,
        "--product must be a number from 0 to 65535, not \"65536\"");
    row("edid edit a.bin x.bin --name", 2, "--name needs a value");
    row("edid write 1 a.bin --no-hdr", 2, "--no-hdr belongs to edid edit only");
    row("edid edit a.bin x.bin --max 1920x1080@60 --force", 2,
        "--force belongs to edid write only");
    row("--port COM9 edid write 1 template:8k120", 2,
        "edid write: \"8k120\" is no template; the templates are 1080p60-stereo");
}

void tst_tavrelctl::refusesWhatItCannotDo()
{
    QFETCH(QString, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    // Every row sees the same PORTMAP, which gives COM7 an unreachable path and leaves COM9
    // unmapped.
    writeFile(QStringLiteral("PORTMAP"), "COM7=/dev/no-such-tty\n");

    // splitCommand splits on spaces and honours double quotes, so a row's string arrives as
    // arguments much as a shell would pass them.
    const CtlProcess::Result result = ctl(QProcess::splitCommand(arguments));

    QCOMPARE(result.status, status);
    QVERIFY2(result.err.startsWith(QStringLiteral("tavrelctl: ")), qPrintable(result.err));
    QVERIFY2(result.err.contains(message), qPrintable(result.err));
    // Exactly one newline means the error is a single line; the next check makes sure nothing
    // reaches standard output.
    QCOMPARE(result.err.count(u'\n'), 1);
    QCOMPARE(result.out, QString());
}

void tst_tavrelctl::failuresAreJsonToo()
{
    // Two failures of different kinds: a bad OUT, which exits with 2, and a port that cannot be
    // opened, which exits with 3.
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("--json"), QStringLiteral("route"), QStringLiteral("9")},
          QStringList{QStringLiteral("--json"), QStringLiteral("--port"),
                      QStringLiteral("/dev/no-such-tty"), QStringLiteral("status")}}) {
        const CtlProcess::Result result = ctl(arguments);
        // With --json the failure is written to standard output as an object with ok set false.
        // The error text it carries must also appear in the plain message on standard error.
        const QJsonObject failure = QJsonDocument::fromJson(result.out.toUtf8()).object();
        QCOMPARE(failure.value(QStringLiteral("ok")), QJsonValue(false));
        QVERIFY(result.err.contains(failure.value(QStringLiteral("error")).toString()));
        QVERIFY(result.status == 2 || result.status == 3);
    }
}

void tst_tavrelctl::answersFromTheBuiltInSwitcher_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<QString>("output");

    // On the simulated switcher each output starts routed to the input of the same number, from
    // Out1 on In 1 to Out8 on In 8.
    QString routes;
    for (int output = 1; output <= 8; ++output)
        routes += QStringLiteral("HDMI Out%1 -> HDMI In %1\n").arg(output);
    QTest::newRow("status") << "--port sim status" << routes;
    QString routesJson;
    // %1 is a leading comma for outputs 2 to 8, and both %2 take the output number. Output 3, for
    // example, gives ,{"input":3,"name":"","output":3}. Keys appear in alphabetical order, as
    // QJsonObject writes them, and the name is empty because no NAMES file exists.
    for (int output = 1; output <= 8; ++output)
        routesJson += QStringLiteral("%1{\"input\":%2,\"name\":\"\",\"output\":%2}")
                          .arg(output > 1 ? QStringLiteral(",") : QString())
                          .arg(output);
    // Options may also come after the command.
    QTest::newRow("status --json") << "status --json --port sim"
                                   << "{\"routes\":[" + routesJson + "]}\n";
    QTest::newRow("mode --json")
        << "--port sim --json mode"
        << "{\"debug\":false,\"mode\":\"quick\",\"wiring\":[1,1,1,1,2,2,2,2]}"
           "\n";
    QTest::newRow("mode") << "--port sim mode"
                          << "Switch: Quick Switch\nDebug: OFF\nOutput 1: 1 wire\nOutput 2: 1 "
                             "wire\nOutput 3: 1 wire\nOutput 4: 1 wire\nOutput 5: 2 wires\n"
                             "Output 6: 2 wires\nOutput 7: 2 wires\nOutput 8: 2 wires\n";
    QTest::newRow("route") << "--port sim route 2 3"
                           << "HDMI Out2 -> HDMI In 3\n";
    // In this test PORTMAP maps COM1 to sim, so a request to COM1 reaches the simulated switcher.
    QTest::newRow("COM1 through PORTMAP") << "--port COM1 --json ip set 10.0.0.1"
                                          << "{\"acknowledged\":true,\"address\":\"10.0.0.1\","
                                             "\"dhcp\":false,\"ok\":true}\n";
    // This row gives no --port, so the port is taken from the COMPORT file written below, with its
    // spaces and CR LF around the value. The reply's CR LF is printed escaped as \r\n.
    QTest::newRow("COMPORT") << "send gme"
                             << "mde1\\r\\n\n";
    // --quiet suppresses the success line entirely.
    QTest::newRow("quiet") << "--quiet --port sim route 1 1"
                           << "";
}

void tst_tavrelctl::answersFromTheBuiltInSwitcher()
{
    QFETCH(QString, arguments);
    QFETCH(QString, output);
    // Both files are written for every row; only the rows that name COM1, or give no port at all,
    // read them.
    writeFile(QStringLiteral("PORTMAP"), "COM1=sim\n");
    writeFile(QStringLiteral("COMPORT"), " 0 \r\n");

    const CtlProcess::Result result = ctl(QProcess::splitCommand(arguments));

    // Success means an empty standard error, the exact output and status 0.
    QCOMPARE(result.err, QString());
    QCOMPARE(result.out, output);
    QCOMPARE(result.status, 0);
}

void tst_tavrelctl::listsThePorts()
{
    // COM2 points at the PORTMAP file itself, a path that exists; COM3 points at one that does
    // not.
    writeFile(QStringLiteral("PORTMAP"),
              "COM1=sim\nCOM2=" + QFile::encodeName(dir->filePath(QStringLiteral("PORTMAP"))) +
                  "\nCOM3=/dev/no-such-tty\n");
    const CtlProcess::Result result = ctl({QStringLiteral("--json"), QStringLiteral("ports")});

    QCOMPARE(result.status, 0);
    const QJsonArray ports = QJsonDocument::fromJson(result.out.toUtf8()).array();
    // The array has ten entries although only three ports are mapped. Only the first three are
    // checked, and they come in the order PORTMAP lists them.
    QCOMPARE(ports.size(), 10);
    const auto entry = [](const QString &name, const QString &path, bool exists) {
        return QJsonObject{{QStringLiteral("name"), name},
                           {QStringLiteral("path"), path},
                           {QStringLiteral("exists"), exists}};
    };
    QCOMPARE(ports[0].toObject(), entry(QStringLiteral("COM1"), QStringLiteral("sim"), true));
    QCOMPARE(ports[1].toObject(),
             entry(QStringLiteral("COM2"), dir->filePath(QStringLiteral("PORTMAP")), true));
    QCOMPARE(ports[2].toObject(),
             entry(QStringLiteral("COM3"), QStringLiteral("/dev/no-such-tty"), false));

    const CtlProcess::Result plain = ctl({QStringLiteral("ports")});
    // In plain text, sim is described rather than shown, a missing path is marked "(not there)",
    // and names are padded to a column.
    QVERIFY2(plain.out.startsWith(QStringLiteral("COM1   the simulated switcher\n")),
             qPrintable(plain.out));
    QVERIFY(plain.out.contains(QStringLiteral("COM3   /dev/no-such-tty  (not there)\n")));
}

void tst_tavrelctl::namesAreKeptAndStandForNumbers_data()
{
    QTest::addColumn<QByteArray>("before"); // NAMES as it stands; empty: there is none
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output"); // standard output when done, else in standard error
    QTest::addColumn<QByteArray>("after");

    // In NAMES each line gives a side, a number, and then the rest of the line as the name, spaces
    // included.
    const QByteArray named = "input 3 Apple TV\noutput 2 Projector\n";
    // Listing shows all sixteen slots; an unnamed slot has nothing after its colon.
    const QString listed = QStringLiteral(
        "input 1:\ninput 2:\ninput 3: Apple TV\ninput 4:\ninput 5:\ninput 6:\ninput 7:\n"
        "input 8:\noutput 1:\noutput 2: Projector\noutput 3:\noutput 4:\noutput 5:\n"
        "output 6:\noutput 7:\noutput 8:\n");
    const QByteArray broken = "input 1 Lectern\ninput 9 Roku\n";
    const auto row = [](const char *name, const QByteArray &before, const QString &arguments,
                        int status, const QString &output, const QByteArray &after) {
        // Rows are written as command strings and split here. A row that needs an empty argument
        // builds its list by hand instead.
        QTest::newRow(name) << before << QProcess::splitCommand(arguments) << status << output
                            << after;
    };

    row("name an input", {}, "names set in 3 \"Apple TV\"", 0, "input 3: Apple TV\n",
        "input 3 Apple TV\n");
    // "output" works as well as "out". The new line is added after the existing input line, which
    // yields the bytes of named.
    row("output in full", "input 3 Apple TV\n", "names set output 2 Projector", 0,
        "output 2: Projector\n", named);
    // The name reaches the program as a QString and is stored in NAMES as its UTF-8 bytes, four of
    // them for U+1F3AC.
    row("emoji", {}, "names set in 8 \"\U0001F3AC Blu-ray\"", 0, "input 8: \U0001F3AC Blu-ray\n",
        "input 8 \xF0\x9F\x8E\xAC Blu-ray\n");
    // The old name is looked up without regard to case, and the JSON reply gives the output number
    // it resolved to.
    row("rename by name", named, "--json names set out projector \"Big screen\"", 0,
        "{\"name\":\"Big screen\",\"ok\":true,\"output\":2}\n",
        "input 3 Apple TV\noutput 2 Big screen\n");
    // An empty argument, which splitCommand() would drop.
    QTest::newRow("clear") << named << QStringList{"names", "set", "in", "apple tv", QString()} << 0
                           << "input 3:\n"
                           << QByteArray("output 2 Projector\n");
    row("list", named, "names", 0, listed, named);
    row("list JSON", named, "--json names", 0,
        "{\"inputs\":{\"1\":\"\",\"2\":\"\",\"3\":\"Apple TV\",\"4\":\"\",\"5\":\"\",\"6\":\"\","
        "\"7\":\"\",\"8\":\"\"},\"outputs\":{\"1\":\"\",\"2\":\"Projector\",\"3\":\"\",\"4\":\"\","
        "\"5\":\"\",\"6\":\"\",\"7\":\"\",\"8\":\"\"}}\n",
        named);
    // A name of 41 characters, one over the limit of 40, is refused, and NAMES keeps its previous
    // bytes.
    row("too long", named, "names set in 3 " + QString(41, u'x'), 2,
        "names set: A name has at most 40 characters; this one has 41.", named);
    // The quoted newline survives splitCommand and reaches the program inside the name.
    row("line break", named, "names set out 2 \"Stage\nleft\"", 2,
        "names set: A name may not hold control characters or line breaks (U+000A).", named);
    // Both sides are given by name and case does not matter: Projector is output 2, and input 3's
    // name in other letter case still finds input 3.
    row("route by names", named, "--port sim route Projector \"apple TV\"", 0,
        "HDMI Out2 -> HDMI In 3\n", named);
    row("route JSON by name", named, "--port sim --json route 4 \"Apple TV\"", 0,
        "{\"input\":3,\"name\":\"Apple TV\",\"ok\":true,\"output\":4}\n", named);
    // A word that reads as a number is taken as that number, even though input 5 is named "3"
    // here. The route therefore goes to input 3.
    row("number wins", "input 5 3\n", "--port sim route 1 3", 0, "HDMI Out1 -> HDMI In 3\n",
        "input 5 3\n");
    row("no such name", named, "--port sim route Projector Roku", 2,
        "route: IN must be a number from 1 to 8, not \"Roku\", or the name of an input; none is "
        "named so",
        named);
    // NAMES that cannot be read is said, and left as it is for the operator to mend.
    row("unreadable, numbers route", broken, "--port sim route 2 3", 0, "HDMI Out2 -> HDMI In 3\n",
        broken);
    // A name lookup needs the file, so routing by name fails with the file's own error rather than
    // as an unknown name.
    row("unreadable, a name is not found", broken, "--port sim route 2 Lectern", 2,
        "NAMES: Line 2: There is no input 9; they are numbered 1 to 8.", broken);
    row("unreadable, not listed", broken, "names", 2, "NAMES: Line 2: There is no input 9", broken);
    // Setting a name is refused as well, and the broken file stays byte for byte as it was.
    row("unreadable, not written over", broken, "names set out 1 Hall", 2,
        "NAMES: Line 2: There is no input 9", broken);
}

void tst_tavrelctl::namesAreKeptAndStandForNumbers()
{
    QFETCH(QByteArray, before);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, output);
    QFETCH(QByteArray, after);
    // An empty before means no NAMES file at all, not an empty one.
    if (!before.isEmpty())
        writeFile(QStringLiteral("NAMES"), before);

    const CtlProcess::Result result = ctl(arguments);

    QCOMPARE(result.status, status);
    // On success the output column must be the whole of standard output; on failure it need only
    // be part of the error line.
    if (status == 0) {
        QCOMPARE(result.err, QString());
        QCOMPARE(result.out, output);
    } else {
        QVERIFY2(result.err.startsWith(QStringLiteral("tavrelctl: ")), qPrintable(result.err));
        QVERIFY2(result.err.contains(output), qPrintable(result.err));
        QCOMPARE(result.out, QString());
    }
    // NAMES must exist after every row, so rows that start without it must create it. Its bytes
    // must equal after whether the command succeeded or failed.
    QFile file(dir->filePath(QStringLiteral("NAMES")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), after);
}

void tst_tavrelctl::checksEdidFiles_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // Adding ten bytes to this is reported as 266, so toFile gives 256 bytes here.
    const QByteArray sample = EdidData::toFile(SimEdid::sample());
    QByteArray badHeader = sample;
    // An EDID header starts with byte 0x00, so writing 0x01 adds one to the sum. Taking one from
    // byte 255 keeps the sum of all 256 bytes as it was, leaving only the header wrong.
    badHeader[0] = 0x01;
    badHeader[255] = char(badHeader[255] - 1); // still summed right
    QByteArray badSum = sample;
    // One byte inside block 0 changes while no checksum byte is adjusted, so the sum no longer
    // holds.
    badSum[20] = char(badSum[20] + 1);

    QTest::newRow("sample") << sample << 0 << "passes the test";
    // A 128-byte base block alone passes.
    QTest::newRow("base block alone") << sample.left(128) << 0 << "passes the test";
    // Bytes past 256 are ignored, and the report says how many bytes it tested out of how many.
    QTest::newRow("longer file") << sample + QByteArray(10, 'x') << 0
                                 << "(its first 256 bytes of 266)";
    // A failed test exits with 1, distinct from the 2 given for wrong usage.
    QTest::newRow("bad header") << badHeader << 1 << "EDID format error!";
    QTest::newRow("bad sum") << badSum << 1 << "EDID CheckSum error!";
    // An empty file fails as a format error rather than as a missing file.
    QTest::newRow("empty") << QByteArray() << 1 << "EDID format error!";
}

void tst_tavrelctl::checksEdidFiles()
{
    QFETCH(QByteArray, content);
    QFETCH(int, status);
    QFETCH(QString, message);
    writeFile(QStringLiteral("edid.bin"), content);

    const CtlProcess::Result result =
        ctl({QStringLiteral("edid"), QStringLiteral("check"), QStringLiteral("edid.bin")});

    QCOMPARE(result.status, status);
    // A passing file is reported on standard output, a failing one on standard error.
    QVERIFY2((status ? result.err : result.out).contains(message),
             qPrintable(result.out + result.err));
}

void tst_tavrelctl::decodesEdidFiles()
{
    const QByteArray sample = EdidData::toFile(SimEdid::sample());
    writeFile(QStringLiteral("edid.bin"), sample);
    const CtlProcess::Result json = ctl({QStringLiteral("--json"), QStringLiteral("edid"),
                                         QStringLiteral("decode"), QStringLiteral("edid.bin")});
    QCOMPARE(json.status, 0);
    const QJsonObject decoded = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // These fields come from the simulated switcher's sample EDID.
    QCOMPARE(decoded.value(QStringLiteral("manufacturer")), QJsonValue(QStringLiteral("TVR")));
    QCOMPARE(decoded.value(QStringLiteral("product_code")), QJsonValue(0x2412));
    QCOMPARE(decoded.value(QStringLiteral("name")), QJsonValue(QStringLiteral("Tavrel Sim")));
    QCOMPARE(decoded.value(QStringLiteral("version")), QJsonValue(QStringLiteral("1.3")));
    QCOMPARE(decoded.value(QStringLiteral("preferred")).toObject().value(QStringLiteral("width")),
             QJsonValue(1920));
    // QJsonArray comparison is order-sensitive, so 16 must come before 4.
    QCOMPARE(decoded.value(QStringLiteral("cta")).toObject().value(QStringLiteral("vics")),
             QJsonValue(QJsonArray{16, 4}));
    QCOMPARE(decoded.value(QStringLiteral("checksums_ok")), QJsonValue(true));
    // A clean sample must give an empty problems array; a missing key would read as undefined and
    // fail this comparison.
    QCOMPARE(decoded.value(QStringLiteral("problems")), QJsonValue(QJsonArray()));

    // A base block alone is decoded whole, with a word on what the switcher takes; a broken
    // checksum is a problem, not a failure of the command.
    QByteArray broken = sample.left(128);
    // Byte 20 lies inside the base block and is not its checksum byte, so the block's sum is off
    // by one.
    broken[20] = char(broken[20] + 1);
    writeFile(QStringLiteral("broken.bin"), broken);
    const CtlProcess::Result plain =
        ctl({QStringLiteral("edid"), QStringLiteral("decode"), QStringLiteral("broken.bin")});
    // Decoding reports problems in its output and still exits with 0.
    QCOMPARE(plain.status, 0);
    QVERIFY2(plain.out.contains(QStringLiteral("an input of the switcher takes 256 bytes")),
             qPrintable(plain.out));
    QVERIFY(plain.out.contains(QStringLiteral("Failure: Block 0 (base): its checksum byte is")));
    // A summary line ends the output and counts failures and warnings separately.
    QVERIFY2(plain.out.endsWith(QStringLiteral("2 problems found: 2 failures, no warnings.\n")),
             qPrintable(plain.out));

    // Each block summed wrong, the whole right: the panel's test passes it, the decoder does not,
    // and nobody is there to say it should be written all the same.
    QByteArray sums = sample;
    // Block 0 now sums one too high and block 1 one too low, so each block fails its own checksum
    // while the 256 bytes together still sum as before.
    sums[127] = char(sums[127] + 1);
    sums[255] = char(sums[255] - 1);
    writeFile(QStringLiteral("sums.bin"), sums);
    const CtlProcess::Result write =
        ctl({QStringLiteral("--port"), QStringLiteral("sim"), QStringLiteral("edid"),
             QStringLiteral("write"), QStringLiteral("1"), QStringLiteral("sums.bin")});
    // Without --force the write is refused with status 2, nothing is written, and the refusal
    // lists the failures before pointing at --force.
    QCOMPARE(write.status, 2);
    QVERIFY2(write.err.startsWith(QStringLiteral("tavrelctl: sums.bin: this EDID has failures: "
                                                 "Block 0 (base): its checksum byte is")),
             qPrintable(write.err));
    QVERIFY2(write.err.endsWith(
                 QStringLiteral("Nothing was written; --force writes it all the same.\n")),
             qPrintable(write.err));
}

void tst_tavrelctl::listsTheTemplates()
{
    // The library's own list is the reference, so adding a template needs no change to this test.
    const QList<EdidTemplates::Template> templates = EdidTemplates::all();
    const CtlProcess::Result json =
        ctl({QStringLiteral("--json"), QStringLiteral("edid"), QStringLiteral("templates")});
    QCOMPARE(json.status, 0);
    const QJsonArray listed = QJsonDocument::fromJson(json.out.toUtf8()).array();
    QCOMPARE(listed.size(), templates.size());
    // Entries come in the library's order, and only the entry whose id equals defaultId() has
    // default set to true.
    for (qsizetype i = 0; i < templates.size(); ++i) {
        const QJsonObject entry = listed[i].toObject();
        QCOMPARE(entry.value(QStringLiteral("id")).toString(), templates[i].id);
        QCOMPARE(entry.value(QStringLiteral("title")).toString(), templates[i].title);
        QCOMPARE(entry.value(QStringLiteral("description")).toString(), templates[i].description);
        QCOMPARE(entry.value(QStringLiteral("default")).toBool(),
                 templates[i].id == EdidTemplates::defaultId());
    }

    const CtlProcess::Result plain = ctl({QStringLiteral("edid"), QStringLiteral("templates")});
    QCOMPARE(plain.status, 0);
    // The plain list starts with the default template's id followed by a space.
    QVERIFY2(plain.out.startsWith(EdidTemplates::defaultId() + u' '), qPrintable(plain.out));
    for (const EdidTemplates::Template &known : templates) {
        QVERIFY2(plain.out.contains(known.title), qPrintable(known.id));
        QVERIFY2(plain.out.contains(known.description), qPrintable(known.id));
    }
}

void tst_tavrelctl::makesEachTemplate_data()
{
    QTest::addColumn<QString>("id");
    // One row per template, named by its id.
    for (const EdidTemplates::Template &known : EdidTemplates::all())
        QTest::newRow(qPrintable(known.id)) << known.id;
}

void tst_tavrelctl::makesEachTemplate()
{
    QFETCH(QString, id);

    const CtlProcess::Result made =
        ctl({QStringLiteral("edid"), QStringLiteral("make"), id, QStringLiteral("made.bin")});

    QCOMPARE(made.err, QString());
    QCOMPARE(made.status, 0);
    // The written file is reported as 256 bytes, whatever the template's own length.
    QCOMPARE(made.out, QStringLiteral("template %1 written to made.bin (256 bytes)\n").arg(id));
    // As an input holds it: the template's blocks, then zeros.
    const QByteArray image = EdidTemplates::make(id);
    const QByteArray file = readFile(QStringLiteral("made.bin"));
    // The template's blocks are written as they are, then zero bytes up to EdidData::size. A
    // one-block template of 128 bytes, for example, gets 128 zeros after it.
    QCOMPARE(file, image + QByteArray(EdidData::size - image.size(), '\0'));
    // The decoder must find neither failures nor warnings in the file as written.
    QCOMPARE(EdidDecoder::decode(file).problems, QStringList());
    const CtlProcess::Result check =
        ctl({QStringLiteral("edid"), QStringLiteral("check"), QStringLiteral("made.bin")});
    QCOMPARE(check.status, 0);
}

void tst_tavrelctl::editsAnImage_data()
{
    QTest::addColumn<QString>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("said"); // lines that begin so, in this order; or the error

    // A 4K HDR multichannel template is capped at 1080p60, cut down to stereo and renamed. The
    // reports must come as --max, --audio, --name, which is not the order the options are typed.
    QTest::newRow("cap, stereo and name")
        << "edid edit template:4k60-hdr-multichannel out.bin --name Lobby --audio stereo "
           "--max 1920x1080@60"
        << 0
        << QStringList{"--max 1920x1080@60: ", "--audio stereo: ", "--name \"Lobby\": ",
                       "edited EDID written to out.bin (256 bytes)"};
    // --product accepts hex, and 0x1234 is reported as 4660. --no-hdr on an image without HDR
    // reports "nothing to change".
    QTest::newRow("a file, nothing to change")
        << "edid edit in.bin out.bin --no-hdr --product 0x1234 --serial 77" << 0
        << QStringList{"--no-hdr: nothing to change", "--product 4660: ", "--serial 77: ",
                       "edited EDID written to out.bin (256 bytes)"};
    // Capping at 1280x720@60 must bring the preferred timing within 1280 by 720, checked after the
    // run.
    QTest::newRow("a DVI template kept in 256 bytes")
        << "edid edit template:dvi-1920x1080 out.bin --max 1280x720@60" << 0
        << QStringList{"--max 1280x720@60: ", "edited EDID written to out.bin (256 bytes)"};
    // long.bin is longer than 256 bytes. --fit reports what it removed and runs before the stereo
    // edit, although it is typed last.
    QTest::newRow("a four-block image fitted, then stereo")
        << "edid edit long.bin out.bin --audio stereo --fit" << 0
        << QStringList{"--fit: Removed the HDMI Forum EDID extension override data block (3 "
                       "extension blocks).",
                       "--fit: Removed the 256 bytes after the first 256",
                       "--audio stereo: ", "edited EDID written to out.bin (256 bytes)"};
    // The over-long name refuses the whole edit, valid --audio included, with status 2.
    QTest::newRow("refused") << "edid edit in.bin out.bin --audio stereo --name \"Far too long a "
                                "name\""
                             << 2 << QStringList{"tavrelctl: --name \"Far too long a name\": "};
    // short.bin holds only 100 bytes, less than a base block, so the --max edit is refused.
    QTest::newRow("truncated") << "edid edit short.bin out.bin --max 1920x1080@60" << 2
                               << QStringList{"tavrelctl: --max 1920x1080@60: "};
}

void tst_tavrelctl::editsAnImage()
{
    QFETCH(QString, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, said);
    // The three sources are written for every row: in.bin is the default template, short.bin its
    // first 100 bytes and long.bin a test display's image.
    writeFile(QStringLiteral("in.bin"), EdidTemplates::make(EdidTemplates::defaultId()));
    writeFile(QStringLiteral("short.bin"),
              EdidTemplates::make(EdidTemplates::defaultId()).left(100));
    writeFile(QStringLiteral("long.bin"), TestDisplays::hdmi21Television());

    const CtlProcess::Result result = ctl(QProcess::splitCommand(arguments));

    QCOMPARE(result.status, status);
    // Expected lines are looked for on standard output on success and on standard error on
    // refusal.
    const QStringList lines = (status ? result.err : result.out).split(u'\n', Qt::SkipEmptyParts);
    qsizetype at = 0;
    // Each expected start is searched for from the line where the previous one was found. The said
    // list must therefore follow the output's order, though other lines may come in between.
    for (const QString &start : said) {
        while (at < lines.size() && !lines[at].startsWith(start))
            ++at;
        QVERIFY2(at < lines.size(), qPrintable(start + u'\n' + result.out + result.err));
    }
    const QByteArray out = readFile(QStringLiteral("out.bin"));
    // A refused edit ends its error with "Nothing was written." and leaves no out.bin behind, not
    // even an empty one.
    if (status) {
        QVERIFY2(result.err.endsWith(QStringLiteral(" Nothing was written.\n")),
                 qPrintable(result.err));
        QVERIFY(!QFile::exists(dir->filePath(QStringLiteral("out.bin"))));
        return;
    }
    // Whatever the source's length, the edited file is always 256 bytes here.
    QCOMPARE(out.size(), EdidData::size);
    const EdidDecoder::Info info = EdidDecoder::decode(out);
    QCOMPARE(info.failures, QStringList());
    // Only the first row asks for --max 1920x1080@60. Its preferred mode must be 1920 wide, the
    // CTA block must hold one audio descriptor of two channels, the name must be Lobby, and no
    // video code whose name starts with 3840 may remain.
    if (arguments.contains(QStringLiteral("--max 1920x1080@60"))) {
        QCOMPARE(info.preferred->hActive, 1920);
        QVERIFY(info.cta);
        QCOMPARE(info.cta->audio.size(), 1);
        QCOMPARE(info.cta->audio.first().channels, 2);
        QCOMPARE(info.name, std::optional<QString>(QStringLiteral("Lobby")));
        for (const int vic : info.cta->vics)
            QVERIFY2(!EdidDecoder::vicName(vic).startsWith(QStringLiteral("3840")),
                     qPrintable(EdidDecoder::vicName(vic)));
    }
    // The second row sets the product code to 0x1234 and the serial to 77.
    if (arguments.contains(QStringLiteral("--serial 77"))) {
        QCOMPARE(info.productCode, 0x1234);
        QCOMPARE(info.serial, 77u);
    }
    // --fit leaves the base block byte for byte as in long.bin, and the decoded extensionOverride
    // is 0.
    if (arguments.contains(QStringLiteral("--fit"))) {
        QCOMPARE(out.left(128), TestDisplays::hdmi21Television().left(128));
        QCOMPARE(info.extensionOverride, 0);
    }
    if (arguments.contains(QStringLiteral("--max 1280x720@60")))
        QVERIFY(info.preferred->hActive <= 1280 && info.preferred->height() <= 720);

    // Applied again, the edits find nothing more to do.
    const CtlProcess::Result again =
        ctl(QStringList{QStringLiteral("--json"), QStringLiteral("edid"), QStringLiteral("edit"),
                        QStringLiteral("out.bin"), QStringLiteral("again.bin")} +
            QProcess::splitCommand(arguments).mid(4));
    // The second run reuses the row's edits: mid(4) drops edid, edit, IN and OUT. For the second
    // row that leaves --no-hdr --product 0x1234 --serial 77, now applied to out.bin and written to
    // again.bin.
    QCOMPARE(again.status, 0);
    const QJsonObject json = QJsonDocument::fromJson(again.out.toUtf8()).object();
    QCOMPARE(json.value(QStringLiteral("ok")), QJsonValue(true));
    QCOMPARE(json.value(QStringLiteral("file")), QJsonValue(QStringLiteral("again.bin")));
    // Every change the second run reports must be "nothing to change".
    for (const QJsonValue change : json.value(QStringLiteral("changes")).toArray())
        QVERIFY2(change.toString().endsWith(QStringLiteral(": nothing to change")),
                 qPrintable(change.toString()));
    // Applying the edits again leaves the bytes identical to the first result.
    QCOMPARE(readFile(QStringLiteral("again.bin")), out);
}

void tst_tavrelctl::writesAnImageByTheWeightOfItsFindings_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("force");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // on standard error; empty: nothing

    const auto summed = [](QByteArray block) {
        int sum = 0;
        for (int i = 0; i < 127; ++i)
            sum += quint8(block[i]);
        // Gives byte 127 the value that makes the 128 bytes sum to a multiple of 256. A sum of 300
        // over bytes 0 to 126 leaves 44, so byte 127 becomes 212; a sum that is already a multiple
        // of 256 gives 0, not 256.
        block[127] = char((256 - sum % 256) % 256);
        return block;
    };
    const QByteArray stereo = EdidTemplates::make(EdidTemplates::defaultId());
    // Each block summed wrong, the whole right: the EDID test passes it, the decoder does not.
    QByteArray sums = stereo;
    sums[127] = char(sums[127] + 1);
    sums[255] = char(sums[255] - 1);
    // No established 640x480: a warning, which a sink gets past.
    QByteArray no640 = stereo;
    // Clearing bit 0x20 of byte 35 changes the block's sum, so the first 128 bytes are summed
    // again. That way no checksum failure appears alongside the warning.
    no640[35] = char(no640[35] & ~0x20);
    no640 = summed(no640.left(128)) + no640.mid(128);

    QTest::newRow("clean") << stereo << false << 0 << QString();
    // Without --force the failures refuse the write with status 2.
    QTest::newRow("failure refused")
        << sums << false << 2 << "tavrelctl: w.bin: this EDID has failures: Block 0";
    // With --force the image is written anyway, and each failure is printed on its own line
    // starting "failure:".
    QTest::newRow("failure forced") << sums << true << 0 << "tavrelctl: failure: Block 0 (base)";
    // A warning alone does not stop the write; it is printed with "warning:" and the status is 0.
    QTest::newRow("warning written")
        << no640 << false << 0 << "tavrelctl: warning: The established timing 640x480";
}

void tst_tavrelctl::writesAnImageByTheWeightOfItsFindings()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, force);
    QFETCH(int, status);
    QFETCH(QString, said);
    writeFile(QStringLiteral("w.bin"), image);
    const QStringList write{QStringLiteral("--port"), QStringLiteral("sim"),
                            QStringLiteral("edid"),   QStringLiteral("write"),
                            QStringLiteral("2"),      QStringLiteral("w.bin")};
    const QStringList forced = force ? QStringList{QStringLiteral("--force")} : QStringList();

    // The same write runs twice, plain and with --json, and both runs must end with the same
    // status.
    const CtlProcess::Result plain = ctl(write + forced);
    const CtlProcess::Result json = ctl(QStringList{QStringLiteral("--json")} + write + forced);

    QCOMPARE(plain.status, status);
    QCOMPARE(json.status, status);
    // An empty said means a clean image, with nothing at all on standard error.
    if (said.isEmpty())
        QCOMPARE(plain.err, QString());
    else
        QVERIFY2(plain.err.startsWith(said), qPrintable(plain.err));
    if (status)
        return;
    QVERIFY(plain.out.startsWith(QStringLiteral("EDID from w.bin written to HDMI input 2")));
    // The JSON findings must equal, in order, what EdidDecoder finds in the same bytes, with
    // warnings and failures kept apart.
    const EdidDecoder::Info info = EdidDecoder::decode(image);
    const QJsonObject written = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(written.value(QStringLiteral("warnings")).toArray(),
             QJsonArray::fromStringList(info.warnings));
    QCOMPARE(written.value(QStringLiteral("failures")).toArray(),
             QJsonArray::fromStringList(info.failures));
    // One line a finding on standard error, each with its weight.
    QCOMPARE(plain.err.count(u'\n'), info.problems.size());
}

void tst_tavrelctl::helpShowsTheGroupOfACommand_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QStringList>("synopses");

    // Route and the two preset commands share one group, so asking about any of them shows the
    // same four synopses.
    const QStringList routing{"status", "route OUT IN", "preset save N", "preset recall N"};
    QTest::newRow("route") << "route" << routing;
    // A two-word topic is passed as two arguments after help.
    QTest::newRow("preset recall") << "preset recall" << routing;
    QTest::newRow("edid") << "edid" << QStringList{"edid read INPUT FILE",
                                                   "edid write INPUT FILE",
                                                   "edid write INPUT template:ID",
                                                   "edid check FILE",
                                                   "edid decode FILE",
                                                   "edid templates",
                                                   "edid make TEMPLATE FILE",
                                                   "edid edit IN OUT EDIT..."};
    QTest::newRow("monitor") << "monitor"
                             << QStringList{"ports [--probe]", "send TEXT", "send --hex HEX",
                                            "monitor"};
    // Mode and wiring belong to the same group as ip.
    QTest::newRow("ip") << "ip" << QStringList{"mode",
                                               "mode set normal|quick",
                                               "mode debug on|off",
                                               "wiring OUT 1|2",
                                               "ip dhcp",
                                               "ip set A.B.C.D"};
    QTest::newRow("ir write") << "ir write" << QStringList{"ir read FILE", "ir write FILE"};
    QTest::newRow("names set") << "names set" << QStringList{"names", "names set in|out N NAME"};
    QTest::newRow("restore") << "restore"
                             << QStringList{"backup FILE [--edid 1,2,...|none]",
                                            "restore FILE [--only routes,mode,ir,edid,ip]"};
}

void tst_tavrelctl::helpShowsTheGroupOfACommand()
{
    QFETCH(QString, topic);
    QFETCH(QStringList, synopses);
    // --help is the reference: each line of a group must appear in it whole, between newlines.
    const QString usage = ctl({QStringLiteral("--help")}).out;

    // topic.split turns "preset recall" into the two arguments preset and recall.
    const CtlProcess::Result result = ctl(QStringList{QStringLiteral("help")} + topic.split(u' '));

    QCOMPARE(result.err, QString());
    QCOMPARE(result.status, 0);
    // A heading, then the group's lines as --help has them.
    const QStringList lines = result.out.split(u'\n', Qt::SkipEmptyParts);
    // The first non-empty line is a heading ending in a colon.
    QVERIFY2(lines.first().endsWith(u':'), qPrintable(result.out));
    QStringList shown;
    for (const QString &line : lines.mid(1)) {
        QVERIFY2(usage.contains(u'\n' + line + u'\n'), qPrintable(line));
        // Lines indented by three spaces continue a description and are skipped. A synopsis line
        // is indented by two spaces and its description starts after the next double space, so "
        // route OUT IN  text" yields "route OUT IN".
        if (!line.startsWith(QStringLiteral("   ")))
            shown << line.mid(2).section(QStringLiteral("  "), 0, 0);
    }
    // Both the synopses and their order must match.
    QCOMPARE(shown, synopses);
}

namespace {

// A line of a manual page as it reads, without its font changes: ".BI route \" OUT IN\"" reads
// "route OUT IN".
QString roffText(const QString &line)
{
    QString text = line;
    if (text.startsWith(u'.')) {
        // .B and .I set their words apart; .BR, .BI and the like run them together.
        const QString macro = text.section(u' ', 0, 0);
        // splitCommand removes the double quotes but keeps a space inside them, as in " OUT IN".
        text = QProcess::splitCommand(text.section(u' ', 1))
                   .join(macro.size() == 2 ? QStringLiteral(" ") : QString());
    }
    // The inline font escapes \fB, \fI, \fR and \fP are dropped, and the escaped hyphen \- becomes
    // a plain hyphen. This also covers lines that do not start with a macro.
    static const QRegularExpression font(QStringLiteral("\\\\f[BIRP]"));
    return text.remove(font).replace(QStringLiteral("\\-"), QStringLiteral("-"));
}

// The lines of a section of the manual page of tavrelctl.
QStringList manSection(const QString &name)
{
    // TAVRELCTL_MAN is a string literal given by the build, naming the page to read.
    QFile file(QStringLiteral(TAVRELCTL_MAN));
    // An unreadable page gives an empty list, which then fails the comparison against the command
    // table.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // indexOf on a list matches whole lines only, so the heading must read exactly ".SH " and the
    // name.
    const qsizetype start = lines.indexOf(QStringLiteral(".SH ") + name);
    if (start < 0)
        return {};
    // The section runs up to the next .SH line or the end of the file, and neither heading line is
    // included.
    qsizetype end = start + 1;
    while (end < lines.size() && !lines[end].startsWith(QStringLiteral(".SH ")))
        ++end;
    return lines.mid(start + 1, end - start - 1);
}

// The commands the synopsis lists, one a line between .nf and .fi.
QStringList manSynopsis()
{
    const QStringList lines = manSection(QStringLiteral("SYNOPSIS"));
    // .nf and .fi bracket the lines shown unfilled, one synopsis on each line.
    const qsizetype start = lines.indexOf(QStringLiteral(".nf"));
    const qsizetype end = lines.indexOf(QStringLiteral(".fi"));
    QStringList synopses;
    for (const QString &line : lines.mid(start + 1, end - start - 1))
        synopses << roffText(line);
    return synopses;
}

// The head of each entry of COMMANDS, the line after its .TP.
QStringList manCommands()
{
    const QStringList lines = manSection(QStringLiteral("COMMANDS"));
    QStringList synopses;
    // Requiring i + 1 < size means a .TP on the last line is never read past the end.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == u".TP")
            synopses << roffText(lines[i + 1]);
    return synopses;
}

// What the bash completion offers as a command's first word, each followed by the second words
// it offers after it (leaving out the numbers it offers where an argument comes next).
QStringList completedWords()
{
    // Running in an empty folder keeps file-name completion from adding names to the words
    // compared.
    const QTemporaryDir empty; // where no file names are offered
    QProcess bash;
    bash.setWorkingDirectory(empty.path());
    // The script sources $1, the completion file, while "bash" fills $0. ask puts the typed words
    // plus an empty word to complete into COMP_WORDS, points COMP_CWORD at that last word and
    // calls _tavrelctl, which fills COMPREPLY. Second words are printed after their first word
    // only if they match *[!0-9]*, that is, contain a non-digit.
    bash.start(QStringLiteral("bash"),
               {QStringLiteral("-c"), QStringLiteral(R"(
                    . "$1"
                    ask() { COMP_WORDS=(tavrelctl "$@"); COMP_CWORD=$#; COMPREPLY=(); _tavrelctl; }
                    ask ""
                    for first in "${COMPREPLY[@]}"; do
                        echo "$first"
                        ask "$first" ""
                        for second in "${COMPREPLY[@]}"; do
                            [[ $second == *[!0-9]* ]] && echo "$first $second"
                        done
                    done)"),
                QStringLiteral("bash"), QStringLiteral(TAVRELCTL_COMPLETION)});
    // On failure, or if waitForFinished gives up after its default wait, bash's error text is
    // returned as a one-element list, so the comparison fails and shows it.
    if (!bash.waitForFinished() || bash.exitCode() != 0)
        return {QString::fromLocal8Bit(bash.readAllStandardError())};
    // Each first word is on a line of its own, followed by one line per second word, prefixed by
    // the first.
    return QString::fromLocal8Bit(bash.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

void tst_tavrelctl::packagingListsEveryCommand_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("commands");

    // The table's commands as the help shows them, and as words typed one after the other.
    QStringList synopses;
    QStringList words;
    // Commands are taken in table order, and every form's synopsis is collected. Words gets each
    // first word once, then the full name when it has two words, matching the layout
    // completedWords() prints: for names "a b" and "a c" that is a, a b, a c.
    for (const CommandLine::Command &command : CommandLine::commands()) {
        for (const CommandLine::Command::Form &form : command.forms)
            synopses << form.synopsis;
        const QString first = command.name.section(u' ', 0, 0);
        if (!words.contains(first))
            words << first;
        if (command.name != first)
            words << command.name;
    }
    QTest::newRow("manual page synopsis") << manSynopsis() << synopses;
    QTest::newRow("manual page commands") << manCommands() << synopses;
    // Both manual sections and the completion must list everything in the table, in the table's
    // order, with nothing more and nothing less.
    QTest::newRow("bash completion") << completedWords() << words;
}

void tst_tavrelctl::packagingListsEveryCommand()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, commands);

    QCOMPARE(listed, commands);
}

// Provides a main() with a QCoreApplication and no GUI, which is enough for starting processes and
// reading files.
QTEST_GUILESS_MAIN(tst_tavrelctl)
#include "tst_tavrelctl.moc"
