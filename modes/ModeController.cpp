/*
 * Drives the Mode dialog from the device's replies. open() sends "gme" and starts Timer2. The mode
 * reply stops Timer2, shows the mode and then asks for the wiring, whose reply fills the wiring
 * part. OK sends the chosen mode and wiring. The debug unlock checks a password against the
 * AccessCode in the work folder. The dialog is made on demand and deleted when it finishes, so
 * m_dialog is null between openings.
 */
#include "modes/ModeController.h"

#include "link/Link.h"
#include "link/Prompts.h"
#include "link/Texts.h"
#include "modes/Mode.h"
#include "modes/PASSWORD.h"

using namespace ModeValues;

ModeController::ModeController(Link &link, const QDir &workDir, QWidget *owner)
    : QObject(owner)
    , m_link(link)
    , m_workDir(workDir)
    , m_owner(owner)
{
    // The handlers stay registered for the controller's whole life, so a reply can come while no
    // dialog exists; ensureDialog then makes one that is not shown.
    m_link.dispatcher.setHandler(ReplyKind::Mode,
                                 [this](const QString &reply) { onModeReply(reply); });
    m_link.dispatcher.setHandler(ReplyKind::Wiring,
                                 [this](const QString &reply) { onWiringReply(reply); });
}

Mode *ModeController::dialog() const
{
    return m_dialog;
}

Mode *ModeController::ensureDialog()
{
    if (!m_dialog) {
        // Each opening after the dialog has closed makes it anew.
        m_dialog = new Mode(m_owner);
        // The QPointer in m_dialog goes null once the deferred delete runs, which is what lets
        // ensureDialog tell a closed dialog from a live one.
        connect(m_dialog, &QDialog::finished, m_dialog, &QObject::deleteLater);
        connect(m_dialog, &Mode::okClicked, this, &ModeController::ok);
        connect(m_dialog, &Mode::unlockClicked, this, &ModeController::unlock);
    }
    return m_dialog;
}

void ModeController::open()
{
    if (!m_link.portOpenOrWarn())
        return;
    m_link.send(QStringLiteral("gme"));
    m_link.Timer2.start();
    ensureDialog()->open();
}

void ModeController::onModeReply(const QString &reply)
{
    m_link.Timer2.stop();
    Mode *dialog = ensureDialog();
    // A reply that modeOf cannot read leaves the shown mode as it was, but the wiring is still
    // asked for.
    if (const auto mode = modeOf(reply))
        dialog->showMode(*mode);
    m_link.send(wiringRequest(m_link.state.codeInt));
}

void ModeController::onWiringReply(const QString &reply)
{
    ensureDialog()->showWiring(wiringOf(reply));
}

void ModeController::ok()
{
    Mode *dialog = m_dialog;
    bool sent = m_link.send(modeCommand(dialog->chosenMode()));
    // The wiring command is sent first in the expression, so it is sent even when the mode command
    // failed; one warning covers either failure.
    sent = m_link.send(wiringCommand(dialog->chosenWiring())) && sent;
    if (!sent)
        m_link.prompts.message(texts::portFail, texts::portFailTitle);
    // Accepting finishes the dialog even after a failed send, which schedules its deletion.
    dialog->accept();
}

void ModeController::unlock()
{
    // Guarded so that both callbacks can tell whether the Mode dialog closed while the password
    // dialog was open.
    QPointer<Mode> dialog = m_dialog;
    const AccessCode code(m_workDir);
    auto *password = new PASSWORD(
        [this, dialog, code](const QString &entry) {
            // A non-empty problem means the code could not be loaded, so no entry is compared at
            // all.
            if (!code.problem().isEmpty()) {
                m_link.prompts.message(QStringLiteral("The access code cannot be checked."),
                                       texts::appTitle, code.problem());
            } else if (code.matches(entry)) {
                if (dialog)
                    dialog->pswd = 1;
            } else {
                m_link.prompts.message(QStringLiteral("Password wrong!"), texts::appTitle);
            }
        },
        dialog);
    connect(password, &QDialog::finished, password, &QObject::deleteLater);
    // The debug part is unlocked only after the password dialog finishes, and only if the check
    // callback set pswd to 1 on the dialog that still exists.
    connect(password, &QDialog::finished, this, [dialog] {
        if (dialog && dialog->pswd == 1)
            dialog->unlockDebug();
    });
    password->open();
}
