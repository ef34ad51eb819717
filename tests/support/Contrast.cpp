/*
 * Measures how far text stands out from its background, and supplies a scoped dark application
 * palette for such checks. Luminance and contrast follow the WCAG relative-luminance and
 * contrast-ratio formulas; faintTexts applies them to each visible text-bearing widget under root
 * against the colour judged to be behind it.
 */
#include "tests/support/Contrast.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <cmath>

namespace {

double luminance(const QColor &colour)
{
    // Linearises one sRGB channel in 0..1 before the three channels are weighted.
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) +
           0.0722 * channel(colour.blueF());
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The ratio runs from 1 for equal colours to 21 for white on black: (1 + 0.05) / (0 + 0.05) =
    // 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

// The palette in force is kept before the dark one replaces it, so the destructor can put it back.
DarkPalette::DarkPalette()
    : m_before(QApplication::palette())
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    QApplication::setPalette(dark);
}

DarkPalette::~DarkPalette()
{
    QApplication::setPalette(m_before);
}

QStringList faintTexts(QWidget *root, double ratio)
{
    QStringList faint;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->isVisible())
            continue;
        QColor text, back;
        // Text boxes are judged by their text colour on their base colour, not on the window
        // colour.
        if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
            text = edit->palette().color(QPalette::Text);
            back = edit->palette().color(QPalette::Base);
        } else if (qobject_cast<QLabel *>(widget) || qobject_cast<QCheckBox *>(widget) ||
                   qobject_cast<QRadioButton *>(widget) || qobject_cast<QGroupBox *>(widget)) {
            // Labels and buttons carry a text property and group boxes a title; whichever exists
            // makes the caption, and a widget with neither is skipped.
            const QString caption =
                widget->property("text").toString() + widget->property("title").toString();
            if (caption.isEmpty())
                continue;
            text = widget->palette().color(QPalette::WindowText);
            QWidget *behind = widget;
            // Climbs until a widget that fills its own background; root ends the climb, so root's
            // window colour is the fallback.
            while (behind != root && !behind->autoFillBackground())
                behind = behind->parentWidget();
            back = behind->palette().color(QPalette::Window);
        } else {
            continue;
        }
        // Each faint text is listed as objectName (text colour on background colour), the colours
        // in #rrggbb form.
        if (contrast(text, back) < ratio)
            faint << QStringLiteral("%1 (%2 on %3)")
                         .arg(widget->objectName(), text.name(), back.name());
    }
    return faint;
}
