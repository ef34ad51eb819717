#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

// The code that unlocks the device's debug setting. The program keeps only a SHA-256 digest of it:
// by default that of the switcher's own code, or the one in the file ACCESSCODE in the working
// directory (64 hexadecimal digits), and compares an entry by its digest.
class AccessCode {
public:
    static constexpr auto fileName = "ACCESSCODE";

    explicit AccessCode(const QDir &workDir);

    // Whether the entry is the code. An ACCESSCODE that holds no digest unlocks nothing.
    bool matches(const QString &entry) const;
    // Why no entry can match, when ACCESSCODE is there but unusable; empty otherwise.
    QString problem() const { return m_problem; }

    static QByteArray digestOf(const QString &entry);

private:
    QByteArray m_digest; // raw SHA-256
    QString m_problem;
};
