/*
 * Reads and sets the device's switching mode, debug setting and output wiring over the shared
 * Link. read sends "gme"; the dispatcher hands the mode reply to onModeReply, which reports it and
 * then asks for the wiring. The wiring reply is turned into a Wiring and emitted straight from its
 * registration. apply and applyWiring send new settings without waiting for any answer.
 */
#include "core/modes/ModeControl.h"

#include "core/link/Link.h"

using namespace ModeValues;

ModeControl::ModeControl(Link &link, QObject *parent)
    : QObject(parent)
    , m_link(link)
{
    // The lambdas capture this, so these registrations must be released, by stopListening or
    // destruction, before the object is gone.
    m_modeReplies = m_link.dispatcher.take(ReplyKind::Mode,
                                           [this](const QString &reply) { onModeReply(reply); });
    m_wiringReplies = m_link.dispatcher.take(
        ReplyKind::Wiring, [this](const QString &reply) { emit wiringReported(wiringOf(reply)); });
}

void ModeControl::stopListening()
{
    m_modeReplies.release();
    m_wiringReplies.release();
}

bool ModeControl::read()
{
    const bool sent = m_link.send(QStringLiteral("gme"));
    m_link.Timer2.start();
    return sent;
}

void ModeControl::onModeReply(const QString &reply)
{
    m_link.deviceAnswered();
    emit modeReported(modeOf(reply), hexDigit(reply, 4));
    // The wiring request goes out only after every modeReported handler has returned, and it uses
    // the code held in the link's shared state.
    m_link.send(wiringRequest(m_link.state.codeInt));
}

bool ModeControl::apply(const Choice &mode, const Wiring &wiring)
{
    bool sent = m_link.send(modeCommand(mode));
    // send is called before the && test, so the wiring command is still tried when the mode
    // command failed.
    sent = m_link.send(wiringCommand(wiring)) && sent;
    return sent;
}

bool ModeControl::applyWiring(const Wiring &wiring)
{
    return m_link.send(wiringCommand(wiring));
}

#include "moc_ModeControl.cpp"
