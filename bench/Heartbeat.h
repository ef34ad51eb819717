#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QProcess>
#include <QTimer>
#include <optional>

// A 1 ms timer on the thread that runs it. How late it fires is how long the event loop was kept
// from turning: the longest stall the operator could have felt.
class Heartbeat : public QObject {
    Q_OBJECT
public:
    Heartbeat();
    void restart();
    double longestStallMs() const { return m_longestNs / 1e6; }

private:
    void beat();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longestNs = 0;
    qint64 m_lastNs = 0;
};

// The longest stall of the panel's event loop and, over the same time, that of the control: a
// process of its own that runs nothing but an event loop with the same heartbeat. What the
// control suffers is what the machine costs any program; the panel's own share is the rest.
struct Stall {
    std::optional<double> panelMs;
    std::optional<double> controlMs;
};

// The panel's heartbeat in this process and the control's in the program stall-control.
class StallMeter {
public:
    explicit StallMeter(const QString &controlProgram);
    ~StallMeter();

    // Both start a new measure.
    void restart();
    // The longest stalls since restart().
    Stall read();

private:
    Heartbeat m_panel;
    QProcess m_control;
};
