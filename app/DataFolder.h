#pragma once

#include <QDir>
#include <QString>
#include <QStringList>
#include <optional>

// Where the panel keeps COMPORT, PORTMAP, the presets and its other settings.
namespace DataFolder {

// The option the application menu's launcher passes.
inline constexpr auto userDataOption = "--user-data";

// With the option, the per-user data folder (created when missing); without it, the directory the
// panel was started in, as from a terminal. Nothing, with the reason, when the folder cannot be
// made.
std::optional<QDir> choose(const QStringList &arguments, QString *why);

} // namespace DataFolder
