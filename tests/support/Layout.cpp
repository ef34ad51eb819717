#include "tests/support/Layout.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

void compareControls(QWidget *root, const QList<ControlPlace> &controls, QWidget *onWindow)
{
    for (const ControlPlace &control : controls) {
        auto *widget = root->findChild<QWidget *>(control.name);
        QVERIFY2(widget, qPrintable(control.name));
        const QRect place = onWindow ? QRect(widget->mapTo(onWindow, QPoint(0, 0)), widget->size())
                                     : widget->geometry();
        QVERIFY2(place == control.geometry, qPrintable(QStringLiteral("%1 stands at %2,%3 %4x%5")
                                                           .arg(control.name)
                                                           .arg(place.x())
                                                           .arg(place.y())
                                                           .arg(place.width())
                                                           .arg(place.height())));
        if (control.caption.isEmpty())
            continue;
        QString caption;
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            caption = button->text();
        else if (auto *label = qobject_cast<QLabel *>(widget))
            caption = label->text();
        else if (auto *frame = qobject_cast<QGroupBox *>(widget))
            caption = frame->title();
        QCOMPARE(caption, control.caption);
    }
}
