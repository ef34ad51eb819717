/*
 * Builds the Traffic tool window over a TrafficModel of the TrafficLog: a filter field, Pause,
 * Clear and Save buttons, a table of entries and a status line. The model signals fellBehind when
 * new entries wait. A single-shot timer then lets them gather for batchMs before showRecorded asks
 * the model to catch up, which happens only while the window is visible and not paused. The scroll
 * bar's position decides whether the view follows new rows. Save copies the rows shown to a
 * TrafficFileWriter, whose finished signal re-enables the button.
 */
#include "ui/link/TrafficMonitor.h"

#include "core/link/Prompts.h"
#include "core/link/Texts.h"
#include "ui/link/Widgets.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <vector>

using Widgets::named;

namespace {

// English digit grouping whatever the system locale, e.g. 12345 becomes "12,345".
QString count(qsizetype number)
{
    return QLocale(QLocale::English).toString(number);
}

QString entries(qsizetype number)
{
    // For example, 0 gives "0 entries" and 1500 gives "1,500 entries".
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

    // Lets the style draw the cell with its text removed, so background, selection and focus come
    // out as usual. It then draws the text itself, elided to the text rectangle narrowed on each
    // side by the focus-frame margin plus one.
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QWidget *view = cell.widget;
        QStyle *style = view ? view->style() : QApplication::style();
        const QString text = cell.text;
        cell.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, view);

        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
        const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &cell, view)
                               .adjusted(margin, 0, -margin, 0);
        // The pen follows the palette group the cell is in: disabled, in the active window, or in
        // an inactive one.
        const QPalette::ColorGroup group =
            !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                  : QPalette::Inactive;
        painter->save();
        painter->setPen(cell.palette.color(group, cell.state & QStyle::State_Selected
                                                      ? QPalette::HighlightedText
                                                      : QPalette::Text));
        painter->setFont(cell.font);
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          cell.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
        painter->restore();
    }
};

} // namespace

// Qt::Tool makes this a tool window of its owner.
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
    for (QWidget *control : std::initializer_list<QWidget *>{m_filter, m_pause, m_clear, m_save})
        control->setAccessibleDescription(control->toolTip());

    m_table = named<QTableView>(this, QStringLiteral("Entries"));
    m_table->setAccessibleName(QStringLiteral("Traffic entries"));
    m_table->setModel(m_model);
    // The delegate is parented to the table, so it is destroyed with it.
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
    rows->setDefaultSectionSize(m_table->fontMetrics().height() + 4);
    // The table's corner button (select all) shows only beside row headers, which it has none of;
    // it is named all the same.
    if (auto *corner = m_table->findChild<QAbstractButton *>())
        corner->setAccessibleName(QStringLiteral("Select all entries"));
    // The header takes the window's font rather than the table's fixed one, so the Direction
    // column is measured by its header text in that font. The time column fits a 12-character
    // timestamp in the fixed font. Both get 16 pixels of room, the text column gets 36 digit
    // widths, and the last column takes what remains.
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
        // For example, with the main window's frame ending at x 900, the first try puts this
        // window at x 908, level with the frame's top. A place not wholly inside the screen's
        // available area moves under the frame, and failing that is centred on it.
        const QRect panel = owner->frameGeometry();
        const QRect screen = owner->screen()->availableGeometry();
        QRect place(QPoint(panel.right() + 8, panel.top()), size());
        if (!screen.contains(place))
            place.moveTopLeft(QPoint(panel.left(), panel.bottom() + 8));
        if (!screen.contains(place))
            place.moveCenter(panel.center());
        move(place.topLeft());
    }

    // The timer is single-shot and fellBehind starts it only when it is idle, so a burst of
    // entries leads to one catch-up per batchMs rather than one per entry.
    m_batch.setSingleShot(true);
    m_batch.setInterval(batchMs);
    connect(&m_batch, &QTimer::timeout, this, &TrafficMonitor::showRecorded);
    connect(m_model, &TrafficModel::fellBehind, this, [this] {
        if (!m_batch.isActive())
            m_batch.start();
    });
    // The status count is redrawn whenever rows come or go, the model resets, or the model signals
    // matched.
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &TrafficMonitor::showCount);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &TrafficMonitor::showCount);
    connect(m_model, &QAbstractItemModel::modelReset, this, &TrafficMonitor::showCount);
    connect(m_model, &TrafficModel::matched, this, &TrafficMonitor::showCount);

    QScrollBar *bar = m_table->verticalScrollBar();
    // The view counts as following only while the bar is at its maximum. Scrolling up stops the
    // following, and scrolling back to the bottom resumes it.
    connect(bar, &QScrollBar::valueChanged, this,
            [this, bar](int value) { m_following = value == bar->maximum(); });
    connect(bar, &QScrollBar::rangeChanged, this, &TrafficMonitor::follow);
    // Per-item scrolling makes the value a row count: with 3 rows removed from the top at value
    // 10, the value becomes 7 and the same rows stay in view.
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this, bar](const QModelIndex &, int first, int last) {
                // Rows gone from the top: the entries in view stay where they are.
                if (!m_following && first == 0)
                    bar->setValue(bar->value() - (last - first + 1));
            });

    connect(m_filter, &QLineEdit::textChanged, m_model, &TrafficModel::setFilter);
    // Unpausing catches up at once; pausing only refreshes the status with the count left behind.
    connect(m_pause, &QPushButton::toggled, this, &TrafficMonitor::showRecorded);
    connect(m_clear, &QPushButton::clicked, &m_log, &TrafficLog::clear);
    connect(m_save, &QPushButton::clicked, this, &TrafficMonitor::save);
    connect(&m_writer, &TrafficFileWriter::finished, this, &TrafficMonitor::saved);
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
    // While paused or hidden, the model is left behind; showCount reports the gap while paused.
    if (!m_pause->isChecked() && isVisible())
        m_model->catchUp();
    showCount();
}

