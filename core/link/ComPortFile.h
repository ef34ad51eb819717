#pragma once

#include <QByteArray>
#include <QDir>
#include <optional>

// The file COMPORT in the working directory: the list index of the last chosen port.
namespace ComPortFile {

inline constexpr auto fileName = "COMPORT";

// The line as a print statement writes one number: sign position, digits, a blank, CR LF.
// Index 2 gives the five bytes " 2 \r\n".
QByteArray format(int index);

// The first number on the line, as read into a byte: leading blanks and line breaks skipped,
// halves rounded to even; no number, a negative one or one above 255 gives 0.
int parse(const QByteArray &content);

// The stored index, or nothing when the file cannot be opened. Only the file's start is read.
std::optional<int> read(const QDir &dir);

// Creates or truncates the file with the index. False when it could not be written.
bool write(const QDir &dir, int index);

} // namespace ComPortFile
