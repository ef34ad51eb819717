#pragma once

#include "core/modes/AccessCode.h"
#include "core/modes/ModeControl.h"

#include <QObject>
#include <QPointer>

class Link;
class Mode;
class Switcher;
class QWidget;

// The Mode dialog as the main window drives it: the "Mode" button, the device's mode and wiring
// reports (which fill the dialog, making it hidden when it does not exist), OK and the debug
// unlock. The exchanges themselves are the ModeControl's.
class ModeController : public QObject {
    Q_OBJECT
public:
    ModeController(Switcher &switcher, const QDir &workDir, QWidget *owner);

    // The main window's "Mode" button.
    void open();
    // The dialog as it stands, if it exists.
    Mode *dialog() const;

private:
    Mode *ensureDialog();
    void ok();
    void unlock();

    Switcher &m_switcher;
    Link &m_link;
    ModeControl &m_control;
    QDir m_workDir;
    QWidget *m_owner;
    QPointer<Mode> m_dialog;
};
