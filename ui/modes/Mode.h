#pragma once

#include "core/modes/ModeValues.h"

#include <QDialog>
#include <array>

class QPushButton;
class QRadioButton;

// The dialog "Mode Select": switching mode, debug setting (locked until the access code is given)
// and the UTP wiring of each output. It only shows and collects the choices; its owner talks to
// the device.
// Its name and its controls' names are the panel's form design's: tests and the accessibility
// interface find the controls by them.
class Mode : public QDialog {
    Q_OBJECT
public:
    explicit Mode(QWidget *parent = nullptr);

    // 1 once the access code has been accepted; a new dialog starts at 0.
    int pswd = 0;

    // Selects the options of a mode reply (the debug options too, though they may be locked).
    void showMode(const ModeValues::Choice &mode);
    void showWiring(const ModeValues::Wiring &wiring);
    // The choices: a group with nothing selected counts as normal, off and "2 wires".
    ModeValues::Choice chosenMode() const;
    ModeValues::Wiring chosenWiring() const;
    // Makes the debug options usable until the dialog closes.
    void unlockDebug();

signals:
    void okClicked();
    void unlockClicked();

private:
    QRadioButton *Option1 = nullptr, *Option2 = nullptr, *Option3 = nullptr, *Option4 = nullptr;
    std::array<QRadioButton *, 8> Option5{};
    std::array<QRadioButton *, 8> Option6{};
};
