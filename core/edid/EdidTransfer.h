#pragma once

#include "core/edid/EdidData.h"
#include "core/link/Dispatcher.h"
#include "core/link/Protocol.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

class Link;

// The EDID texts that a transfer and the dialog both say.
namespace EdidTexts {
inline const QString formatError = QStringLiteral("EDID format error!");
inline const QString checksumError = QStringLiteral("EDID CheckSum error!");
inline const QString verifyError = QStringLiteral("Verify EDID ERR!");
inline const QString timeOut = QStringLiteral("Time Out!");
inline const QString readError = QStringLiteral("Read EDID Err!");
} // namespace EdidTexts

// What an EDID transfer keeps between the device's answers: the members of the EDID dialog that
// its reply rules read and write, with the names of the panel's form design. The dialog's carry
// over from one transfer to the next; a transfer run without the dialog keeps its own.
struct EdidRegisters {
    quint8 Port = 0;
    qint16 edid_Len = 0;
    quint8 start_Load = 0;
    quint8 start_Read = 0;
    quint8 Verify = 0;
    qint16 slave = 0;
    qint16 temp_slave = 0;
    quint8 temp_errs = 0;
    QString WriteChkSum1, WriteChkSum2, ReadChkSum1, ReadChkSum2;
};

// One EDID transfer over the line, apart from any window: a write of the 256 bytes of an image
// with the verification read that follows it, or a read, one byte per command, stop and wait,
// driven by the device's answers. It takes the EDID replies from the dispatcher for exactly as
// long as it runs; between transfers they go to whoever had them before (the dialog, or the
// switcher). What a window shows of it (status texts, the progress bar, the bytes as they come)
// it tells by its signals; it shows no message itself.
class EdidTransfer : public QObject {
    Q_OBJECT
public:
    // A byte that the verification read back other than it was sent.
    struct Difference {
        int offset;
        quint8 sent;
        quint8 read;
    };

    static constexpr int replyTimeoutMs = 1000;

    // A transfer on the registers and the timer of whoever runs it, which outlive it: the EDID
    // dialog's own members.
    EdidTransfer(Link &link, EdidRegisters &registers, QTimer &timer, QObject *parent = nullptr);
    // A transfer with registers of its own, waiting timeoutMs for each answer.
    EdidTransfer(Link &link, int timeoutMs, QObject *parent = nullptr);
    ~EdidTransfer() override;

    // Writes units (256 two-character texts, as they go on the wire) to the input of
    // registers().Port, then reads them back.
    void startWrite(const QStringList &units);
    // Reads the 256 bytes of the input of registers().Port.
    void startRead();
    // Ends whatever runs without a word: later answers find no transfer.
    void stop();

    bool isRunning() const { return m_registers.start_Load == 1 || m_registers.start_Read == 1; }
    EdidRegisters &registers() { return m_registers; }
    const EdidRegisters &registers() const { return m_registers; }
    QTimer &timer() { return m_timer; }
    // The values of the bytes the last read or verification took in, in order, and how many.
    const EdidData::Image &readImage() const { return m_read; }
    int bytesRead() const { return m_readCount; }
    // The values of the bytes the last write sent.
    const EdidData::Image &sent() const { return m_sent; }
    // Every byte the last verification found changed, in order.
    const QList<Difference> &differences() const { return m_differences; }

    // How the EDID test and the verification report a verification read (the image read back and
    // what differs from what was sent): the message, with the first wrong byte named; empty when
    // they pass. verified: the bytes are to be what was written, whatever the test says of them.
    static QString verdict(const EdidData::Image &read, const QList<Difference> &differences,
                           bool verified);
    // The first wrong byte in words: "Byte 20 (0x14) reads back as 81; 80 was written."; empty
    // when there is none.
    static QString wrongByteText(const QList<Difference> &differences);

signals:
    // A status text of the transfer, as the dialog shows it.
    void status(const QString &text);
    // The index of the byte last sent or asked for, as the dialog's progress bar shows it.
    void position(int value);
    // Steps done so far, of all its steps (a write and its verification are 512, a read 256).
    void progressed(int done, int total);
    // A read or a verification begins to take bytes in: a view of them starts empty.
    void readStarted();
    // A byte has come, as the device sent its two characters, followed as the read's layout
    // follows it (two blanks, or CR LF at the end of a line of 16).
    void unitRead(const QString &text);
    // The port selection could not be sent; the transfer goes on and times out.
    void portSelectionFailed();
    // No answer in time: the transfer is over.
    void timedOut();
    // All 256 bytes of a read or a verification are in, while the registers still say which it
    // was: the moment to test them.
    void bytesComplete();
    // The registers changed: a transfer started, took an answer or ended.
    void changed();
    // The transfer is over: a read once all bytes are in (whatever the test says of them), a write
    // once every byte read back is the byte written, or either failed, and why.
    void finished(bool ok, const QString &why);

private:
    void init();
    void hold();
    void onReply(const QString &reply);
    void onTimeout();
    void retry(const QString &reply);
    void endRead(const QString &status, const QString &why);
    void end(bool ok, const QString &why);
    void sendPortSelection(const QString &line);
    void sendByteCommand(const QString &line, ReplyShape reply);
    void sendByte();
    void requestByte();
    void takeReadByte(const QString &value);

    Link &m_link;
    std::unique_ptr<EdidRegisters> m_ownRegisters;
    std::unique_ptr<QTimer> m_ownTimer;
    EdidRegisters &m_registers;
    QTimer &m_timer;
    Dispatcher::Registration m_replies;
    QStringList m_units;
    EdidData::Image m_read{};
    int m_readCount = 0;
    EdidData::Image m_sent{};
    QList<Difference> m_differences;
};
