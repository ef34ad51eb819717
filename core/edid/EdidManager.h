#pragma once

#include "core/edid/EdidData.h"
#include "core/edid/EdidEdit.h"
#include "core/link/Protocol.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

class Link;

// The EDID manager without its window: the dialog's members, Open EDID and Save as, the EDID test
// with its reports, and the transfers (Download with its verification read, Read EDID) driven by
// the device's replies, which it takes from the dispatcher while the device is in EDID mode. It
// keeps the hex view's text itself: a window, where there is one, shows it and reports the
// operator's edits back (viewEdited). It lives as long as the program, as the dialog does; an
// operation on the switcher drives it the same way, without a window.
class EdidManager : public QObject {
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

    // A byte that the last verification read back other than it was sent.
    struct Difference {
        int offset;
        quint8 sent;
        quint8 read;
    };

    static constexpr int replyTimeoutMs = 1000;
    static inline const QString fileFilter = QStringLiteral("EDID(*.bin)");

    EdidManager(Link &link, View &view, int timeoutMs = replyTimeoutMs, QObject *parent = nullptr);
    // Without a window.
    explicit EdidManager(Link &link, int timeoutMs = replyTimeoutMs, QObject *parent = nullptr);
    // The window that shows the manager from now on; nullptr: none.
    void setView(View *view) { m_view = view; }
    // How long a port selection waits for "rdy".
    void setReplyTimeout(int ms) { Timer1.setInterval(ms); }

    // The dialog's members.
    quint8 Port = 0;
    qint16 edid_Len = 0;
    qint16 text_Pos = 0;
    quint8 start_Load = 0;
    quint8 start_Read = 0;
    quint8 Verify = 0;
    qint16 slave = 0;
    qint16 temp_slave = 0;
    quint8 temp_errs = 0;
    QString WriteChkSum1, WriteChkSum2, ReadChkSum1, ReadChkSum2;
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
    // A download of this image, laid out in the view as Open EDID lays out a file; whatever the
    // decoder finds in it, the caller has decided to write it, so nobody is asked.
    void downloadImage(const EdidData::Image &image);
    // The steps and the test that the reply rules run.
    void Download();
    void ReadEDID();
    // Tests the view and reports as the dialog does; returns what failed, empty when it passed.
    QString check();
    void quit();
    // A reply while the device is in EDID mode.
    void onReply(const QString &reply);

    bool isBusy() const { return start_Load == 1 || start_Read == 1; }
    // The hex view's text: what Open EDID loaded, a read filled in or the operator typed.
    const QString &viewText() const { return m_text; }
    // The window's view changed by the operator's hand; the manager takes its text as it is.
    void viewEdited(const QString &text);
    // The values of the bytes the last read or verification took in, in order, and how many.
    const EdidData::Image &readImage() const { return m_read; }
    int bytesRead() const { return m_readCount; }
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
    // A step of the running transfer goes out: steps done so far, of all its steps (a download
    // and its verification are 512 steps, a read 256).
    void progressed(int done, int total);
    // The running transfer is over: a download once verified, a read once all bytes are in
    // (whatever the test then says of them), or either one failed, and why. A download the
    // operator declines for the image's problems ends here too, before anything is sent.
    void finished(bool ok, const QString &why);

private:
    void onTimeout();
    void retry(const QString &reply);
    void endRead(const QString &status, const QString &why);
    void sendPortSelection(const QString &line);
    void sendByteCommand(const QString &line, ReplyShape reply);
    void updateBusy();
    void showStatus(const QString &text);
    void showProgress(int value);
    void setViewText(const QString &text);
    void appendViewText(const QString &text);
    void takeReadByte(const QString &value);

    Link &m_link;
    View *m_view = nullptr;
    QString m_text;
    EdidData::Image m_read{};
    int m_readCount = 0;
    bool m_askAboutFindings = true; // false while a caller hands over an image it has decided on
    // The running download is a caller's copy: its verification compares bytes, never tests.
    bool m_copy = false;
    EdidData::Image m_sent{};
    QList<Difference> m_differences;
};
