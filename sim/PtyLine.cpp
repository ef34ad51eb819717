/*
 * Opens a pseudo-terminal pair and keeps both ends open. Bytes given to write go into a pending
 * buffer that is drained into the nonblocking master. Bytes read from the master are emitted as
 * received. Writing does nothing until open has succeeded. Bytes the master cannot take yet wait
 * for the write notifier, which is enabled only while some remain. hangUp deletes both notifiers,
 * closes both descriptors and sets them to -1, so a second call closes nothing.
 */
#include "sim/PtyLine.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

PtyLine::PtyLine(QObject *parent)
    : QObject(parent)
{
}

PtyLine::~PtyLine()
{
    hangUp();
}

bool PtyLine::open(QString *reason)
{
#ifdef Q_OS_UNIX
    // Every failure records the step and the errno text, then closes whatever was already opened,
    // so a failed open leaves both descriptors at -1.
    const auto fail = [&](const char *what) {
        *reason = QStringLiteral("%1: %2").arg(QLatin1String(what),
                                               QString::fromLocal8Bit(strerror(errno)));
        hangUp();
        return false;
    };
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (m_master < 0)
        return fail("posix_openpt");
    if (::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
        return fail("grantpt/unlockpt");
    const char *name = ::ptsname(m_master);
    if (!name)
        return fail("ptsname");
    m_path = QString::fromLocal8Bit(name);
    m_slave = ::open(name, O_RDWR | O_NOCTTY);
    if (m_slave < 0)
        return fail("open slave");
    // Raw mode on the slave stops the terminal layer from echoing or translating bytes; if its
    // attributes cannot be read, the line is left as it was.
    termios raw{};
    if (::tcgetattr(m_slave, &raw) == 0) {
        ::cfmakeraw(&raw);
        ::tcsetattr(m_slave, TCSANOW, &raw);
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    m_writeNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &PtyLine::onReadable);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &PtyLine::onWritable);
    return true;
#else
    *reason = QStringLiteral("pseudo-terminals need a POSIX system");
    return false;
#endif
}

void PtyLine::write(const QByteArray &bytes)
{
    if (m_master < 0)
        return;
    m_pending += bytes;
    onWritable();
}

void PtyLine::onWritable()
{
#ifdef Q_OS_UNIX
    while (!m_pending.isEmpty()) {
        const ssize_t n = ::write(m_master, m_pending.constData(), size_t(m_pending.size()));
        // A failed or zero-length write, such as EAGAIN on the full nonblocking master, ends the
        // loop, and what is left waits for the write notifier.
        if (n <= 0)
            break;
        m_pending.remove(0, n);
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_pending.isEmpty());
#endif
}

void PtyLine::onReadable()
{
#ifdef Q_OS_UNIX
    char buffer[4096];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n > 0)
        emit received(QByteArray(buffer, n));
#endif
}

void PtyLine::hangUp()
{
    delete m_readNotifier;
    delete m_writeNotifier;
    m_readNotifier = m_writeNotifier = nullptr;
#ifdef Q_OS_UNIX
    if (m_slave >= 0)
        ::close(m_slave);
    if (m_master >= 0)
        ::close(m_master);
#endif
    m_slave = m_master = -1;
    m_pending.clear();
}

#include "moc_PtyLine.cpp"
