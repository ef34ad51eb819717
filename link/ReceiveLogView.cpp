#include "ReceiveLogView.h"

#include "ReceiveLog.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

ReceiveLogView::ReceiveLogView(ReceiveLog &log, QPlainTextEdit &edit, QObject *parent)
    : QObject(parent)
    , m_log(log)
    , m_edit(edit)
{
    connect(&log, &ReceiveLog::appended, this, &ReceiveLogView::onAppended);
    connect(&log, &ReceiveLog::trimmed, this, &ReceiveLogView::onTrimmed);
    connect(&log, &ReceiveLog::cleared, this, &ReceiveLogView::onCleared);
    connect(&log, &ReceiveLog::selectAllRequested, this, &ReceiveLogView::onSelectAll);
    onAppended(log.text());
}

int ReceiveLogView::lineBreaks(const QString &text)
{
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        if (text[i] == u'\r' || text[i] == u'\n')
            ++count;
    }
    return count;
}

void ReceiveLogView::onAppended(const QString &text)
{
    if (text.isEmpty())
        return;
    QStringView piece(text);
    if (m_endsWithCr && piece.startsWith(u'\n'))
        piece = piece.mid(1);
    m_endsWithCr = text.endsWith(u'\r');
    if (piece.isEmpty())
        return;
    QTextCursor end(m_edit.document());
    end.movePosition(QTextCursor::End);
    end.insertText(piece.toString());
}

void ReceiveLogView::onTrimmed(const QString &removed)
{
    if (m_log.text().isEmpty()) {
        onCleared();
        return;
    }
    QTextCursor head(m_edit.document());
    head.movePosition(QTextCursor::Start);
    head.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, lineBreaks(removed));
    head.removeSelectedText();
}

void ReceiveLogView::onCleared()
{
    m_endsWithCr = false;
    m_edit.clear();
}

void ReceiveLogView::onSelectAll()
{
    QTextCursor whole(m_edit.document());
    whole.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    m_edit.setTextCursor(whole);
    m_edit.ensureCursorVisible();
}
