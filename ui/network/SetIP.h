#pragma once

#include <QDialog>

class Link;
class QGroupBox;
class QRadioButton;
class ipBox;

// The dialog "Set IP": tells the device to obtain its address by DHCP or to use the fixed address
// typed. Made anew at every opening.
class SetIP : public QDialog {
    Q_OBJECT
public:
    SetIP(Link &link, QWidget *parent = nullptr);

    // The main window's "Set IP " button: a fresh dialog, shown modally over owner.
    static SetIP *openFor(Link &link, QWidget *owner);

    int autoIp = 1; // 1: the device obtains its address; 0: the fixed address of ipBox1

private:
    void ok();

    Link &m_link;
    QGroupBox *Frame1 = nullptr;
    ipBox *ipBox1 = nullptr;
};
