/*
 * Drives a simulator program through its standard input and output, one line per command and one
 * per answer, and ends it by sending quit.
 */
#include "tests/support/SimProcess.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <algorithm>

QString SimProcess::start(const QString &program, const QStringList &arguments)
{
    m_process.start(program, arguments);
    if (!m_process.waitForStarted())
        return {};
    QDeadlineTimer deadline(5000);
    // Waits up to five seconds in all for a whole first line; if none comes, readLine gives
    // nothing and the returned path is empty.
    while (!m_process.canReadLine() && !deadline.hasExpired())
        m_process.waitForReadyRead(int(deadline.remainingTime()));
    return QString::fromLocal8Bit(m_process.readLine()).trimmed();
}

QString SimProcess::ask(const QString &command)
{
    // The command's first word is what its answer line must start with.
    const QString word = command.section(u' ', 0, 0);
    QSignalSpy output(&m_process, &QProcess::readyReadStandardOutput);
    m_process.write(command.toLocal8Bit() + '\n');
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        while (m_process.canReadLine()) {
            const QString answer = QString::fromLocal8Bit(m_process.readLine()).trimmed();
            // Lines not starting with that word are read and dropped, so stray output before the
            // answer does not count as it.
            if (answer.startsWith(word))
                return answer;
        }
        // Until more comes; the panel's own events go on meanwhile.
        output.wait(int(std::max<qint64>(deadline.remainingTime(), 1)));
    }
    return QStringLiteral("<no answer to %1>").arg(command);
}

void SimProcess::quit()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    // A simulator that does not end within three seconds of quit is killed.
    if (!m_process.waitForFinished(3000))
        m_process.kill();
}
