#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// A job on the device written as the straight sequence of steps it is. Each step starts something
// (sends a line, starts a transfer) and ends when what it waits for has come: it calls done(), or
// fail() with the reason. While a step runs, hold() keeps its connections and within() its
// deadline; both go when it ends, so that nothing of one step reaches the next. A step added with
// addAlways() runs after a failure or a cancel too: taking the device out of a mode it was put
// into. Everything runs on the event loop; nothing here waits.
class Steps : public QObject {
    Q_OBJECT
public:
    using Start = std::function<void()>;

    explicit Steps(QObject *parent = nullptr);

    // doing: the step in words, for whoever shows what is in hand.
    void add(const QString &doing, Start start);
    void addAlways(const QString &doing, Start start);

    // Runs the steps in order; finished comes once the last has ended.
    void start();
    // The step in hand is over; the next one starts.
    void done();
    // The job fails, for this reason; of the steps still ahead, only those that always run do.
    // The first reason given is the one kept.
    void fail(const QString &why);
    // The job is called off: the step in hand is cut off and only the steps that always run
    // follow. Nothing when it has ended already.
    void cancel();

    // Within the step in hand: a connection dropped when it ends.
    void hold(const QMetaObject::Connection &connection);
    // Within the step in hand: unless it ends first, it fails with why after ms; with no why, it
    // simply ends then (a wait for an answer that a device may not give).
    void within(int ms, const QString &why);

    bool isRunning() const { return m_running; }
    bool isCancelled() const { return m_cancelled; }
    bool hasFailed() const { return !m_error.isEmpty(); }
    // Why the job failed; empty when it did not.
    QString error() const { return m_error; }
    // The step in hand, in words; empty between steps.
    QString doing() const;

signals:
    void finished();

private:
    struct Step {
        QString doing;
        Start start;
        bool always = false;
    };
    void endStep();
    void advance();

    QList<Step> m_steps;
    qsizetype m_next = 0;
    qsizetype m_current = -1;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_advancing = false;
    bool m_again = false;
    QString m_error;
    QList<QMetaObject::Connection> m_held;
    QTimer m_deadline;
    QString m_deadlineWhy;
};
