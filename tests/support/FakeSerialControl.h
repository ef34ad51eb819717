#pragma once

#include "core/link/SerialControl.h"

#include <QList>
#include <functional>

// A scripted serial control: records what was opened and written, fails on request, and lets a
// test play the device (feed replies) or pull the cable.
class FakeSerialControl : public SerialControl {
    Q_OBJECT
public:
    using SerialControl::SerialControl;

    // Scripting
    bool openSucceeds = true;
    QString openFailure = QStringLiteral("No such file or directory");
    bool writesFail = false;

    // What happened
    QList<int> opened;                               // port numbers, one per open attempt
    QByteArray written;                              // everything sent, in order
    QList<QByteArray> writes;                        // each output() call that went out
    std::function<void(const QByteArray &)> onWrite; // called for each write that went out

    bool open(int portNo, QString *reason = nullptr) override
    {
        opened << portNo;
        if (!openSucceeds) {
            if (reason)
                *reason = openFailure;
            return false;
        }
        m_open = true;
        return true;
    }
    void close() override
    {
        m_open = false;
        m_waiting.clear();
    }
    bool isOpen() const override { return m_open; }
    bool output(const QByteArray &bytes) override
    {
        if (!m_open || writesFail)
            return false;
        if (!bytes.isEmpty()) {
            written += bytes;
            writes << bytes;
            if (onWrite)
                onWrite(bytes);
        }
        return true;
    }
    QByteArray input() override { return std::exchange(m_waiting, {}); }

    // The device sends bytes.
    void feed(const QByteArray &bytes)
    {
        m_waiting += bytes;
        emit received();
    }
    // The cable is pulled.
    void lose(const QString &reason = QStringLiteral("Input/output error"))
    {
        m_open = false;
        emit lost(reason);
    }
    void forget()
    {
        written.clear();
        writes.clear();
    }

private:
    bool m_open = false;
    QByteArray m_waiting;
};
