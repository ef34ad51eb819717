#pragma once

#include "core/backup/SnapshotRun.h"
#include "core/edid/EdidEdit.h"
#include "core/link/TransferPace.h"
#include "core/routing/Names.h"
#include <QString>
#include <QStringList>

#include <QList>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <variant>

// What tavrelctl was asked to do, read from its arguments against the table of commands
// (cli/Commands.h). Options may stand anywhere among the command's words; "--" ends them.
namespace CommandLine {

struct Command;

// The exit statuses of tavrelctl.
enum Status {
    Done = 0,
    Failed = 1,     // the device answered wrongly or not in time, or a check found a difference
    Usage = 2,      // the command line, or a file it names, cannot be used
    PortClosed = 3, // the port cannot be opened: missing, not allowed, or in use
    Interrupted = 130,
};

struct Request;

// An input or output given by its name where a number goes ("route Projector \"Apple TV\""):
// looked up in NAMES in the folder of the request before the command runs, once that folder is
// known whatever the order of the options.
struct NamedPlace {
    Names::Side side;
    QString name;
    // The usage error when no input or output has that name.
    QString unknown;
    // Puts the number found into the request.
    std::function<void(Request &request, int number)> put;
};

struct Request {
    const Command *command = nullptr; // none: help or the version, answered without a run
    bool version = false;
    QString helpTopic; // help VERB: the command whose group is shown; empty: every command
    QString port;      // as given; empty: the port saved in COMPORT
    QString dir = QStringLiteral(".");
    bool json = false;
    bool quiet = false;

    int output = 0;  // 1..8
    int input = 0;   // 1..8: an input to route, or an HDMI input for EDID
    int slot = 0;    // 1..4
    bool on = false; // mode set quick, mode debug on, wiring 1 (one wire)
    std::array<int, 4> address{};
    QString file;
    QString source; // edid make: the template; edid edit: the image edited (IN)
    QString text;   // send: the text, or with hex the hexadecimal bytes; names set: the name
    bool hex = false;
    QList<int> edidInputs{1, 2, 3, 4, 5, 6, 7, 8}; // backup: the inputs whose EDID it reads
    bool edidGiven = false;
    std::set<SnapshotRun::Part> parts = SnapshotRun::allParts; // restore: what it writes
    bool partsGiven = false;
    bool probe = false;             // ports: try each for the switcher
    std::optional<Framing> framing; // nothing: as FRAMING in dir says
    QList<NamedPlace> named;        // inputs and outputs given by name, not yet looked up
    EdidEdit::Plan edits;           // edid edit
    bool force = false;             // edid write: an image with failures is written all the same
};

// A request, or why the arguments make none (one line, without the program's name).
using Parsed = std::variant<Request, QString>;

// The arguments, without the program's name.
Parsed parse(const QStringList &arguments);

// The commands and options, for --help.
QString usage();
// The commands of the group of topic (a command, or the first word of commands), for help
// VERB; nothing when topic names no command.
QString topicHelp(const QString &topic);

// The words that follow a command's name; each take refuses, as a usage error thrown as a
// QString, what the command cannot use. Messages name the command by its first word.
class Words {
public:
    Words(QString command, QStringList words);

    bool atEnd() const { return m_next >= m_words.size(); }
    // The next word, which must be there; what it stands for names it when it is missing.
    QString take(const QString &what);
    int takeNumber(const QString &what, int low, int high);
    // An input's or output's number from 1 to 8, or its name: a word that does not read as a
    // number is taken for a name, which request.named keeps to be looked up; put puts the number
    // into the request.
    void takePlace(const QString &what, Names::Side side, Request &request,
                   std::function<void(Request &request, int number)> put);
    // One of the words given, by its place in choices.
    int takeChoice(const QString &what, const QStringList &choices);
    // No word may be left.
    void end();

private:
    QString m_command;
    QStringList m_words;
    qsizetype m_next = 0;
};

} // namespace CommandLine
