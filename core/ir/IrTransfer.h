#pragma once

#include "core/ir/IrCodes.h"
#include "core/ir/IrTableFile.h"
#include "core/link/Dispatcher.h"
#include "core/link/Protocol.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <memory>
#include <optional>

class Link;

// One transfer of the IR code table over the line, apart from any window: a read of the 81 codes,
// or a write of them with the read that verifies them and the device's save, one code per
// command, driven by the device's answers. The cell it is at is the link's codeInt; the codes are
// those of a table it is given (the IR dialog's cells, as they stand at each step) or of its own.
// It takes the IR replies from the dispatcher for exactly as long as it runs, passing on what is
// not its own (a code learnt from a remote, the device answering or leaving the mode); its owner
// may hand it an answer that comes after it has ended, which the mode's rules still take. It shows
// nothing itself: a window shows what its signals tell.
class IrTransfer : public QObject {
    Q_OBJECT
public:
    // A transfer on a table of its own. How long a step waits for its answer before the transfer
    // ends with "Time Out!"; 0 waits as long as it takes.
    IrTransfer(Link &link, int timeoutMs, QObject *parent = nullptr);
    // A transfer on the cells of whoever runs it, which outlive it.
    IrTransfer(Link &link, IrTableFile::Table &cells, int timeoutMs, QObject *parent = nullptr);
    ~IrTransfer() override;

    // Reads the codes into the table.
    void startRead();
    // Writes the table, which must pass the write check, then reads it back and saves it.
    void startWrite();
    // Ends a running transfer without a word.
    void stop();
    bool isRunning() const { return m_running; }
    // The codes read, or those to write.
    IrTableFile::Table &table() { return m_table; }
    const IrTableFile::Table &table() const { return m_table; }

    // An IR reply, running or not: the reply rules of the IR code set mode.
    void onReply(const QString &reply);

    // What the write check finds of a table: the cells that fail the format test, and the data
    // cells whose code stands in another data cell.
    struct Check {
        QList<int> format;
        QList<int> duplicates;
        bool passed() const { return format.isEmpty() && duplicates.isEmpty(); }
        // The status text of what it found: a code that stands twice outweighs one that is no
        // code; empty when it passed.
        QString text() const
        {
            return !duplicates.isEmpty() ? QStringLiteral("the same code!")
                   : !format.isEmpty()   ? QStringLiteral("format error!")
                                         : QString();
        }
    };
    static Check writeCheck(const IrTableFile::Table &table);

signals:
    // A code read from the device, now in the table.
    void codeRead(int index, const QString &code);
    // A cell found wrong: what came for it is no code.
    void cellMarked(int index, IrCodes::Mark mark);
    // A status text, as the dialog shows it.
    void status(const QString &text);
    // The cell last answered, as the dialog's progress bar shows it.
    void position(int value);
    // An answer of the running transfer has come: steps done, of all its steps (a read is 81, a
    // write with its verification 162).
    void progressed(int done, int total);
    // A line could not go out: the transfer is over.
    void sendFailed();
    // The transfer is over: read whole, written, verified and saved, or failed, and why.
    void finished(bool ok, const QString &why);

private:
    void begin(int method);
    void onReadReply(const QString &code);
    bool takeReadCode(const QString &code);
    void onWriteReply();
    bool send(const QString &line, std::optional<ReplyShape> reply);
    void end(bool ok, const QString &why);
    void onTimeout();

    Link &m_link;
    Dispatcher::Registration m_replies;
    std::unique_ptr<IrTableFile::Table> m_ownTable;
    IrTableFile::Table &m_table;
    int m_method = 0; // 0 while reading, 1 while writing or verifying
    bool m_running = false;
    QTimer m_timeout;
    QString m_lastLine; // the transfer's last command, for a time-out's report
};
