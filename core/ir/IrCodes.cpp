/*
 * Names cells and tests code text: a cell index maps to an output and a key, and a code is valid
 * when panduanHex accepts it, which is one or two hexadecimal digits with no Backspace.
 */
#include "core/ir/IrCodes.h"

#include "core/link/Protocol.h"

namespace IrCodes {

QString cellName(int index)
{
    if (index == 0)
        return QStringLiteral("Custom code");
    // Indexes 1 to 64 go eight to an output, and each output after that has two arrow cells; 10
    // gives output 2 input 2, and 66 gives output 1 right.
    if (index <= 64)
        return QStringLiteral("Output %1 input %2 code")
            .arg((index - 1) / 8 + 1)
            .arg((index - 1) % 8 + 1);
    return QStringLiteral("Output %1 %2 arrow code")
        .arg((index - 65) / 2 + 1)
        .arg((index - 65) % 2 ? QStringLiteral("right") : QStringLiteral("left"));
}

bool acceptsKey(QChar typed)
{
    return typed == u'\b' || hexDigitValue(typed) >= 0;
}

bool panduanHex(const QString &text)
{
    if (text.isEmpty() || text.size() > 2)
        return false;
    for (const QChar c : text)
        if (c == u'\b' || !acceptsKey(c))
            return false;
    return true;
}

std::optional<int> value(const QString &code)
{
    if (!panduanHex(code))
        return std::nullopt;
    return code.toInt(nullptr, 16);
}

bool sameCode(const QString &a, const QString &b)
{
    const auto left = value(a);
    // An invalid first code never matches, even another invalid one.
    return left && left == value(b);
}

} // namespace IrCodes
