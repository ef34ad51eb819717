#pragma once

#include "core/link/CommControl.h"
#include "core/link/Dispatcher.h"
#include "core/link/ReceiveLog.h"
#include "core/link/SharedState.h"

#include <QDir>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

// Finds the switcher among the COM entries, on the operator's request only: opens each entry that
// opens something, in turn, sends "bc " and waits for a status frame; the first that answers is
// the switcher. A port that cannot be opened (another program holds it, it is not there) is
// passed over with its reason, and so is the one the asking program holds open itself. Each port
// is closed again before the next is tried.
class PortFinder : public QObject {
    Q_OBJECT
public:
    static constexpr int answerMs = 1000;

    enum class Result {
        Answered,   // a status frame came: the switcher
        Silent,     // opened, but no status frame came in time
        CannotOpen, // the reason is the detail
        Nothing,    // the entry opens nothing
        HeldHere,   // the asking program has it open
        NotTried,   // the switcher was found before it
    };
    struct Attempt {
        int portNo = 0;
        QString description; // what the entry opens
        Result result = Result::NotTried;
        QString detail;
    };

    PortFinder(const QDir &workDir, CommControl::SimulatorFactory simulator,
               QObject *parent = nullptr);

    void setAnswerTimeout(int ms) { m_answer.setInterval(ms); }
    // The port the asking program holds open; it is not touched.
    void setHeldHere(std::optional<int> portNo) { m_heldHere = portNo; }
    // Tries COM1 to COMcount in turn.
    void start(int count);
    bool isRunning() const { return m_running; }

    const QList<Attempt> &attempts() const { return m_attempts; }
    // The first port that answered.
    std::optional<int> found() const;
    // One line per port tried: what it opens and what came of it.
    QString reportText() const;
    static QString resultText(const Attempt &attempt);

signals:
    // Port portNo is being tried.
    void trying(int portNo, const QString &description);
    void finished();

private:
    void tryNext();
    void settle(PortFinder::Result result, const QString &detail = {});

    QDir m_workDir;
    CommControl m_probe;
    ReceiveLog m_log;
    SharedState m_state;
    Dispatcher m_dispatcher;
    Dispatcher::Registration m_statusFrames;
    QTimer m_answer;
    std::optional<int> m_heldHere;
    QList<PortTarget> m_targets;
    QList<Attempt> m_attempts;
    int m_next = 0;
    bool m_running = false;
};
