/*
 * Builds the fixed-layout "EDID Set" dialog and acts as the view that its EdidManager drives. The
 * constructor places the controls at absolute positions and wires each one to a manager slot; the
 * manager writes back through the View overrides. enter queues a mode session on the switcher,
 * tells the manager it is opening, then shows the dialog window-modally. Closing runs done, which
 * shuts the details window and any template or edit form before telling the manager it is closing;
 * the finished signal then releases the session. The template and edit sub-dialogs hand only an
 * accepted result to the manager.
 */
#include "ui/edid/EDIDSet.h"

#include "core/link/Link.h"
#include "ui/link/Widgets.h"

#include "core/edid/EdidTemplates.h"
#include "core/link/Texts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextCursor>
#include <QVBoxLayout>

using Widgets::place;

namespace {

// Left edge of each of the eight port radio buttons inside Frame1, indexed by port; the steps
// between them vary between 40 and 44 pixels.
constexpr std::array<int, 8> optionLefts{8, 48, 92, 136, 180, 220, 260, 300};

} // namespace

EDIDSet::EDIDSet(Switcher &switcher, QWidget *parent, int timeoutMs)
    : QDialog(parent)
    , m_switcher(switcher)
    , m_link(switcher.link())
    , m_manager(switcher, timeoutMs)
{
    // From here the manager reports to this dialog through the View interface; the destructor sets
    // the view back to null.
    m_manager.setView(this);
    setObjectName(QStringLiteral("EDIDSet"));
    setWindowTitle(QStringLiteral("EDID Set"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // Every control below is placed at absolute coordinates inside this 380 by 450 area, so the
    // size is fixed.
    setFixedSize(380, 450);

    auto *Frame1 = place<QGroupBox>(this, QStringLiteral("Frame1"), {12, 12, 345, 45},
                                    QStringLiteral("Port Select"));
    // Button ids are the Option1 indices 0 to 7; the same number is the port passed to choosePort
    // and the one selectPort takes back.
    auto *ports = new QButtonGroup(this);
    for (int i = 0; i < 8; ++i) {
        Option1[i] = place<QRadioButton>(Frame1, QStringLiteral("Option1_%1").arg(i),
                                         {optionLefts[i], 16, 33, 17}, QString::number(i + 1));
        Option1[i]->setAccessibleName(QStringLiteral("Port %1").arg(i + 1));
        ports->addButton(Option1[i], i);
    }
    // Whichever way a port is chosen (a click, the arrow keys, a screen reader's toggle), it is
    // the port the next transfer uses.
    connect(ports, &QButtonGroup::idToggled, &m_manager, [this](int port, bool checked) {
        // idToggled fires for the button losing the check as well as the one gaining it; only the
        // newly checked port is passed on.
        if (checked)
            m_manager.choosePort(port);
    });

    Command1 = place<QPushButton>(this, QStringLiteral("Command1"), {12, 76, 73, 25},
                                  QStringLiteral("Open EDID"));
    DownloadBtn = place<QPushButton>(this, QStringLiteral("DownloadBtn"), {100, 76, 73, 25},
                                     QStringLiteral("Download"));
    ReadEDIDBtn = place<QPushButton>(this, QStringLiteral("ReadEDIDBtn"), {192, 76, 73, 25},
                                     QStringLiteral("Read EDID"));
    Command5 = place<QPushButton>(this, QStringLiteral("Command5"), {280, 76, 73, 25},
                                  QStringLiteral("Save as"));
    // These four go straight to the manager; setBusy disables them while a transfer runs.
    connect(Command1, &QPushButton::clicked, &m_manager, &EdidManager::openEdid);
    connect(DownloadBtn, &QPushButton::clicked, &m_manager, &EdidManager::startDownload);
    connect(ReadEDIDBtn, &QPushButton::clicked, &m_manager, &EdidManager::startRead);
    connect(Command5, &QPushButton::clicked, &m_manager, &EdidManager::saveAs);

    place<QLabel>(this, QStringLiteral("Label1"), {4, 116, 25, 17}, QStringLiteral("0%"));
    ProgressBar1 = place<QProgressBar>(this, QStringLiteral("ProgressBar1"), {28, 112, 311, 25});
    // The bar's maximum is EdidData::size, so the values the manager gives setProgress are on that
    // scale.
    ProgressBar1->setRange(0, EdidData::size);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setAccessibleName(QStringLiteral("Transfer progress"));
    place<QLabel>(this, QStringLiteral("Label2"), {344, 116, 37, 17}, QStringLiteral("100%"));

    // Sixteen bytes a line must fit the view's width without wrapping, and the header must stand
    // over its columns: both use the view's font, a narrow sans where the classic one is missing.
    QString family = QStringLiteral("Microsoft Sans Serif");
    // The first installed family wins. If none is installed, family keeps the first name and Qt's
    // font matching substitutes another.
    for (const QString &candidate :
         {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Liberation Sans Narrow"),
          QStringLiteral("Arial Narrow")}) {
        if (QFontDatabase::hasFamily(candidate)) {
            family = candidate;
            break;
        }
    }
    const QFont viewFont(family, 9);
    auto *Label4 =
        place<QLabel>(this, QStringLiteral("Label4"), {24, 152, 329, 17}, EdidData::columnHeader);
    Label4->setFont(viewFont);

    Text1 = place<QPlainTextEdit>(this, QStringLiteral("Text1"), {20, 172, 337, 249});
    Text1->setFont(viewFont);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Text1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab moves focus instead of putting a tab character into the hex text.
    Text1->setTabChangesFocus(true);
    Text1->setAccessibleName(QStringLiteral("EDID hex view"));
    // The manager keeps the view's text: whatever changes the box, it learns the text as it
    // stands.
    connect(Text1, &QPlainTextEdit::textChanged, this,
            [this] { m_manager.viewEdited(viewText()); });

    statusPanel = Widgets::addStatusBar(this, {0, 425, 380, 25});
    // What the form leaves no room for stands in the status bar, clear of every control of it.
    auto *bar = findChild<QStatusBar *>(QStringLiteral("StatusBar1"));
    const auto barButton = [bar](const char *name, const QString &caption) {
        auto *button = new QPushButton(caption);
        button->setObjectName(QString::fromLatin1(name));
        bar->addPermanentWidget(button);
        return button;
    };
    TemplatesBtn = barButton("TemplatesBtn", QStringLiteral("Templates..."));
    EditBtn = barButton("EditBtn", QStringLiteral("Edit..."));
    DetailsBtn = barButton("DetailsBtn", QStringLiteral("Details..."));
    connect(TemplatesBtn, &QPushButton::clicked, this, &EDIDSet::chooseTemplate);
    connect(EditBtn, &QPushButton::clicked, this, &EDIDSet::editImage);
    connect(DetailsBtn, &QPushButton::clicked, this, &EDIDSet::showDetails);
    // An open details window follows the image in the view and the end of every transfer, which
    // is when the differences found by a verification change.
    const auto follow = [this] {
        // A details window not yet made or currently hidden is skipped; showDetails refreshes it
        // when it is shown again.
        if (m_details && m_details->isVisible())
            refreshDetails();
    };
    connect(Text1, &QPlainTextEdit::textChanged, this, follow);
    connect(&m_manager, &EdidManager::finished, this, follow);

    // Whatever closed the dialog, the device leaves the mode, whether or not the port still works.
    connect(this, &QDialog::finished, this, [this] {
        // m_session is cleared before release, so a second finished signal releases nothing; the
        // next enter makes a new session.
        if (const auto session = std::exchange(m_session, nullptr))
            session->release();
    });
}

EDIDSet::~EDIDSet()
{
    m_manager.setView(nullptr);
}

void EDIDSet::enter()
{
    // With the port closed, nothing is queued and the dialog stays hidden.
    if (!m_link.portOpenOrWarn())
        return;
    // The session is submitted before the dialog opens, so it is on the switcher's queue ahead of
    // any transfer started from the dialog.
    m_session = std::make_shared<ModeSessionOperation>(DeviceMode::Edid);
    m_switcher.submit(m_session);
    m_manager.opening();
    // open is window-modal and returns at once; the session is released from the finished signal,
    // not here.
    open();
}

void EDIDSet::done(int result)
{
    if (m_details)
        m_details->close();
    // A template or edit form still open goes with the dialog, taking nothing into the view.
    for (const QString &name : {QStringLiteral("EdidTemplates"), QStringLiteral("EdidEdit")})
        if (auto *form = findChild<QDialog *>(name, Qt::FindDirectChildrenOnly))
            form->reject();
    // The manager hears of the close before QDialog::done emits finished, which releases the mode
    // session.
    m_manager.closing();
    QDialog::done(result);
}

// A CR is put before each line feed, so "AB\nCD" becomes "AB\r\nCD": every line break counts two
// characters for the manager.
QString EDIDSet::viewText() const
{
    // The text box keeps line ends as bare line feeds; the view's units count them as CR LF.
    return Text1->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
}

void EDIDSet::setViewText(const QString &text)
{
    // setPlainText emits textChanged, so viewEdited also receives text the manager set itself; the
    // box's undo history is cleared.
    Text1->setPlainText(text);
}

void EDIDSet::appendViewText(const QString &text)
{
    // A separate cursor at the document's end adds the text after what is already there without
    // moving the edit's own cursor; textChanged still fires.
    QTextCursor end(Text1->document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
}

void EDIDSet::setStatus(const QString &text)
{
    Widgets::setStatusText(statusPanel, text);
}

void EDIDSet::setProgress(int value)
{
    ProgressBar1->setValue(value);
}

void EDIDSet::selectPort(int port)
{
    // port must be 0 to 7; checking the button triggers idToggled, which passes the port back to
    // choosePort.
    Option1[port]->setChecked(true);
}

void EDIDSet::setBusy(bool busy)
{
    // Details stays enabled during a transfer; the text box is made read-only rather than
    // disabled, so its text can still be selected.
    for (QWidget *control : {static_cast<QWidget *>(Command1), static_cast<QWidget *>(DownloadBtn),
                             static_cast<QWidget *>(ReadEDIDBtn), static_cast<QWidget *>(Command5),
                             static_cast<QWidget *>(TemplatesBtn), static_cast<QWidget *>(EditBtn)})
        control->setEnabled(!busy);
    for (QRadioButton *option : Option1)
        option->setEnabled(!busy);
    Text1->setReadOnly(busy);
}

void EDIDSet::closeWindow()
{
    // Going through reject runs done, so a close asked for by the manager gets the same cleanup as
    // one by the operator.
    reject();
}

void EDIDSet::showDetails()
{
    // The window is built once as a child of this dialog and reused; closing it only hides it.
    if (!m_details) {
        m_details = new QDialog(this);
        m_details->setObjectName(QStringLiteral("EdidDetails"));
        m_details->setWindowTitle(QStringLiteral("EDID details"));
        m_details->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        m_detailsText = new QPlainTextEdit(m_details);
        m_detailsText->setObjectName(QStringLiteral("DetailsText"));
        m_detailsText->setAccessibleName(QStringLiteral("EDID details"));
        m_detailsText->setReadOnly(true);
        m_detailsText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        auto *layout = new QVBoxLayout(m_details);
        layout->addWidget(m_detailsText);
        m_details->resize(560, 480);
    }
    // The text is refreshed before showing, because the follow handler skips a hidden window.
    refreshDetails();
    m_details->show();
    m_details->raise();
    m_details->activateWindow();
}

// A window of the dialog's own, window-modal, gone once closed.
QDialog *EDIDSet::subDialog(const QString &objectName, const QString &title)
{
    auto *window = new QDialog(this);
    // Each sub-dialog is deleted once closed. It is a direct child of this dialog, which is how
    // done finds it by object name.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setObjectName(objectName);
    window->setWindowTitle(title);
    window->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    return window;
}

void EDIDSet::chooseTemplate()
{
    QDialog *choice = subDialog(QStringLiteral("EdidTemplates"), QStringLiteral("EDID templates"));
    auto *list = new QListWidget(choice);
    list->setObjectName(QStringLiteral("TemplateList"));
    list->setAccessibleName(QStringLiteral("Templates"));
    auto *about = new QLabel(choice);
    about->setObjectName(QStringLiteral("TemplateAbout"));
    about->setWordWrap(true);
    // Room for three lines of description, so that switching between templates does not resize the
    // window.
    about->setMinimumHeight(about->fontMetrics().lineSpacing() * 3);
    for (const EdidTemplates::Template &known : EdidTemplates::all()) {
        auto *item = new QListWidgetItem(known.title, list);
        item->setData(Qt::UserRole, known.id);
        item->setToolTip(known.description);
        // The default template starts selected; if no id matches, nothing is current, the
        // description is empty and OK passes nothing on.
        if (known.id == EdidTemplates::defaultId())
            list->setCurrentItem(item);
    }
    connect(list, &QListWidget::currentItemChanged, about,
            [about](QListWidgetItem *item) { about->setText(item ? item->toolTip() : QString()); });
    // currentItemChanged fires only on later changes, so the starting selection's description is
    // set here.
    about->setText(list->currentItem() ? list->currentItem()->toolTip() : QString());
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, choice);
    connect(buttons, &QDialogButtonBox::accepted, choice, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, choice, &QDialog::reject);
    connect(list, &QListWidget::itemActivated, choice, &QDialog::accept);
    // accepted fires only on accept, so a form rejected by done or by Cancel leaves the view as it
    // was.
    connect(choice, &QDialog::accepted, this, [this, list] {
        if (list->currentItem())
            m_manager.makeFromTemplate(list->currentItem()->data(Qt::UserRole).toString());
    });
    auto *layout = new QVBoxLayout(choice);
    layout->addWidget(list);
    layout->addWidget(about);
    layout->addWidget(buttons);
    choice->resize(380, 360);
    choice->open();
}

void EDIDSet::editImage()
{
    QDialog *form = subDialog(QStringLiteral("EdidEdit"), QStringLiteral("Edit EDID"));
    const auto field = [form](const char *name, const QString &accessible) {
        auto *edit = new QLineEdit(form);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setAccessibleName(accessible);
        return edit;
    };
    // An image longer than an input holds (an HDMI 2.1 display's) keeps its first two blocks.
    auto *fit = new QCheckBox(QStringLiteral("Fit in 256 bytes"), form);
    fit->setObjectName(QStringLiteral("FitImage"));
    fit->setToolTip(QStringLiteral("Keep the base block and the first extension, without an HDMI "
                                   "Forum extension override"));
    QLineEdit *max = field("MaxFormat", QStringLiteral("Highest format"));
    max->setPlaceholderText(QStringLiteral("as it is; 1920x1080@60 to cap"));
    auto *audio = new QComboBox(form);
    audio->setObjectName(QStringLiteral("AudioChoice"));
    audio->setAccessibleName(QStringLiteral("Audio"));
    audio->addItem(QStringLiteral("As it is"));
    // "As it is" carries no data; its invalid QVariant makes read leave plan.audio unset.
    audio->addItem(QStringLiteral("Stereo only"), int(EdidEdit::Audio::Stereo));
    audio->addItem(QStringLiteral("Multichannel"), int(EdidEdit::Audio::Multichannel));
    audio->addItem(QStringLiteral("No audio"), int(EdidEdit::Audio::None));
    auto *noHdr = new QCheckBox(QStringLiteral("Drop HDR"), form);
    noHdr->setObjectName(QStringLiteral("DropHdr"));
    QLineEdit *name = field("MonitorName", QStringLiteral("Monitor name"));
    // The line edit takes at most 13 characters of monitor name.
    name->setMaxLength(13);
    name->setPlaceholderText(QStringLiteral("as it is"));
    QLineEdit *product = field("ProductCode", QStringLiteral("Product code"));
    product->setPlaceholderText(QStringLiteral("as it is; 0 to 65535"));
    QLineEdit *serial = field("SerialNumber", QStringLiteral("Serial number"));
    serial->setPlaceholderText(QStringLiteral("as it is; 0 to 4294967295"));
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, form);
    auto *rows = new QFormLayout;
    rows->addRow(QString(), fit);
    rows->addRow(QStringLiteral("Highest format:"), max);
    rows->addRow(QStringLiteral("Audio:"), audio);
    rows->addRow(QString(), noHdr);
    rows->addRow(QStringLiteral("Monitor name:"), name);
    rows->addRow(QStringLiteral("Product code:"), product);
    rows->addRow(QStringLiteral("Serial number:"), serial);
    auto *layout = new QVBoxLayout(form);
    layout->addLayout(rows);
    layout->addWidget(buttons);
    form->setMinimumWidth(380);

    // What the form says, or why it cannot be taken.
    const auto read = [=](EdidEdit::Plan &plan) -> QString {
        plan.fit = fit->isChecked();
        // A blank field leaves the format as it is; text that parseCap rejects stops the read with
        // a message.
        if (const QString text = max->text().trimmed(); !text.isEmpty()) {
            plan.max = EdidEdit::parseCap(text);
            if (!plan.max)
                return QStringLiteral("The highest format is a resolution and rate such as "
                                      "1920x1080@60, not \"%1\".")
                    .arg(text);
        }
        if (audio->currentData().isValid())
            plan.audio = EdidEdit::Audio(audio->currentData().toInt());
        plan.noHdr = noHdr->isChecked();
        // A name is taken exactly as typed, spaces included; only an empty field means no change.
        if (!name->text().isEmpty())
            plan.name = name->text();
        // Empty text is no change. Otherwise the text must parse as an unsigned number no larger
        // than most: with most 65535, "70000" and "abc" both give the message, while "4660" sets
        // into to 4660.
        const auto number = [](QLineEdit *edit, quint64 most, const QString &what,
                               auto &into) -> QString {
            const QString text = edit->text().trimmed();
            if (text.isEmpty())
                return {};
            bool ok = false;
            const quint64 value = text.toULongLong(&ok);
            if (!ok || value > most)
                return QStringLiteral("The %1 is a number from 0 to %2, not \"%3\".")
                    .arg(what)
                    .arg(most)
                    .arg(text);
            // into's value type is taken from the field itself; the range check above keeps the
            // value within it.
            into = typename std::remove_reference_t<decltype(into)>::value_type(value);
            return {};
        };
        if (QString why = number(product, 0xFFFF, QStringLiteral("product code"), plan.product);
            !why.isEmpty())
            return why;
        if (QString why = number(serial, 0xFFFFFFFF, QStringLiteral("serial number"), plan.serial);
            !why.isEmpty())
            return why;
        if (!plan.any())
            return QStringLiteral("Nothing to change: give Fit in 256 bytes, a highest format, an "
                                  "audio, Drop HDR, a name, a product code or a serial number.");
        return {};
    };
    // A form that cannot be taken stays open for the operator to mend it.
    connect(buttons, &QDialogButtonBox::accepted, form, [this, form, read] {
        EdidEdit::Plan plan;
        if (const QString why = read(plan); !why.isEmpty()) {
            m_link.prompts.message(why, texts::appTitle);
            return;
        }
        // Every value is already copied into the local plan, so the form can close before the plan
        // goes to the manager.
        form->accept();
        m_manager.editView(plan);
    });
    connect(buttons, &QDialogButtonBox::rejected, form, &QDialog::reject);
    form->open();
}

void EDIDSet::refreshDetails()
{
    // Called only once m_details exists, after showDetails has made both the window and its text
    // box.
    m_detailsText->setPlainText(m_manager.details());
}

#include "moc_EDIDSet.cpp"
