/*
 * Builds the device's IP commands: "dhc" for an automatic address, or "sip" followed by each
 * number of the address in hexNumber form, separated by spaces. parseAddress checks a dotted
 * address before it is used.
 */
#include "network/IpSettings.h"

#include "link/Link.h"
#include "link/Protocol.h"

#include <QStringList>

namespace IpSettings {

QString sipOperands(const QString &address)
{
    QString result;
    QString run;
    // Any non-digit ends a number, and an empty run converts to 0, so "1..2" yields three operands
    // with 0 in the middle.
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
        const QString &part = parts[i];
        // At most three digits, so "007" passes as 7; values above 255 such as "256" are refused
        // at the range check.
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        for (const QChar c : part)
            if (c < u'0' || c > u'9')
                return std::nullopt;
        numbers[i] = part.toInt();
        if (numbers[i] > 255)
            return std::nullopt;
    }
    return numbers;
}

bool apply(Link &link, bool automatic, const QString &address)
{
    return link.sendOrReport(command(automatic, address));
}

} // namespace IpSettings
