#pragma once

#include <QList>
#include <QRect>
#include <QString>

class QAbstractButton;
class QWidget;

// Where a named control stands and what its caption says ("" where it has none to check).
struct ControlPlace {
    QString name;
    QRect geometry;
    QString caption = {};
};

// Compares each control under root with its place: on its parent, or, when onWindow is given, in
// that window's coordinates. Failures are reported as test failures of the caller.
void compareControls(QWidget *root, const QList<ControlPlace> &controls,
                     QWidget *onWindow = nullptr);

// For a button added on top of a window's fixed controls: the problem with where it stands, or ""
// when there is none. It must be the widget under its centre, touch nothing visible but the
// holder it stands wholly on, and show its whole caption.
QString addedButtonProblem(QWidget *window, QAbstractButton *button, const QString &holder);
