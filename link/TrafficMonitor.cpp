/*
 * Shows recorded serial traffic in a table window with filter, pause, clear and save. TrafficModel
 * keeps its own copy of log entries, numbered from m_first, and takes in new ones only in catchUp.
 * The monitor calls catchUp on a batch timer after fellBehind, on show and on unpause, while
 * m_behind counts what the log gained meanwhile. A filter keeps a sorted list of matching entry
 * numbers, filled in time-limited slices on a zero-interval timer. Saving likewise writes the
 * shown entries in slices to a QSaveFile.
 */
#include "link/TrafficMonitor.h"

#include "link/Prompts.h"
#include "link/Protocol.h"
#include "link/Texts.h"
#include "link/Widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

using Widgets::named;

namespace {

// How often a long loop looks at the clock.
constexpr qsizetype clockEvery = 256;

QString count(qsizetype number)
{
    // A fixed English locale groups digits the same on every system: 12345 becomes "12,345".
    return QLocale(QLocale::English).toString(number);
}

QString entries(qsizetype number)
{
    // Singular only for exactly one, so 0 gives "0 entries".
    return number == 1 ? QStringLiteral("1 entry") : count(number) + QStringLiteral(" entries");
}

const QString notSaved = QStringLiteral("The traffic could not be saved.");

// Draws a cell as the standard delegate does for plain text (background, selection and focus by
// the style), but its text as one line cut short with an ellipsis, without laying it out as a
// paragraph first: each batch of new rows repaints the whole table, and this takes a good part
// of its cost away.
class PlainTextCell : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem cell = option;
        // Fills text, font, palette and state for this cell from the model.
        initStyleOption(&cell, index);
        const QWidget *view = cell.widget;
        QStyle *style = view ? view->style() : QApplication::style();
        const QString text = cell.text;
        // With the text removed, the style draws only background, selection and focus; the text is
        // drawn below in a single pass.
        cell.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);

        // The text is inset on both sides by the focus frame margin plus one pixel.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view)
                               .adjusted(margin, 0, -margin, 0);
        // Disabled, active and inactive windows each take their own palette colours.
        const QPalette::ColorGroup group =
            !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                  : QPalette::Inactive;
        painter->save();
        painter->setPen(cell.palette.color(group, cell.state & QStyle::State_Selected
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));
        painter->setFont(cell.font);
        // Cut to the area's width with an ellipsis; the tooltip role still returns the whole text.
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          cell.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
        painter->restore();
    }
};

} // namespace

