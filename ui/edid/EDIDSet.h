#pragma once

#include "core/edid/EdidManager.h"
#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"

#include <QDialog>
#include <array>

class Link;
class QDialog;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

// The dialog "EDID Set". It exists once for the whole run (the manager keeps its members from one
// opening to the next); the main window's "EDID Set" button shows it while the device is held in
// its EDID mode.
// Its name and its controls' names are the panel's form design's: tests and the accessibility
// interface find the controls by them.
class EDIDSet : public QDialog, private EdidManager::View {
    Q_OBJECT
public:
    // The dialog's model runs its transfers on the switcher, waiting timeoutMs for "rdy".
    EDIDSet(Switcher &switcher, QWidget *parent = nullptr,
            int timeoutMs = EdidManager::replyTimeoutMs);
    ~EDIDSet() override;

    EdidManager &manager() { return m_manager; }
    // The main window's "EDID Set" button: puts the device into EDID mode and shows the dialog;
    // once it has closed, takes the device out again.
    void enter();

protected:
    void done(int result) override;

private:
    // The text box as the view's units count it.
    QString viewText() const;
    void setViewText(const QString &text) override;
    void appendViewText(const QString &text) override;
    void setStatus(const QString &text) override;
    void setProgress(int value) override;
    void selectPort(int port) override;
    void setBusy(bool busy) override;
    void closeWindow() override;
    void showDetails();
    void refreshDetails();
    // "Templates..." and "Edit...": a template, or the view's image edited, into the view.
    void chooseTemplate();
    void editImage();
    QDialog *subDialog(const QString &objectName, const QString &title);

    Switcher &m_switcher;
    Link &m_link;
    EdidManager m_manager;
    // The device held in EDID mode while the dialog is open.
    std::shared_ptr<ModeSessionOperation> m_session;
    std::array<QRadioButton *, 8> Option1{};
    QPushButton *Command1 = nullptr;
    QPushButton *DownloadBtn = nullptr;
    QPushButton *ReadEDIDBtn = nullptr;
    QPushButton *Command5 = nullptr;
    QProgressBar *ProgressBar1 = nullptr;
    QPlainTextEdit *Text1 = nullptr;
    QLabel *statusPanel = nullptr;
    QPushButton *TemplatesBtn = nullptr;
    QPushButton *EditBtn = nullptr;
    QPushButton *DetailsBtn = nullptr;
    // "EDID details", made when first asked for.
    QDialog *m_details = nullptr;
    QPlainTextEdit *m_detailsText = nullptr;
};
