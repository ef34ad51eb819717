/*
 * Turns the IR code table into text and back. format writes a header, a fixed explanatory comment
 * and one line per cell: a two-digit index, a tab and the code. parse takes such text back and
 * accepts comments, blank lines, CRLF line ends and a leading BOM; it refuses the first bad line
 * and names it. read limits the file size before parsing and puts the native path before every
 * reason. write replaces the file through QSaveFile. problem applies the write check's tests but
 * stops at the first failure.
 */
#include "core/ir/IrTableFile.h"

#include "core/link/Protocol.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringList>

namespace IrTableFile {

namespace {

// A file holds 81 short lines; anything far larger is not one.
constexpr qint64 maxFileSize = 64 * 1024;

// Pads with zeros to two places, so 5 becomes "05", as the index column and the missing-index
// message show it.
QString twoDigits(int index)
{
    return QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0'));
}

QString where(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

QByteArray format(const Table &codes)
{
    // Codes are written exactly as the cells hold them, valid or not; exportTable runs the write
    // check before it gets here.
    QString text = header + u'\n';
    text +=
        QStringLiteral("# One line per code: its index, a tab, the code in hexadecimal. Index 0 "
                       "is the custom code,\n# 1 to 64 the input keys of outputs 1 to 8, 65 to "
                       "80 the arrow keys (<, >) of outputs 1 to 8.\n");
    for (int i = 0; i < IrCodes::count; ++i)
        text += twoDigits(i) + u'\t' + codes[i] + u'\n';
    return text.toUtf8();
}

QString problem(const Table &codes)
{
    // Format is tested over all cells before any duplicate is sought, so a bad code anywhere is
    // reported first.
    for (int i = 0; i < IrCodes::count; ++i)
        if (!IrCodes::panduanHex(codes[i]))
            return QStringLiteral("%1 holds \"%2\", which is not a code of one or two "
                                  "hexadecimal digits.")
                .arg(IrCodes::cellName(i), codes[i]);
    // Pairs start at 1 and have j below i, so the custom code is left out and each pair is tested
    // once. If cell 3 holds "A" and cell 10 holds "0A", the message names Output 1 input 3 first,
    // then Output 2 input 2, with "0A".
    for (int i = 1; i < IrCodes::count; ++i)
        for (int j = 1; j < i; ++j)
            if (IrCodes::sameCode(codes[i], codes[j]))
                return QStringLiteral("%1 and %2 hold the same code, %3.")
                    .arg(IrCodes::cellName(j), IrCodes::cellName(i), codes[i]);
    return {};
}

std::optional<Table> parse(const QByteArray &content, QString *error)
{
    const auto refuse = [error](const QString &why) -> std::optional<Table> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // A stateless decoder fed the whole content in one call makes hasError cover every byte of the
    // file.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8(content);
    if (utf8.hasError())
        return refuse(QStringLiteral("The file is not UTF-8 text."));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);

    Table codes;
    std::array<int, IrCodes::count> lineOf{}; // 0: no line yet
    // Splitting on LF alone, with a trailing CR chopped below, reads LF and CRLF files alike.
    const QStringList lines = text.split(u'\n');
    for (qsizetype n = 0; n < lines.size(); ++n) {
        // Line numbers in messages count from 1 and include comment and blank lines, as an editor
        // shows them.
        const int number = int(n) + 1;
        QStringView line = lines[n];
        if (line.endsWith(u'\r'))
            line.chop(1);
        // Only a # in the first column starts a comment; an indented # line goes on to the index
        // test.
        if (line.trimmed().isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype tab = line.indexOf(u'\t');
        if (tab < 0)
            return refuse(QStringLiteral("Line %1 is neither a comment nor an index, a tab and a "
                                         "code.")
                              .arg(number));
        // One or two decimal digits.
        const auto index =
            tab <= 2 ? decimalNumber(line.left(tab), 0, IrCodes::lastIndex) : std::nullopt;
        if (!index)
            return refuse(QStringLiteral("Line %1: \"%2\" is no index from 00 to 80.")
                              .arg(number)
                              .arg(line.left(tab)));
        // 0 in lineOf means the index has not been seen yet; real line numbers start at 1, so the
        // two never collide.
        if (lineOf[*index])
            return refuse(QStringLiteral("Line %1: index %2 stands on line %3 already.")
                              .arg(number)
                              .arg(*index)
                              .arg(lineOf[*index]));
        // The code is trimmed, so spaces around it or a trailing blank are allowed.
        const QString code = line.mid(tab + 1).trimmed().toString();
        if (!IrCodes::panduanHex(code))
            return refuse(QStringLiteral("Line %1: \"%2\" for %3 is not a code of one or two "
                                         "hexadecimal digits.")
                              .arg(number)
                              .arg(code, IrCodes::cellName(*index)));
        // Only data codes are compared, and only with indexes already read, so the custom code may
        // equal any of them.
        if (*index > 0) {
            for (int other = 1; other < IrCodes::count; ++other)
                if (lineOf[other] && IrCodes::sameCode(codes[other], code))
                    return refuse(QStringLiteral("Line %1: code %2 for %3 is on line %4 already, "
                                                 "for %5.")
                                      .arg(number)
                                      .arg(code, IrCodes::cellName(*index))
                                      .arg(lineOf[other])
                                      .arg(IrCodes::cellName(other)));
        }
        codes[*index] = code;
        lineOf[*index] = number;
    }
    // Duplicates and bad codes were refused as they came; what is left to check is that each of
    // the 81 indexes appeared.
    for (int i = 0; i < IrCodes::count; ++i)
        if (!lineOf[i])
            return refuse(QStringLiteral("No line holds index %1 (%2).")
                              .arg(twoDigits(i), IrCodes::cellName(i)));
    return codes;
}

std::optional<Table> read(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(where(path), file.errorString());
        return std::nullopt;
    }
    // Reading one byte past the limit tells a file that is too big from one exactly at the limit,
    // without reading the whole file.
    const QByteArray content = file.read(maxFileSize + 1);
    if (file.error() != QFileDevice::NoError || content.size() > maxFileSize) {
        if (error)
            *error = file.error() != QFileDevice::NoError
                         ? QStringLiteral("%1: %2").arg(where(path), file.errorString())
                         : QStringLiteral("%1: too large for an IR code table.").arg(where(path));
        return std::nullopt;
    }
    QString why;
    auto codes = parse(content, &why);
    if (!codes && error)
        *error = QStringLiteral("%1: %2").arg(where(path), why);
    return codes;
}

bool write(const QString &path, const Table &codes, QString *error)
{
    QSaveFile file(path);
    const QByteArray content = format(codes);
    // Each step runs only if the one before it succeeded. An uncommitted QSaveFile is discarded,
    // so a failure leaves the old file as it was, and errorString tells which step failed.
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("%1: %2").arg(where(path), file.errorString());
    return false;
}

} // namespace IrTableFile