TrafficModel::TrafficModel(TrafficLog &log, QObject *parent)
    : QAbstractTableModel(parent)
    , m_log(log)
    , m_behind(log.size())
{
    // Zero interval: the next slice runs once pending events are handled, so typing and painting
    // go on between slices.
    m_matching.setInterval(0);
    m_matching.setSingleShot(true);
    connect(&m_matching, &QTimer::timeout, this, &TrafficModel::matchSlice);
    // Appends are only counted here; entries are copied in catchUp, so a hidden or paused monitor
    // does no work per entry.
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
    // Without a filter each held entry is a row; with one, only each match is.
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
    // m_matches holds absolute entry numbers, so subtracting m_first gives the index: with m_first
    // 100, match 105 is m_entries[5].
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
        // The time column has no tooltip.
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
    // If the log holds 1000 entries, the model 800, and 300 arrived since: fresh is 300 and
    // dropFront(800 - 700) removes the 100 oldest. If 1500 arrived, fresh is 1000 and all 800 held
    // entries are dropped.
    const qsizetype fresh = std::min(m_behind, size);
    m_behind = 0;
    // Dropping first keeps row numbers right for the rows appended after it.
    dropFront(entryCount() - (size - fresh));
    if (fresh == 0)
        return;
    if (!m_filter.isEmpty()) {
        // Under a filter the entries go in without rows; matchSlice decides which of them become
        // rows.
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
    // first is the number of the oldest entry that stays.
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
    // Raised so that matching never reaches back into entries that are gone.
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
    // An empty filter has nothing to match; otherwise matching starts over from the oldest held
    // entry.
    m_matchedTo = m_filter.isEmpty() ? end() : m_first;
    endResetModel();
    // The first slice runs at once, so early matches appear without waiting for the timer.
    if (!m_filter.isEmpty())
        matchSlice();
}

bool TrafficModel::matches(const TrafficLog::Entry &entry) const
{
    // The hex form is lowercase and separated by spaces, so "0D 0A" finds a CR LF because the
    // comparison ignores case.
    return text(entry).contains(m_filter, Qt::CaseInsensitive) ||
           QLatin1String(entry.bytes.toHex(' ')).contains(m_filter, Qt::CaseInsensitive);
}

void TrafficModel::matchSlice()
{
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> found;
    const qint64 last = end();
    // The clock is read only when the entry number is a multiple of clockEvery, keeping the check
    // cheap; a slice ends after sliceMs.
    while (m_matchedTo < last) {
        const qint64 number = m_matchedTo++;
        if (matches(m_entries[size_t(number - m_first)]))
            found.push_back(number);
        if (number % clockEvery == 0 && clock.nsecsElapsed() >= sliceMs * 1000000LL)
            break;
    }
    // Numbers only grow, so new matches are appended at the end and m_matches stays sorted.
    if (!found.empty()) {
        const int row = rowCount();
        beginInsertRows({}, row, row + int(found.size()) - 1);
        m_matches.insert(m_matches.end(), found.begin(), found.end());
        endInsertRows();
    }
    // While isMatching holds, another slice is scheduled; otherwise matched lets the status drop
    // "filtering...".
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
    // Numbering carries on from end(), so entry numbers are not reused after a clear.
    m_first = end();
    m_entries.clear();
    m_matches.clear();
    m_matchedTo = m_first;
    // Whatever the log gained before the clear is gone with it.
    m_behind = 0;
    endResetModel();
}

TrafficMonitor::TrafficMonitor(TrafficLog &log, Prompts &prompts, QWidget *owner)
    : QWidget(owner, Qt::Tool)
    , m_log(log)
    , m_prompts(prompts)
    , m_model(new TrafficModel(log, this))
{
    setObjectName(QStringLiteral("TrafficMonitor"));
    setWindowTitle(QStringLiteral("Traffic"));

    m_filter = named<QLineEdit>(this, QStringLiteral("Filter"));
    m_filter->setPlaceholderText(QStringLiteral("Filter"));
    m_filter->setAccessibleName(QStringLiteral("Filter"));
    m_filter->setToolTip(
        QStringLiteral("Show only the entries whose text or hex contains this, in any case"));
    m_pause = named<QPushButton>(this, QStringLiteral("Pause"), QStringLiteral("Pause"));
    m_pause->setCheckable(true);
    m_pause->setToolTip(
        QStringLiteral("Hold the list still; what crosses the line meanwhile is still recorded"));
    m_clear = named<QPushButton>(this, QStringLiteral("Clear"), QStringLiteral("Clear"));
    m_clear->setToolTip(QStringLiteral("Forget the traffic recorded so far"));
    m_save = named<QPushButton>(this, QStringLiteral("Save"), QStringLiteral("Save..."));
    m_save->setToolTip(QStringLiteral("Write the entries shown to a text file"));
    // Each control's tooltip also serves as its accessible description.
    for (QWidget *control : std::initializer_list<QWidget *>{m_filter, m_pause, m_clear, m_save})
        control->setAccessibleDescription(control->toolTip());

    m_table = named<QTableView>(this, QStringLiteral("Entries"));
    m_table->setAccessibleName(QStringLiteral("Traffic entries"));
    m_table->setModel(m_model);
    m_table->setItemDelegate(new PlainTextCell(m_table));
    m_table->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The scroll bar counts rows, so that rows gone from the top can be made up for.
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // One height for every row: a long log costs nothing to lay out.
    QHeaderView *rows = m_table->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is the font height plus 4 pixels.
    rows->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    // The table's corner button (select all) shows only beside row headers, which it has none of;
    // it is named all the same.
    if (auto *corner = m_table->findChild<QAbstractButton *>())
        corner->setAccessibleName(QStringLiteral("Select all entries"));
    QHeaderView *columns = m_table->horizontalHeader();
    columns->setFont(font());
    columns->setHighlightSections(false);
    columns->setStretchLastSection(true);
    const QFontMetrics metrics = m_table->fontMetrics();
    columns->resizeSection(TrafficModel::TimeColumn,
                           metrics.horizontalAdvance(QStringLiteral("00:00:00.000")) + 16);
    columns->resizeSection(TrafficModel::DirectionColumn,
                           columns->fontMetrics().horizontalAdvance(QStringLiteral("Direction")) +
                               16);
    // The text column is 36 digits wide; the hex column, being last, takes what is left.
    columns->resizeSection(TrafficModel::TextColumn, metrics.horizontalAdvance(u'0') * 36);

    m_status = named<QLabel>(this, QStringLiteral("Status"));

    auto *tools = new QHBoxLayout;
    tools->addWidget(m_filter, 1);
    tools->addWidget(m_pause);
    tools->addWidget(m_clear);
    tools->addWidget(m_save);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(tools);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    resize(760, 420);
    // Beside the main window where the screen has room, so that both can be watched; otherwise
    // below it, or over it.
    if (owner) {
        const QRect panel = owner->frameGeometry();
        const QRect screen = owner->screen()->availableGeometry();
        // The window tries the owner's right side with an 8-pixel gap, then below it, then centred
        // over it.
        QRect place(QPoint(panel.right() + 8, panel.top()), size());
        if (!screen.contains(place))
            place.moveTopLeft(QPoint(panel.left(), panel.bottom() + 8));
        if (!screen.contains(place))
            place.moveCenter(panel.center());
        move(place.topLeft());
    }

    m_batch.setSingleShot(true);
    m_batch.setInterval(batchMs);
    connect(&m_batch, &QTimer::timeout, this, &TrafficMonitor::showRecorded);
    // Started only when idle, so a burst of appends brings one catchUp per batchMs, not one per
    // append.
    connect(m_model, &TrafficModel::fellBehind, this, [this] {
        if (!m_batch.isActive())
            m_batch.start();
    });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &TrafficMonitor::showCount);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &TrafficMonitor::showCount);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TrafficMonitor::showCount);
    connect(m_model, &TrafficModel::matched, this, &TrafficMonitor::showCount);

    QScrollBar *bar = m_table->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { m_following = value == bar->maximum(); });
    // When rows change the range while following, the view jumps to the new bottom, so new rows
    // stay in sight.
    connect(bar, &QScrollBar::rangeChanged, this, &TrafficMonitor::follow);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this, bar](const QModelIndex &, int first, int last) {
                // Rows gone from the top: the entries in view stay where they are.
                if (!m_following && first == 0)
                    bar->setValue(bar->value() - (last - first + 1));
            });

    // Each keystroke resets the model and restarts matching from the oldest held entry.
    connect(m_filter, &QLineEdit::textChanged, m_model, &TrafficModel::setFilter);
    connect(m_pause, &QPushButton::toggled, this, &TrafficMonitor::showRecorded);
    // Clear empties the log; the model hears cleared and resets itself.
    connect(m_clear, &QPushButton::clicked, &m_log, &TrafficLog::clear);
    connect(m_save, &QPushButton::clicked, this, &TrafficMonitor::save);
    m_writing.setInterval(0);
    m_writing.setSingleShot(true);
    connect(&m_writing, &QTimer::timeout, this, &TrafficMonitor::writeSlice);
    showCount();
}

