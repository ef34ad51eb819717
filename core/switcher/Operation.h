#pragma once

#include "core/link/KeptPrompts.h"
#include "core/switcher/Steps.h"

#include <QObject>
#include <QString>
#include <memory>

class Switcher;

// One job on a switcher: reading the status, a route, an EDID transfer, a backup. It waits in the
// switcher's queue until its turn, then runs its steps, reports its progress and ends with its
// typed result (each kind of operation offers its own) or an error that says what went wrong.
// Whoever asked for it may cancel it: while it waits, it never reaches the line; while it runs, it
// is cut off and the device is taken out of any mode it was put into.
class Operation : public QObject {
    Q_OBJECT
public:
    enum class State { Queued, Running, Succeeded, Failed, Cancelled };

    ~Operation() override;

    // The job in words: "EDID write to HDMI input 3".
    const QString &what() const { return m_what; }
    State state() const { return m_state; }
    bool isFinished() const { return m_state >= State::Succeeded; }
    bool succeeded() const { return m_state == State::Succeeded; }
    // Why it failed, or that it was cancelled; empty otherwise.
    QString error() const { return m_error; }
    // Steps done of all its steps so far, and as a whole percentage.
    int done() const { return m_done; }
    int total() const { return m_total; }
    int percent() const { return m_total > 0 ? m_done * 100 / m_total : 0; }
    // Where it stands, in words: "waiting: EDID write to HDMI input 3", "EDID write to HDMI input
    // 3, 40 % done", "EDID write to HDMI input 3: failed: ...".
    QString summary() const;
    // What would have been message boxes while it ran: it reports through its result instead.
    const QList<KeptPrompts::Shown> &messages() const { return m_prompts.shown; }

    void cancel();

    // Runs it at once, outside the queue, as a part of whatever has the switcher (a backup's
    // parts, a transfer of a dialog that holds the device in its mode). The host holds the
    // operator's prompts.
    void runAsPart(Switcher &switcher);

signals:
    void stateChanged(Operation::State state);
    void progressed(int done, int total);
    // It has ended: succeeded, failed or cancelled.
    void finished();

protected:
    explicit Operation(const QString &what);

    // Its steps against the switcher, planned when its turn comes.
    virtual void plan(Switcher &switcher, Steps &steps) = 0;
    void setProgress(int done, int total);
    // A new description, for an operation changed while it waits; the queue's watchers are told.
    void setWhat(const QString &what);
    // Its steps, for an operation whose step ends by a call from outside.
    Steps &steps() { return m_steps; }
    // Whether the operation holds the operator's prompts while it runs (every operation but one
    // that holds them itself).
    virtual bool holdsPrompts() const { return true; }

private:
    friend class Switcher;
    void queuedOn(Switcher &switcher);
    void run();
    void end();
    void setState(State state);

    QString m_what;
    State m_state = State::Queued;
    int m_done = 0;
    int m_total = 0;
    QString m_error;
    Switcher *m_switcher = nullptr;
    bool m_asPart = false;
    Steps m_steps;
    KeptPrompts m_prompts;
};
