#pragma once

#include "ui/link/Lamp.h"

#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QTest>

// Looking up and using the named controls of a window; a missing control ends the test run, since
// nothing after it could mean anything.
template<typename T>
T *child(const QObject *root, const QString &name)
{
    T *found = root->findChild<T *>(name);
    if (!found)
        qFatal("no child %s", qPrintable(name));
    return found;
}

inline void click(const QObject *root, const QString &name)
{
    QTest::mouseClick(child<QPushButton>(root, name), Qt::LeftButton);
}

// The text of a dialog's status bar.
inline QString statusOf(const QWidget *dialog)
{
    return child<QLabel>(dialog, QStringLiteral("StatusPanel1"))->text();
}

// The EDID view as its units count it: line ends as CR LF.
inline QString viewOf(const QWidget *dialog)
{
    return child<QPlainTextEdit>(dialog, QStringLiteral("Text1"))
        ->toPlainText()
        .replace(u'\n', QStringLiteral("\r\n"));
}

// Per output of the routing panel in window, the lit input: 0 for none, 9 for more than one.
inline QString litRows(const QWidget *window)
{
    QString rows;
    for (int output = 1; output <= 8; ++output) {
        int lit = 0;
        for (int input = 1; input <= 8; ++input)
            if (child<Lamp>(window, QStringLiteral("Shape%1_%2").arg(16 + output).arg(input - 1))
                    ->isLit())
                lit = lit ? 9 : input;
        rows += QString::number(lit);
    }
    return rows;
}
