/*
 * Encodes grid clicks and routes as the one-byte switch codes the device takes, and reads route
 * digits out of its replies and status frames. Character positions in replies are 1-based.
 */
#include "core/routing/RouteProtocol.h"

#include "core/link/Protocol.h"

namespace RouteProtocol {

namespace {

// A character as a route digit 1..8, or 0.
int routeDigit(QStringView text, qsizetype position)
{
    if (position > text.size())
        return 0;
    const QChar c = text[position - 1];
    // Only '1' to '8' count; '0', '9', any other character, or a position past the end give 0,
    // which callers skip.
    return c >= u'1' && c <= u'8' ? c.unicode() - u'0' : 0;
}

} // namespace

quint8 switchCode(int index)
{
    const int offset = index - firstIndex;
    // The button's tens digit is the output plus one and its units digit the position plus one;
    // after subtracting 11 the two digits become the two nibbles, so 35 gives offset 24 and code
    // 0x24.
    return quint8((offset / 10) << 4 | (offset % 10));
}

quint8 routeCode(int output, int input)
{
    // Output 3, input 5 gives 0x24, the same code as grid button 35.
    return quint8((output - 1) << 4 | (input - 1));
}

QString statusCommand()
{
    return QStringLiteral("bc ");
}

QString switchCommand(quint8 code)
{
    return QStringLiteral("cir ") + HTS(code);
}

std::optional<Route> parseRouteReply(QStringView reply)
{
    const int output = routeDigit(reply, 2);
    const int input = routeDigit(reply, 3);
    // "s35" gives output 3, input 5; a reply is refused when either digit is missing or it does
    // not start with 's'.
    if (!reply.startsWith(u's') || !output || !input)
        return std::nullopt;
    return Route{output, input};
}

std::array<int, outputs> parseStatusFrame(QStringView frame)
{
    // Four groups of "s" and two digits after the leading CR LF.
    static constexpr std::array<int, outputs> positions{4, 5, 7, 8, 10, 11, 13, 14};
    std::array<int, outputs> found{};
    for (int n = 0; n < outputs; ++n)
        found[n] = routeDigit(frame, positions[n]);
    return found;
}

QString logLine(int output, int input)
{
    return QStringLiteral("HDMI Out%1 -> HDMI In %2").arg(output).arg(input);
}

} // namespace RouteProtocol
