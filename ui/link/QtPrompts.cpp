#include "ui/link/QtPrompts.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>

namespace {

QWidget *owner()
{
    if (QWidget *modal = QApplication::activeModalWidget())
        return modal;
    return QApplication::activeWindow();
}

} // namespace

void QtPrompts::message(const QString &text, const QString &title, const QString &detail)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner());
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    box.exec();
}

bool QtPrompts::confirm(const QString &text, const QString &title, const QString &detail)
{
    QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Yes | QMessageBox::No, owner());
    // Enter alone must not let through what the question warns about.
    box.setDefaultButton(QMessageBox::No);
    if (!detail.isEmpty())
        box.setInformativeText(detail);
    return box.exec() == QMessageBox::Yes;
}

QString QtPrompts::openFileName(const QString &filter)
{
    return QFileDialog::getOpenFileName(owner(), {}, {}, filter);
}

QString QtPrompts::saveFileName(const QString &filter)
{
    // Replacing an existing file is what the operator asked for by naming it.
    return QFileDialog::getSaveFileName(owner(), {}, {}, filter, nullptr,
                                        QFileDialog::DontConfirmOverwrite);
}
