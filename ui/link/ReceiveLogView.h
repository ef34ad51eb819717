#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class QPlainTextEdit;
class ReceiveLog;

// Mirrors a ReceiveLog into a text box, touching only what changed, so that a long log costs
// nothing per reply. A large burst goes onto the screen a slice per turn of the event loop, so
// that the window stays live while it is laid out; the log itself has it whole at once.
class ReceiveLogView : public QObject {
    Q_OBJECT
public:
    // A text box lays out a paragraph as a whole, so a device that sends no line ends would make
    // every append slower than the last; on screen, longer lines are broken at this length.
    static constexpr int maxLine = 1024;
    // The most text put on screen in one turn of the event loop.
    static constexpr qsizetype slice = 8 * 1024;

    // Where the text shown so far ends: after a CR, and how far into its line.
    struct Cursor {
        bool afterCr = false;
        int column = 0;
    };
    // Log text as shown: each line end (CR LF, CR or LF) one line break, long lines broken.
    static QString display(QStringView text, Cursor &cursor);

    ReceiveLogView(ReceiveLog &log, QPlainTextEdit &edit, QObject *parent = nullptr);

    // Whether text of the log is still waiting to be shown.
    bool isCatchingUp() const { return !m_pending.isEmpty(); }

private:
    void onAppended(const QString &text);
    void onTrimmed(const QString &removed);
    void onCleared();
    void onSelectAll();
    void show(QStringView shown);
    void showNextSlice();
    void catchUp();
    void selectAll();

    ReceiveLog &m_log;
    QPlainTextEdit &m_edit;
    Cursor m_end;
    QString m_pending;         // display text not on screen yet
    qsizetype m_pendingAt = 0; // how much of it is on screen by now
    bool m_selectWhenShown = false;
    QTimer m_feed;
};
