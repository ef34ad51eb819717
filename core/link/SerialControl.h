#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// The one serial line to the switcher: open COM<portNo> at 9600,N,8,1, write, read what has
// arrived.
class SerialControl : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Opens COM<portNo>. On failure returns false and, where the system gave one, its reason.
    virtual bool open(int portNo, QString *reason = nullptr) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Hands the bytes to the line at once, without waiting for an answer. False when the port is
    // closed or the write fails; an empty write on an open port succeeds and sends nothing.
    virtual bool output(const QByteArray &bytes) = 0;
    // Everything received and not yet read, possibly nothing; reading removes it.
    virtual QByteArray input() = 0;
    // Blocks until everything written has been handed to the line, or timeoutMs have passed; for
    // a program that closes the port and ends right after its last command, never for a window.
    virtual void drain(int timeoutMs) { Q_UNUSED(timeoutMs) }

signals:
    // New bytes are waiting.
    void received();
    // An open port went away (adapter unplugged, other end hung up). The port is closed already.
    void lost(const QString &reason);
    // Bytes were handed to the line (told by the panel's and tavrelctl's control, for the record
    // of the traffic).
    void wrote(const QByteArray &bytes);
};
