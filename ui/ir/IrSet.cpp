/*
 * Builds the fixed-layout "IR CODE SET" dialog as the view of an IrManager. It shows a received
 * custom and data code, read, write, import and export buttons, and a table of IrCodes::count
 * two-character CodeCell edits placed by cellGeometry. Every cell's edits and focus go to the
 * manager, which writes back through the view setters for cell text, colour mark, focus, received
 * codes, status and progress. enter puts the device in IR mode and opens the dialog
 * window-modally. Whatever closes it, finished tells the manager and releases the mode session
 * once.
 */
#include "ui/ir/IrSet.h"

#include "core/link/Link.h"
#include "ui/link/Widgets.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using Widgets::fillBackground;
using Widgets::place;

namespace {

// Backgrounds for the table: orange behind the grid and its headers, green behind the two
// right-hand columns.
const QColor lightOrange(255, 224, 192);
const QColor lightGreen(192, 255, 192);

} // namespace

const QColor &IrColours::of(IrCodes::Mark mark)
{
    // The Format mark gives orange and Duplicate gives green; None, or any value not listed, falls
    // through to white.
    switch (mark) {
    case IrCodes::Mark::Format:
        return orange;
    case IrCodes::Mark::Duplicate:
        return green;
    case IrCodes::Mark::None:
        break;
    }
    return white;
}

// Index 0 is the custom code cell beside Label4. Indices 1 to 64 fill the 8 by 8 grid, row by
// output and column by input: index 10 gives output 2, input 2, at (104, 96). From 65 on, indices
// come in pairs per output in the two right columns: 65 is at (400, 72) and 66 at (440, 72).
QRect IrSet::cellGeometry(int index)
{
    if (index == 0)
        return {80, 20, 33, 18};
    if (index <= 64) {
        const int output = (index - 1) / 8 + 1;
        const int input = (index - 1) % 8 + 1;
        return {64 + 40 * (input - 1), 72 + 24 * (output - 1), 33, 18};
    }
    const int output = (index - 65) / 2 + 1;
    const bool right = (index - 65) % 2 == 1;
    return {right ? 440 : 400, 72 + 24 * (output - 1), 33, 18};
}

CodeCell::CodeCell(int index, QWidget *parent)
    : QLineEdit(parent)
    , m_index(index)
{
    setMaxLength(2);
}

void CodeCell::keyPressEvent(QKeyEvent *event)
{
    // Escape is no character typed into the cell: it closes the dialog, as anywhere in it.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    // Keys with Ctrl, Alt or Meta skip the filter and reach QLineEdit unchanged, so its shortcuts
    // keep working.
    const bool shortcut =
        event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // If any character of the key is not accepted, the whole key is swallowed and accepted so that
    // it goes no further; keys that carry no text, such as arrows, pass through.
    if (!shortcut && !event->text().isEmpty()) {
        for (const QChar typed : event->text()) {
            if (!IrCodes::acceptsKey(typed)) {
                event->accept();
                return;
            }
        }
    }
    QLineEdit::keyPressEvent(event);
}

void CodeCell::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    // The signal comes after the base handler, so the cell already has focus when the manager
    // reacts.
    emit focused(m_index);
}

