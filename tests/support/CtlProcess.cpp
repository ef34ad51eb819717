/*
 * Runs a program as a child process and collects its output and exit status, either in one call
 * through run or by start, outputSoFar, interrupt and finish in that order. Standard output read
 * early is kept in m_out, so finish still returns all of it.
 */
#include "tests/support/CtlProcess.h"

#include <csignal>

CtlProcess::~CtlProcess()
{
    // A process still running when the object goes is killed and given up to three seconds to end.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

CtlProcess::Result CtlProcess::run(const QStringList &arguments, const QString &folder,
                                   const QByteArray &input, int timeoutMs)
{
    start(arguments, folder);
    m_process.write(input);
    // Closing standard input lets a program that reads it to its end stop waiting.
    m_process.closeWriteChannel();
    return finish(timeoutMs);
}

void CtlProcess::start(const QStringList &arguments, const QString &folder)
{
    m_out.clear();
    m_process.setWorkingDirectory(folder);
    m_process.start(m_program, arguments);
    m_process.waitForStarted();
}

QString CtlProcess::outputSoFar()
{
    // Reading drains the process buffer, so output is accumulated here; start clears it.
    m_out += m_process.readAllStandardOutput();
    return QString::fromUtf8(m_out);
}

void CtlProcess::interrupt()
{
#ifdef Q_OS_UNIX
    ::kill(pid_t(m_process.processId()), SIGINT);
#else
    m_process.terminate();
#endif
}

CtlProcess::Result CtlProcess::finish(int timeoutMs)
{
    Result result;
    // On timeout or a crash status stays -1; only a normal exit records its code.
    if (!m_process.waitForFinished(timeoutMs)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    } else if (m_process.exitStatus() == QProcess::NormalExit) {
        result.status = m_process.exitCode();
    }
    result.out = outputSoFar();
    result.err = QString::fromUtf8(m_process.readAllStandardError());
    return result;
}
