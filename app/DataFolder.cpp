/*
 * Chooses the folder for the panel's settings from the command line, creating the per-user folder
 * when needed, or returns nothing with the reason written to why.
 */
#include "app/DataFolder.h"

#include <QStandardPaths>

namespace DataFolder {

std::optional<QDir> choose(const QStringList &arguments, QString *why)
{
    // mid(1) skips the program's own path, so only options after it count.
    if (!arguments.mid(1).contains(QLatin1String(userDataOption)))
        return QDir::current();
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (path.isEmpty()) {
        *why = QStringLiteral("This system names no data folder for the user.");
        return std::nullopt;
    }
    if (!QDir().mkpath(path)) {
        *why =
            QStringLiteral("The folder %1 could not be made.").arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    return QDir(path);
}

} // namespace DataFolder
