#include "core/link/QtSerialControl.h"

#include <QDeadlineTimer>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <termios.h>
#endif

namespace {

// What the operator can do about a port that would not open.
QString hint(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::PermissionError:
        return QStringLiteral(" (another program may be using the port, or this account may not "
                              "open it: on Linux, join the dialout group)");
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral(" (is the adapter plugged in, and is PORTMAP right?)");
    case QSerialPort::OpenError:
        return QStringLiteral(" (the port is already open)");
    default:
        return {};
    }
}

} // namespace

QtSerialControl::QtSerialControl(const QString &devicePath, QObject *parent)
    : SerialControl(parent)
    , m_path(devicePath)
{
    m_port.setPortName(devicePath);
    m_port.setReadBufferSize(readBufferSize);
    m_health.setInterval(healthCheckMs);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialControl::received);
    connect(&m_port, &QSerialPort::errorOccurred, this, &QtSerialControl::onError);
    connect(&m_health, &QTimer::timeout, this, &QtSerialControl::checkHealth);
}

QtSerialControl::~QtSerialControl()
{
    close();
}

bool QtSerialControl::open(int, QString *reason)
{
    close();
    m_losing = false;
    const bool ok =
        m_port.setBaudRate(QSerialPort::Baud9600) && m_port.setParity(QSerialPort::NoParity) &&
        m_port.setDataBits(QSerialPort::Data8) && m_port.setStopBits(QSerialPort::OneStop) &&
        m_port.setFlowControl(QSerialPort::NoFlowControl) && m_port.open(QIODevice::ReadWrite);
    if (!ok) {
        if (reason)
            *reason =
                QStringLiteral("%1: %2%3").arg(m_path, m_port.errorString(), hint(m_port.error()));
        m_port.close();
        return false;
    }
    // What waits in the driver came before the port was ours: the late answer to another
    // program's last command (a pseudo-terminal or a network port keeps it). Taken for the
    // beginning of the first reply, it would spoil that reply.
    m_port.clear(QSerialPort::Input);
    m_port.clearError();
    m_health.start();
    return true;
}

void QtSerialControl::close()
{
    m_health.stop();
    if (m_port.isOpen())
        m_port.close();
}

bool QtSerialControl::isOpen() const
{
    return m_port.isOpen() && !m_losing;
}

bool QtSerialControl::output(const QByteArray &bytes)
{
    if (!isOpen())
        return false;
    if (bytes.isEmpty())
        return true;
    return m_port.write(bytes) == bytes.size();
}

QByteArray QtSerialControl::input()
{
    return isOpen() ? m_port.readAll() : QByteArray();
}

void QtSerialControl::drain(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (isOpen() && m_port.bytesToWrite() > 0 && !deadline.hasExpired())
        if (!m_port.waitForBytesWritten(int(deadline.remainingTime())))
            break;
#ifdef Q_OS_UNIX
    // And out of the driver's buffer onto the line.
    if (isOpen() && m_port.handle() >= 0)
        ::tcdrain(static_cast<int>(m_port.handle()));
#endif
}

void QtSerialControl::onError(QSerialPort::SerialPortError error)
{
    if (!m_port.isOpen())
        return; // open failures are reported by open()
    switch (error) {
    case QSerialPort::ReadError:
    case QSerialPort::ResourceError:
#ifdef Q_OS_UNIX
        // A read that finds nothing is reported with whatever errno held before it, such as the
        // ENOTTY that opening a pseudo-terminal leaves or an EAGAIN: the line is lost only when it
        // hung up.
        if (!hungUp()) {
            m_port.clearError();
            // Qt stops reading after a resource error; setting the buffer's size starts it again.
            m_port.setReadBufferSize(m_port.readBufferSize());
            break;
        }
#endif
        loseLine(m_port.errorString());
        break;
    case QSerialPort::WriteError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::PermissionError:
        loseLine(m_port.errorString());
        break;
    default:
        break;
    }
}

bool QtSerialControl::hungUp() const
{
#ifdef Q_OS_UNIX
    const auto fd = static_cast<int>(m_port.handle());
    if (fd < 0)
        return false;
    pollfd probe{fd, POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return false;
#endif
}

void QtSerialControl::checkHealth()
{
    if (hungUp())
        loseLine(QStringLiteral("the device hung up"));
}

void QtSerialControl::loseLine(const QString &reason)
{
    if (m_losing)
        return;
    // Qt may go on reporting the same error from inside its own notifier; close and report from
    // the event loop instead, once.
    m_losing = true;
    m_health.stop();
    QMetaObject::invokeMethod(
        this,
        [this, reason] {
            if (!m_losing)
                return;
            close();
            m_losing = false;
            emit lost(QStringLiteral("%1: %2").arg(m_path, reason));
        },
        Qt::QueuedConnection);
}

#include "moc_QtSerialControl.cpp"
