/*
 * Builds the Names dialog as two columns of eight label-and-line rows, filled from the switcher's
 * current names, and keeps them on OK. ok first checks every line through a fresh Names. It stops
 * at the first refused line, telling the reason and putting the focus on that line. Only when all
 * sixteen pass does it hand the whole set to the switcher, and only a successful save closes the
 * dialog. openFor makes each dialog a self-deleting modal window.
 */
#include "ui/routing/NamesDialog.h"

#include "core/link/Link.h"
#include "core/link/Texts.h"
#include "core/switcher/Switcher.h"
#include "ui/link/Widgets.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using Widgets::place;

namespace {

constexpr int rowTop = 12;
constexpr int rowStep = 30;

// "Input 3" or "Output 3".
QString sideNumber(Names::Side side, int number)
{
    // Asks a freshly made Names, not the switcher's, for the label.
    return Names().label(side, number);
}

} // namespace

NamesDialog::NamesDialog(Switcher &switcher, QWidget *parent)
    : QDialog(parent)
    , m_switcher(switcher)
{
    setObjectName(QStringLiteral("Names"));
    setWindowTitle(QStringLiteral("Names"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(553, 291);

    // Inputs on the left, outputs on the right, a row for each number.
    for (const Names::Side side : {Names::Side::Input, Names::Side::Output}) {
        const bool input = side == Names::Side::Input;
        const int left = input ? 8 : 284;
        const QString prefix = input ? QStringLiteral("Input") : QStringLiteral("Output");
        for (int number = 1; number <= 8; ++number) {
            // Row tops step by 30 from 12, so number 3 sits at 12 + 30 * 2 = 72.
            const int top = rowTop + rowStep * (number - 1);
            auto *label = place<QLabel>(this, QStringLiteral("%1Label%2").arg(prefix).arg(number),
                                        {left, top + 4, 57, 17}, sideNumber(side, number));
            auto *edit = place<QLineEdit>(this, QStringLiteral("%1Name%2").arg(prefix).arg(number),
                                          {left + 60, top, 201, 25});
            edit->setAccessibleName(QStringLiteral("%1 name").arg(sideNumber(side, number)));
            edit->setText(switcher.names().name(side, number));
            label->setBuddy(edit);
            // Inputs take slots 0 to 7 and outputs 8 to 15, the layout that line reads back. So
            // input 1 is slot 0 and output 3 is slot 10.
            m_lines[(input ? 0 : 8) + number - 1] = edit;
        }
    }

    auto *OK =
        place<QPushButton>(this, QStringLiteral("OK"), {408, 258, 65, 25}, QStringLiteral("OK"));
    OK->setDefault(true);
    auto *Cancel = place<QPushButton>(this, QStringLiteral("Cancel"), {480, 258, 65, 25},
                                      QStringLiteral("Cancel"));
    connect(OK, &QPushButton::clicked, this, &NamesDialog::ok);
    connect(Cancel, &QPushButton::clicked, this, &QDialog::reject);

    // Down the inputs, down the outputs, then the buttons.
    QWidget *previous = nullptr;
    for (QWidget *next : m_lines) {
        if (previous)
            setTabOrder(previous, next);
        previous = next;
    }
    setTabOrder(previous, OK);
    setTabOrder(OK, Cancel);
    m_lines.front()->setFocus();
}

NamesDialog *NamesDialog::openFor(Switcher &switcher, QWidget *owner)
{
    auto *dialog = new NamesDialog(switcher, owner);
    connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    dialog->open();
    return dialog;
}

QLineEdit *NamesDialog::line(Names::Side side, int number) const
{
    // number must be 1 to 8; other values index outside the array.
    return m_lines[(side == Names::Side::Input ? 0 : 8) + number - 1];
}

void NamesDialog::ok()
{
    Prompts &prompts = m_switcher.link().prompts;
    Names names;
    for (const Names::Side side : {Names::Side::Input, Names::Side::Output}) {
        for (int number = 1; number <= 8; ++number) {
            QLineEdit *edit = line(side, number);
            QString why;
            // Lines are checked inputs first, then outputs, so when two names are bad the earlier
            // one in that order is reported.
            if (names.set(side, number, edit->text(), &why))
                continue;
            prompts.message(QStringLiteral("The name given to %1 cannot be used.")
                                .arg(sideNumber(side, number)),
                            texts::appTitle, why);
            edit->setFocus();
            edit->selectAll();
            return;
        }
    }
    QString why;
    // A failed save keeps the dialog open with the typed text, and why carries the switcher's
    // reason into the message.
    if (!m_switcher.setNames(names, &why)) {
        prompts.message(QStringLiteral("The names could not be kept."), texts::appTitle, why);
        return;
    }
    accept();
}

#include "moc_NamesDialog.cpp"
