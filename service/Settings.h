#pragma once

#include "service/Config.h"

#include <QString>
#include <QStringList>
#include <vector>

// Every setting of tavreld, each declared once: its key in the configuration file and its option
// on the command line, the section it belongs to, its default, the range of its value, how the
// value is read and checked, and its help. The options and --help, the file's keys and every
// check of a value, wherever it was given, come from this table; the manual page lists the same,
// which a test holds it to.
namespace Settings {

// Where a setting belongs: the file's [General] section (the whole service), a switcher's own
// section (the one switcher that options alone run), or this run of the program only.
enum class Section { General, Switcher, Run };

// Where it may be given.
enum Places : unsigned { InFile = 1, OnCommandLine = 2, Anywhere = InFile | OnCommandLine };

// A value as it was given: where says "status-interval" in a file, "--status-interval" on the
// command line.
struct Given {
    QString value;
    QString where;
    bool onCommandLine = false;
};

struct Setting;
// Puts a value into the configuration; the reason in words when it cannot be one.
using Reader = QString (*)(const Setting &self, const Given &given, Config::Service &service,
                           Config::Switcher &one);

struct Setting {
    QString key; // the file's key, and the option's name after "--"
    Section section;
    unsigned places;
    QString valueName{}; // "SECONDS"; empty for an option that takes none
    QString
        defaultValue{}; // as the file would hold it; empty where none, or where it is worked out
    // A number's range, or the most characters of a text; rule says it in words, %1 the least
    // and %2 the most.
    int least = 0;
    int most = 0;
    QString rule{};
    // --help's words; %1 is the default.
    QString help{};
    Reader read = nullptr;
    QString shortName{}; // "h" for -h

    QString helpText() const;
    QString ruleText() const;
    QString option() const { return QStringLiteral("--") + key; }
};

// Every setting, in the order --help lists the options.
const std::vector<Setting> &all();
// The setting a key of a section of the file stands for; nothing for a key it does not take.
const Setting *inFile(Section section, const QString &key);
// The keys a section of the file takes, in the table's order.
QStringList keys(Section section);

// The service and a switcher with every default of the table.
Config::Service serviceDefaults();
Config::Switcher switcherDefaults();

} // namespace Settings
