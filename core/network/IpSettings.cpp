/*
 * Builds and sends the device's IP setting command, turning a dotted address into hexadecimal
 * operands, and checks an address typed by hand.
 */
#include "core/network/IpSettings.h"

#include "core/link/Link.h"
#include "core/link/Protocol.h"

#include <QStringList>

namespace IpSettings {

QString sipOperands(const QString &address)
{
    QString result;
    QString run;
    // Every non-digit closes a run, so two separators in a row give an empty run, read as 0 by
    // toUInt, as is a run too long for it; "10..1" gives operands for 10, 0 and 1.
    for (const QChar c : address) {
        if (c >= u'0' && c <= u'9') {
            run += c;
            continue;
        }
        result += hexNumber(run.toUInt()) + u' ';
        run.clear();
    }
    return result + hexNumber(run.toUInt());
}

QString command(bool automatic, const QString &address)
{
    return automatic ? QStringLiteral("dhc") : QStringLiteral("sip ") + sipOperands(address);
}

std::optional<std::array<int, 4>> parseAddress(const QString &text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> numbers{};
    for (int i = 0; i < 4; ++i) {
        // Parts longer than three characters are refused before decimalNumber is called, so "0255"
        // fails even though its value is in range.
        const auto number = parts[i].size() <= 3 ? decimalNumber(parts[i], 0, 255) : std::nullopt;
        if (!number)
            return std::nullopt;
        numbers[i] = *number;
    }
    return numbers;
}

bool apply(Link &link, bool automatic, const QString &address)
{
    return link.sendOrReport(command(automatic, address));
}

} // namespace IpSettings
