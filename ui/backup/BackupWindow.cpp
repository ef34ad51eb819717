/*
 * Runs a backup or restore of the switcher as a SnapshotOperation inside a dialog that shows
 * progress, time left, a report per part and a closing sentence. backup and restore first check
 * the port and ask for a file. Then they check it: backup that it can be written, restore that it
 * reads as a snapshot and the user confirms. Next they build the operation and a conclude function
 * that sums up, and for a backup writes, the outcome once the run ends. The window holds the
 * operation and a pointer to its run: the run's progressed and finished signals drive the display,
 * and the operation's own finished signal covers a run called off before it began. Closing while
 * the run is going only stops it; once closed, the window deletes itself, and its destructor
 * cancels any run left.
 */
#include "ui/backup/BackupWindow.h"

#include "core/backup/Snapshot.h"
#include "core/backup/SnapshotOperation.h"
#include "core/link/Link.h"
#include "core/link/Texts.h"
#include "core/switcher/Switcher.h"
#include "ui/link/Widgets.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

using Widgets::named;

namespace {

// Rounds up to whole seconds, so 61001 ms reads "About 1:02 left" and 500 ms reads "About 0:01
// left".
QString timeLeft(qint64 ms)
{
    const qint64 seconds = (ms + 999) / 1000;
    return QStringLiteral("About %1:%2 left")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// True when at least one part ended Done; an empty report gives false.
bool anyRead(const SnapshotRun &run)
{
    return std::any_of(
        run.report().cbegin(), run.report().cend(),
        [](const SnapshotRun::Item &item) { return item.outcome == SnapshotRun::Outcome::Done; });
}

const QString notSaved = QStringLiteral("The snapshot could not be saved.");

// A reason as a sentence of a message's detail, to which more may follow.
QString sentence(const QString &why)
{
    // "Timed out" becomes "Timed out.", while a reason already ending in a full stop is kept as it
    // is, so further sentences can follow it.
    return why.endsWith(u'.') ? why : why + u'.';
}

} // namespace

// Returns null, before anything is read, when the port is closed, no file is chosen or the file
// cannot be opened for writing.
BackupWindow *BackupWindow::backup(Switcher &switcher, QWidget *owner)
{
    Link &link = switcher.link();
    if (!link.portOpenOrWarn())
        return nullptr;
    const QString path = link.prompts.saveFileName(Snapshot::fileFilter);
    if (path.isEmpty())
        return nullptr;
    // A place the file cannot go is better known before the minutes a backup takes.
    {
        // cancelWriting discards what QSaveFile opened, so the check leaves the target untouched.
        QSaveFile probe(path);
        if (!probe.open(QIODevice::WriteOnly)) {
            link.prompts.message(notSaved, texts::appTitle,
                                 sentence(QStringLiteral("%1: %2").arg(
                                     QDir::toNativeSeparators(path), probe.errorString())) +
                                     QStringLiteral(" Nothing was read."));
            return nullptr;
        }
        probe.cancelWriting();
    }

    // All eight inputs are read.
    QList<int> inputs;
    for (int input = 1; input <= 8; ++input)
        inputs << input;
    auto operation = std::make_shared<SnapshotOperation>(
        switcher, QStringLiteral("COM%1").arg(link.state.portNo), inputs);
    SnapshotRun &run = operation->run();
    // run is captured by reference; it lives inside the operation, which the window keeps while it
    // can call conclude. The checks go in order: stopped, nothing read, write failed, some parts
    // failed, all written.
    const auto conclude = [&link, &run, path] {
        const QString where = QDir::toNativeSeparators(path);
        // A stopped backup leaves no file, nor does one that read nothing at all.
        if (run.wasStopped())
            return QStringLiteral("Backup stopped; nothing was written to %1.").arg(where);
        if (!anyRead(run))
            return QStringLiteral("Backup failed: nothing could be read; nothing was written to "
                                  "%1.")
                .arg(where);
        QString why;
        // A failed write leaves its reason in why. The message is queued on the event loop with
        // the run as its context, so it is dropped if the run is gone by then.
        if (!run.snapshot().write(path, &why)) {
            // Once the window shows the report, not from inside the run's end.
            QTimer::singleShot(
                0, &run, [&link, why] { link.prompts.message(notSaved, texts::appTitle, why); });
            return QStringLiteral("Backup failed: the snapshot could not be written to %1.")
                .arg(where);
        }
        if (run.anyFailed())
            return QStringLiteral("Backup written to %1, without the parts that failed.")
                .arg(where);
        return QStringLiteral("Backup written to %1.").arg(where);
    };
    auto *window =
        new BackupWindow(std::move(operation), QStringLiteral("Backup"), conclude, owner);
    // open shows the dialog window-modal and returns at once, so the operation is submitted while
    // the dialog is showing.
    window->open();
    window->start(switcher);
    return window;
}

// Returns null, with nothing sent, when the port is closed, no file is chosen, the file does not
// read as a snapshot or the user declines.
BackupWindow *BackupWindow::restore(Switcher &switcher, QWidget *owner)
{
    Link &link = switcher.link();
    if (!link.portOpenOrWarn())
        return nullptr;
    const QString path = link.prompts.openFileName(Snapshot::fileFilter);
    if (path.isEmpty())
        return nullptr;
    QString why;
    const auto snapshot = Snapshot::read(path, &why);
    if (!snapshot) {
        link.prompts.message(QStringLiteral("The snapshot cannot be restored."), texts::appTitle,
                             sentence(why) + QStringLiteral(" Nothing was sent."));
        return nullptr;
    }
    const QString where = QDir::toNativeSeparators(path);
    // Five parts are always listed; the IP setting is listed only when the file has one.
    QStringList parts{QStringLiteral("routes"), QStringLiteral("mode"), QStringLiteral("wiring"),
                      QStringLiteral("IR codes"), QStringLiteral("EDIDs")};
    if (snapshot->ip)
        parts << QStringLiteral("IP setting");
    // A file without names leaves the panel's as they are.
    if (snapshot->names && !snapshot->names->isEmpty())
        parts << QStringLiteral("names of the inputs and outputs");
    // All but the last part are joined by commas, then " and " the last, so five parts read
    // "routes, mode, wiring, IR codes and EDIDs".
    const QString overwritten = parts.mid(0, parts.size() - 1).join(QStringLiteral(", ")) +
                                QStringLiteral(" and ") + parts.last();
    if (!link.prompts.confirm(QStringLiteral("Restore %1 to the switcher? Its %2 will be "
                                             "overwritten by what the file holds.")
                                  .arg(where, overwritten),
                              texts::appTitle))
        return nullptr;

    // Every part is restored from the snapshot read above.
    auto operation =
        std::make_shared<SnapshotOperation>(switcher, *snapshot, SnapshotRun::allParts);
    SnapshotRun &run = operation->run();
    // Writes nothing: it only reports whether the run was stopped, partly failed or done.
    const auto conclude = [&run, where] {
        if (run.wasStopped())
            return QStringLiteral("Restore of %1 stopped; the parts above that say restored were "
                                  "done.")
                .arg(where);
        if (run.anyFailed())
            return QStringLiteral("Restore of %1 done, but not every part: see above.").arg(where);
        return QStringLiteral("Restore of %1 done.").arg(where);
    };
    auto *window =
        new BackupWindow(std::move(operation), QStringLiteral("Restore"), conclude, owner);
    window->open();
    window->start(switcher);
    return window;
}

// m_run points into the operation the window holds, so it stays valid as long as m_operation does.
BackupWindow::BackupWindow(std::shared_ptr<SnapshotOperation> operation, const QString &caption,
                           std::function<QString()> conclude, QWidget *parent)
    : QDialog(parent)
    , m_operation(std::move(operation))
    , m_run(&m_operation->run())
    , m_conclude(std::move(conclude))
{
    setObjectName(QStringLiteral("BackupWindow"));
    setWindowTitle(caption);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    m_doing = named<QLabel>(this, QStringLiteral("Doing"));
    m_progress = named<QProgressBar>(this, QStringLiteral("Progress"));
    // The bar runs in thousandths, matching the per-mille value showProgress receives.
    m_progress->setRange(0, 1000);
    m_progress->setValue(0);
    m_progress->setAccessibleName(QStringLiteral("Progress"));
    m_timeLeft = named<QLabel>(this, QStringLiteral("TimeLeft"));

    auto *reportLabel =
        named<QLabel>(this, QStringLiteral("ReportLabel"), QStringLiteral("Report"));
    m_report = named<QPlainTextEdit>(this, QStringLiteral("Report"));
    m_report->setReadOnly(true);
    m_report->setTabChangesFocus(true);
    m_report->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_report->setAccessibleName(QStringLiteral("Report"));
    reportLabel->setBuddy(m_report);

    m_closing = named<QLabel>(this, QStringLiteral("Closing"));
    m_closing->setWordWrap(true);
    m_closing->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont bold = m_closing->font();
    bold.setBold(true);
    m_closing->setFont(bold);

    m_stop = named<QPushButton>(this, QStringLiteral("Stop"), QStringLiteral("Stop"));
    // A stray Enter does not cut a run short.
    m_stop->setAutoDefault(false);
    m_close = named<QPushButton>(this, QStringLiteral("Close"), QStringLiteral("Close"));
    // Close appears only once the run has ended, in place of Stop.
    m_close->hide();

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_stop);
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_doing);
    layout->addWidget(m_progress);
    layout->addWidget(m_timeLeft);
    layout->addSpacing(6);
    layout->addWidget(reportLabel);
    layout->addWidget(m_report, 1);
    layout->addWidget(m_closing);
    layout->addLayout(buttons);
    resize(480, 360);

    connect(m_stop, &QPushButton::clicked, this, &BackupWindow::stop);
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_run, &SnapshotRun::progressed, this, &BackupWindow::showProgress);
    connect(m_run, &SnapshotRun::finished, this, &BackupWindow::showEnd);
    // Called off before it began, the run never ends of its own.
    connect(m_operation.get(), &Operation::finished, this, [this] {
        if (!m_ended)
            showEnd();
    });
    // The window deletes itself once closed, whatever the result.
    connect(this, &QDialog::finished, this, &QObject::deleteLater);
}

