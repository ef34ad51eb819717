/*
 * Runs the real panel against tavrel-sim for measured tests. The constructor writes FRAMING and a
 * PORTMAP naming the simulator's pseudo-terminal as COM1 into a temporary folder, then builds the
 * CommControl and Form1 on that folder and loads. ask() and traffic() talk to the simulator over
 * its standard input and output, and runUntil() turns the event loop while they wait. BenchPrompts
 * stands in for dialogs, recording messages and refusing questions.
 */
#include "bench/BenchPanel.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>

void BenchPrompts::message(const QString &text, const QString &title, const QString &detail)
{
    // Kept as text|title, or text|title|detail when there is a detail, so a test can match one
    // string.
    shown << (detail.isEmpty() ? text + u'|' + title : text + u'|' + title + u'|' + detail);
}

bool BenchPrompts::confirm(const QString &text, const QString &title, const QString &detail)
{
    // A measured run downloads a sound image: a question there is a finding, not a step to pass.
    message(text, title, detail);
    return false;
}

QString BenchPrompts::openFileName(const QString &)
{
    // The next queued name is taken; an empty queue gives an empty name.
    return nextFiles.isEmpty() ? QString() : nextFiles.takeFirst();
}

QString BenchPrompts::saveFileName(const QString &)
{
    return nextFiles.isEmpty() ? QString() : nextFiles.takeFirst();
}

BenchPanel::BenchPanel(bool paced, Framing framing)
{
    // Any step that fails returns early, leaving m_form empty so ready() is false.
    if (!FramingSetting::save(QDir(m_dir.path()), framing))
        return;
    m_sim.start(QStringLiteral(TAVREL_SIM),
                paced ? QStringList{} : QStringList{QStringLiteral("--unpaced")});
    // The simulator's first output line is its device path; five seconds without it leaves the
    // panel unready.
    if (!m_sim.waitForStarted() || !m_sim.waitForReadyRead(5000))
        return;
    const QByteArray path = m_sim.readLine().trimmed();
    QFile map(m_dir.filePath(QStringLiteral("PORTMAP")));
    // The line written is "COM1=" followed by the simulator's device path.
    if (!map.open(QIODevice::WriteOnly) || map.write("COM1=" + path + "\n") < 0)
        return;
    map.close();

    m_comm = std::make_unique<CommControl>(QDir(m_dir.path()), nullptr);
    m_form = std::make_unique<Form1>(
        Form1::Setup{.port = *m_comm, .prompts = m_prompts, .workDir = QDir(m_dir.path())});
    m_form->show();
    m_form->load();
    // A port that did not open drops the form, so ready() tells the test to give up.
    if (!m_comm->isOpen())
        m_form.reset();
}

BenchPanel::~BenchPanel()
{
    // Form and port are torn down before the simulator is told to quit, so the panel lets go of
    // the line first.
    m_form.reset();
    m_comm.reset();
    if (m_sim.state() != QProcess::NotRunning) {
        m_sim.write("quit\n");
        if (!m_sim.waitForFinished(3000))
            m_sim.kill();
    }
}

QString BenchPanel::ask(const QString &command)
{
    const QString word = command.section(u' ', 0, 0);
    m_sim.write(command.toLocal8Bit() + '\n');
    QString answer;
    runUntil(
        [&] {
            while (m_sim.canReadLine()) {
                const QString line = QString::fromLocal8Bit(m_sim.readLine()).trimmed();
                // Answers begin with the command's first word; other lines, such as earlier
                // answers or notices, are read and dropped.
                if (line.startsWith(word)) {
                    answer = line;
                    return true;
                }
            }
            return false;
        },
        5000);
    return answer;
}

bool BenchPanel::runUntil(const std::function<bool()> &done, int timeoutMs)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The condition is checked every 2 ms while the loop also handles the panel's own events.
    look.start(2);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

BenchPanel::Traffic BenchPanel::traffic()
{
    const QStringList words = ask(QStringLiteral("traffic")).split(u' ');
    if (words.size() != 4)
        return {};
    return {words[1].toLongLong(), words[2].toLongLong(), words[3].toLongLong()};
}

#include "moc_BenchPanel.cpp"
