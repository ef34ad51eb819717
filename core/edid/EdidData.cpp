/*
 * Converts between the 256-byte EDID image and the hexadecimal text view that is edited. unitAt
 * cuts the view into two-character units by a position counted from 1, nextByteUnit skips
 * separator units, unitValue reads a unit's digits, and parse fills all 256 bytes from them.
 * openLayout and readLayoutUnit write the layout that parsing expects. test checks the base header
 * and one sum over both blocks, and fromFile and toFile copy raw bytes.
 */
#include "core/edid/EdidData.h"

#include "core/link/Protocol.h"

#include <numeric>

namespace EdidData {

QStringView unitAt(QStringView view, int textPos)
{
    // Position 3 gives characters 4 and 5. Position 0 or below, or a start past the end, gives an
    // empty unit.
    const qsizetype start = qsizetype(textPos - 1) * 2;
    if (textPos < 1 || start >= view.size())
        return {};
    return view.mid(start, 2);
}

bool isSeparator(QStringView unit)
{
    return unit == u"  " || unit == u"\r\n";
}

QStringView nextByteUnit(QStringView view, int &textPos)
{
    // The post-increment leaves textPos on the unit after the one returned. Past the end the unit
    // is empty, which is not a separator, so the loop stops there.
    QStringView unit = unitAt(view, textPos++);
    while (isSeparator(unit))
        unit = unitAt(view, textPos++);
    return unit;
}

quint8 unitValue(QStringView unit)
{
    int value = 0;
    // "F" gives 15. A non-digit ends the value with what was read so far, so "1G" gives 1 and "G1"
    // gives 0.
    for (const QChar c : unit) {
        if (c == u' ' || c == u'\t' || c == u'\n')
            continue;
        const int digit = hexDigitValue(c);
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return quint8(value);
}

Image parse(QStringView view, int *textPos)
{
    Image image{};
    int position = 1;
    // Past the view's end every unit is empty and reads 0, which pads a short view with zeros.
    for (quint8 &byte : image)
        byte = unitValue(nextByteUnit(view, position));
    if (textPos)
        *textPos = position;
    return image;
}

int byteUnits(QStringView view)
{
    int count = 0;
    // Counting stops at the first empty unit, which is the end of the view.
    for (int textPos = 1; unitAt(view, textPos).size() > 0; ++textPos)
        if (!isSeparator(unitAt(view, textPos)))
            ++count;
    return count;
}

QString openLayout(const Image &image)
{
    QString view;
    view.reserve(size * 4 + 32);
    for (int edid_Len = 0; edid_Len < size; ++edid_Len) {
        view += HTS(image[edid_Len]) + QStringLiteral("  ");
        if ((edid_Len + 1) % 16 == 0)
            view += QStringLiteral("\r\n");
    }
    return view;
}

QString readLayoutUnit(QStringView value, int count)
{
    // Byte 16 ends its line with CR LF, but byte 256 does not, so the last byte gets two blanks
    // instead.
    const bool lineEnd = count % 16 == 0 && count < size;
    return value.toString() + (lineEnd ? QStringLiteral("\r\n") : QStringLiteral("  "));
}

Outcome test(const Image &image)
{
    const bool header =
        image[0] == 0x00 && image[7] == 0x00 &&
        std::all_of(image.begin() + 1, image.begin() + 7, [](quint8 b) { return b == 0xFF; });
    if (!header)
        return Outcome::FormatError;
    // The check is one sum over both blocks. A good image only needs its 256 bytes to total a
    // multiple of 256; each block is not checked on its own.
    const int sum = std::accumulate(image.begin(), image.end(), 0);
    return sum % 256 == 0 ? Outcome::Pass : Outcome::ChecksumError;
}

Image fromFile(const QByteArray &content)
{
    Image image{};
    // A longer file is cut at 256 bytes, and a shorter one leaves the rest of the zero-initialised
    // image.
    std::copy_n(content.begin(), std::min<qsizetype>(content.size(), size), image.begin());
    return image;
}

QByteArray toFile(const Image &image)
{
    return QByteArray(reinterpret_cast<const char *>(image.data()), size);
}

} // namespace EdidData
