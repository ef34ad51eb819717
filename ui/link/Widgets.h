#pragma once

#include <QColor>
#include <QLabel>
#include <QRect>
#include <QStatusBar>
#include <QString>
#include <QWidget>

// Small helpers for windows laid out control by control, at the positions of their drawings.
namespace Widgets {

// A new child of the given kind, named for tests and automation, for a layout to place.
template<typename W, typename... Args>
W *named(QWidget *parent, const QString &name, Args &&...args)
{
    auto *widget = new W(std::forward<Args>(args)..., parent);
    widget->setObjectName(name);
    return widget;
}

// The same at a fixed place on its parent.
template<typename W, typename... Args>
W *place(QWidget *parent, const QString &name, const QRect &geometry, Args &&...args)
{
    auto *widget = named<W>(parent, name, std::forward<Args>(args)...);
    widget->setGeometry(geometry);
    return widget;
}

// Paints the widget's own background in a colour, with the classic black text on it: a dark
// system palette's light text would not stand out from the panel's light greys.
inline void fillBackground(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::WindowText, Qt::black);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// A dialog's status bar "StatusBar1" with the panel that carries its status texts.
inline QLabel *addStatusBar(QWidget *dialog, const QRect &geometry, int panelWidth = 0)
{
    auto *bar = place<QStatusBar>(dialog, QStringLiteral("StatusBar1"), geometry);
    bar->setSizeGripEnabled(false);
    auto *panel = new QLabel(bar);
    panel->setObjectName(QStringLiteral("StatusPanel1"));
    panel->setAccessibleName(QStringLiteral("Status"));
    if (panelWidth > 0)
        panel->setFixedWidth(panelWidth);
    bar->addWidget(panel, panelWidth > 0 ? 0 : 1);
    return panel;
}

// Shows a status text in a status bar's panel. Its accessible name carries the text, so that a
// screen reader hears each status and not only that there is one.
inline void setStatusText(QLabel *panel, const QString &text)
{
    panel->setText(text);
    panel->setAccessibleName(text.isEmpty() ? QStringLiteral("Status")
                                            : QStringLiteral("Status: ") + text);
}

} // namespace Widgets
