#include "core/link/ReceiveLog.h"

ReceiveLog::ReceiveLog(qsizetype limit, QObject *parent)
    : QObject(parent)
    , m_limit(limit)
{
}

void ReceiveLog::appendRaw(const QString &text)
{
    if (text.isEmpty())
        return;
    m_text.append(text);
    emit appended(text);
    if (m_text.size() <= m_limit)
        return;
    // Keep the newest three quarters of the limit, cut after a line break so that no line is
    // left half.
    qsizetype cut = m_text.size() - m_limit * 3 / 4;
    const qsizetype lineEnd = m_text.indexOf(u'\n', cut - 1);
    cut = lineEnd < 0 ? m_text.size() : lineEnd + 1;
    const QString removed = m_text.left(cut);
    m_text.remove(0, cut);
    emit trimmed(removed);
}

void ReceiveLog::appendLine(const QString &line)
{
    appendRaw(QStringLiteral("\r\n") + line);
}

void ReceiveLog::clear()
{
    m_text.clear();
    emit cleared();
}

void ReceiveLog::selectAll()
{
    emit selectAllRequested();
}

#include "moc_ReceiveLog.cpp"
