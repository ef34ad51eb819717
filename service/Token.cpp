#include "service/Token.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSaveFile>

QString Token::load(const QDir &stateDir, QString *why)
{
    const QString path = stateDir.filePath(QString::fromLatin1(fileName));
    QFile kept(path);
    if (kept.exists()) {
        if (!kept.open(QIODevice::ReadOnly)) {
            if (why)
                *why = QStringLiteral("%1 cannot be read: %2").arg(path, kept.errorString());
            return {};
        }
        const QString token = QString::fromLatin1(kept.read(256)).trimmed();
        if (token.size() >= 32)
            return token;
        if (why)
            *why = QStringLiteral("%1 holds no token; remove it to have a new one made").arg(path);
        return {};
    }
    // 32 bytes from the system's source of randomness, as 64 hexadecimal digits.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    const QByteArray token = bytes.toHex();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(token + '\n') < 0 || !file.commit()) {
        if (why)
            *why = QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString());
        return {};
    }
    return QString::fromLatin1(token);
}
