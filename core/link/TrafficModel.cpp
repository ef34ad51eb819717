/*
 * Presents the traffic log as a four-column table that copies entries in only when catchUp is
 * called; each appended batch merely adds to m_behind and emits fellBehind. Held entries carry
 * running numbers counted from m_first. With a filter, m_matches holds the numbers of matching
 * entries in ascending order. matchSlice tests entries from m_matchedTo a slice at a time,
 * re-arming a zero-interval timer, and emits matched when it stops. Clearing the log resets the
 * model and moves m_first to end(), so numbering continues.
 */
#include "core/link/TrafficModel.h"

#include "core/link/Protocol.h"

#include <QElapsedTimer>
#include <algorithm>
#include <vector>

namespace {

// How often a long loop looks at the clock.
constexpr qsizetype clockEvery = 256;

} // namespace

TrafficModel::TrafficModel(TrafficLog &log, QObject *parent)
    : QAbstractTableModel(parent)
    , m_log(log)
    , m_behind(log.size())
{
    m_matching.setInterval(0);
    m_matching.setSingleShot(true);
    connect(&m_matching, &QTimer::timeout, this, &TrafficModel::matchSlice);
    // The dropped count is ignored; catchUp works out what left the log from its size alone.
    connect(&log, &TrafficLog::appended, this, [this](qsizetype added) {
        m_behind += added;
        emit fellBehind();
    });
    connect(&log, &TrafficLog::cleared, this, &TrafficModel::onCleared);
}

int TrafficModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_filter.isEmpty() ? m_entries.size() : m_matches.size());
}

int TrafficModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

const TrafficLog::Entry &TrafficModel::entryAt(int row) const
{
    if (m_filter.isEmpty())
        return m_entries[size_t(row)];
    // m_matches holds running numbers, so subtracting m_first gives the position in m_entries.
    return m_entries[size_t(m_matches[size_t(row)] - m_first)];
}

QString TrafficModel::text(const TrafficLog::Entry &entry)
{
    return visible(entry.bytes);
}

QString TrafficModel::hex(const TrafficLog::Entry &entry)
{
    return hexBytes(entry.bytes);
}

QVariant TrafficModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const TrafficLog::Entry &entry = entryAt(index.row());
    switch (index.column()) {
    case TimeColumn:
        return role == Qt::DisplayRole ? TrafficLog::time(entry.msecsSinceEpoch) : QVariant();
    case DirectionColumn:
        if (role == Qt::ToolTipRole)
            return entry.direction == TrafficLog::Direction::Sent ? QStringLiteral("Sent")
                                                                  : QStringLiteral("Received");
        return entry.direction == TrafficLog::Direction::Sent ? QStringLiteral("->")
                                                              : QStringLiteral("<-");
    case TextColumn:
        return text(entry); // a long one is cut short in its cell, and whole in its tooltip
    case HexColumn:
        return hex(entry);
    }
    return {};
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case TimeColumn:
        return QStringLiteral("Time");
    case DirectionColumn:
        return QStringLiteral("Direction");
    case TextColumn:
        return QStringLiteral("Text");
    case HexColumn:
        return QStringLiteral("Hex");
    }
    return {};
}

void TrafficModel::catchUp()
{
    // Of the entries recorded since the last time, only the newest may still be in the log; of
    // those taken in before, only as many as the log holds besides them.
    const qsizetype size = m_log.size();
    // Example: the model holds 100000 entries and m_behind is 150000 after a burst. fresh is
    // min(150000, 100000) = 100000, so all held entries are dropped and the whole log is copied.
    // With 5 new entries in a full log, 5 are dropped and 5 appended.
    const qsizetype fresh = std::min(m_behind, size);
    m_behind = 0;
    dropFront(entryCount() - (size - fresh));
    if (fresh == 0)
        return;
    // With a filter, new entries go in without row signals; matchSlice adds rows only for those
    // that match.
    if (!m_filter.isEmpty()) {
        for (qsizetype i = size - fresh; i < size; ++i)
            m_entries.push_back(m_log.at(i));
        matchSlice();
        return;
    }
    const int row = rowCount();
    beginInsertRows({}, row, row + int(fresh) - 1);
    for (qsizetype i = size - fresh; i < size; ++i)
        m_entries.push_back(m_log.at(i));
    endInsertRows();
}

void TrafficModel::dropFront(qsizetype count)
{
    if (count <= 0)
        return;
    // The running number of the first entry kept.
    const qint64 first = m_first + count;
    // The rows of the entries that go: all of the first count without a filter, otherwise those
    // of the matches that are among them.
    const qsizetype rows =
        m_filter.isEmpty()
            ? count
            : std::lower_bound(m_matches.begin(), m_matches.end(), first) - m_matches.begin();
    if (rows > 0)
        beginRemoveRows({}, 0, int(rows) - 1);
    if (!m_filter.isEmpty())
        m_matches.erase(m_matches.begin(), m_matches.begin() + rows);
    m_entries.erase(m_entries.begin(), m_entries.begin() + count);
    m_first = first;
    // Keeps m_matchedTo from pointing at an entry that was dropped.
    m_matchedTo = std::max(m_matchedTo, first);
    if (rows > 0)
        endRemoveRows();
}

void TrafficModel::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    beginResetModel();
    m_filter = filter;
    m_matches.clear();
    // With no filter nothing waits to be matched. With one, matching starts over from the oldest
    // held entry.
    m_matchedTo = m_filter.isEmpty() ? end() : m_first;
    endResetModel();
    if (!m_filter.isEmpty())
        matchSlice();
}

bool TrafficModel::matches(const TrafficLog::Entry &entry) const
{
    // toHex gives lower-case digits with blanks ("0d 0a"), and the search ignores case, so a
    // filter of "0D 0A" matches CR LF.
    return text(entry).contains(m_filter, Qt::CaseInsensitive) ||
           QLatin1String(entry.bytes.toHex(' ')).contains(m_filter, Qt::CaseInsensitive);
}

void TrafficModel::matchSlice()
{
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> found;
    const qint64 last = end();
    while (m_matchedTo < last) {
        const qint64 number = m_matchedTo++;
        if (matches(m_entries[size_t(number - m_first)]))
            found.push_back(number);
        // The clock is read only when the running number is a multiple of 256, so a slice may run
        // that many entries past sliceMs.
        if (number % clockEvery == 0 && clock.nsecsElapsed() >= sliceMs * 1000000LL)
            break;
    }
    if (!found.empty()) {
        const int row = rowCount();
        beginInsertRows({}, row, row + int(found.size()) - 1);
        m_matches.insert(m_matches.end(), found.begin(), found.end());
        endInsertRows();
    }
    // isMatching decides whether another slice follows; the timer gives the event loop a turn in
    // between.
    if (isMatching()) {
        m_matching.start();
        return;
    }
    m_matching.stop();
    emit matched();
}

void TrafficModel::onCleared()
{
    beginResetModel();
    m_matching.stop();
    // Numbering continues past the cleared entries rather than restarting. m_matchedTo at the same
    // point leaves nothing to match, and m_behind is zero because the log is empty.
    m_first = end();
    m_entries.clear();
    m_matches.clear();
    m_matchedTo = m_first;
    m_behind = 0;
    endResetModel();
}

#include "moc_TrafficModel.cpp"
