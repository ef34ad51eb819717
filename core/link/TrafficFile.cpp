/*
 * Writes a copy of traffic entries through a QSaveFile. start opens the file and writes the first
 * slice at once; each further slice re-arms a zero-interval single-shot timer until every line is
 * out, and then the file is committed. A set m_file marks a writing under way. Success and failure
 * both reset it and the entries and emit finished exactly once.
 */
#include "core/link/TrafficFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSaveFile>

namespace {

// How often a long loop looks at the clock.
constexpr size_t linesBetweenClockLooks = 256;

} // namespace

TrafficFileWriter::TrafficFileWriter(QObject *parent)
    : QObject(parent)
{
    // An interval of zero fires on the next turn of the event loop, after pending events.
    m_turn.setInterval(0);
    m_turn.setSingleShot(true);
    connect(&m_turn, &QTimer::timeout, this, &TrafficFileWriter::writeSlice);
}

TrafficFileWriter::~TrafficFileWriter() = default;

bool TrafficFileWriter::start(const QString &path, std::vector<TrafficLog::Entry> entries)
{
    if (m_file)
        return false;
    m_file = std::make_unique<QSaveFile>(path);
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Text)) {
        fail();
        return false;
    }
    m_entries = std::move(entries);
    m_written = 0;
    writeSlice();
    return true;
}

void TrafficFileWriter::writeSlice()
{
    QElapsedTimer clock;
    clock.start();
    QByteArray chunk;
    while (m_written < m_entries.size()) {
        chunk += TrafficLog::line(m_entries[m_written++]).toUtf8();
        chunk += '\n';
        // The clock is read only every 256 lines, so a slice may run past sliceMs by up to that
        // many lines.
        if (m_written % linesBetweenClockLooks == 0 && clock.nsecsElapsed() >= sliceMs * 1000000LL)
            break;
    }
    if (m_file->write(chunk) != chunk.size()) {
        fail();
        return;
    }
    if (m_written < m_entries.size()) {
        m_turn.start();
        return;
    }
    // Only commit puts the file in place; until then an existing file at that path is left as it
    // was.
    if (!m_file->commit()) {
        fail();
        return;
    }
    m_file.reset();
    m_entries = {};
    emit finished(true, {});
}

void TrafficFileWriter::fail()
{
    const QString why = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_file->fileName()),
                                                     m_file->errorString());
    // Discards the temporary file, so no partial file appears at the path.
    m_file->cancelWriting();
    m_file.reset();
    m_entries = {};
    emit finished(false, why);
}

#include "moc_TrafficFile.cpp"
