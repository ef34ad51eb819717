#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

// tavrel-sim in a process of its own: the simulated switcher on a pseudo-terminal, driven by its
// control commands. Quits it when it goes.
class SimProcess {
public:
    ~SimProcess() { quit(); }

    // Starts the program; returns the device path it prints, or an empty string.
    QString start(const QString &program, const QStringList &arguments = {});
    // Sends a control command and returns its answer line; the test's own events go on meanwhile.
    QString ask(const QString &command);
    void quit();

private:
    QProcess m_process;
};
