#include "service/Token.h"

#include <QFile>
#include <QRandomGenerator>
#include <QThread>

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
    // 32 bytes from the system's source of randomness, as 64 hexadecimal digits. The file is made
    // only if there is none, readable by its owner alone from the start: two programs starting
    // at once keep one token between them.
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    const QByteArray token = bytes.toHex();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (file.exists()) {
            // Made by another meanwhile: read that one once it is written.
            for (int attempt = 0; attempt < 20; ++attempt) {
                QFile other(path);
                if (other.open(QIODevice::ReadOnly)) {
                    const QString made = QString::fromLatin1(other.read(256)).trimmed();
                    if (made.size() >= 32)
                        return made;
                }
                QThread::msleep(50);
            }
        }
        if (why)
            *why = QStringLiteral("%1 cannot be made: %2").arg(path, file.errorString());
        return {};
    }
    if (file.write(token + '\n') != token.size() + 1 || !file.flush()) {
        file.remove();
        if (why)
            *why = QStringLiteral("%1 cannot be written: %2").arg(path, file.errorString());
        return {};
    }
    return QString::fromLatin1(token);
}
