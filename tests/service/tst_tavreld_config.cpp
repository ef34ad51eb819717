/*
 * Checks tavreld's settings table (Settings::all) against the --help text, the manual page and
 * what tavreld --check answers. --help and the manual are parsed line by line with regular
 * expressions into maps of name to value name, and each map is compared whole with one built from
 * the table. Settings are filtered by the bit flags in places and by section. The value test
 * writes a small configuration file around each case into a temporary folder and runs tavreld
 * --check on it, then runs the same value as options. The last test ties cases() back to the table
 * so that a new file setting needs a row.
 */
#include "service/Settings.h"
#include "tests/support/CtlProcess.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// tavreld's table of settings against what a user meets of it: the options --help lists, the
// keys and options the manual page lists, and every value checked alike whether it comes from
// the configuration file (refused with its line) or the command line.
class tst_tavreld_config : public QObject {
    Q_OBJECT
private slots:
    void helpListsEveryOptionOfTheTable();
    void manualListsEveryOptionAndKeyOfTheTable();
    void valuesAreCheckedAlikeInTheFileAndOnTheCommandLine_data();
    void valuesAreCheckedAlikeInTheFileAndOnTheCommandLine();
    void everySettingOfTheFileHasACaseAbove();
};

namespace {

// An option or key as a user reads it: its name and the name of its value.
using Listed = QMap<QString, QString>;

// Roff's escapes and fonts taken out: "\-\-status\-interval" reads "--status-interval".
QString plain(QString roff)
{
    // Matches the font escapes \fB, \fI, \fR and \fP, so "[\fIADDR\fP:]\fIPORT\fP" becomes
    // "[ADDR:]PORT".
    static const QRegularExpression font(QStringLiteral(R"(\\f[BIRP])"));
    roff.remove(font);
    roff.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    // Quotes come out because .BI arguments are quoted, and simplified() then trims and folds the
    // blanks they leave: "\" SECONDS\"" reads "SECONDS".
    roff.remove(u'"');
    return roff.simplified();
}

// The lines of the manual page from the section title to the next one.
QStringList manualSection(const QString &title)
{
    // An unopenable page gives an empty list, which the callers turn into failures: OPTIONS
    // through its isEmpty check, the file's section through its search for the switchers'
    // sentence.
    QFile file(QStringLiteral(TAVRELD_MAN));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // indexOf matches whole lines only, so the title must follow ".SH " exactly as written, with
    // nothing after it.
    const qsizetype start = lines.indexOf(QStringLiteral(".SH ") + title);
    if (start < 0)
        return {};
    QStringList section;
    // Stops at the next ".SH " or at the page's end; the title line itself is left out.
    for (qsizetype i = start + 1; i < lines.size() && !lines[i].startsWith(QStringLiteral(".SH "));
         ++i)
        section << lines[i];
    return section;
}

// The options or keys the manual page lists, each in bold at the head of its paragraph
// (".BI \-\-id " ID"", ".BR videohub= [\fIADDR\fP:]\fIPORT\fP").
Listed manualEntries(const QStringList &lines, const QRegularExpression &entry)
{
    Listed found;
    // A name listed twice is kept once, with the value name of its last listing, because
    // QMap::insert replaces.
    for (const QString &line : lines)
        if (const auto match = entry.match(line); match.hasMatch())
            found.insert(plain(match.captured(1)), plain(match.captured(2)));
    return found;
}

// One row of the value test; key is the file's key and also the option's name after "--".
struct Case {
    const char *row;
    QString key;
    QString value;
    QString inFile;        // the reason after "FILE:LINE: ", or for a value taken what --check says
    QString onCommandLine; // the same after "tavreld: "; not there for a key of the file only
};

QString tooLong()
{
    // 81 characters, one past the 80 a switcher's name may have.
    return QString(81, u'x');
}

// One bad value of every setting with a check, and a good one of each setting besides.
const QList<Case> &cases()
{
    // The shared tail of the topic-rule messages; each row puts "mqtt-base" or "--mqtt-base" (or
    // the ha-prefix forms) in front.
    static const QString topicRule = QStringLiteral(
        " is made of A-Z, a-z, 0-9, \"_\", \"-\" and \"/\" between levels, at most 100 characters");
    // Static, so each call returns the same list; everySettingOfTheFileHasACaseAbove depends on
    // this because it pairs begin() and end() from two separate calls.
    static const QList<Case> all{
        {"port", "port", "sim", "1 switcher(s)", "1 switcher(s)"},
        {"name", "name", "Hall A", "1 switcher(s)", "1 switcher(s)"},
        {"name too long", "name", tooLong(), "a switcher's name has at most 80 characters",
         "--name: a switcher's name has at most 80 characters"},
        {"videohub", "videohub", "0.0.0.0:9992", "1 switcher(s)", "1 switcher(s)"},
        {"videohub not an address", "videohub", "1.2.3:9990",
         "videohub: \"1.2.3:9990\" is not [ADDRESS:]PORT: \"1.2.3\" is not an IP address",
         "--videohub: \"1.2.3:9990\" is not [ADDRESS:]PORT: \"1.2.3\" is not an IP address"},
        {"passthrough out of range", "passthrough", "99999",
         "passthrough: \"99999\" is not [ADDRESS:]PORT: the port is a number from 1 to 65535",
         "--passthrough: \"99999\" is not [ADDRESS:]PORT: the port is a number from 1 to 65535"},
        {"status interval never", "status-interval", "0", "1 switcher(s)", "1 switcher(s)"},
        {"status interval past a day", "status-interval", "86401",
         "status-interval is a whole number of seconds from 0 (never) to 86400",
         "--status-interval is a whole number of seconds from 0 (never) to 86400"},
        {"status interval not a number", "status-interval", "soon",
         "status-interval is a whole number of seconds from 0 (never) to 86400",
         "--status-interval is a whole number of seconds from 0 (never) to 86400"},
        {"max clients", "max-clients", "1024", "1 switcher(s)", {}},
        {"max clients none",
         "max-clients",
         "0",
         "max-clients is a whole number from 1 to 1024",
         {}},
        {"state dir", "state-dir", "/srv/tavrel", "state in /srv/tavrel", "state in /srv/tavrel"},
        {"http", "http", "127.0.0.2:8700", "1 switcher(s)", "1 switcher(s)"},
        {"http not a port", "http", "x",
         "http: \"x\" is not [ADDRESS:]PORT: the port is a number from 1 to 65535",
         "--http: \"x\" is not [ADDRESS:]PORT: the port is a number from 1 to 65535"},
        {"mqtt", "mqtt", "broker.lan:1884", "MQTT broker broker.lan:1884",
         "MQTT broker broker.lan:1884"},
        {"mqtt port out of range", "mqtt", "broker:99999",
         "mqtt: \"broker:99999\" is not HOST[:PORT]: the port is a number from 1 to 65535",
         "--mqtt: \"broker:99999\" is not HOST[:PORT]: the port is a number from 1 to 65535"},
        {"mqtt base", "mqtt-base", "site/a", "1 switcher(s)", "1 switcher(s)"},
        {"mqtt base with a wildcard", "mqtt-base", "tavrel/#",
         "mqtt-base" + topicRule + ": \"tavrel/#\" is not",
         "--mqtt-base" + topicRule + ": \"tavrel/#\" is not"},
        {"mqtt base empty", "mqtt-base", "", "mqtt-base is not empty", "--mqtt-base is not empty"},
        {"ha prefix empty", "ha-prefix", "", "1 switcher(s)", "1 switcher(s)"},
        {"ha prefix ends in a slash", "ha-prefix", "homeassistant/",
         "ha-prefix" + topicRule + ": \"homeassistant/\" is not",
         "--ha-prefix" + topicRule + ": \"homeassistant/\" is not"},
        {"mqtt client id", "mqtt-client-id", "rack-1", "1 switcher(s)", "1 switcher(s)"},
        {"mqtt client id with a blank", "mqtt-client-id", "a b",
         "the MQTT client id is 1 to 64 of A-Z, a-z, 0-9, \"_\", \".\" and \"-\": \"a b\" is not "
         "one",
         "--mqtt-client-id: the MQTT client id is 1 to 64 of A-Z, a-z, 0-9, \"_\", \".\" and "
         "\"-\": \"a b\" is not one"},
        {"mqtt user", "mqtt-user", "tavreld", "1 switcher(s)", {}},
        {"mqtt password file missing",
         "mqtt-password-file",
         "/nonexistent/pw",
         "mqtt-password-file: /nonexistent/pw cannot be read",
         {}},
        {"mqtt CA file missing",
         "mqtt-ca-file",
         "/nonexistent/ca",
         "mqtt-ca-file: /nonexistent/ca cannot be read",
         {}},
    };
    return all;
}

} // namespace

