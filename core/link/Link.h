#pragma once

#include "core/link/Console.h"
#include "core/link/DeviceMode.h"
#include "core/link/Dispatcher.h"
#include "core/link/Prompts.h"
#include "core/link/ReceiveLog.h"
#include "core/link/SharedState.h"
#include "core/link/TransferPace.h"

#include <QObject>
#include <QTimer>

class SerialControl;

// Intervals of the link's timers; tests may shorten them.
struct LinkTimings {
    int frameMs = Dispatcher::defaultFrameMs;
    int watchdogMs = 500;
    // How long a transfer step framed fast waits for its answer to begin.
    int shortWaitMs = TransferPace::defaultShortWaitMs;
    // Between two attempts to open a lost port again.
    int reconnectMs = 1000;
};

// The prompts every part of the link shows its messages with: the operator's, unless a run that
// gives its own report has taken them over for its duration.
class HeldPrompts : public Prompts {
public:
    explicit HeldPrompts(Prompts &operatorPrompts)
        : m_operator(operatorPrompts)
    {
    }
    // From now on every prompt goes to holder; nullptr gives them back to the operator.
    void holdBy(Prompts *holder) { m_holder = holder; }
    bool isHeld() const { return m_holder != nullptr; }

    void message(const QString &text, const QString &title, const QString &detail = {}) override
    {
        target().message(text, title, detail);
    }
    bool confirm(const QString &text, const QString &title, const QString &detail = {}) override
    {
        return target().confirm(text, title, detail);
    }
    QString openFileName(const QString &filter) override { return target().openFileName(filter); }
    QString saveFileName(const QString &filter) override { return target().saveFileName(filter); }

private:
    Prompts &target() { return m_holder ? *m_holder : m_operator; }

    Prompts &m_operator;
    Prompts *m_holder = nullptr;
};

// The device link as every window and the command line see it: the one serial control, the state
// shared with the subsystems, the Receive log, the console, the receive dispatcher, the device's
// special modes and the device-presence watchdog. Subsystems send through it and register their
// reply handlers on it.
class Link : public QObject {
    Q_OBJECT
public:
    Link(SerialControl &port, Prompts &operatorPrompts, LinkTimings timings = {},
         QObject *parent = nullptr);

    const LinkTimings timings;

    SerialControl &MSComm1;
    HeldPrompts prompts;
    SharedState state;
    ReceiveLog log;
    Console console;
    Dispatcher dispatcher;
    // Every line the link sends goes through it: the framing of transfers and the spacing of
    // commands that it asks for.
    TransferPace pace;
    // Started right after a mode-entry command; unless the device's answer stops it first, it
    // tells the operator once that the device does not answer.
    QTimer Timer2;

    // Sends text + CR LF, after any line the pace holds. False when it could not be sent.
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
    // The device has answered a command that started the watchdog: the mode request, or the
    // entry into a special mode.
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

    Dispatcher::Registration m_ack;
};
