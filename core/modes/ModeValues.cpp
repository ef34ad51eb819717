/*
 * Converts between the hex characters of the device's replies and the mode and wiring choices, and
 * builds the command lines that carry them back.
 */
#include "core/modes/ModeValues.h"

#include "core/link/Protocol.h"

#include <algorithm>

namespace ModeValues {

int hexDigit(QStringView text, qsizetype position)
{
    // position is 1-based, and a reply too short to reach it reads as 0.
    if (position > text.size())
        return 0;
    // Anything below 0 from hexDigitValue counts as 0.
    return std::max(hexDigitValue(text[position - 1]), 0);
}

std::optional<Choice> modeOf(QStringView reply)
{
    const int value = hexDigit(reply, 4);
    // Only bits 0 and 1 have a meaning, so 4..15 match no Choice; 3 gives quick and debug both on.
    if (value > 3)
        return std::nullopt;
    return Choice{(value & 1) != 0, (value & 2) != 0};
}

Wiring wiringOf(QStringView reply)
{
    // Character 4 is the high digit: digits 8 and 1 give 0x81, so bits 0 and 7 mark outputs 1 and
    // 8 as wired.
    const int byte = hexDigit(reply, 4) * 16 + hexDigit(reply, 5);
    Wiring wiring{};
    for (int i = 0; i < 8; ++i)
        wiring[i] = (byte >> i) & 1;
    return wiring;
}

int modeValue(const Choice &mode)
{
    return (mode.quick ? 1 : 0) + (mode.debugOn ? 2 : 0);
}

int wiringByte(const Wiring &wiring)
{
    int byte = 0;
    for (int i = 0; i < 8; ++i)
        byte |= wiring[i] ? 1 << i : 0;
    return byte;
}

QString modeCommand(const Choice &mode)
{
    return QStringLiteral("cme %1").arg(modeValue(mode));
}

QString wiringCommand(const Wiring &wiring)
{
    return QStringLiteral("utp ") + hexNumber(unsigned(wiringByte(wiring)));
}

QString wiringRequest(int codeInt)
{
    return QStringLiteral("rup ") + hexNumber(unsigned(codeInt));
}

} // namespace ModeValues
