#pragma once

#include <QObject>
#include <QString>

// The text of the Receive log, exactly as written (CR LF and all). Views mirror it through the
// signals. The log only grows, except that "Clear" empties it and, once it passes its limit, the
// oldest lines are dropped so that an endless stream from the device cannot exhaust memory.
class ReceiveLog : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype defaultLimit = 8 * 1024 * 1024;

    explicit ReceiveLog(qsizetype limit = defaultLimit, QObject *parent = nullptr);

    const QString &text() const { return m_text; }

    // Raw form: the text as it came, nothing added.
    void appendRaw(const QString &text);
    // Line form: CR LF, then the line.
    void appendLine(const QString &line);
    void clear();
    // Selects the whole log with the caret at its end, which brings the newest text into view.
    void selectAll();

signals:
    void appended(const QString &text);
    // The oldest part of the log was dropped; it always ends with a line break.
    void trimmed(const QString &removed);
    void cleared();
    void selectAllRequested();

private:
    qsizetype m_limit;
    QString m_text;
};
