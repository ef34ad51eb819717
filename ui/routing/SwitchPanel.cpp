#include "ui/routing/SwitchPanel.h"

#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"

#include "core/routing/PresetFile.h"
#include "core/routing/RouteProtocol.h"
#include "core/routing/Routing.h"
#include "ui/link/Lamp.h"
#include "ui/link/Widgets.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QPushButton>
#include <QStyleOptionButton>

namespace {

const QColor panelGrey(192, 192, 192);
const QColor navy(0, 0, 128);
const QColor indicatorGreen(0, 255, 0);
const QColor indicatorOutline(212, 208, 200); // the classic menu-bar grey

// The number label of each output, as the device panel's drawing names them.
constexpr std::array<int, 8> numberLabels{2, 13, 1, 3, 10, 4, 11, 12};
// Left edges of the indicators over the input buttons of the left column.
constexpr std::array<int, 8> indicatorLefts{400, 432, 464, 496, 520, 552, 584, 616};
constexpr int rightColumnShift = 272;

// A button of the routing grid: a grey face in a two-pixel raised bevel, sunk and darker while
// pressed, its bevel yellow while it has the focus, the caption or arrow in black. Drawn here
// rather than by a style sheet, which made every button of the plates carry a style of its own:
// a fifth of the panel's start-up and of its memory. The eighty buttons show a few dozen faces,
// each drawn once with its caption and then copied.
class GridButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qreal ratio = devicePixelRatioF();
        const QString key =
            QStringLiteral("tavrel-grid %1x%2@%3 %4%5%6 %7 %8 %9")
                .arg(width())
                .arg(height())
                .arg(ratio)
                .arg(int(isDown()))
                .arg(int(hasFocus()))
                .arg(int(isEnabled()))
                .arg(text(), icon().isNull() ? QString() : QString::number(icon().cacheKey()),
                     font().key());
        QPixmap drawn;
        if (!QPixmapCache::find(key, &drawn)) {
            drawn = face(size(), ratio, isDown(), hasFocus());
            QPainter painter(&drawn);
            painter.setFont(font());
            // The caption or arrow inside the bevel, not shifted when pressed.
            QStyleOptionButton option;
            initStyleOption(&option);
            option.rect = rect().adjusted(bevelWidth, bevelWidth, -bevelWidth, -bevelWidth);
            option.palette.setColor(QPalette::ButtonText, Qt::black);
            option.state &= ~(QStyle::State_On | QStyle::State_Sunken);
            style()->drawControl(QStyle::CE_PushButtonLabel, &option, &painter, this);
            painter.end();
            QPixmapCache::insert(key, drawn);
        }
        QPainter(this).drawPixmap(0, 0, drawn);
    }

private:
    static constexpr int bevelWidth = 2;

    // The face and bevel of a button of that size and state, without its caption.
    static QPixmap face(const QSize &size, qreal ratio, bool down, bool focus)
    {
        static const QColor raised(0xc0, 0xc0, 0xc0);
        static const QColor pressed(0xb0, 0xb0, 0xb0);
        static const QColor bevel(0xe8, 0xe8, 0xe8);
        static const QColor focusBevel(0xff, 0xff, 0x80);
        QPixmap drawn(size * ratio);
        drawn.setDevicePixelRatio(ratio);
        QPainter painter(&drawn);
        painter.fillRect(QRect(QPoint(0, 0), size), down ? pressed : raised);

        // The lit edges (top and left when raised, bottom and right when sunk) are the bevel's
        // colour made lighter; top and left are drawn last and cover the corners they share.
        const QColor edge = focus ? focusBevel : bevel;
        const QColor lit = edge.lighter();
        const qreal x1 = 0, y1 = 0, x2 = size.width(), y2 = size.height();
        const QPolygonF top{{x1, y1},
                            {x1 + bevelWidth, y1 + bevelWidth},
                            {x2 - bevelWidth, y1 + bevelWidth},
                            {x2, y1}};
        const QPolygonF left{{x1, y1},
                             {x1 + bevelWidth, y1 + bevelWidth},
                             {x1 + bevelWidth, y2 - bevelWidth},
                             {x1, y2}};
        const QPolygonF bottom{{x1, y2},
                               {x1 + bevelWidth, y2 - bevelWidth},
                               {x2 - bevelWidth, y2 - bevelWidth},
                               {x2, y2}};
        const QPolygonF right{{x2, y1},
                              {x2 - bevelWidth, y1 + bevelWidth},
                              {x2 - bevelWidth, y2 - bevelWidth},
                              {x2, y2}};
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(down ? lit : edge);
        painter.drawPolygon(bottom);
        painter.drawPolygon(right);
        painter.setBrush(down ? edge : lit);
        painter.drawPolygon(top);
        painter.drawPolygon(left);
        painter.end();
        return drawn;
    }
};

