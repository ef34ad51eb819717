/*
 * Test helpers that check where widgets stand. compareControls checks each expected control's
 * geometry and caption in turn; addedButtonProblem runs three checks on an extra button and
 * returns the first problem found as text for the test to report.
 */
#include "tests/support/Layout.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>

void compareControls(QWidget *root, const QList<ControlPlace> &controls, QWidget *onWindow)
{
    for (const ControlPlace &control : controls) {
        auto *widget = root->findChild<QWidget *>(control.name);
        // QVERIFY2 and QCOMPARE return from this function on failure, so the first mismatch ends
        // the comparison.
        QVERIFY2(widget, qPrintable(control.name));
        // Mapping the top-left corner into onWindow gives the place in window coordinates;
        // otherwise geometry is relative to the parent.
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
        // Widgets other than buttons, labels and group boxes yield an empty caption, so a
        // non-empty expected caption fails for them.
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            caption = button->text();
        else if (auto *label = qobject_cast<QLabel *>(widget))
            caption = label->text();
        else if (auto *frame = qobject_cast<QGroupBox *>(widget))
            caption = frame->title();
        QCOMPARE(caption, control.caption);
    }
}

QString addedButtonProblem(QWidget *window, QAbstractButton *button, const QString &holder)
{
    const QRect place(button->mapTo(window, QPoint(0, 0)), button->size());
    // The deepest widget under the centre must be the button itself; anything over it, or a child
    // of it, fails here.
    if (window->childAt(place.center()) != button)
        return QStringLiteral("%1 is not on top").arg(button->objectName());
    for (QWidget *other : window->findChildren<QWidget *>()) {
        if (other == button || !other->isVisible())
            continue;
        const QRect otherPlace(other->mapTo(window, QPoint(0, 0)), other->size());
        // Every visible widget overlapping the button is reported, except the holder, and the
        // holder only when it contains the button wholly; the first one found is named.
        if (otherPlace.intersects(place) &&
            !(other->objectName() == holder && otherPlace.contains(place)))
            return QStringLiteral("%1 touches %2").arg(button->objectName(), other->objectName());
    }
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    // The style's contents rectangle leaves out the frame and margins, so the caption is measured
    // against the space it really has.
    const QRect inside =
        button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    if (button->fontMetrics().horizontalAdvance(button->text()) > inside.width())
        return QStringLiteral("the caption of %1 does not fit").arg(button->objectName());
    return {};
}
