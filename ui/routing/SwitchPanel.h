#pragma once

#include "core/routing/Names.h"

#include <QFrame>
#include <QIcon>
#include <array>

class Lamp;
class QPushButton;
class Routing;
class Switcher;

// The grey routing panel of the main window, drawn like the front of the switcher: eight navy
// output panels with their input and arrow buttons and indicator rows, and the preset buttons
// underneath. Positions are given in main-window coordinates, as on the device panel's drawing.
// Each input button and each output plate tells its input's or output's name, as a tooltip and to
// a screen reader, and follows it as it changes.
class SwitchPanel : public QFrame {
    Q_OBJECT
public:
    // Where the panel stands on the main window.
    static constexpr QRect geometryOnForm{376, 16, 561, 481};

    // The panel of the switcher's routing; its buttons submit their requests to the switcher.
    SwitchPanel(Switcher &switcher, QWidget *parent = nullptr);

    Lamp *indicator(int output, int input) const { return m_indicators[output - 1][input - 1]; }

private:
    void buildOutput(int output);
    void buildPresets();
    void showRoute(int output, int input);
    void showName(Names::Side side, int number);

    Switcher &m_switcher;
    Routing &m_routing;
    std::array<std::array<Lamp *, 8>, 8> m_indicators{};
    std::array<QFrame *, 8> m_plates{};
    // Per output, its buttons of inputs 1 to 8.
    std::array<std::array<QPushButton *, 8>, 8> m_inputButtons{};
    // Drawn once, shared by the arrow buttons of every output.
    QIcon m_leftArrow;
    QIcon m_rightArrow;
};
