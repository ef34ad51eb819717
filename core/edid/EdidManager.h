#pragma once

#include "core/edid/EdidData.h"
#include "core/edid/EdidEdit.h"
#include "core/edid/EdidTransfer.h"
#include "core/link/Dispatcher.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

class Link;
class Operation;
class Switcher;

// The model of the EDID dialog: the hex view's text, Open EDID and Save as, templates and edits,
// the EDID test with its reports, and the dialog's members (its registers and Timer1, which the
// transfers it starts work on). Download and Read EDID each run a transfer as an operation within
// the EDID mode that the dialog's session holds; while the dialog is open and no transfer runs,
// the device's EDID replies are its own (the device answering or leaving the mode). A window,
// where there is one, shows the view and reports the operator's edits back (viewEdited).
class EdidManager : public QObject, public EdidRegisters {
    Q_OBJECT
public:
    // What the manager needs of its window.
    class View {
    public:
        virtual ~View() = default;
        virtual void setViewText(const QString &text) = 0;
        virtual void appendViewText(const QString &text) = 0;
        virtual void setStatus(const QString &text) = 0;
        virtual void setProgress(int value) = 0;
        virtual void selectPort(int port) = 0;
        // Whether a transfer runs: the window keeps the operator from starting another meanwhile.
        virtual void setBusy(bool busy) = 0;
        virtual void closeWindow() = 0;
    };

    using Difference = EdidTransfer::Difference;

    static constexpr int replyTimeoutMs = EdidTransfer::replyTimeoutMs;
    static inline const QString fileFilter = QStringLiteral("EDID(*.bin)");

    EdidManager(Switcher &switcher, View &view, int timeoutMs = replyTimeoutMs,
                QObject *parent = nullptr);
    // Without a window.
    explicit EdidManager(Switcher &switcher, int timeoutMs = replyTimeoutMs,
                         QObject *parent = nullptr);
    ~EdidManager() override;
    // The window that shows the manager from now on; nullptr: none.
    void setView(View *view) { m_view = view; }
    // How long a port selection waits for "rdy", and each byte for its answer.
    void setReplyTimeout(int ms) { Timer1.setInterval(ms); }

    // The view's unit cursor; the other members are the registers.
    qint16 text_Pos = 0;
    // Waits for the device: for "rdy" after a port selection, and for the answer to each byte.
    QTimer Timer1;

    // The dialog's opening and closing.
    void opening();
    void closing();
    // The port options.
    void choosePort(int port);
    // Buttons.
    void openEdid();
    void saveAs();
    void startDownload();
    void startRead();
    // Tests the view and reports as the dialog does; returns what failed, empty when it passed.
    QString check();
    void quit();
    // A reply while the device is in EDID mode, as the dispatcher hands it to whoever owns the
    // EDID replies: a running transfer, or the model.
    void onReply(const QString &reply);

    bool isBusy() const { return start_Load == 1 || start_Read == 1; }
    // The hex view's text: what Open EDID loaded, a read filled in or the operator typed.
    const QString &viewText() const { return m_text; }
    // The window's view changed by the operator's hand; the manager takes its text as it is.
    void viewEdited(const QString &text);
    // The bytes the last download sent, as values.
    const EdidData::Image &sent() const { return m_sent; }
    // Every byte the last verification found changed, in order; empty once a download starts.
    const QList<Difference> &differences() const { return m_differences; }
    // What there is to know of the view's image: the decoder's report, then the differences the
    // last verification found, a line each.
    QString details() const;

    // "Templates...": a template's image into the view, as Open EDID puts a file's there.
    void makeFromTemplate(const QString &id);
    // "Edit...": the edits applied to the view's image, and what they changed told; a refusal is
    // told and leaves the view as it was. Nothing changes while a transfer runs.
    void editView(const EdidEdit::Plan &plan);

signals:
    // A step of the running transfer goes out: steps done so far, of all its steps.
    void progressed(int done, int total);
    // The running transfer is over: a download once verified and tested, a read once all bytes
    // are in (whatever the test then says of them), or either one failed, and why. A download the
    // operator declines for the image's failures ends here too, before anything is sent.
    void finished(bool ok, const QString &why);

private:
    void onIdleReply(const QString &reply);
    // A transfer on the dialog's registers, its signals shown in the view.
    std::unique_ptr<EdidTransfer> makeTransfer();
    void run(const std::shared_ptr<Operation> &operation);
    void stopRunning();
    void retire(const std::shared_ptr<Operation> &operation);
    void updateBusy();
    void showStatus(const QString &text);
    void showProgress(int value);
    void setViewText(const QString &text);
    void appendViewText(const QString &text);

    Switcher &m_switcher;
    Link &m_link;
    View *m_view = nullptr;
    QString m_text;
    EdidData::Image m_sent{};
    QList<Difference> m_differences;
    // Where the view's cursor stands after each unit of the running download.
    QList<int> m_unitEnds;
    // What the test said of the bytes a transfer read, once they were all in.
    std::optional<QString> m_tested;
    // The EDID replies while the dialog is open.
    Dispatcher::Registration m_idle;
    std::shared_ptr<Operation> m_running;
    // Transfers that ended, let go on the next turn of the event loop, never within their signals.
    QList<std::shared_ptr<Operation>> m_ended;
};
