#pragma once

#include <QComboBox>

// The port drop-down; it says when its list is about to open, so that its tooltips (what each
// port opens) are fresh when the operator looks at them.
class PortList : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override;

signals:
    void aboutToShowPopup();
};
