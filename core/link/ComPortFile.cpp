/*
 * Keeps the chosen port's list index in a one-line text file in the working directory. write
 * formats the number and replaces the file. read takes at most the first 4096 bytes and parses the
 * first number found there into 0 to 255, with 0 standing for anything that does not parse.
 */
#include "core/link/ComPortFile.h"

#include <QFile>
#include <QRegularExpression>
#include <cmath>

namespace ComPortFile {

namespace {
// A COMPORT that someone filled with junk is read no further than this.
constexpr qint64 readLimit = 4096;
} // namespace

QByteArray format(int index)
{
    const QByteArray digits = QByteArray::number(std::abs(index));
    // A negative index puts its minus in the sign position instead of the blank, so -1 gives "-1
    // \r\n".
    return (index < 0 ? "-" : " ") + digits + " \r\n";
}

int parse(const QByteArray &content)
{
    static const QRegularExpression number(
        QStringLiteral(R"(^[ \t\r\n]*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?))"));
    const auto match = number.match(QString::fromLatin1(content));
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const double value = match.captured(1).toDouble(&ok);
    if (!ok)
        return 0;
    // 2.5 rounds to 2 and 3.5 to 4, while 255.6 rounds to 256 and is then refused as 0 by the
    // range test below.
    const double rounded = std::nearbyint(value); // to nearest, ties to even
    if (!(rounded >= 0 && rounded <= 255))
        return 0;
    return static_cast<int>(rounded);
}

std::optional<int> read(const QDir &dir)
{
    QFile file(dir.filePath(QString::fromLatin1(fileName)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.read(readLimit));
}

bool write(const QDir &dir, int index)
{
    QFile file(dir.filePath(QString::fromLatin1(fileName)));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray line = format(index);
    return file.write(line) == line.size() && file.flush();
}

} // namespace ComPortFile