IrSet::IrSet(Switcher &switcher, QWidget *parent)
    : QDialog(parent)
    , m_switcher(switcher)
    , m_link(switcher.link())
    , m_manager(switcher)
{
    // The manager calls back into this dialog from here on; the destructor sets the view back to
    // null.
    m_manager.setView(this);
    setObjectName(QStringLiteral("IrSet"));
    setWindowTitle(QStringLiteral("IR CODE SET"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(506, 361);

    auto *Frame1 = place<QGroupBox>(this, QStringLiteral("Frame1"), {8, 8, 257, 41},
                                    QStringLiteral("Receive Code"));
    auto *Label1 = place<QLabel>(Frame1, QStringLiteral("Label1"), {8, 20, 73, 17},
                                 QStringLiteral("Custom Code:"));
    CstCode = place<QLineEdit>(Frame1, QStringLiteral("CstCode"), {80, 16, 33, 18});
    CstCode->setAccessibleName(QStringLiteral("Received custom code"));
    // The buddy lets the label's mnemonic move focus into the field.
    Label1->setBuddy(CstCode);
    auto *Label2 = place<QLabel>(Frame1, QStringLiteral("Label2"), {144, 20, 73, 17},
                                 QStringLiteral("Data Code:"));
    DataCode = place<QLineEdit>(Frame1, QStringLiteral("DataCode"), {208, 16, 33, 18});
    DataCode->setAccessibleName(QStringLiteral("Received data code"));
    Label2->setBuddy(DataCode);

    auto *Command1 = place<QPushButton>(this, QStringLiteral("Command1"), {280, 16, 105, 33},
                                        QStringLiteral("Read Code"));
    auto *Command2 = place<QPushButton>(this, QStringLiteral("Command2"), {392, 16, 105, 33},
                                        QStringLiteral("Write Code"));
    connect(Command1, &QPushButton::clicked, &m_manager, &IrManager::startRead);
    connect(Command2, &QPushButton::clicked, &m_manager, &IrManager::writeCode);

    auto *Frame2 = place<QGroupBox>(this, QStringLiteral("Frame2"), {8, 56, 489, 273},
                                    QStringLiteral("Wait to modify code"));
    place<QLabel>(Frame2, QStringLiteral("Label4"), {8, 24, 73, 17},
                  QStringLiteral("Custom Code:"));
    // The table's file, on the free strip of the table's frame beside the custom code.
    auto *ImportBtn = place<QPushButton>(Frame2, QStringLiteral("ImportBtn"), {296, 16, 89, 25},
                                         QStringLiteral("Import..."));
    auto *ExportBtn = place<QPushButton>(Frame2, QStringLiteral("ExportBtn"), {392, 16, 89, 25},
                                         QStringLiteral("Export..."));
    connect(ImportBtn, &QPushButton::clicked, &m_manager, &IrManager::importTable);
    connect(ExportBtn, &QPushButton::clicked, &m_manager, &IrManager::exportTable);
    fillBackground(place<QFrame>(Frame2, QStringLiteral("Shape1"), {8, 48, 377, 217}), lightOrange);
    fillBackground(place<QFrame>(Frame2, QStringLiteral("Shape2"), {392, 48, 89, 217}), lightGreen);
    for (int k = 0; k < 8; ++k) {
        auto *head = place<QLabel>(Frame2, QStringLiteral("Label5_%1").arg(k),
                                   {72 + 40 * k, 56, 17, 17}, QString::number(k + 1));
        fillBackground(head, lightOrange);
        auto *row = place<QLabel>(Frame2, QStringLiteral("Label3_%1").arg(k),
                                  {16, 72 + 24 * k, 49, 17}, QStringLiteral("Output%1").arg(k + 1));
        fillBackground(row, lightOrange);
    }
    const QFont arrowFont(QStringLiteral("Arial"), 9, QFont::Bold);
    for (int k = 8; k < 10; ++k) {
        auto *head = place<QLabel>(Frame2, QStringLiteral("Label5_%1").arg(k),
                                   {k == 8 ? 408 : 456, 56, 9, 17},
                                   k == 8 ? QStringLiteral("<") : QStringLiteral(">"));
        head->setFont(arrowFont);
        fillBackground(head, lightGreen);
    }
    // Each cell's index is both its place in codetxt and the number the manager receives with
    // every edit and focus.
    for (int i = 0; i < IrCodes::count; ++i) {
        auto *cell = new CodeCell(i, Frame2);
        cell->setObjectName(QStringLiteral("codetxt_%1").arg(i));
        cell->setGeometry(cellGeometry(i));
        cell->setAccessibleName(IrCodes::cellName(i));
        cell->setAutoFillBackground(true);
        connect(cell, &CodeCell::focused, &m_manager, &IrManager::focusRule);
        // The manager keeps the codes: whatever changes a cell, it learns the text as it stands.
        connect(cell, &QLineEdit::textChanged, &m_manager,
                [this, i](const QString &text) { m_manager.cellEdited(i, text); });
        codetxt[i] = cell;
    }

    statusPanel = Widgets::addStatusBar(this, {0, 336, 506, 25}, 96);
    // The bar sits over the status bar's strip, from x 104 to the right edge.
    ProgressBar1 = place<QProgressBar>(this, QStringLiteral("ProgressBar1"), {104, 340, 393, 17});
    ProgressBar1->setRange(0, 80);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAccessibleName(QStringLiteral("Transfer progress"));

    // Whatever closed the dialog, the device leaves the mode, whether or not the port still works.
    connect(this, &QDialog::finished, this, [this] {
        // Unlike EDIDSet, the manager learns of the close here, from finished, just before the
        // session is released; clearing m_session first keeps a second finished from releasing
        // again.
        m_manager.closing();
        if (const auto session = std::exchange(m_session, nullptr))
            session->release();
    });
}

IrSet::~IrSet()
{
    m_manager.setView(nullptr);
}

void IrSet::enter()
{
    if (!m_link.portOpenOrWarn())
        return;
    m_session = std::make_shared<ModeSessionOperation>(DeviceMode::Ir);
    m_switcher.submit(m_session);
    m_manager.opening();
    open();
}

void IrSet::setCellText(int index, const QString &text)
{
    // setText emits textChanged, so the manager's cellEdited also receives text it set itself.
    codetxt[index]->setText(text);
}

void IrSet::setCellMark(int index, IrCodes::Mark mark)
{
    QPalette palette = codetxt[index]->palette();
    // Base is the edit's background, which shows because each cell was given autoFillBackground.
    palette.setColor(QPalette::Base, IrColours::of(mark));
    // The cell colours are light whatever the system's palette: the code stays black on them.
    palette.setColor(QPalette::Text, Qt::black);
    codetxt[index]->setPalette(palette);
}

void IrSet::focusCell(int index)
{
    // Focus reaching the cell emits focused, so the manager's focusRule runs for this index as
    // well.
    codetxt[index]->setFocus(Qt::OtherFocusReason);
}

void IrSet::setCstCode(const QString &text)
{
    CstCode->setText(text);
}

void IrSet::setDataCode(const QString &text)
{
    DataCode->setText(text);
}

void IrSet::setStatus(const QString &text)
{
    Widgets::setStatusText(statusPanel, text);
}

void IrSet::setProgress(int value)
{
    ProgressBar1->setValue(value);
}

void IrSet::closeWindow()
{
    // reject emits finished, which tells the manager and releases the IR mode session.
    reject();
}

#include "moc_IrSet.cpp"
