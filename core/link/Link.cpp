/*
 * Wires the serial control, the prompts, the dispatcher and the transfer pace into one link, and
 * runs the mode watchdog. Every send goes through the pace, which writes each line with CR LF
 * through the serial control. Entering a mode raises its flag and starts Timer2, which
 * deviceAnswered stops; if it runs out first, it tells the operator and emits silent.
 */
#include "core/link/Link.h"

#include "core/link/Prompts.h"
#include "core/link/Protocol.h"
#include "core/link/SerialControl.h"
#include "core/link/Texts.h"

Link::Link(SerialControl &port, Prompts &operatorPrompts, LinkTimings timings, QObject *parent)
    : QObject(parent)
    , timings(timings)
    , MSComm1(port)
    , prompts(operatorPrompts)
    , console(port, prompts)
    , dispatcher(port, log, state, timings.frameMs)
    , pace(
          port, dispatcher,
          [this](const QString &line) { return MSComm1.output(commandLine(line)); },
          timings.shortWaitMs)
{
    MSComm1.setObjectName(QStringLiteral("MSComm1"));
    Timer2.setObjectName(QStringLiteral("Timer2"));
    Timer2.setSingleShot(true);
    Timer2.setInterval(timings.watchdogMs);
    connect(&Timer2, &QTimer::timeout, this, [this] {
        prompts.message(texts::deviceSilent, texts::appTitle);
        emit silent();
    });
    // Held for the whole life of the link, so every Ack reply that no newer registration of that
    // kind takes emits acknowledged.
    m_ack = dispatcher.take(ReplyKind::Ack, [this](const QString &) { emit acknowledged(); });
}

bool Link::send(const QString &text)
{
    return pace.send(text);
}

bool Link::sendOrReport(const QString &text)
{
    const bool sent = send(text);
    if (!sent)
        prompts.message(texts::portFail, texts::portFailTitle);
    return sent;
}

bool Link::portOpenOrWarn()
{
    if (MSComm1.isOpen())
        return true;
    prompts.message(texts::portNotOpen, texts::portNotOpenTitle);
    return false;
}

// Edid selects edidMode; every other mode selects irMode.
int &Link::flag(DeviceMode mode)
{
    return mode == DeviceMode::Edid ? state.edidMode : state.irMode;
}

bool Link::enterMode(DeviceMode mode)
{
    if (!MSComm1.isOpen())
        return false;
    flag(mode) = 1;
    send(DeviceModes::enterCommand(mode));
    Timer2.start();
    return true;
}

void Link::leaveMode(DeviceMode mode)
{
    send(DeviceModes::leaveCommand(mode));
    flag(mode) = 0;
}

void Link::deviceAnswered()
{
    Timer2.stop();
    emit answered();
}

#include "moc_Link.cpp"