TrafficMonitor::~TrafficMonitor() = default;

void TrafficMonitor::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Hidden, it leaves the log alone; shown again, it has everything at once.
    showRecorded();
}

void TrafficMonitor::showRecorded()
{
    // Paused or hidden, nothing is taken in; m_behind keeps growing and the status reports it.
    // Turning pause on also lands here, but only refreshes the count.
    if (!m_pause->isChecked() && isVisible())
        m_model->catchUp();
    showCount();
}

void TrafficMonitor::showCount()
{
    const qsizetype total = m_model->entryCount();
    QString text = m_model->filter().isEmpty()
                       ? entries(total)
                       : QStringLiteral("%1 of %2").arg(count(m_model->rowCount()), entries(total));
    if (m_model->isMatching())
        text += QStringLiteral(", filtering...");
    // The "more recorded" part shows only while paused.
    if (m_pause->isChecked() && m_model->behind() > 0)
        text += QStringLiteral("; paused, %1 more recorded").arg(count(m_model->behind()));
    m_status->setText(text);
}

void TrafficMonitor::follow(int min, int max)
{
    Q_UNUSED(min)
    if (m_following)
        m_table->verticalScrollBar()->setValue(max);
}

void TrafficMonitor::save()
{
    // A save already running ignores a second request.
    if (m_saving)
        return;
    const QString path = m_prompts.saveFileName(QStringLiteral("Text file(*.txt)"));
    // An empty path ends the save without writing anything.
    if (path.isEmpty())
        return;
    m_saving = std::make_unique<QSaveFile>(path);
    if (!m_saving->open(QIODevice::WriteOnly | QIODevice::Text)) {
        saveFailed(m_saving->errorString());
        return;
    }
    // What is shown now is what is written, whatever comes meanwhile.
    const int rows = m_model->rowCount();
    // Entries are copied rather than row numbers, so trims and new rows during the write do not
    // change the output.
    m_toSave.reserve(size_t(rows));
    for (int row = 0; row < rows; ++row)
        m_toSave.push_back(m_model->entryAt(row));
    m_saved = 0;
    m_save->setEnabled(false);
    writeSlice();
}

