#pragma once

#include <QPalette>
#include <QStringList>

class QWidget;

// A dark desktop palette for the application while it lives; the palette before comes back when
// it goes. Windows made meanwhile take it from the start.
class DarkPalette {
public:
    DarkPalette();
    ~DarkPalette();
    DarkPalette(const DarkPalette &) = delete;
    DarkPalette &operator=(const DarkPalette &) = delete;

private:
    QPalette m_before;
};

// The visible texts under root (captions of labels, check boxes, option buttons and frames, and
// text boxes) whose colour stands out from what is behind them less than ratio, as "name (text
// colour on background colour)". What is behind a caption is the nearest widget that paints its
// own background, else root.
QStringList faintTexts(QWidget *root, double ratio = 4.5);
