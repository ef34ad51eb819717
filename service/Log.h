#pragma once

#include <QString>

// The service's log on standard error, one line per event, in the journal's habit: under systemd
// each line starts with its priority ("<4>"), on a terminal a warning or an error is coloured,
// anywhere else it is plain text with no escape sequences.
namespace Log {

enum class Level { Error = 3, Warning = 4, Notice = 5, Info = 6, Debug = 7 };

void write(Level level, const QString &text);
inline void error(const QString &text)
{
    write(Level::Error, text);
}
inline void warning(const QString &text)
{
    write(Level::Warning, text);
}
inline void info(const QString &text)
{
    write(Level::Info, text);
}

} // namespace Log