void TrafficMonitor::showCount()
{
    const qsizetype total = m_model->entryCount();
    // For example, 1,200 entries with a filter matching 3 rows gives "3 of 1,200 entries". Paused
    // with 5 entries waiting, it appends "; paused, 5 more recorded".
    QString text = m_model->filter().isEmpty()
                       ? entries(total)
                       : QStringLiteral("%1 of %2").arg(count(m_model->rowCount()), entries(total));
    if (m_model->isMatching())
        text += QStringLiteral(", filtering...");
    if (m_pause->isChecked() && m_model->behind() > 0)
        text += QStringLiteral("; paused, %1 more recorded").arg(count(m_model->behind()));
    m_status->setText(text);
}

// Connected to the scroll bar's range change: when rows arrive while the view is at the bottom,
// the bar moves to the new maximum.
void TrafficMonitor::follow(int min, int max)
{
    Q_UNUSED(min)
    if (m_following)
        m_table->verticalScrollBar()->setValue(max);
}

void TrafficMonitor::save()
{
    // A second Save... while a file is still being written is ignored.
    if (m_writer.isWriting())
        return;
    const QString path = m_prompts.saveFileName(QStringLiteral("Text file(*.txt)"));
    // An empty path is taken as the file dialog being cancelled.
    if (path.isEmpty())
        return;
    // What is shown now is what is written, whatever comes meanwhile.
    const int rows = m_model->rowCount();
    // Copies each row in table order through entryAt, so the file holds only the rows the filter
    // lets through.
    std::vector<TrafficLog::Entry> shown;
    shown.reserve(size_t(rows));
    for (int row = 0; row < rows; ++row)
        shown.push_back(m_model->entryAt(row));
    // The button stays disabled until saved runs on the writer's finished signal.
    m_save->setEnabled(false);
    m_writer.start(path, std::move(shown));
}

void TrafficMonitor::saved(bool ok, const QString &why)
{
    m_save->setEnabled(true);
    // On failure, the writer's reason becomes the message's detail text.
    if (!ok)
        m_prompts.message(notSaved, texts::appTitle, why);
}

#include "moc_TrafficMonitor.cpp"
