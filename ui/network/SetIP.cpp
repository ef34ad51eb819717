/*
 * Builds the Set IP dialog and sends its choice. Two radio options choose between an automatic
 * address and the fixed one typed in ipBox1, whose frame is shown only with the second option. The
 * options' toggled handlers keep autoIp in step with whichever option is checked. ok queues one IP
 * request from autoIp and the box's address, then accepts. openFor makes each dialog a
 * self-deleting modal window.
 */
#include "ui/network/SetIP.h"

#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"

#include "core/link/Link.h"
#include "core/network/IpSettings.h"
#include "ui/network/ipBox.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

SetIP::SetIP(Switcher &switcher, QWidget *parent)
    : QDialog(parent)
    , m_switcher(switcher)
{
    setObjectName(QStringLiteral("SetIP"));
    setWindowTitle(QStringLiteral("Set IP"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(287, 143);

    // The frame lies where the second option stands; the option is kept on top so that it can
    // always be seen and chosen.
    Frame1 = new QGroupBox(this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(8, 32, 273, 73);
    Frame1->setFlat(true);
    Frame1->setAccessibleName(QStringLiteral("Fixed address"));
    Frame1->hide();
    auto *Label1 = new QLabel(QStringLiteral("IP address:"), Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(8, 40, 89, 17);
    ipBox1 = new ipBox(Frame1);
    ipBox1->setObjectName(QStringLiteral("ipBox1"));
    ipBox1->setGeometry(120, 32, 145, 25);
    ipBox1->setAddress(QStringLiteral("0.0.0.1"));

    auto *Option1 = new QRadioButton(QStringLiteral("Automatically obtain ip address"), this);
    Option1->setObjectName(QStringLiteral("Option1"));
    Option1->setGeometry(16, 8, 225, 17);
    // This toggled signal fires before any handler is connected, so autoIp keeps its initial 1 and
    // Frame1 stays hidden by the hide above.
    Option1->setChecked(true);
    auto *Option2 = new QRadioButton(QStringLiteral("Use the following ip address"), this);
    Option2->setObjectName(QStringLiteral("Option2"));
    Option2->setGeometry(16, 32, 193, 17);
    Option2->raise();
    // Whichever way an option is chosen (a click, the arrow keys, a screen reader's toggle), it
    // is the one OK sends.
    connect(Option1, &QRadioButton::toggled, this, [this](bool checked) {
        // toggled also fires for the option losing its check; only the newly checked option acts.
        if (!checked)
            return;
        Frame1->hide();
        autoIp = 1;
    });
    connect(Option2, &QRadioButton::toggled, this, [this](bool checked) {
        if (!checked)
            return;
        Frame1->show();
        autoIp = 0;
    });

    auto *OK = new QPushButton(QStringLiteral("OK"), this);
    OK->setObjectName(QStringLiteral("Command1"));
    OK->setGeometry(144, 112, 65, 25);
    OK->setDefault(true);
    auto *Cancel = new QPushButton(QStringLiteral("Cancel"), this);
    Cancel->setObjectName(QStringLiteral("Command2"));
    Cancel->setGeometry(216, 112, 65, 25);
    connect(OK, &QPushButton::clicked, this, &SetIP::ok);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);
    setTabOrder(OK, Cancel);
    OK->setFocus();
}

SetIP *SetIP::openFor(Switcher &switcher, QWidget *owner)
{
    auto *dialog = new SetIP(switcher, owner);
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->open();
    return dialog;
}

void SetIP::ok()
{
    // autoIp == 1 asks for the automatic address, but the typed address is passed in both cases.
    m_switcher.submit(RequestOperation::ip(autoIp == 1, ipBox1->Address()));
    accept();
}

#include "moc_SetIP.cpp"
