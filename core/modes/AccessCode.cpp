/*
 * Picks the digest an entry is compared against: the built-in one when ACCESSCODE does not exist,
 * the file's 64 hex digits when they are well formed, and none when the file cannot be read or
 * holds anything else. In that last case problem() says why and matches() refuses every entry.
 */
#include "core/modes/AccessCode.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>

namespace {
// SHA-256 of the switcher's factory access code.
constexpr auto factoryDigest = "58e94b1e67f1e18d5170ae9bd73becb1c80aca1b318a27640b487cede1deccf4";
} // namespace

AccessCode::AccessCode(const QDir &workDir)
    : m_digest(QByteArray::fromHex(factoryDigest))
{
    QFile file(workDir.filePath(QString::fromLatin1(fileName)));
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        m_problem = QStringLiteral("ACCESSCODE cannot be read: %1").arg(file.errorString());
        m_digest.clear();
        return;
    }
    // Only the first 256 bytes are read and outer whitespace is trimmed, so a trailing line break
    // is accepted; the pattern then allows upper or lower case digits.
    const QString text = QString::fromLatin1(file.read(256)).trimmed();
    static const QRegularExpression sha256(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    if (!sha256.match(text).hasMatch()) {
        m_problem =
            QStringLiteral("ACCESSCODE must hold the SHA-256 digest of the access code as 64 "
                           "hexadecimal digits.");
        m_digest.clear();
        return;
    }
    m_digest = QByteArray::fromHex(text.toLatin1());
}

QByteArray AccessCode::digestOf(const QString &entry)
{
    return QCryptographicHash::hash(entry.toUtf8(), QCryptographicHash::Sha256);
}

bool AccessCode::matches(const QString &entry) const
{
    // The empty check is what makes an unusable file unlock nothing; digestOf hashes the entry's
    // UTF-8 bytes, so the entry is compared exactly, letter case included.
    return !m_digest.isEmpty() && digestOf(entry) == m_digest;
}
