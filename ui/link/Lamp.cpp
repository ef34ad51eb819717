/*
 * Draws a round lamp from a cached pixmap and makes it readable by screen readers. A factory,
 * installed once, gives each widget of class Lamp an accessible interface that reports the lit
 * state as its checked state and as the value text "lit" or "unlit". setLit repaints the lamp and
 * announces any change of that state.
 */
#include "ui/link/Lamp.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>
#include <QPixmapCache>

namespace {

class LampAccessible : public QAccessibleWidget {
public:
    explicit LampAccessible(QWidget *widget)
        : QAccessibleWidget(widget, QAccessible::Indicator)
    {
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = static_cast<const Lamp *>(widget())->isLit();
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return static_cast<const Lamp *>(widget())->isLit() ? QStringLiteral("lit")
                                                                : QStringLiteral("unlit");
        return QAccessibleWidget::text(t);
    }
};

// Returns nullptr for every other class name, which leaves that object to Qt's other interfaces.
QAccessibleInterface *lampFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("Lamp") && object && object->isWidgetType())
        return new LampAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

Lamp::Lamp(const QColor &fill, const QColor &outline, QWidget *parent)
    : QWidget(parent)
    , m_fill(fill)
    , m_outline(outline)
{
}

void Lamp::setLit(bool lit)
{
    // Setting the same state again neither repaints nor sends an accessibility event.
    if (m_lit == lit)
        return;
    m_lit = lit;
    update();
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void Lamp::registerAccessibility()
{
    // A function-local static is initialised only once, so calling this repeatedly installs the
    // factory a single time.
    static const bool once = [] {
        QAccessible::installFactory(lampFactory);
        return true;
    }();
    Q_UNUSED(once);
}

void Lamp::paintEvent(QPaintEvent *)
{
    // A panel shows dozens of lamps in a few looks: each look is drawn once and kept.
    const qreal ratio = devicePixelRatioF();
    // Unlit lamps put 0 for the fill, so all unlit lamps of one size, ratio and outline share one
    // pixmap, whatever their fill colour.
    const QString key = QStringLiteral("tavrel-lamp %1x%2@%3 %4 %5")
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(m_lit ? m_fill.rgba() : 0u)
                            .arg(m_outline.rgba());
    QPixmap look;
    if (!QPixmapCache::find(key, &look)) {
        // The pixmap is sized in device pixels: a 12×12 lamp at ratio 2 gets 24×24 and is drawn
        // back at 12×12 logical pixels.
        look = QPixmap(size() * ratio);
        look.setDevicePixelRatio(ratio);
        look.fill(Qt::transparent);
        QPainter painter(&look);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(m_outline, 1));
        painter.setBrush(m_lit ? QBrush(m_fill) : Qt::NoBrush);
        // Inset by half a pixel so that the 1-pixel outline lies wholly inside the widget.
        painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        painter.end();
        QPixmapCache::insert(key, look);
    }
    QPainter(this).drawPixmap(0, 0, look);
}

#include "moc_Lamp.cpp"
