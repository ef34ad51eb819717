/*
 * Builds the fixed-size password dialog: a masked line, OK and Cancel. OK passes the typed text to
 * the check callback and only then accepts, so the callback's effects are in place before finished
 * is emitted. Cancel rejects without calling the check.
 */
#include "ui/modes/PASSWORD.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

PASSWORD::PASSWORD(Check check, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("PASSWORD"));
    setWindowTitle(QStringLiteral("Password"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(209, 73);

    auto *Label1 = new QLabel(QStringLiteral("Password:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 16, 57, 17);
    Text1 = new QLineEdit(this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(72, 8, 129, 25);
    // What is typed is a secret: it is not shown.
    Text1->setEchoMode(QLineEdit::Password);
    Label1->setBuddy(Text1);
    auto *OK = new QPushButton(QStringLiteral("OK"), this);
    OK->setObjectName(QStringLiteral("Command1"));
    OK->setGeometry(64, 40, 65, 25);
    // Default, so Enter in the line presses OK.
    OK->setDefault(true);
    auto *Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("Command2"));
    Cancel->setGeometry(136, 40, 65, 25);

    // check is copied into the lambda, so it lives as long as this connection.
    connect(OK, &QPushButton::clicked, this, [this, check] {
        check(Text1->text());
        accept();
    });
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    Text1->setFocus();
}

#include "moc_PASSWORD.cpp"
