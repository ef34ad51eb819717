/*
 * Swallows typed keys that the filter rejects, and passes everything else, including keys held
 * with Control, Alt or Meta, to the normal text handling.
 */
#include "app/SendBox.h"

#include <QKeyEvent>

SendBox::SendBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
}

void SendBox::keyPressEvent(QKeyEvent *event)
{
    const bool shortcut =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (m_filter && !shortcut && !event->text().isEmpty()) {
        for (const QChar typed : event->text()) {
            // One rejected character swallows the whole key event, so nothing of a multi-character
            // key text is inserted.
            if (!m_filter(typed)) {
                event->accept();
                return;
            }
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

#include "moc_SendBox.cpp"
