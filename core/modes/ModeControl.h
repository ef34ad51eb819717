#pragma once

#include "core/link/Dispatcher.h"
#include "core/modes/ModeValues.h"

#include <QObject>
#include <optional>

class Link;

// The device's operating modes without a window: asks for the switching mode, debug setting and
// UTP wiring ("gme", then "rup " once the mode has come), takes the device's answers, and sends
// new settings ("cme", "utp "). The Mode dialog and the command line both drive it. It takes the
// device's mode and wiring answers for as long as it lives: one made for a job has them while the
// job runs, and the one before has them back after.
class ModeControl : public QObject {
    Q_OBJECT
public:
    explicit ModeControl(Link &link, QObject *parent = nullptr);

    // Sends "gme" and starts the watchdog; the answers come back as modeReported and
    // wiringReported. False when "gme" could not be sent.
    bool read();
    // Sends "cme" with the mode value, then "utp " with the wiring byte, without waiting between
    // them. Both are tried; false when either could not be sent.
    bool apply(const ModeValues::Choice &mode, const ModeValues::Wiring &wiring);
    // Sends "utp " with the wiring byte alone. False when it could not be sent.
    bool applyWiring(const ModeValues::Wiring &wiring);
    // The mode and wiring answers go back to whoever had them before; safe within its signals.
    void stopListening();

signals:
    // A "mde" reply: the mode it reports, or nothing for a value of 4 to 15. "rup " goes out right
    // after the observers have seen it.
    void modeReported(const std::optional<ModeValues::Choice> &mode, int value);
    // A "ust" reply: the wiring of each output.
    void wiringReported(const ModeValues::Wiring &wiring);

private:
    void onModeReply(const QString &reply);

    Link &m_link;
    Dispatcher::Registration m_modeReplies;
    Dispatcher::Registration m_wiringReplies;
};
