#pragma once

#include "link/Console.h"
#include "link/Dispatcher.h"
#include "link/ReceiveLog.h"
#include "link/SharedState.h"

#include <QObject>
#include <QTimer>

class Prompts;
class SerialControl;

// Intervals of the link's timers; tests may shorten them.
struct LinkTimings {
    int frameMs = Dispatcher::defaultFrameMs;
    int watchdogMs = 500;
};

// The device's special modes, in which it takes EDID or IR code commands.
enum class DeviceMode {
    Edid, // entered with "edm", left with "edo"
    Ir,   // entered with "irm", left with "iro"
};

// The device link as every window and the command line see it: the one serial control, the state
// shared with the subsystems, the Receive log, the console, the receive dispatcher, the device's
// special modes and the device-presence watchdog. Subsystems send through it and register their
// reply handlers on it.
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

    // Puts the device into a special mode: raises the mode's flag, sends its entry command and
    // starts the watchdog. Does nothing and returns false when the port is closed.
    bool enterMode(DeviceMode mode);
    // Takes the device out of the mode: sends the exit command, whether or not the port still
    // works, and lowers the flag.
    void leaveMode(DeviceMode mode);
    // The device has answered a command that started the watchdog ("gme", "edm", "irm").
    void deviceAnswered();

signals:
    // The device answered what the watchdog was started for.
    void answered();
    // The watchdog ran out: the device did not answer.
    void silent();
    // The device acknowledged a setting ("Ack").
    void acknowledged();

private:
    int &flag(DeviceMode mode);
};
