/*
 * Walks the accessibility tree Qt builds for a widget, depth first, to find nodes by name or by
 * label relation, to list controls with neither, and to trigger accessible actions. search and
 * searchLabelled stop at invisible nodes and return the first hit in child order; press and act
 * both go through search.
 */
#include "tests/support/Accessibility.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAccessibleActionInterface>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <algorithm>

namespace Accessibility {

namespace {

bool canBePressed(QAccessibleInterface *node)
{
    QAccessibleActionInterface *actions = node->actionInterface();
    return actions && actions->actionNames().contains(QAccessibleActionInterface::pressAction());
}

QAccessibleInterface *search(QAccessibleInterface *node, const QString &name, bool pressable)
{
    // An invisible node ends the branch: its children are not searched even when they are visible
    // themselves.
    if (!node || node->state().invisible)
        return nullptr;
    // With pressable set, a node with the right name but no press action does not match, and the
    // search goes on into its children.
    if (node->text(QAccessible::Name) == name && (!pressable || canBePressed(node)))
        return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface *hit = search(node->child(i), name, pressable))
            return hit;
    return nullptr;
}

bool isLabelled(QAccessibleInterface *node, const QString &label)
{
    const auto labels = node->relations(QAccessible::Label);
    return std::any_of(labels.begin(), labels.end(), [&](const auto &relation) {
        const QString text = relation.first->text(QAccessible::Name);
        // A null label means any label whose name is not blank; otherwise the label's name must
        // equal label exactly.
        return label.isNull() ? !text.trimmed().isEmpty() : text == label;
    });
}

QAccessibleInterface *searchLabelled(QAccessibleInterface *node, const QString &label)
{
    if (!node || node->state().invisible)
        return nullptr;
    // Grouping nodes never match, so a frame labelled by its caption is passed over for the
    // controls inside it; the search still descends into the frame.
    if (node->role() != QAccessible::Grouping && isLabelled(node, label))
        return node;
    for (int i = 0; i < node->childCount(); ++i)
        if (QAccessibleInterface *hit = searchLabelled(node->child(i), label))
            return hit;
    return nullptr;
}

bool isControl(QWidget *widget)
{
    return qobject_cast<QAbstractButton *>(widget) || qobject_cast<QComboBox *>(widget) ||
           qobject_cast<QLineEdit *>(widget) || qobject_cast<QPlainTextEdit *>(widget) ||
           qobject_cast<QTextEdit *>(widget) || qobject_cast<QAbstractSpinBox *>(widget) ||
           widget->inherits("Lamp");
}

} // namespace

QAccessibleInterface *find(QWidget *root, const QString &name)
{
    return search(QAccessible::queryAccessibleInterface(root), name, false);
}

QAccessibleInterface *findLabelled(QWidget *root, const QString &label)
{
    return searchLabelled(QAccessible::queryAccessibleInterface(root), label);
}

QStringList unnamedControls(QWidget *root)
{
    QStringList unnamed;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        // Widgets whose parent is a combo box are skipped, so a combo box's own line edit is not
        // reported apart from the combo box.
        if (!isControl(widget) || widget->parentWidget()->inherits("QComboBox"))
            continue;
        QAccessibleInterface *node = QAccessible::queryAccessibleInterface(widget);
        // A control counts as unnamed when it has no accessible interface, or both a blank name
        // and no non-blank label; each is listed as objectName (class name).
        if (!node || (node->text(QAccessible::Name).trimmed().isEmpty() && !isLabelled(node, {})))
            unnamed << widget->objectName() + QStringLiteral(" (") +
                           widget->metaObject()->className() + u')';
    }
    return unnamed;
}

bool press(QWidget *root, const QString &name)
{
    QAccessibleInterface *node = search(QAccessible::queryAccessibleInterface(root), name, true);
    if (!node)
        return false;
    // search returned this node only because canBePressed held for it, so its action interface
    // exists here.
    node->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

bool act(QWidget *root, const QString &name, const QString &action)
{
    QAccessibleInterface *node = search(QAccessible::queryAccessibleInterface(root), name, false);
    // Unlike press, a named node without the action makes act fail instead of searching further.
    if (!node || !node->actionInterface() ||
        !node->actionInterface()->actionNames().contains(action))
        return false;
    node->actionInterface()->doAction(action);
    return true;
}

} // namespace Accessibility
