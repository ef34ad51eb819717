#pragma once

#include "core/link/TrafficLog.h"

#include <QAbstractTableModel>
#include <QTimer>
#include <deque>

// The entries of a TrafficLog as the rows of a table, oldest first. It keeps its own copy of what
// it shows and changes only when told to catch up, so that rows stay put while the log goes on
// (and drops entries that may still be on screen). With a filter, only the entries whose text or
// hex contains it, in any case, are rows; entries are matched a slice at a time, so that a full
// log never holds up the window.
class TrafficModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TimeColumn, DirectionColumn, TextColumn, HexColumn, ColumnCount };
    // The longest a slice of matching takes before the event loop gets its turn.
    static constexpr int sliceMs = 4;

    explicit TrafficModel(TrafficLog &log, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    const TrafficLog::Entry &entryAt(int row) const;
    // The entries taken in from the log, shown or not.
    qsizetype entryCount() const { return qsizetype(m_entries.size()); }
    // Entries the log has recorded since the model last caught up.
    qsizetype behind() const { return m_behind; }
    // Takes in what the log recorded meanwhile: the new entries at the end, and out at the front
    // those the log no longer holds.
    void catchUp();

    QString filter() const { return m_filter; }
    void setFilter(const QString &filter);
    // Whether entries taken in still wait to be matched against the filter.
    bool isMatching() const { return !m_filter.isEmpty() && m_matchedTo < end(); }

    // The entry's columns as shown.
    static QString text(const TrafficLog::Entry &entry);
    static QString hex(const TrafficLog::Entry &entry);

signals:
    // The log recorded entries that are not rows yet.
    void fellBehind();
    // The filter was applied to every entry taken in.
    void matched();

private:
    qint64 end() const { return m_first + qint64(m_entries.size()); }
    bool matches(const TrafficLog::Entry &entry) const;
    void dropFront(qsizetype count);
    void matchSlice();
    void onCleared();

    TrafficLog &m_log;
    std::deque<TrafficLog::Entry> m_entries;
    qint64 m_first = 0; // the number of m_entries.front(), counted since the model was made
    qsizetype m_behind = 0;
    QString m_filter;
    std::deque<qint64> m_matches; // with a filter, the numbers of the entries shown
    qint64 m_matchedTo = 0;       // entries below this number have been matched
    QTimer m_matching;
};
