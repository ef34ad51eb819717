#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <array>
#include <optional>

// A preset slot's file, "State1" to "State4" in the working directory: the input digit of each
// output (0 where none was reported), then CR LF.
namespace PresetFile {

inline constexpr int slotCount = 4;

QString fileName(int slot);
QByteArray format(const std::array<quint8, 8> &routes);
// The first text item of the content: its first line, up to a comma if there is one.
QString firstItem(const QByteArray &content);

// The first item of the slot's file, or nothing when it cannot be opened.
std::optional<QString> read(const QDir &dir, int slot);
// Replaces the slot's file as a whole, or leaves the old one untouched and says why not.
bool save(const QDir &dir, int slot, const std::array<quint8, 8> &routes, QString *why);

} // namespace PresetFile
