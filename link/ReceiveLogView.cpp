/*
 * Keeps a QPlainTextEdit in step with a ReceiveLog by reacting to its appended, trimmed, cleared
 * and select-all signals. display turns log text into on-screen text and carries a Cursor from one
 * call to the next. m_end is that cursor for the end of the shown text. Trimming runs the removed
 * text through a fresh cursor to count how many lines to delete from the top.
 */
#include "ReceiveLogView.h"

#include "ReceiveLog.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

QString ReceiveLogView::display(QStringView text, Cursor &cursor)
{
    QString shown;
    // Room for one extra break per maxLine characters.
    shown.reserve(text.size() + text.size() / maxLine + 1);
    for (const QChar c : text) {
        // A CR LF split across two appends still gives one break: "a\r" ends with afterCr set, so
        // the LF that opens "\nb" is skipped, giving "a\nb".
        if (c == u'\n' && cursor.afterCr) { // the LF of a CR LF
            cursor.afterCr = false;
            continue;
        }
        cursor.afterCr = c == u'\r';
        if (c == u'\r' || c == u'\n') {
            shown += u'\n';
            cursor.column = 0;
            continue;
        }
        // The break comes before the character that would exceed maxLine, so no shown line is
        // longer than maxLine.
        if (cursor.column == maxLine) {
            shown += u'\n';
            cursor.column = 0;
        }
        shown += c;
        ++cursor.column;
    }
    return shown;
}

ReceiveLogView::ReceiveLogView(ReceiveLog &log, QPlainTextEdit &edit, QObject *parent)
    : QObject(parent)
    , m_log(log)
    , m_edit(edit)
{
    connect(&log, &ReceiveLog::appended, this, &ReceiveLogView::onAppended);
    connect(&log, &ReceiveLog::trimmed, this, &ReceiveLogView::onTrimmed);
    connect(&log, &ReceiveLog::cleared, this, &ReceiveLogView::onCleared);
    connect(&log, &ReceiveLog::selectAllRequested, this, &ReceiveLogView::onSelectAll);
    m_edit.clear();
    // Shows what the log already holds, with m_end following it.
    onAppended(log.text());
}

void ReceiveLogView::onAppended(const QString &text)
{
    const QString shown = display(text, m_end);
    if (shown.isEmpty())
        return;
    QTextCursor end(m_edit.document());
    end.movePosition(QTextCursor::End);
    end.insertText(shown);
}

void ReceiveLogView::onTrimmed(const QString &removed)
{
    if (m_log.text().isEmpty()) {
        onCleared();
        return;
    }
    // The log is cut right after a line end, so the removed part begins and ends at line starts.
    Cursor fromStart;
    const auto lines = display(removed, fromStart).count(u'\n');
    QTextCursor head(m_edit.document());
    head.movePosition(QTextCursor::Start);
    // Each counted break ends one block, so selecting that many blocks from the start removes
    // exactly the removed lines.
    head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, int(lines));
    head.removeSelectedText();
}

void ReceiveLogView::onCleared()
{
    // The cursor is reset too, or the next append would continue a line that is no longer shown.
    m_end = {};
    m_edit.clear();
}

void ReceiveLogView::onSelectAll()
{
    QTextCursor whole(m_edit.document());
    whole.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    m_edit.setTextCursor(whole);
    m_edit.ensureCursorVisible();
}
