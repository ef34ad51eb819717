#pragma once

#include "cli/CommandLine.h"

#include <QList>
#include <QString>

class CtlSession;

namespace CommandLine {

// The groups the commands fall in: help VERB shows one, and cli/verbs/ keeps each in a file.
enum class Group { Link, Routing, Names, Modes, Edid, Ir, Backup };

// The options that belong to some commands only.
enum Takes : unsigned {
    TakesNone = 0,
    TakesProbe = 1,  // --probe
    TakesHex = 2,    // --hex
    TakesEdid = 4,   // --edid
    TakesOnly = 8,   // --only
    TakesEdits = 16, // --fit, --max, --audio, --no-hdr, --name, --product, --serial
    TakesForce = 32, // --force
};

// One command of tavrelctl: all that the command line, the help and the run know of it.
struct Command {
    // One way of typing it, as the help shows it: the synopsis, and what it does, broken into
    // lines where the help breaks them.
    struct Form {
        QString synopsis;
        QString help;
    };

    QString name; // its words: "status", "edid write"
    Group group;
    QList<Form> forms; // "send TEXT" and "send --hex HEX"; most have one
    unsigned takes = TakesNone;
    // Its arguments into the request; none when it takes none.
    void (*read)(Words &words, Request &request) = nullptr;
    // What it does, its exit status the result; a failure ends it through CtlSession::fail.
    int (*run)(CtlSession &session, const Request &request) = nullptr;
    // It reads an entry from the terminal first, while an interrupt still ends the process at
    // once, and catches interrupts itself after that.
    bool readsTerminalFirst = false;
};

// Every command, in the order --help lists them.
const QList<Command> &commands();

// What help VERB heads a group with.
QString groupTitle(Group group);

} // namespace CommandLine
