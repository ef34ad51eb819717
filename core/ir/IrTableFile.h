#pragma once

#include "core/ir/IrCodes.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

// A file of the IR code table: UTF-8 text, a header comment naming the format, then one line per
// cell, its index in decimal (00 to 80), a tab and the code as the cell shows it. Lines starting
// with # are comments; blank lines are ignored. A file is taken only whole and as valid as the
// write check wants the table: every index once, every code one or two hexadecimal digits, no
// data code twice.
namespace IrTableFile {

using Table = std::array<QString, IrCodes::count>;

inline const QString header = QStringLiteral("# Tavrel IR code table, format 1");
inline const QString fileFilter = QStringLiteral("IR code table(*.txt)");

QByteArray format(const Table &codes);
// The table the content holds; nothing, with the reason (naming the line where there is one),
// when it is not a whole and valid table.
std::optional<Table> parse(const QByteArray &content, QString *error);
// The first thing the write check would refuse in a table, as one sentence; empty when none.
QString problem(const Table &codes);

// The same for files; reasons name the file.
std::optional<Table> read(const QString &path, QString *error);
// Replaces the file as a whole, or leaves it untouched and says why not.
bool write(const QString &path, const Table &codes, QString *error);

} // namespace IrTableFile
