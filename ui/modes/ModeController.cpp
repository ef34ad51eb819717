/*
 * Drives the Mode dialog for the main window. open checks the port, queues a mode read and shows
 * the dialog, and the ModeControl's mode and wiring reports fill that dialog. The dialog is made
 * lazily and deletes itself when finished, so m_dialog goes null and the next use builds a fresh
 * one with pswd at 0. OK queues the chosen mode and wiring. unlock runs the password dialog, whose
 * check sets pswd before debug is unlocked.
 */
#include "ui/modes/ModeController.h"

#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"

#include "core/link/Link.h"
#include "core/link/Prompts.h"
#include "core/link/Texts.h"
#include "ui/modes/Mode.h"
#include "ui/modes/PASSWORD.h"

using namespace ModeValues;

ModeController::ModeController(Switcher &switcher, const QDir &workDir, QWidget *owner)
    : QObject(owner)
    , m_switcher(switcher)
    , m_link(switcher.link())
    , m_control(switcher.modes())
    , m_workDir(workDir)
    , m_owner(owner)
{
    connect(&m_control, &ModeControl::modeReported, this,
            [this](const std::optional<Choice> &mode) {
                Mode *dialog = ensureDialog();
                if (mode)
                    dialog->showMode(*mode);
            });
    connect(&m_control, &ModeControl::wiringReported, this,
            [this](const Wiring &wiring) { ensureDialog()->showWiring(wiring); });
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
        // Because m_dialog is a QPointer, this deferred delete leaves it null, and that is what
        // makes the test above true again on the next opening or report.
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
    m_switcher.submit(RequestOperation::modeRead());
    ensureDialog()->open();
}

void ModeController::ok()
{
    Mode *dialog = m_dialog;
    const auto request = RequestOperation::modeApply(dialog->chosenMode(), dialog->chosenWiring());
    // Connected before the request is submitted, so a finish that happens during submit is still
    // seen.
    connect(request.get(), &Operation::finished, this, [this, sent = request.get()] {
        // A request called off unsent (the program ends meanwhile) is nothing to report.
        if (sent->succeeded() && !sent->sent())
            m_link.prompts.message(texts::portFail, texts::portFailTitle);
    });
    m_switcher.submit(request);
    dialog->accept();
}

void ModeController::unlock()
{
    QPointer<Mode> dialog = m_dialog;
    const AccessCode code(m_workDir);
    auto *password = new PASSWORD(
        [this, dialog, code](const QString &entry) {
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
    // pswd is read only once the password dialog has finished. By then its OK handler has already
    // run the check, which sets pswd before accept.
    connect(password, &QDialog::finished, this, [dialog] {
        if (dialog && dialog->pswd == 1)
            dialog->unlockDebug();
    });
    password->open();
}

#include "moc_ModeController.cpp"
