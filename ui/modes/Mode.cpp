/*
 * Builds the fixed-size "Mode Select" dialog from absolutely placed controls: a Quick/Normal
 * switch choice, a debug OFF/ON choice kept disabled until unlockDebug, and a 1-wire/2-wire choice
 * for each of 8 outputs. showMode and showWiring check the buttons from given values, and
 * chosenMode and chosenWiring read them back. OK and Unlock lead to okClicked and unlockClicked,
 * while Cancel rejects the dialog.
 */
#include "ui/modes/Mode.h"

#include "ui/link/Widgets.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

using Widgets::place;

namespace {

// Top-left corners of the output groups: outputs 1, 3, 5, 7 on the left, 2, 4, 6, 8 on the right.
constexpr std::array<QPoint, 8> outputCorners{QPoint(12, 16),  QPoint(180, 16), QPoint(12, 64),
                                              QPoint(180, 64), QPoint(12, 116), QPoint(180, 112),
                                              QPoint(12, 164), QPoint(180, 164)};

} // namespace

Mode::Mode(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Mode"));
    setWindowTitle(QStringLiteral("Mode Select"));
    // Removes the context-help button from the title bar.
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(364, 305);

    auto *OK = place<QPushButton>(this, QStringLiteral("Command1"), {276, 12, 77, 25},
                                  QStringLiteral("OK"));
    OK->setDefault(true);
    auto *Cancel = place<QPushButton>(this, QStringLiteral("Command2"), {276, 48, 77, 25},
                                      QStringLiteral("Cancel"));
    connect(OK, &QPushButton::clicked, this, &Mode::okClicked);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Radio buttons are exclusive only among siblings of one parent, so each group box makes its
    // pair a separate choice.
    auto *Frame1 =
        place<QGroupBox>(this, QStringLiteral("Frame1"), {8, 8, 137, 65}, QStringLiteral("Switch"));
    Option1 = place<QRadioButton>(Frame1, QStringLiteral("Option1"), {16, 16, 97, 17},
                                  QStringLiteral("Quick Switch"));
    Option2 = place<QRadioButton>(Frame1, QStringLiteral("Option2"), {16, 40, 105, 17},
                                  QStringLiteral("Normal Switch"));

    auto *Frame2 = place<QGroupBox>(this, QStringLiteral("Frame2"), {152, 8, 113, 65},
                                    QStringLiteral("Debug"));
    auto *Unlock = place<QPushButton>(Frame2, QStringLiteral("Command3"), {24, 16, 57, 17},
                                      QStringLiteral("Unlock"));
    connect(Unlock, &QPushButton::clicked, this, &Mode::unlockClicked);
    Option3 = place<QRadioButton>(Frame2, QStringLiteral("Option3"), {8, 37, 41, 20},
                                  QStringLiteral("OFF"));
    Option4 = place<QRadioButton>(Frame2, QStringLiteral("Option4"), {64, 37, 41, 20},
                                  QStringLiteral("ON"));
    // The debug pair stays disabled until unlockDebug, but chosenMode still reads its checked
    // state.
    Option3->setEnabled(false);
    Option4->setEnabled(false);

    auto *Frame3 = place<QGroupBox>(this, QStringLiteral("Frame3"), {8, 84, 349, 217},
                                    QStringLiteral("UTP Output Set"));
    for (int i = 0; i < 8; ++i) {
        // For i 0 the box is "Frame4_0", captioned "Output 1", at (12, 16); for i 1 it is
        // "Frame4_1", "Output 2", at (180, 16) in the right column.
        auto *Frame4 = place<QGroupBox>(Frame3, QStringLiteral("Frame4_%1").arg(i),
                                        QRect(outputCorners[i], QSize(157, 45)),
                                        QStringLiteral("Output %1").arg(i + 1));
        // A frame inside a frame would otherwise be read out by its outer frame's caption.
        Frame4->setAccessibleName(Frame4->title());
        Option5[i] = place<QRadioButton>(Frame4, QStringLiteral("Option5_%1").arg(i),
                                         {8, 20, 61, 17}, QStringLiteral("1 wire"));
        Option6[i] = place<QRadioButton>(Frame4, QStringLiteral("Option6_%1").arg(i),
                                         {76, 20, 65, 17}, QStringLiteral("2 wires"));
    }
    // OK starts with the focus and, as the default button, also answers Enter.
    OK->setFocus();
}

void Mode::showMode(const ModeValues::Choice &mode)
{
    (mode.quick ? Option1 : Option2)->setChecked(true);
    (mode.debugOn ? Option4 : Option3)->setChecked(true);
}

void Mode::showWiring(const ModeValues::Wiring &wiring)
{
    // A true entry checks "1 wire" and a false one "2 wires".
    for (int i = 7; i >= 0; --i)
        (wiring[i] ? Option5[i] : Option6[i])->setChecked(true);
}

ModeValues::Choice Mode::chosenMode() const
{
    // Reads Quick Switch checked and debug ON checked; Normal Switch and OFF come back as false.
    return {Option1->isChecked(), Option4->isChecked()};
}

ModeValues::Wiring Mode::chosenWiring() const
{
    // An output with neither button checked reads as false, the same as 2 wires.
    ModeValues::Wiring wiring{};
    for (int i = 0; i < 8; ++i)
        wiring[i] = Option5[i]->isChecked();
    return wiring;
}

void Mode::unlockDebug()
{
    Option3->setEnabled(true);
    Option4->setEnabled(true);
}

#include "moc_Mode.cpp"