void TrafficMonitor::writeSlice()
{
    QElapsedTimer clock;
    clock.start();
    QByteArray chunk;
    while (m_saved < m_toSave.size()) {
        // One line per entry; text mode converts the line ends to the platform's own.
        chunk += TrafficLog::line(m_toSave[m_saved++]).toUtf8();
        chunk += '\n';
        // As with matching, the clock is read every clockEvery lines, and a slice ends after
        // sliceMs.
        if (m_saved % clockEvery == 0 && clock.nsecsElapsed() >= TrafficModel::sliceMs * 1000000LL)
            break;
    }
    // A short write counts as a failure.
    if (m_saving->write(chunk) != chunk.size()) {
        saveFailed(m_saving->errorString());
        return;
    }
    // Lines remain, so the next slice runs after pending events.
    if (m_saved < m_toSave.size()) {
        m_writing.start();
        return;
    }
    // Only commit replaces the chosen file; until then any existing file there stays as it was.
    if (!m_saving->commit()) {
        saveFailed(m_saving->errorString());
        return;
    }
    m_saving.reset();
    m_toSave = {};
    // The save is done and another may start.
    m_save->setEnabled(true);
}

void TrafficMonitor::saveFailed(const QString &why)
{
    // Built while m_saving still exists, since it is reset just below; the path is shown with
    // native separators.
    const QString detail =
        QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_saving->fileName()), why);
    // Cancelling before the reset discards the partial output, so the chosen file is left
    // unchanged.
    m_saving->cancelWriting();
    m_saving.reset();
    m_toSave = {};
    m_save->setEnabled(true);
    // The state is reset before the message box, so the save button already works again while the
    // box is up.
    m_prompts.message(notSaved, texts::appTitle, detail);
}

#include "moc_TrafficMonitor.cpp"
