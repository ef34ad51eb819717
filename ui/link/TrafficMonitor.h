#pragma once

#include "core/link/TrafficFile.h"
#include "core/link/TrafficLog.h"
#include "core/link/TrafficModel.h"

#include <QTimer>
#include <QWidget>

class Prompts;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

// The window "Traffic": every command sent to the switcher and every reply, one row each, as
// they cross the line. New entries come onto the screen in batches, and the view stays on the
// newest while it is scrolled to the bottom. Pause holds the view still (the log goes on), Clear
// empties the log, the filter narrows the rows, and Save... writes the rows shown to a text
// file. Closing it only hides it.
class TrafficMonitor : public QWidget {
    Q_OBJECT
public:
    // How long new entries are gathered before they are shown together.
    static constexpr int batchMs = 50;

    TrafficMonitor(TrafficLog &log, Prompts &prompts, QWidget *owner);
    ~TrafficMonitor() override;

    TrafficModel &model() { return *m_model; }
    // Whether a Save... is still writing its file.
    bool isSaving() const { return m_writer.isWriting(); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showRecorded();
    void showCount();
    void follow(int min, int max);
    void save();
    void saved(bool ok, const QString &why);

    TrafficLog &m_log;
    Prompts &m_prompts;
    TrafficModel *m_model = nullptr;
    QLineEdit *m_filter = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_save = nullptr;
    QTableView *m_table = nullptr;
    QLabel *m_status = nullptr;
    QTimer m_batch;
    bool m_following = true;
    // The Save... in hand: the rows as they were when it was asked for.
    TrafficFileWriter m_writer;
};