void tst_tavreld_config::helpListsEveryOptionOfTheTable()
{
    const CtlProcess::Result help = CtlProcess(QStringLiteral(TAVRELD)).run({"--help"});
    // tavreld --help must exit with status 0 before its text is trusted.
    QCOMPARE(help.status, 0);
    // "  --status-interval <SECONDS>  Ask the switcher ...", its words going on in the lines under.
    static const QRegularExpression option(
        QStringLiteral(R"(^  (?:-\w, )?--([a-z-]+)(?: <([^>]+)>)?\s+(.*)$)"));
    Listed listed;
    QMap<QString, QString> words;
    // The last option matched; lines indented four spaces continue its help text, and any such
    // lines before the first option are dropped.
    QString last;
    for (const QString &line : help.out.split(u'\n')) {
        if (const auto match = option.match(line); match.hasMatch()) {
            last = match.captured(1);
            listed.insert(last, match.captured(2));
            words.insert(last, match.captured(3));
        } else if (line.startsWith(QStringLiteral("    ")) && !last.isEmpty()) {
            // Continuation lines join with a space, and simplified() in the comparison folds the
            // remaining runs of blanks.
            words[last] += u' ' + line.trimmed();
        }
    }
    Listed table;
    for (const Settings::Setting &setting : Settings::all()) {
        // places is a set of bit flags; only settings that may be given as options appear in
        // --help.
        if (!(setting.places & Settings::OnCommandLine))
            continue;
        table.insert(setting.key, setting.valueName);
        // A table option that --help leaves out compares an empty string with its help text and
        // fails here.
        QCOMPARE(words.value(setting.key).simplified(), setting.helpText());
    }
    // A whole-map comparison also fails on an option that --help lists and the table lacks, and on
    // a value name that differs.
    QCOMPARE(listed, table);
}

