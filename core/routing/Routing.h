#pragma once

#include "core/link/Dispatcher.h"

#include <QDir>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>

class Link;

// Intervals of the routing timers; tests may shorten them.
struct RoutingTimings {
    int recallSpacingMs = 100; // between the switch commands of a recall
    int statusDelayMs = 100;   // Timer1: from the end of a recall to the status request
    // From a recall's first switch command to its status request: eight commands a spacing
    // apart, then the delay.
    int recallMs() const { return 8 * recallSpacingMs + statusDelayMs; }
};

// The routing matrix without its widgets: switch commands from the grid, the routes the device
// reports (route replies and status frames, drawn through indicatorChanged), the status request
// and the four presets. The panel and the command line drive it alike.
class Routing : public QObject {
    Q_OBJECT
public:
    Routing(Link &link, const QDir &workDir, RoutingTimings timings = {},
            QObject *parent = nullptr);

    const RoutingTimings timings;

    // One-shot: asks the device for its status once a recall has ended.
    QTimer Timer1;

    // A click on grid button index (11..90).
    void switchClicked(int index);
    // The Status button: the status request; a failure is shown to the operator.
    void requestStatus();
    // The status request alone; false when it could not be sent.
    bool askStatus();
    // The switch command that puts input on output (both 1..8), as a click on the grid sends it
    // but without the Send box; false when it could not be sent.
    bool route(int output, int input);
    // Save button index (0..3): the current routes into the slot's file. False when the file
    // could not be written (the operator has been told).
    bool save(int index);
    // State button index (0..3): the slot's routes back to the device, then a status request.
    // False when the slot was never saved or the first command could not be sent (the operator
    // has been told).
    bool recall(int index);
    // The same for routes given here, input of each output; 0 leaves an output as it is.
    bool apply(const std::array<int, 8> &inputs);
    // The same for routes as a preset file holds them: a digit per output, where a position
    // without one keeps the output's current route.
    bool applyText(const QString &text);
    // A preset file's routes as apply takes them.
    static QString routesText(const std::array<int, 8> &inputs);
    bool isRecalling() const { return m_recall.isActive(); }

    // The procedure of one output (out1 … out8 of the device panel): records the input reported for
    // output (1..8) and, for an input 1..8, lights its indicator.
    void out(int output, quint8 input);

signals:
    // Output's row now shows input (1..8) lit and the other seven unlit.
    void indicatorChanged(int output, int input);
    // The device reported a route: a route reply with an output and an input 1..8.
    void routeReported(int output, int input);
    // The device answered the status request: the input of each output, 0 where the frame holds
    // no input 1..8.
    void statusReported(const std::array<int, 8> &inputs);

private:
    void onRouteReply(const QString &reply);
    void onStatusFrame(const QString &reply);
    bool startRecall(const QString &text);
    void recallNext();

    Link &m_link;
    Dispatcher::Registration m_routeReplies;
    Dispatcher::Registration m_statusFrames;
    QDir m_workDir;
    QTimer m_recall;
    QString m_recallText;
    int m_recallOutput = 0; // next output (0-based) of the running recall
    bool m_recallSent = false;
    bool m_recallFailed = false;
};
