/*
 * Names, writes and reads the four preset slot files, each a single line of route digits; read
 * keeps only the first item of what it finds.
 */
#include "core/routing/PresetFile.h"

#include <QFile>
#include <QSaveFile>

namespace PresetFile {

namespace {
// A preset is one short line; a file that someone filled with junk is read no further.
constexpr qint64 readLimit = 4096;
} // namespace

QString fileName(int slot)
{
    return QStringLiteral("State%1").arg(slot);
}

QByteArray format(const std::array<quint8, 8> &routes)
{
    QByteArray line;
    // Each value becomes its decimal text: {1,2,3,4,5,6,7,8} gives "12345678\r\n".
    for (const quint8 input : routes)
        line += QByteArray::number(input);
    return line + "\r\n";
}

QString firstItem(const QByteArray &content)
{
    // Latin-1 turns each byte into one character, so any content decodes and positions match byte
    // offsets.
    const QString text = QString::fromLatin1(content);
    qsizetype end = 0;
    // The scan stops at the first comma, CR or LF: "12345678\r\n" gives "12345678", and content
    // without any of these is returned whole.
    while (end < text.size() && text[end] != u',' && text[end] != u'\r' && text[end] != u'\n')
        ++end;
    return text.left(end);
}

std::optional<QString> read(const QDir &dir, int slot)
{
    QFile file(dir.filePath(fileName(slot)));
    // Any failure to open, a missing file included, reads as a slot never saved.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return firstItem(file.read(readLimit));
}

bool save(const QDir &dir, int slot, const std::array<quint8, 8> &routes, QString *why)
{
    QSaveFile file(dir.filePath(fileName(slot)));
    if (file.open(QIODevice::WriteOnly)) {
        const QByteArray line = format(routes);
        // A short write also skips commit, and the temporary file is dropped rather than replacing
        // the slot's file.
        if (file.write(line) == line.size() && file.commit())
            return true;
    }
    if (why)
        *why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file.fileName()),
                                            file.errorString());
    return false;
}

} // namespace PresetFile
