#pragma once

#include <QDialog>
#include <functional>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class SnapshotOperation;
class SnapshotRun;
class Switcher;

// The window "Backup" or "Restore": one run over the whole switcher as it goes (what is in hand,
// how far it is and the time left, with Stop), then its report and what became of the file.
// Made anew for each run, window-modal over the main window; the run is an operation on the
// switcher that the window follows, and both go once it is closed. Closing it while the run goes
// on stops the run; the window stays until the run has taken the device out of its mode and
// ended.
class BackupWindow : public QDialog {
    Q_OBJECT
public:
    // The main window's "Backup...": asks where to, reads the whole switcher and writes the
    // snapshot there, unless it was stopped or nothing at all could be read. Nothing is shown
    // when the port is closed (after the warning) or the operator cancels.
    static BackupWindow *backup(Switcher &switcher, QWidget *owner);
    // "Restore...": asks for a snapshot and whether to overwrite the switcher with it, then writes
    // every part it holds. A malformed file is refused before anything is sent.
    static BackupWindow *restore(Switcher &switcher, QWidget *owner);

    ~BackupWindow() override;

    SnapshotRun &run() { return *m_run; }
    // Once the window is shown, the run goes on its switcher's queue.
    void start(Switcher &switcher);

protected:
    // Closing while the run goes on is a Stop.
    void done(int result) override;

private:
    // conclude is called once the run has ended and gives the closing sentence.
    BackupWindow(std::shared_ptr<SnapshotOperation> operation, const QString &caption,
                 std::function<QString()> conclude, QWidget *parent);

    void showProgress(int permille, const QString &doing, qint64 msLeft);
    void showReport();
    void stop();
    void showEnd();

    std::shared_ptr<SnapshotOperation> m_operation;
    SnapshotRun *m_run = nullptr;
    bool m_ended = false;
    std::function<QString()> m_conclude;
    qsizetype m_reported = -1; // report lines shown so far
    QLabel *m_doing = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_timeLeft = nullptr;
    QPlainTextEdit *m_report = nullptr;
    QLabel *m_closing = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_close = nullptr;
};
