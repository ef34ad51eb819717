#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

// The device end of a pseudo-terminal: the panel opens the other end as its serial port.
class PtyLine : public QObject {
    Q_OBJECT
public:
    explicit PtyLine(QObject *parent = nullptr);
    ~PtyLine() override;

    // Creates the pseudo-terminal; on failure returns false with the reason.
    bool open(QString *reason);
    // The path the panel opens (/dev/pts/N).
    QString devicePath() const { return m_path; }
    void write(const QByteArray &bytes);
    // Closes the device end: the panel's port hangs up.
    void hangUp();

signals:
    void received(const QByteArray &bytes);

private:
    void onReadable();
    void onWritable();

    int m_master = -1;
    int m_slave = -1; // held open so that the line stays up while the panel is not connected
    QString m_path;
    QByteArray m_pending;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
};