void tst_tavreld_config::manualListsEveryOptionAndKeyOfTheTable()
{
    const QStringList options = manualSection(QStringLiteral("OPTIONS"));
    QVERIFY(!options.isEmpty());
    // Takes .B, .BI or .BR, then "\-\-": ".BI \-\-status\-interval \" SECONDS\"" gives
    // "status\-interval" and "\" SECONDS\"", which plain() turns into "status-interval" and
    // "SECONDS".
    static const QRegularExpression option(QStringLiteral(R"(^\.B[IR]?\s+\\-\\-(\S+)\s*(.*)$)"));
    Listed table;
    for (const Settings::Setting &setting : Settings::all())
        if (setting.places & Settings::OnCommandLine)
            table.insert(setting.key, setting.valueName);
    QCOMPARE(manualEntries(options, option), table);

    // The file's keys: [General]'s, then those of a switcher's section.
    const QStringList file = manualSection(QStringLiteral("CONFIGURATION FILE"));
    // Ends as the index of the sentence that opens the switchers' part; lines before it describe
    // [General].
    qsizetype switchers = 0;
    while (switchers < file.size() &&
           !file[switchers].startsWith(QStringLiteral("Then comes one section per switcher")))
        ++switchers;
    // Fails if that sentence is missing, including when the section is empty.
    QVERIFY(switchers < file.size());
    // The name must be followed directly by "=", and it may keep "\-", which plain() removes.
    static const QRegularExpression key(QStringLiteral(R"(^\.B[IR]?\s+([a-z\\-]+)=\s*(.*)$)"));
    // Two passes, one per section, each with only the lines describing that section.
    for (const auto &[section, lines] :
         {std::pair{Settings::Section::General, file.mid(0, switchers)},
          std::pair{Settings::Section::Switcher, file.mid(switchers)}}) {
        Listed keys;
        for (const Settings::Setting &setting : Settings::all())
            if (setting.section == section && (setting.places & Settings::InFile))
                keys.insert(setting.key, setting.valueName);
        QCOMPARE(manualEntries(lines, key), keys);
    }
}

