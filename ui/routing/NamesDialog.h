#pragma once

#include "core/routing/Names.h"

#include <QDialog>
#include <array>

class QLineEdit;
class Switcher;

// The window "Names": the operator's names of the eight inputs and the eight outputs, a line each,
// kept by the switcher in NAMES beside COMPORT once OK is pressed. A text that cannot be a name,
// or a file that cannot be written, is told with the reason and the window stays open with what
// was typed. Made anew at every opening.
class NamesDialog : public QDialog {
    Q_OBJECT
public:
    NamesDialog(Switcher &switcher, QWidget *parent = nullptr);

    // The main window's "Names...": a fresh window, shown modally over owner.
    static NamesDialog *openFor(Switcher &switcher, QWidget *owner);

    QLineEdit *line(Names::Side side, int number) const;

private:
    void ok();

    Switcher &m_switcher;
    // Inputs 1 to 8, then outputs 1 to 8.
    std::array<QLineEdit *, 16> m_lines{};
};
