#pragma once

#include <QList>
#include <QRect>
#include <QString>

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
