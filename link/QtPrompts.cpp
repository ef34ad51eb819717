/*
 * Shows a Prompts message as a modal box without an icon, parented to the active modal dialog,
 * else to the active window.
 */
#include "QtPrompts.h"

#include <QApplication>
#include <QMessageBox>

void QtPrompts::message(const QString &text, const QString &title, const QString &detail)
{
    QWidget *owner = QApplication::activeModalWidget();
    if (!owner)
        owner = QApplication::activeWindow();
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.exec();
}
