#pragma once

#include "core/link/TrafficLog.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

class QSaveFile;

// Writes entries of a TrafficLog to a text file, one line each (TrafficLog::line), a slice per
// turn of the event loop so that a long log never holds up a window. The file appears whole once
// every line is written, or not at all.
class TrafficFileWriter : public QObject {
    Q_OBJECT
public:
    // The longest a slice of writing takes before the event loop gets its turn.
    static constexpr int sliceMs = 4;

    explicit TrafficFileWriter(QObject *parent = nullptr);
    ~TrafficFileWriter() override;

    // Starts writing these entries to path. False, with finished already emitted, when the file
    // cannot be opened; nothing is started while a writing is under way.
    bool start(const QString &path, std::vector<TrafficLog::Entry> entries);
    bool isWriting() const { return m_file != nullptr; }

signals:
    // The file is written (ok) or it is not, and why not: the file's name and the system's reason.
    void finished(bool ok, const QString &why);

private:
    void writeSlice();
    void fail();

    std::unique_ptr<QSaveFile> m_file;
    std::vector<TrafficLog::Entry> m_entries;
    size_t m_written = 0;
    QTimer m_turn;
};
