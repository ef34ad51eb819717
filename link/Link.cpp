/*
 * Wraps the serial control with helpers that send one command line, report a failed send or a
 * closed port through Prompts, and run a device mode for as long as a dialog stays open. The
 * constructor arms Timer2 as a watchdog whose timeout shows the device-silent message. holdDevice
 * starts that watchdog after the entry command, and the dialog's finished signal sends the exit
 * command and lowers the caller's flag.
 */
#include "link/Link.h"

#include "link/Prompts.h"
#include "link/Protocol.h"
#include "link/SerialControl.h"
#include "link/Texts.h"

#include <QDialog>

Link::Link(SerialControl &port, Prompts &prompts, LinkTimings timings, QObject *parent)
    : QObject(parent)
    , MSComm1(port)
    , prompts(prompts)
    , console(port, prompts)
    , dispatcher(port, log, state, timings.frameMs)
{
    MSComm1.setObjectName(QStringLiteral("MSComm1"));
    Timer2.setObjectName(QStringLiteral("Timer2"));
    // Single-shot, so a command that goes unanswered brings one message, not one per interval.
    Timer2.setSingleShot(true);
    Timer2.setInterval(timings.watchdogMs);
    connect(&Timer2, &QTimer::timeout, this,
            [this] { this->prompts.message(texts::deviceSilent, texts::appTitle); });
}

bool Link::send(const QString &text)
{
    return MSComm1.output(commandLine(text));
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

// The flag is captured by reference and written again when the dialog finishes, so it must outlive
// the dialog.
void Link::holdDevice(int &flag, const QString &enter, QDialog &dialog, const QString &leave,
                      const std::function<void()> &prepare)
{
    if (!portOpenOrWarn())
        return;
    flag = 1;
    // The entry command's result is not checked here; the watchdog speaks if the device stays
    // quiet.
    send(enter);
    Timer2.start();
    // prepare runs after the watchdog is running and before the dialog is shown.
    prepare();
    // The exit command goes out whether or not the port still works.
    connect(
        &dialog, &QDialog::finished, this,
        [this, &flag, leave] {
            send(leave);
            flag = 0;
        },
        Qt::SingleShotConnection);
    dialog.open();
}
