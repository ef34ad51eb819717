#pragma once

#include "core/ir/IrCodes.h"
#include "core/ir/IrTableFile.h"
#include "core/link/Protocol.h"

#include <QObject>
#include <QTimer>
#include <array>
#include <optional>

class Link;

// The IR code table without its window: the write check, the read and write sequences with their
// verification, and the codes learnt from a remote, driven by the device's replies, which it takes
// from the dispatcher while the device is in IR code set mode. The dialog and the command line
// drive it alike. It keeps the codes of the cells itself: a window, where there is one, shows them
// and reports the operator's edits back (cellEdited).
class IrManager : public QObject {
    Q_OBJECT
public:
    // What the manager needs of its window.
    class View {
    public:
        virtual ~View() = default;
        virtual void setCellText(int index, const QString &text) = 0;
        virtual void setCellMark(int index, IrCodes::Mark mark) = 0;
        virtual void focusCell(int index) = 0;
        virtual void setCstCode(const QString &text) = 0;
        virtual void setDataCode(const QString &text) = 0;
        virtual void setStatus(const QString &text) = 0;
        virtual void setProgress(int value) = 0;
        virtual void closeWindow() = 0;
    };

    IrManager(Link &link, View &view, QObject *parent = nullptr);
    // Without a window.
    explicit IrManager(Link &link, QObject *parent = nullptr);
    // The window that shows the manager from now on; nullptr: none.
    void setView(View *view) { m_view = view; }

    // How long a transfer waits for each answer before it ends with "Time Out!"; 0, as in the
    // dialog, waits as long as the operator leaves it.
    void setReplyTimeout(int ms);
    bool isRunning() const { return m_running; }
    // Ends a running transfer without a word: later answers are taken as without one.
    void stop();

    // The dialog's members.
    int codefocus = 1; // the cell that receives the next learnt data code
    int method = 0;    // 0 while reading, 1 while writing or verifying

    // A fresh dialog: empty, unmarked cells, codefocus 1.
    void opening();
    // A code cell received the input focus.
    void focusRule(int index);
    // Buttons.
    void startRead();
    void writeCode(); // the write check, then the write sequence when it passes
    // The write check alone: marks the cells, sets the status text, true when nothing failed.
    bool writeCheck();
    // The codes as the cells hold them, and new ones for all cells (unmarked).
    const IrTableFile::Table &table() const { return m_cells; }
    void setTable(const IrTableFile::Table &codes);
    // "Export...": the write check, then the table into a file the operator names.
    void exportTable();
    // "Import...": a table from a file the operator names, taken only whole and valid.
    void importTable();
    // A reply while the device is in IR code set mode.
    void onReply(const QString &reply);
    void quit();

    IrCodes::Mark mark(int index) const { return m_mark[index]; }
    // The status text last shown.
    const QString &status() const { return m_status; }
    // A cell of the window changed, by the operator's hand or not; the manager takes its text.
    void cellEdited(int index, const QString &text) { m_cells[index] = text; }

signals:
    // An answer of the running transfer has come: steps done, of all its steps (a read is 81, a
    // write with its verification 162).
    void progressed(int done, int total);
    // The running transfer is over: read whole, written, verified and saved, or failed, and why.
    void finished(bool ok, const QString &why);

private:
    void onReadReply(const QString &code);
    // Puts a code read from the device into the cell of codeInt; false, with the cell marked,
    // when what came is no code.
    bool takeReadCode(const QString &code);
    void onWriteReply();
    void onLearnReply(const QString &reply);
    void setMark(int index, IrCodes::Mark mark);
    // Sends a line of a transfer; a line that cannot go out ends the transfer with a message.
    // A step's command names the form of its answer; a line that draws none names none.
    bool send(const QString &line, std::optional<ReplyShape> reply);
    void end(bool ok, const QString &why);
    void onTimeout();
    void setCellText(int index, const QString &text);
    void showStatus(const QString &text);
    void showProgress(int value);

    Link &m_link;
    View *m_view = nullptr;
    IrTableFile::Table m_cells;
    QString m_status;
    std::array<IrCodes::Mark, IrCodes::count> m_mark{};
    bool m_running = false;
    QTimer m_timeout;
    QString m_lastLine; // the transfer's last command, for a time-out's report
};
