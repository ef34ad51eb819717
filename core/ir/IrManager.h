#pragma once

#include "core/ir/IrCodes.h"
#include "core/ir/IrTableFile.h"
#include "core/ir/IrTransfer.h"
#include "core/link/Dispatcher.h"

#include <QList>
#include <QObject>
#include <array>
#include <memory>

class Link;
class Operation;
class Switcher;

// The model of the IR code dialog: the code cells and their marks, the write check, the files,
// the codes learnt from a remote, and the dialog's members. Read and Write each run a transfer as
// an operation within the IR code set mode that the dialog's session holds; the last transfer
// stays, as the mode's reply rules apply to an answer that comes after it. While the dialog is
// open, the device's IR replies that no transfer takes are the model's own. It keeps the codes of
// the cells itself: a window, where there is one, shows them and reports the operator's edits back
// (cellEdited).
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

    IrManager(Switcher &switcher, View &view, QObject *parent = nullptr);
    // Without a window.
    explicit IrManager(Switcher &switcher, QObject *parent = nullptr);
    ~IrManager() override;
    // The window that shows the manager from now on; nullptr: none.
    void setView(View *view) { m_view = view; }

    // How long a transfer waits for each answer before it ends with "Time Out!"; 0, as in the
    // dialog, waits as long as the operator leaves it.
    void setReplyTimeout(int ms) { m_timeoutMs = ms; }
    bool isRunning() const;
    // Ends a running transfer without a word: later answers are taken as without one.
    void stop();

    // The dialog's members.
    int codefocus = 1; // the cell that receives the next learnt data code
    int method = 0;    // 0 while reading, 1 while writing or verifying

    // A fresh dialog: empty, unmarked cells, codefocus 1; the IR replies are the model's from now
    // on, until closing().
    void opening();
    void closing();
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
    // A reply while the device is in IR code set mode, as the dispatcher hands it to whoever owns
    // the IR replies: a running transfer, or the model.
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
    void onIdleReply(const QString &reply);
    void onLearnReply(const QString &reply);
    // A transfer whose signals the view shows, run as an operation within the held mode.
    std::unique_ptr<IrTransfer> makeTransfer();
    void run(std::shared_ptr<Operation> operation, IrTransfer *transfer);
    void setMark(int index, IrCodes::Mark mark);
    void setCellText(int index, const QString &text);
    void showStatus(const QString &text);
    void showProgress(int value);

    Switcher &m_switcher;
    Link &m_link;
    View *m_view = nullptr;
    IrTableFile::Table m_cells;
    QString m_status;
    std::array<IrCodes::Mark, IrCodes::count> m_mark{};
    int m_timeoutMs = 0;
    // The IR replies while the dialog is open.
    Dispatcher::Registration m_idle;
    // The last transfer's operation, and its transfer, which takes answers that come late.
    std::shared_ptr<Operation> m_last;
    IrTransfer *m_transfer = nullptr;
    // Operations let go on the next turn of the event loop, never within their own signals.
    QList<std::shared_ptr<Operation>> m_ended;
};
