#pragma once

#include <QObject>
#include <QString>

class QPlainTextEdit;
class ReceiveLog;

// Mirrors a ReceiveLog into a text box, touching only what changed, so that a long log costs
// nothing per reply.
class ReceiveLogView : public QObject {
    Q_OBJECT
public:
    // A text box lays out a paragraph as a whole, so a device that sends no line ends would make
    // every append slower than the last; on screen, longer lines are broken at this length.
    static constexpr int maxLine = 1024;

    // Where the text shown so far ends: after a CR, and how far into its line.
    struct Cursor {
        bool afterCr = false;
        int column = 0;
    };
    // Log text as shown: each line end (CR LF, CR or LF) one line break, long lines broken.
    static QString display(QStringView text, Cursor &cursor);

    ReceiveLogView(ReceiveLog &log, QPlainTextEdit &edit, QObject *parent = nullptr);

private:
    void onAppended(const QString &text);
    void onTrimmed(const QString &removed);
    void onCleared();
    void onSelectAll();

    ReceiveLog &m_log;
    QPlainTextEdit &m_edit;
    Cursor m_end;
};
