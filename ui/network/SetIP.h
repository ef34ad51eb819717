#pragma once

#include <QDialog>

class Switcher;
class QGroupBox;
class QRadioButton;
class ipBox;

// The dialog "Set IP": tells the device to obtain its address by DHCP or to use the fixed address
// typed. Made anew at every opening.
// Its name and its controls' names are the panel's form design's: tests and the accessibility
// interface find the controls by them.
class SetIP : public QDialog {
    Q_OBJECT
public:
    SetIP(Switcher &switcher, QWidget *parent = nullptr);

    // The main window's "Set IP " button: a fresh dialog, shown modally over owner.
    static SetIP *openFor(Switcher &switcher, QWidget *owner);

    int autoIp = 1; // 1: the device obtains its address; 0: the fixed address of ipBox1

private:
    void ok();

    Switcher &m_switcher;
    QGroupBox *Frame1 = nullptr;
    ipBox *ipBox1 = nullptr;
};