// A triangle pointing left or right, in place of the symbol font's arrow glyphs.
QIcon triangle(bool pointsLeft)
{
    // Drawn for screens of one, two and three device pixels to a pixel, so that a scaled desktop
    // gets a sharp arrow rather than an enlarged one.
    QIcon icon;
    for (const int ratio : {1, 2, 3}) {
        QPixmap pixmap(14 * ratio, 14 * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        if (pointsLeft) {
            path.moveTo(2, 7);
            path.lineTo(12, 1);
            path.lineTo(12, 13);
        } else {
            path.moveTo(12, 7);
            path.lineTo(2, 1);
            path.lineTo(2, 13);
        }
        path.closeSubpath();
        painter.fillPath(path, Qt::black);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Places a child at a rectangle given in main-window coordinates, on a parent whose own top-left
// corner stands at origin on the main window.
template<typename W, typename... Args>
W *place(QWidget *parent, const QPoint &origin, const QString &name, const QRect &onForm,
         Args &&...args)
{
    return Widgets::place<W>(parent, name, onForm.translated(-origin), std::forward<Args>(args)...);
}

} // namespace

SwitchPanel::SwitchPanel(Switcher &switcher, QWidget *parent)
    : QFrame(parent)
    , m_switcher(switcher)
    , m_routing(switcher.routing())
    , m_leftArrow(triangle(true))
    , m_rightArrow(triangle(false))
{
    setObjectName(QStringLiteral("RoutingPanel"));
    setAccessibleName(QStringLiteral("Routing"));
    setGeometry(geometryOnForm);
    setFrameShape(QFrame::Panel);
    setFrameShadow(QFrame::Sunken);
    Widgets::fillBackground(this, panelGrey);

    for (int output = 1; output <= RouteProtocol::outputs; ++output)
        buildOutput(output);
    buildPresets();
    connect(&m_routing, &Routing::indicatorChanged, this, &SwitchPanel::showRoute);
    for (int number = 1; number <= 8; ++number) {
        showName(Names::Side::Input, number);
        showName(Names::Side::Output, number);
    }
    connect(&m_switcher, &Switcher::nameChanged, this,
            [this](Names::Side side, int number) { showName(side, number); });
}

void SwitchPanel::buildOutput(int output)
{
    const bool right = (output - 1) % 2 == 1;
    const int left = right ? 664 : 392;             // first input button
    const int top = 104 + 104 * ((output - 1) / 2); // row of input buttons
    const QPoint panelOrigin = geometryOnForm.topLeft();

    const QRect plateOnForm(left - 8, top - 64, 265, 97);
    auto *plate =
        place<QFrame>(this, panelOrigin, QStringLiteral("Output%1").arg(output), plateOnForm);
    plate->setAccessibleName(QStringLiteral("Output %1").arg(output));
    plate->setFrameShape(QFrame::Box);
    QPalette navyPalette = plate->palette();
    navyPalette.setColor(QPalette::Window, navy);
    navyPalette.setColor(QPalette::WindowText, QColor(96, 96, 160));
    plate->setPalette(navyPalette);
    plate->setAutoFillBackground(true);
    m_plates[output - 1] = plate;
    const QPoint origin = plateOnForm.topLeft();

    auto *number =
        place<QLabel>(plate, origin, QStringLiteral("Label%1").arg(numberLabels[output - 1]),
                      QRect(left + 196, top - 62, 56, 32), QString::number(output));
    number->setAlignment(Qt::AlignCenter);
    QFont numberFont(QStringLiteral("Arial"), -1, QFont::Bold, true);
    numberFont.setPointSizeF(21.75);
    number->setFont(numberFont);
    QPalette tab = number->palette();
    tab.setColor(QPalette::Window, panelGrey);
    tab.setColor(QPalette::WindowText, navy);
    number->setPalette(tab);
    number->setAutoFillBackground(true);
    number->setAccessibleName(QStringLiteral("Output %1").arg(output));

    const int firstIndex = RouteProtocol::firstIndex + 10 * (output - 1);
    for (int position = 0; position < 10; ++position) {
        const int index = firstIndex + position;
        const bool arrow = position >= 8;
        const QRect onForm = arrow ? QRect(left + (position == 8 ? 72 : 136), top - 56, 41, 24)
                                   : QRect(left + 32 * position, top, 25, 25);
        auto *button =
            place<GridButton>(plate, origin, QStringLiteral("Command1_%1").arg(index), onForm);
        if (arrow) {
            button->setIcon(position == 8 ? m_leftArrow : m_rightArrow);
            button->setAccessibleName(
                QStringLiteral("Output %1 %2 arrow")
                    .arg(output)
                    .arg(position == 8 ? QStringLiteral("left") : QStringLiteral("right")));
        } else {
            button->setText(QString::number(position + 1));
            QFont caption(QStringLiteral("Arial"), -1, QFont::Bold);
            caption.setPointSizeF(15.75);
            button->setFont(caption);
            button->setAccessibleName(
                QStringLiteral("Output %1 input %2").arg(output).arg(position + 1));
            m_inputButtons[output - 1][position] = button;
        }
        connect(button, &QPushButton::clicked, this,
                [this, index] { m_switcher.submit(RequestOperation::gridButton(index)); });
    }

    for (int input = 1; input <= RouteProtocol::inputs; ++input) {
        const int x = indicatorLefts[input - 1] + (right ? rightColumnShift : 0);
        auto *lamp =
            place<Lamp>(plate, origin, QStringLiteral("Shape%1_%2").arg(16 + output).arg(input - 1),
                        QRect(x, top - 24, 17, 17), indicatorGreen, indicatorOutline);
        lamp->setAccessibleName(QStringLiteral("Output %1 on input %2").arg(output).arg(input));
        m_indicators[output - 1][input - 1] = lamp;
    }
}

void SwitchPanel::buildPresets()
{
    const QPoint origin = geometryOnForm.topLeft();
    for (int i = 0; i < PresetFile::slotCount; ++i) {
        const int left = 392 + 136 * i;
        auto *state =
            place<QPushButton>(this, origin, QStringLiteral("StateBTN_%1").arg(i),
                               QRect(left, 456, 57, 25), QStringLiteral("State%1").arg(i + 1));
        auto *save =
            place<QPushButton>(this, origin, QStringLiteral("SaveBTN_%1").arg(i),
                               QRect(left + 64, 456, 57, 25), QStringLiteral("Save%1").arg(i + 1));
        connect(state, &QPushButton::clicked, this,
                [this, i] { m_switcher.submit(RequestOperation::presetRecall(i)); });
        connect(save, &QPushButton::clicked, &m_routing, [this, i] { m_routing.save(i); });
    }
}

void SwitchPanel::showName(Names::Side side, int number)
{
    const QString label = m_switcher.names().label(side, number);
    QList<QWidget *> shown;
    if (side == Names::Side::Output)
        shown << m_plates[number - 1];
    else
        for (const auto &buttons : m_inputButtons)
            shown << buttons[number - 1];
    for (QWidget *widget : std::as_const(shown)) {
        widget->setToolTip(label);
        widget->setAccessibleDescription(label);
    }
}

void SwitchPanel::showRoute(int output, int input)
{
    for (int i = 1; i <= RouteProtocol::inputs; ++i)
        indicator(output, i)->setLit(i == input);
}

#include "moc_SwitchPanel.cpp"
