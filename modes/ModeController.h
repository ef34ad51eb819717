#pragma once

#include "modes/AccessCode.h"

#include <QObject>
#include <QPointer>

class Link;
class Mode;
class QWidget;

// The operating modes as the main window drives them: the "Mode" button, the device's mode and
// wiring replies (which fill the Mode dialog, making it hidden when it does not exist), OK and the
// debug unlock.
class ModeController : public QObject {
    Q_OBJECT
public:
    ModeController(Link &link, const QDir &workDir, QWidget *owner);

    // The main window's "Mode" button.
    void open();
    // The dialog as it stands, if it exists.
    Mode *dialog() const;

private:
    Mode *ensureDialog();
    void onModeReply(const QString &reply);
    void onWiringReply(const QString &reply);
    void ok();
    void unlock();

    Link &m_link;
    QDir m_workDir;
    QWidget *m_owner;
    QPointer<Mode> m_dialog;
};
