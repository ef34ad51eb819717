#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <array>

// The EDID image, its hexadecimal view and the EDID test.
//
// The view is made of two-character units. A unit of two blanks or CR LF separates bytes; any
// other unit is the next byte, read as a hexadecimal number.
namespace EdidData {

inline constexpr int size = 256;
using Image = std::array<quint8, size>;

// The column header above the view.
inline const QString columnHeader =
    QStringLiteral("00  01  02  03  04  05  06  07  08  09  0A  0B  0C  0D  0E  0F");

// Unit textPos (from 1) of the view; empty past its end.
QStringView unitAt(QStringView view, int textPos);
// Whether a unit only separates bytes.
bool isSeparator(QStringView unit);
// The next byte unit from textPos on, moving textPos past it.
QStringView nextByteUnit(QStringView view, int &textPos);
// A unit's value: hexadecimal digits of either case; blanks, tabs and line feeds inside are
// skipped, reading stops at any other character, and no digits at all give 0.
quint8 unitValue(QStringView unit);
// The first 256 bytes of the view, zeros where it is short. When asked, textPos ends on the unit
// after the last one read.
Image parse(QStringView view, int *textPos = nullptr);
// How many byte units the whole view holds.
int byteUnits(QStringView view);

// The view as Open EDID writes it: "HH  " per byte, CR LF after every sixteenth.
QString openLayout(const Image &image);
// What a read appends for the value received as byte number count (from 1): the value, then CR LF
// after every sixteenth byte but the last, two blanks otherwise.
QString readLayoutUnit(QStringView value, int count);

enum class Outcome { Pass, FormatError, ChecksumError };
// The fixed header of the base block first, then one sum over all 256 bytes.
Outcome test(const Image &image);

// The first 256 bytes of a file's content, zeros where it is short.
Image fromFile(const QByteArray &content);
QByteArray toFile(const Image &image);

} // namespace EdidData
