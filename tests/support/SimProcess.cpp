#include "tests/support/SimProcess.h"

#include <QDeadlineTimer>
#include <QTest>

QString SimProcess::start(const QString &program, const QStringList &arguments)
{
    m_process.start(program, arguments);
    if (!m_process.waitForStarted())
        return {};
    QDeadlineTimer deadline(5000);
    while (!m_process.canReadLine() && !deadline.hasExpired())
        m_process.waitForReadyRead(int(deadline.remainingTime()));
    return QString::fromLocal8Bit(m_process.readLine()).trimmed();
}

QString SimProcess::ask(const QString &command)
{
    const QString word = command.section(u' ', 0, 0);
    m_process.write(command.toLocal8Bit() + '\n');
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        while (m_process.canReadLine()) {
            const QString answer = QString::fromLocal8Bit(m_process.readLine()).trimmed();
            if (answer.startsWith(word))
                return answer;
        }
        QTest::qWait(10); // the panel's own events go on meanwhile
    }
    return QStringLiteral("<no answer to %1>").arg(command);
}

void SimProcess::quit()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.write("quit\n");
    if (!m_process.waitForFinished(3000))
        m_process.kill();
}
