#pragma once

#include <QObject>

class QPlainTextEdit;
class ReceiveLog;

// Mirrors a ReceiveLog into a text box, touching only what changed, so that a long log costs
// nothing per reply. Each line end (CR LF, CR or LF) is one line break on screen.
class ReceiveLogView : public QObject {
    Q_OBJECT
public:
    ReceiveLogView(ReceiveLog &log, QPlainTextEdit &edit, QObject *parent = nullptr);

    // How many line breaks a text holds, CR LF counting once.
    static int lineBreaks(const QString &text);

private:
    void onAppended(const QString &text);
    void onTrimmed(const QString &removed);
    void onCleared();
    void onSelectAll();

    ReceiveLog &m_log;
    QPlainTextEdit &m_edit;
    bool m_endsWithCr = false; // a CR LF split across two appends is still one line break
};
