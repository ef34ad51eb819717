#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <optional>

class QSocketNotifier;
class QTimer;

// What tavrelctl needs of its terminal and process: whether standard error is a terminal, an
// entry read without echo, and SIGINT and SIGTERM turned into an event of the event loop.
class Terminal : public QObject {
    Q_OBJECT
public:
    explicit Terminal(QObject *parent = nullptr);
    ~Terminal() override;

    static bool errorIsTerminal();
    // One line of standard input, without its line end; on a terminal asked for with the prompt
    // (on standard error) and read without echo. Nothing at the end of the input.
    static std::optional<QString> readSecret(const QString &prompt);

    // From now on an interrupt or a termination request is not the end of the process: the first
    // one is reported as interrupted() from the event loop, a second one ends the process at once.
    void catchInterrupts();

signals:
    void interrupted();

private:
    void onSignal();

    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_poll = nullptr;
};

// A transfer's progress on one line of standard error, redrawn in place: a bar, the steps done
// and the time left as the pace so far foretells it. Shown only where it is asked for.
class ProgressLine {
public:
    explicit ProgressLine(bool shown)
        : m_shown(shown)
    {
    }
    ~ProgressLine() { finish(); }

    // label: what runs ("Writing EDID"); done of total of what unit counts ("bytes"); the bar and
    // the time left count over the whole run, overallDone of overallTotal.
    void show(const QString &label, int done, int total, const QString &unit, int overallDone,
              int overallTotal);
    // The same for a run that knows its share done (in thousandths) and its time left.
    void showShare(const QString &label, int permille, qint64 msLeft);
    // Ends the line, so that what follows starts on a line of its own.
    void finish();

private:
    void draw(const QString &label, double share, const QString &count, const QString &left);

    bool m_shown;
    bool m_drawn = false;
    qsizetype m_width = 0;
    QElapsedTimer m_clock;
    int m_startDone = 0;
};
