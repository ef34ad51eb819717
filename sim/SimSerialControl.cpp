/*
 * Stands the simulated device in for a serial port: while open, written bytes go to the device,
 * and the device's replies collect in a capped buffer that input() hands over and empties;
 * unplugging closes the port, drops whatever is still in flight and reports the loss.
 */
#include "sim/SimSerialControl.h"

SimSerialControl::SimSerialControl(QObject *parent)
    : SerialControl(parent)
{
    connect(&m_device, &SimDevice::toHost, this, &SimSerialControl::onDeviceBytes);
}

bool SimSerialControl::open(int, QString *)
{
    m_open = true;
    m_input.clear();
    return true;
}

void SimSerialControl::close()
{
    m_open = false;
    m_input.clear();
}

bool SimSerialControl::output(const QByteArray &bytes)
{
    if (!m_open)
        return false;
    m_device.fromHost(bytes);
    return true;
}

QByteArray SimSerialControl::input()
{
    return std::exchange(m_input, {});
}

void SimSerialControl::unplug()
{
    if (!m_open)
        return;
    close();
    m_device.flush();
    emit lost(QStringLiteral("the simulated switcher was unplugged"));
}

void SimSerialControl::onDeviceBytes(const QByteArray &bytes)
{
    if (!m_open)
        return;
    m_input += bytes.left(inputLimit - m_input.size());
    emit received();
}

#include "moc_SimSerialControl.cpp"