void tst_tavreld_config::valuesAreCheckedAlikeInTheFileAndOnTheCommandLine_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("inFile");
    QTest::addColumn<QString>("onCommandLine");
    // Every Case becomes one row, named by its row field.
    for (const Case &one : cases())
        QTest::newRow(one.row) << one.key << one.value << one.inFile << one.onCommandLine;
}

void tst_tavreld_config::valuesAreCheckedAlikeInTheFileAndOnTheCommandLine()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QString, inFile);
    QFETCH(QString, onCommandLine);
    // Non-null only for a key of [General]; a key in neither section fails the next check before
    // anything is written.
    const Settings::Setting *general = Settings::inFile(Settings::Section::General, key);
    QVERIFY(general || Settings::inFile(Settings::Section::Switcher, key));
    // Each row gets its own folder, and the state directory inside it, so rows share no state; the
    // folder goes away when dir is destroyed.
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("state"));
    // A value taken shows in what --check says; a refusal is all that is said, exit status 2.
    const auto said = [](const CtlProcess::Result &result, const QString &taken,
                         const QString &refusal) {
        // The same expected text serves both outcomes: on exit 0 it need only appear somewhere in
        // stdout, but on exit 2 stderr must equal the refusal exactly.
        return (result.status == 0 && result.out.contains(taken)) ||
               (result.status == 2 && result.err == refusal);
    };

    // In the file, the key stands in its section after others.
    QStringList lines{QStringLiteral("[General]")};
    // state-dir is written only when another key is under test; otherwise the row's own value
    // supplies it.
    if (key != u"state-dir")
        lines << QStringLiteral("state-dir=") + state;
    if (general)
        lines << key + u'=' + value;
    // A blank line, then switcher section [a], with port=sim unless port is the key under test.
    lines << QString() << QStringLiteral("[a]");
    if (key != u"port")
        lines << QStringLiteral("port=sim");
    if (!general)
        lines << key + u'=' + value;
    const int line = int(lines.indexOf(key + u'=' + value)) + 1;
    const QString path = dir.filePath(QStringLiteral("tavreld.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Lines joined with "\n", plus a final newline, so the file's last line is terminated too.
    file.write(lines.join(u'\n').toUtf8() + '\n');
    file.close();
    CtlProcess tavreld(QStringLiteral(TAVRELD));
    const auto fromFile = tavreld.run({"--check", "--config", path});
    // A refusal from the file reads "PATH:LINE: reason" plus a newline; both outputs are printed
    // when the check fails.
    QVERIFY2(said(fromFile, inFile, QStringLiteral("%1:%2: %3\n").arg(path).arg(line).arg(inFile)),
             qPrintable(fromFile.out + fromFile.err));

    // An empty onCommandLine marks a key of the file only, so there is no command-line run.
    if (onCommandLine.isEmpty())
        return;
    QStringList arguments{"--check", "--port", key == u"port" ? value : QStringLiteral("sim")};
    if (key != u"state-dir")
        arguments << QStringLiteral("--state-dir") << state;
    if (key != u"port")
        arguments << QStringLiteral("--") + key << value;
    const auto fromOptions = tavreld.run(arguments);
    // A refusal of an option reads "tavreld: reason" followed by the line pointing to --help.
    QVERIFY2(said(fromOptions, onCommandLine,
                  QStringLiteral("tavreld: %1\nTry 'tavreld --help'.\n").arg(onCommandLine)),
             qPrintable(fromOptions.out + fromOptions.err));
}

void tst_tavreld_config::everySettingOfTheFileHasACaseAbove()
{
    for (const Settings::Setting &setting : Settings::all()) {
        if (!(setting.places & Settings::InFile))
            continue;
        // The failure message names the setting that no row covers.
        QVERIFY2(std::any_of(cases().begin(), cases().end(),
                             [&](const Case &one) { return one.key == setting.key; }),
                 qPrintable(setting.key));
    }
}

// Runs the tests under a core application, without a GUI.
QTEST_GUILESS_MAIN(tst_tavreld_config)
#include "tst_tavreld_config.moc"
