#pragma once

#include "link/Console.h"
#include "link/Dispatcher.h"
#include "link/ReceiveLog.h"
#include "link/SharedState.h"

#include <QObject>
#include <QTimer>
#include <functional>

class Prompts;
class QDialog;
class SerialControl;

// Intervals of the link's timers; tests may shorten them.
struct LinkTimings {
    int frameMs = Dispatcher::defaultFrameMs;
    int watchdogMs = 500;
};

// The device link as every window sees it: the one serial control, the state that the main
// window shares with the dialogs, the Receive log, the console, the receive dispatcher and the
// device-presence watchdog. Windows send through it and register their reply handlers on it.
class Link : public QObject {
    Q_OBJECT
public:
    Link(SerialControl &port, Prompts &prompts, LinkTimings timings = {},
         QObject *parent = nullptr);

    SerialControl &MSComm1;
    Prompts &prompts;
    SharedState state;
    ReceiveLog log;
    Console console;
    Dispatcher dispatcher;
    // Started right after a mode-entry command; unless the device's answer stops it first, it
    // tells the operator once that the device does not answer.
    QTimer Timer2;

    // Sends text + CR LF. False when it could not be sent.
    bool send(const QString &text);
    // Sends text + CR LF; a failure is shown as "open serial port fail！ " titled "ERROR".
    bool sendOrReport(const QString &text);
    // True when the port is open; otherwise shows "Com port is not open! " titled "Warning".
    bool portOpenOrWarn();
    // Holds the device in one of its special modes while a dialog is open: after the port check,
    // raises flag, sends enter, starts the watchdog, prepares and opens the dialog; once the
    // dialog has closed, sends leave and lowers the flag.
    void holdDevice(int &flag, const QString &enter, QDialog &dialog, const QString &leave,
                    const std::function<void()> &prepare);
};
