#pragma once

#include "core/ir/IrManager.h"
#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"

#include <QColor>
#include <QDialog>
#include <QLineEdit>
#include <array>

class Link;
class QLabel;
class QProgressBar;

// One code cell: at most two characters, hexadecimal digits typed (pasted text is left to the
// write check), and it tells when it receives the focus.
class CodeCell : public QLineEdit {
    Q_OBJECT
public:
    CodeCell(int index, QWidget *parent = nullptr);

signals:
    void focused(int index);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    int m_index;
};

// The background of a code cell for what the write check found of it.
namespace IrColours {
const QColor white(255, 255, 255);
const QColor orange(255, 128, 0); // the cell failed the format test
const QColor green(0, 255, 0);    // the cell's code also stands in another data-code cell
const QColor &of(IrCodes::Mark mark);
} // namespace IrColours

// The dialog "IR CODE SET". It exists once for the whole run and is made fresh at every opening;
// the main window's "IR SET" button shows it while the device is held in its IR code set mode.
// Its name and its controls' names are the panel's form design's: tests and the accessibility
// interface find the controls by them.
class IrSet : public QDialog, private IrManager::View {
    Q_OBJECT
public:
    // The dialog's model runs its transfers on the switcher, waiting for the device as long as the
    // operator leaves it.
    explicit IrSet(Switcher &switcher, QWidget *parent = nullptr);
    ~IrSet() override;

    IrManager &manager() { return m_manager; }
    // Where cell index stands in the frame of the code table.
    static QRect cellGeometry(int index);
    // The main window's "IR SET" button: puts the device into IR code set mode and shows the
    // dialog; once it has closed, takes the device out again.
    void enter();

private:
    void setCellText(int index, const QString &text) override;
    void setCellMark(int index, IrCodes::Mark mark) override;
    void focusCell(int index) override;
    void setCstCode(const QString &text) override;
    void setDataCode(const QString &text) override;
    void setStatus(const QString &text) override;
    void setProgress(int value) override;
    void closeWindow() override;

    Switcher &m_switcher;
    Link &m_link;
    IrManager m_manager;
    // The device held in IR code set mode while the dialog is open.
    std::shared_ptr<ModeSessionOperation> m_session;
    std::array<CodeCell *, IrCodes::count> codetxt{};
    QLineEdit *CstCode = nullptr;
    QLineEdit *DataCode = nullptr;
    QLabel *statusPanel = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
};
