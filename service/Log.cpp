#include "service/Log.h"

#include <QtGlobal>
#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

enum class Style { Journal, Terminal, Plain };

Style style()
{
    static const Style chosen = [] {
        // systemd tells a service that its standard error goes to the journal.
        if (!qEnvironmentVariableIsEmpty("JOURNAL_STREAM"))
            return Style::Journal;
#ifdef Q_OS_UNIX
        // isatty() leaves ENOTTY in errno when it says no; a later read that finds nothing may
        // report whatever errno holds, so it is put back as it was.
        const int saved = errno;
        const bool terminal = isatty(fileno(stderr));
        errno = saved;
        if (terminal && qEnvironmentVariable("TERM") != u"dumb" &&
            qEnvironmentVariableIsEmpty("NO_COLOR"))
            return Style::Terminal;
#endif
        return Style::Plain;
    }();
    return chosen;
}

} // namespace

void Log::write(Level level, const QString &text)
{
    // One event, one line, whatever the text holds.
    QString line = text;
    for (QChar &c : line)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    const QByteArray bytes = line.toUtf8();
    switch (style()) {
    case Style::Journal:
        std::fprintf(stderr, "<%d>%s\n", int(level), bytes.constData());
        break;
    case Style::Terminal:
        if (level <= Level::Warning)
            std::fprintf(stderr, "%s%s\033[0m\n", level == Level::Error ? "\033[1;31m" : "\033[33m",
                         bytes.constData());
        else
            std::fprintf(stderr, "%s\n", bytes.constData());
        break;
    case Style::Plain:
        std::fprintf(stderr, "%s%s\n",
                     level == Level::Error     ? "error: "
                     : level == Level::Warning ? "warning: "
                                               : "",
                     bytes.constData());
        break;
    }
    std::fflush(stderr);
}
