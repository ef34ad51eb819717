#pragma once

#include <QAccessible>
#include <QStringList>
#include <QWidget>

// Looks at a window the way a screen reader or test automation does.
namespace Accessibility {

// The first visible descendant, in the accessibility tree of root, whose name is name.
QAccessibleInterface *find(QWidget *root, const QString &name);

// The first control in the tree whose label (a buddy label or its frame's caption) is label.
QAccessibleInterface *findLabelled(QWidget *root, const QString &label);

// Every control under root (buttons, text boxes, lists, lamps) that has neither an accessible name
// nor a label.
QStringList unnamedControls(QWidget *root);

// Presses the first control of that name that can be pressed, through its accessible action;
// false if there is none.
bool press(QWidget *root, const QString &name);
// Runs an accessible action (QAccessibleActionInterface::toggleAction(), ...) of the first
// control of that name; false if there is none or it has no such action.
bool act(QWidget *root, const QString &name, const QString &action);

} // namespace Accessibility
