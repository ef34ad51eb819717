#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// tavrelctl in a process of its own: what it printed and how it ended.
class CtlProcess {
public:
    struct Result {
        int status = -1; // the exit status; -1 if it did not end by itself
        QString out;
        QString err;
    };

    explicit CtlProcess(QString program)
        : m_program(std::move(program))
    {
    }
    ~CtlProcess();

    // Runs it to its end with the arguments, in the folder, with input on its standard input.
    Result run(const QStringList &arguments, const QString &folder = {},
               const QByteArray &input = {}, int timeoutMs = 120000);

    // Or step by step: start it, let the test's events go on, interrupt it, and collect.
    void start(const QStringList &arguments, const QString &folder = {});
    // What it has printed on standard output so far.
    QString outputSoFar();
    // SIGINT, as a Ctrl-C at the terminal sends it.
    void interrupt();
    Result finish(int timeoutMs = 60000);

private:
    QString m_program;
    QProcess m_process;
    QByteArray m_out;
};
