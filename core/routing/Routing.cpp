/*
 * Keeps the routes the device reports in the link's shared routeIn and sends the switch commands.
 * A click or route sends one code. A recall, whether from a slot, an array or text, goes through
 * startRecall, which sends one switch command per output, spaced by m_recall, then starts Timer1
 * for a status request. Route replies and status frames arriving through the dispatcher update
 * routeIn through out and notify the views. cmdBytes[1] is set to each switch code before it is
 * sent.
 */
#include "core/routing/Routing.h"

#include "core/link/Link.h"
#include "core/link/Prompts.h"
#include "core/link/SerialControl.h"
#include "core/link/Texts.h"
#include "core/routing/PresetFile.h"
#include "core/routing/RouteProtocol.h"

using namespace RouteProtocol;

Routing::Routing(Link &link, const QDir &workDir, RoutingTimings timings, QObject *parent)
    : QObject(parent)
    , timings(timings)
    , m_link(link)
    , m_workDir(workDir)
{
    Timer1.setObjectName(QStringLiteral("Timer1"));
    Timer1.setSingleShot(true);
    // Timer1 is started by recallNext once a recall has run out of outputs, so the status request
    // comes statusDelayMs after the last switch command.
    Timer1.setInterval(timings.statusDelayMs);
    connect(&Timer1, &QTimer::timeout, this, &Routing::requestStatus);

    m_recall.setSingleShot(true);
    // A precise timer keeps the spacing close to recallSpacingMs; a coarse timer may be off by a
    // few percent.
    m_recall.setTimerType(Qt::PreciseTimer);
    m_recall.setInterval(timings.recallSpacingMs);
    connect(&m_recall, &QTimer::timeout, this, &Routing::recallNext);

    m_routeReplies = m_link.dispatcher.take(ReplyKind::Route,
                                            [this](const QString &reply) { onRouteReply(reply); });
    m_statusFrames = m_link.dispatcher.take(ReplyKind::StatusFrame,
                                            [this](const QString &reply) { onStatusFrame(reply); });
}

void Routing::switchClicked(int index)
{
    const quint8 code = switchCode(index);
    // The code goes into the link's state before sending, as route and recallNext also do.
    m_link.state.cmdBytes[1] = char(code);
    const QString command = switchCommand(code);
    m_link.sendOrReport(command);
    // Even an unsent command goes into the Send box, ready to be sent again.
    m_link.console.showSent(command + QStringLiteral("\r\n"));
}

void Routing::requestStatus()
{
    if (!askStatus())
        m_link.prompts.message(texts::portFail, texts::portFailTitle);
}

bool Routing::askStatus()
{
    return m_link.send(statusCommand());
}

bool Routing::route(int output, int input)
{
    const quint8 code = routeCode(output, input);
    m_link.state.cmdBytes[1] = char(code);
    return m_link.send(switchCommand(code));
}

void Routing::out(int output, quint8 input)
{
    // Every reported value is recorded, even one outside 1..8, so save and the fallback in
    // recallNext see exactly what was reported.
    m_link.state.routeIn[output - 1] = input;
    if (input >= 1 && input <= inputs)
        emit indicatorChanged(output, input);
}

void Routing::onRouteReply(const QString &reply)
{
    const auto route = parseRouteReply(reply);
    // A reply that does not parse is dropped without a log line or a signal.
    if (!route)
        return;
    m_link.log.appendLine(logLine(route->output, route->input));
    out(route->output, quint8(route->input));
    emit routeReported(route->output, route->input);
}

void Routing::onStatusFrame(const QString &reply)
{
    const auto reported = parseStatusFrame(reply);
    for (int output = 1; output <= outputs; ++output) {
        const int input = reported[output - 1];
        // 0 means the frame held no digit for this output: its recorded route stays and it gets no
        // log line, although statusReported still carries the 0.
        if (!input)
            continue;
        m_link.log.appendLine(logLine(output, input));
        out(output, quint8(input));
    }
    // The line end closes the frame's block of log lines.
    m_link.log.appendRaw(QStringLiteral("\r\n"));
    emit statusReported(reported);
}

bool Routing::save(int index)
{
    // Buttons count from 0 and slots from 1, so index 0 is State1.
    const int slot = index + 1;
    QString why;
    // The recorded values are saved as they are, 0 for an output never reported.
    if (!PresetFile::save(m_workDir, slot, m_link.state.routeIn, &why)) {
        m_link.prompts.message(
            QStringLiteral("State%1 not saved: the file could not be written.").arg(slot),
            texts::appTitle, why);
        return false;
    }
    m_link.log.appendRaw(QStringLiteral("Save current state as State%1").arg(slot));
    m_link.log.selectAll();
    return true;
}

bool Routing::recall(int index)
{
    const int slot = index + 1;
    const auto stored = PresetFile::read(m_workDir, slot);
    if (!stored) {
        m_link.prompts.message(QStringLiteral("State%1 not saved").arg(slot), texts::appTitle);
        return false;
    }
    // The stored text may be short or hold non-digits; recallNext deals with each position.
    return startRecall(*stored);
}

bool Routing::apply(const std::array<int, 8> &inputs)
{
    return startRecall(routesText(inputs));
}

bool Routing::applyText(const QString &text)
{
    return startRecall(text);
}

QString Routing::routesText(const std::array<int, 8> &inputs)
{
    QString text;
    for (const int input : inputs)
        text += QChar(u'0' + (input >= 0 && input <= 9 ? input : 0));
    return text;
}

bool Routing::startRecall(const QString &text)
{
    // A new recall replaces one still under way.
    m_recall.stop();
    // Timer1 is stopped too, so the status request of an earlier recall cannot arrive in the
    // middle of this one.
    Timer1.stop();
    m_recallText = text;
    m_recallOutput = 0;
    m_recallSent = false;
    m_recallFailed = false;
    // The first command goes out here, before returning, so the result reflects that first send
    // alone.
    recallNext();
    return !m_recallFailed;
}

void Routing::recallNext()
{
    // Each call sends at most one command and returns; m_recall brings the next call, so commands
    // are recallSpacingMs apart, and skipped outputs use no spacing.
    while (m_recallOutput < outputs) {
        const int k = m_recallOutput++;
        // A position without a digit keeps the output's current route; a route that is not an
        // input 1..8 (an output never reported, a 9) would make the code of another output or an
        // arrow, so nothing is sent for it.
        const QChar stored = m_recallText.size() > k ? m_recallText[k] : QChar();
        const bool digit = stored >= u'0' && stored <= u'9';
        // A missing or non-digit position falls back to the recorded route and sends it again:
        // applyText("3") puts input 3 on output 1 and resends the recorded input of each other
        // output that has one in 1..8.
        const int input = digit ? stored.unicode() - u'0' : m_link.state.routeIn[k];
        if (input < 1 || input > inputs)
            continue;
        // The route is recorded when it is sent, before any reply confirms it.
        m_link.state.routeIn[k] = quint8(input);
        const quint8 code = routeCode(k + 1, input);
        m_link.state.cmdBytes[1] = char(code);
        const bool sent = m_link.send(switchCommand(code));
        // Only the first send's result is checked; a later failed send does not stop the recall.
        if (!m_recallSent) {
            m_recallSent = true;
            if (!sent) { // the port is closed: nothing further
                m_recallFailed = true;
                m_link.prompts.message(texts::portFail, texts::portFailTitle);
                return;
            }
        }
        m_recall.start();
        return;
    }
    // Reached once every position has been handled, at once when none needed a command.
    Timer1.start();
}

#include "moc_Routing.cpp"