BackupWindow::~BackupWindow()
{
    // A run still going when the window goes (the program ends) is called off, and tells
    // nobody; it takes the device out of its mode all the same.
    disconnect(m_run, nullptr, this, nullptr);
    disconnect(m_operation.get(), nullptr, this, nullptr);
    m_operation->cancel();
}

// Hands the operation to the switcher to run; progress comes back only through the signals
// connected in the constructor.
void BackupWindow::start(Switcher &switcher)
{
    switcher.submit(m_operation);
}

// Escape and the window's close button also go through done. While the run is going it only stops
// the run, and the window stays open.
void BackupWindow::done(int result)
{
    if (m_run->isRunning()) {
        stop();
        return;
    }
    QDialog::done(result);
}

// The bar always follows, but the labels and report change only while running. Once stopped,
// "Stopping..." stays, and an empty doing keeps the last text.
void BackupWindow::showProgress(int permille, const QString &doing, qint64 msLeft)
{
    m_progress->setValue(permille);
    if (!m_run->isRunning())
        return;
    if (!doing.isEmpty() && !m_run->wasStopped())
        m_doing->setText(doing);
    m_timeLeft->setText(timeLeft(msLeft));
    showReport();
}

// m_reported holds the report size last shown; the text is rebuilt only when that size changes,
// then scrolled to its end.
void BackupWindow::showReport()
{
    // Each part's line as soon as it has ended.
    if (m_run->report().size() == m_reported)
        return;
    m_reported = m_run->report().size();
    m_report->setPlainText(m_run->reportText());
    m_report->verticalScrollBar()->setValue(m_report->verticalScrollBar()->maximum());
}

// Does nothing when the run is over or already stopping. Disabling Stop marks that the cancel is
// under way.
void BackupWindow::stop()
{
    if (!m_run->isRunning() || m_run->wasStopped())
        return;
    m_stop->setEnabled(false);
    m_doing->setText(QStringLiteral("Stopping..."));
    m_operation->cancel();
}

// m_ended keeps the operation's finished handler from running this a second time.
void BackupWindow::showEnd()
{
    m_ended = true;
    m_doing->setText(m_run->wasStopped() ? QStringLiteral("Stopped.")
                                         : QStringLiteral("Finished."));
    m_timeLeft->clear();
    // -1 never equals a report size, so the report is redrawn in full at the end.
    m_reported = -1;
    showReport();
    // For a backup, conclude is where the snapshot file is written.
    m_closing->setText(m_conclude());
    m_stop->hide();
    m_close->show();
    // Close becomes the default button and takes focus, so Enter now closes the window.
    m_close->setDefault(true);
    m_close->setFocus();
}

#include "moc_BackupWindow.cpp"
