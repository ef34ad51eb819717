#pragma once

#include <QDialog>
#include <functional>

class QLineEdit;

// The dialog "Password": asks for the access code. OK hands the entry to the check and closes;
// Cancel and the close box only close. Made anew at every opening.
// Its name and its controls' names are the panel's form design's: tests and the accessibility
// interface find the controls by them.
class PASSWORD : public QDialog {
    Q_OBJECT
public:
    using Check = std::function<void(const QString &entry)>;

    PASSWORD(Check check, QWidget *parent = nullptr);

private:
    QLineEdit *Text1 = nullptr;
};
