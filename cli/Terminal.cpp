/*
 * Turns SIGINT and SIGTERM into an interrupted() signal delivered from the event loop, reads one
 * line of standard input with echo off when it is a terminal, and draws a progress bar on one line
 * of standard error. On Unix the signal handler writes a byte into a pipe whose read end a socket
 * notifier watches; elsewhere the handler sets a flag that a 50 ms timer polls. interrupted() can
 * only fire after catchInterrupts has run. ProgressLine remembers the width it last drew, so each
 * redraw covers the one before.
 */
#include "cli/Terminal.h"

#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_UNIX
// Made once by catchInterrupts; -1 means not yet made.
int signalPipe[2] = {-1, -1};

// The terminal's settings while an entry is read without echo: an interrupt then puts them back
// before it ends the process, so that the shell does not go on without echo.
termios echoing{};

// Puts the saved settings back, then restores the default action and raises the signal again, so
// the process still ends as that signal would end it.
extern "C" void restoreEchoAndDie(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &echoing);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// A non-blocking write of one byte is all the handler does; if the pipe is full the byte is
// dropped, and the bytes already waiting still wake the notifier.
extern "C" void onInterruptSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}
#else
volatile std::sig_atomic_t signalled = 0;

// Going back to the default action makes a second interrupt end the process.
extern "C" void onInterruptSignal(int signal)
{
    signalled = 1;
    std::signal(signal, SIG_DFL);
}
#endif

} // namespace

Terminal::Terminal(QObject *parent)
    : QObject(parent)
{
}

Terminal::~Terminal() = default;

bool Terminal::errorIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr));
#else
    return ::isatty(STDERR_FILENO);
#endif
}

// hidden records whether echo really went off, so that only then is it turned back on and a
// newline printed in place of the unechoed Enter.
std::optional<QString> Terminal::readSecret(const QString &prompt)
{
    bool hidden = false;
#ifdef Q_OS_UNIX
    termios saved{};
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
        std::fputs(qPrintable(prompt), stderr);
        std::fflush(stderr);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // Stored before the handlers are installed, so an interrupt during the read can put these
        // settings back.
        echoing = saved;
        std::signal(SIGINT, restoreEchoAndDie);
        std::signal(SIGTERM, restoreEchoAndDie);
        hidden = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
#elif defined(Q_OS_WIN)
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    if (_isatty(_fileno(stdin)) && GetConsoleMode(input, &saved)) {
        std::fputs(qPrintable(prompt), stderr);
        std::fflush(stderr);
        hidden = SetConsoleMode(input, saved & ~DWORD(ENABLE_ECHO_INPUT));
    }
#endif
    std::string line;
    const bool got = bool(std::getline(std::cin, line));
    if (hidden) {
#ifdef Q_OS_UNIX
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
#elif defined(Q_OS_WIN)
        SetConsoleMode(input, saved);
#endif
        std::fputs("\n", stderr);
    }
    if (!got)
        return std::nullopt;
    // Input with "\r\n" line ends leaves a carriage return after getline.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

void Terminal::catchInterrupts()
{
#ifdef Q_OS_UNIX
    // If pipe() fails, no handler is installed and an interrupt keeps its default action.
    if (signalPipe[0] < 0) {
        if (::pipe(signalPipe) != 0)
            return;
        for (const int fd : signalPipe)
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Terminal::onSignal);
    struct sigaction action {};
    action.sa_handler = onInterruptSignal;
    sigemptyset(&action.sa_mask);
    // A second interrupt, should the clean-up hang, ends the process.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
#else
    std::signal(SIGINT, onInterruptSignal);
    std::signal(SIGTERM, onInterruptSignal);
    m_poll = new QTimer(this);
    connect(m_poll, &QTimer::timeout, this, [this] {
        if (signalled) {
            signalled = 0;
            onSignal();
        }
    });
    m_poll->start(50);
#endif
}

void Terminal::onSignal()
{
#ifdef Q_OS_UNIX
    // Empties the pipe so that the notifier does not fire again for the same interrupts.
    char drained[16];
    [[maybe_unused]] const auto read = ::read(signalPipe[0], drained, sizeof drained);
#endif
    emit interrupted();
}

namespace {

// For example, 125000 ms is "2:05"; minutes are not capped at 59.
QString minutes(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

void ProgressLine::show(const QString &label, int done, int total, const QString &unit,
                        int overallDone, int overallTotal)
{
    // An overall total of zero or less draws nothing, which also keeps the division below from
    // running with a zero total.
    if (!m_shown || overallTotal <= 0)
        return;
    // The pace counts only the steps done after the first call.
    if (!m_clock.isValid()) {
        m_clock.start();
        m_startDone = overallDone;
    }
    QString left = QStringLiteral("--:--");
    const qint64 elapsed = m_clock.elapsed();
    if (overallDone > m_startDone && elapsed > 0)
        left = minutes(elapsed * (overallTotal - overallDone) / (overallDone - m_startDone));
    draw(label, double(overallDone) / overallTotal,
         QStringLiteral("%1/%2 %3").arg(done).arg(total).arg(unit), left);
}

void ProgressLine::showShare(const QString &label, int permille, qint64 msLeft)
{
    if (!m_shown)
        return;
    // With a permille of 537 the bar is 53.7% full and the count reads "53%".
    draw(label, permille / 1000.0, QStringLiteral("%1%").arg(permille / 10), minutes(msLeft));
}

void ProgressLine::draw(const QString &label, double share, const QString &count,
                        const QString &left)
{
    constexpr int barWidth = 24;
    const int filled = std::clamp(int(barWidth * share), 0, barWidth);
    const QString line =
        QStringLiteral("%1 [%2%3] %4, %5 left")
            .arg(label, QString(filled, u'#'), QString(barWidth - filled, u'.'), count, left);
    // Blanks over what a longer line before left standing.
    const QString padding(std::max<qsizetype>(0, m_width - line.size()), u' ');
    // The carriage return takes the cursor back to the start of the line, so the new line is drawn
    // over the old one.
    std::fputs(qPrintable(u'\r' + line + padding), stderr);
    std::fflush(stderr);
    m_width = line.size();
    m_drawn = true;
}

void ProgressLine::finish()
{
    // Without a drawn line there is nothing to end, so a second call, or the destructor after an
    // explicit call, adds no blank line.
    if (!m_drawn)
        return;
    std::fputs("\n", stderr);
    std::fflush(stderr);
    m_drawn = false;
}

#include "moc_Terminal.cpp"
