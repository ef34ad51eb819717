#pragma once

#include <QColor>
#include <QWidget>

// A round lamp: lit, it is filled with its colour; unlit, only its outline shows.
// Screen readers see it as an indicator whose "checked" state says whether it is lit.
class Lamp : public QWidget {
    Q_OBJECT
public:
    Lamp(const QColor &fill, const QColor &outline, QWidget *parent = nullptr);

    bool isLit() const { return m_lit; }
    void setLit(bool lit);

    // Makes lamps known to the accessibility layer; call once before lamps are shown.
    static void registerAccessibility();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
    QColor m_outline;
    bool m_lit = false;
};
