/*
 * Turns ReceiveLog text into display text and keeps a QPlainTextEdit in step with the log's
 * appends, trims, clears and select-all requests. An append that is small enough, with nothing
 * queued, goes straight to the document end. Larger ones queue in m_pending, which a zero-interval
 * timer drains one slice at a time. Trims and clears first settle that queue.
 */
#include "ui/link/ReceiveLogView.h"

#include "core/link/ReceiveLog.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

// The cursor carries state across calls, so a CR ending one append makes an LF at the start of the
// next be dropped. For example, "ab\r\ncd" from a fresh cursor gives "ab\ncd" with column 2, and
// 1025 characters without a line end give 1024 characters, a break, then one more.
QString ReceiveLogView::display(QStringView text, Cursor &cursor)
{
    QString shown;
    shown.reserve(text.size() + text.size() / maxLine + 1);
    for (const QChar c : text) {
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
    // An interval of 0 makes the timer fire once per turn of the event loop while it runs.
    m_feed.setInterval(0);
    connect(&m_feed, &QTimer::timeout, this, &ReceiveLogView::showNextSlice);
    m_edit.clear();
    onAppended(log.text());
}

void ReceiveLogView::onAppended(const QString &text)
{
    const QString shown = display(text, m_end);
    if (shown.isEmpty())
        return;
    if (m_pending.isEmpty() && shown.size() <= slice) {
        show(shown);
        return;
    }
    // Drops the part already on screen before adding, so the queue holds only text still to show
    // and the new text stays behind any earlier text.
    m_pending.remove(0, m_pendingAt);
    m_pendingAt = 0;
    m_pending += shown;
    m_feed.start();
}

void ReceiveLogView::show(QStringView shown)
{
    QTextCursor end(m_edit.document());
    end.movePosition(QTextCursor::End);
    end.insertText(shown.toString());
}

void ReceiveLogView::showNextSlice()
{
    const qsizetype size = std::min(slice, m_pending.size() - m_pendingAt);
    show(QStringView(m_pending).mid(m_pendingAt, size));
    m_pendingAt += size;
    if (m_pendingAt < m_pending.size())
        return;
    m_feed.stop();
    m_pending.clear();
    m_pendingAt = 0;
    if (m_selectWhenShown)
        selectAll();
}

void ReceiveLogView::catchUp()
{
    if (m_pending.isEmpty())
        return;
    show(QStringView(m_pending).mid(m_pendingAt));
    m_feed.stop();
    m_pending.clear();
    m_pendingAt = 0;
}

void ReceiveLogView::onTrimmed(const QString &removed)
{
    if (m_log.text().isEmpty()) {
        onCleared();
        return;
    }
    // The lines to drop are counted from the top of the whole text.
    catchUp();
    // The log is cut right after a line end, so the removed part begins and ends at line starts.
    Cursor fromStart;
    // Counting the breaks of the removed text, wrap breaks included, gives the number of document
    // blocks to drop. For example, "a\r\nb\n" gives 2.
    const auto lines = display(removed, fromStart).count(u'\n');
    QTextCursor head(m_edit.document());
    head.movePosition(QTextCursor::Start);
    head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, int(lines));
    head.removeSelectedText();
}

void ReceiveLogView::onCleared()
{
    m_end = {};
    m_feed.stop();
    m_pending.clear();
    m_pendingAt = 0;
    m_edit.clear();
}

void ReceiveLogView::onSelectAll()
{
    // Selecting what is on screen now would leave the rest of a burst outside the selection.
    m_selectWhenShown = !m_pending.isEmpty();
    // With text still queued, showNextSlice makes the selection once the last slice is on screen.
    if (!m_selectWhenShown)
        selectAll();
}

void ReceiveLogView::selectAll()
{
    m_selectWhenShown = false;
    QTextCursor whole(m_edit.document());
    whole.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    m_edit.setTextCursor(whole);
    m_edit.ensureCursorVisible();
}

#include "moc_ReceiveLogView.cpp"
