/*
 * Builds the main window's controls at fixed places and wires each to the switcher, its link, the
 * connection or the console, which keep the state while the window mirrors it. The switcher is
 * made first and the link, traffic log, connection and routing are taken from it or built on it.
 * Start-up is kept out of the constructor: load fills the port list and starts the connection,
 * called at once or through loadOnceShown after the first painted frame. The IR, EDID, traffic and
 * snapshot windows are made on first use and deleted in the destructor ahead of the switcher.
 */
#include "app/Form1.h"

#include "core/switcher/Operations.h"

#include "app/AppIcon.h"
#include "app/PortList.h"
#include "app/SendBox.h"
#include "core/link/PortFinder.h"
#include "core/link/Texts.h"
#include "ui/backup/BackupWindow.h"
#include "ui/edid/EDIDSet.h"
#include "ui/ir/IrSet.h"
#include "ui/link/Lamp.h"
#include "ui/link/ReceiveLogView.h"
#include "ui/link/TrafficMonitor.h"
#include "ui/link/Widgets.h"
#include "ui/modes/ModeController.h"
#include "ui/network/SetIP.h"
#include "ui/routing/NamesDialog.h"
#include "ui/routing/SwitchPanel.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QTime>
#include <QTimer>
#include <QToolButton>
#include <mutex>

using Widgets::fillBackground;
using Widgets::place;

namespace {

// The window's and the message frame's background greys, the banner's text colour, and the two
// lamps' lit colours with their shared outline.
const QColor formGrey(212, 208, 200);
const QColor messageGrey(224, 224, 224);
const QColor bannerOrange(255, 128, 0);
const QColor lampGreen(0, 192, 0);
const QColor lampRed(224, 0, 0);
const QColor lampOutline(64, 64, 64);
// How long the start-up waits for the window's first frame.
constexpr int loadAtLatestMs = 500;

// The style draws a group box's frame from a PNG picture, and the first picture read makes Qt
// load every image format plugin to ask each whether it reads PNG. Asked on a pool thread while
// the window is built, they are loaded by the time it paints.
void loadImagePluginsAhead()
{
    // call_once keeps a second window from queuing the warm-up again; the lambda only hands a task
    // to the pool, so the constructor does not wait for the plugins.
    static std::once_flag once;
    std::call_once(once, [] {
        QThreadPool::globalInstance()->start([] { QImageReader::supportedImageFormats(); });
    });
}

} // namespace

// Members are initialised in their header declaration order, which this list follows: m_link and
// m_routing refer into m_switcher, and m_traffic and m_connection are built on the link, so
// m_switcher has to be declared first.
Form1::Form1(const Setup &setup, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint)
    , m_switcher(setup.port, setup.prompts, setup.workDir,
                 Switcher::Timings{.link = setup.timings, .routing = setup.routingTimings})
    , m_link(m_switcher.link())
    , m_traffic(m_link.MSComm1, m_link.dispatcher)
    , m_connection(m_link, setup.workDir)
    , m_routing(m_switcher.routing())
    , m_describePorts(setup.describePorts)
    , m_workDir(setup.workDir)
    , m_simulator(setup.simulator)
{
    // Started before any widget is built, so the pool thread has the whole build to load the
    // plugins in.
    loadImagePluginsAhead();
    // Called before any Lamp is created in buildConnectionControls.
    Lamp::registerAccessibility();
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(texts::windowCaption);
    setWindowIcon(AppIcon::make());
    // Every child below is placed at absolute coordinates inside this 945 by 557 area, so the
    // window is not resizable.
    setFixedSize(945, 557);
    fillBackground(this, formGrey);

    // All build steps run before setReadingOrder, which finds each control by its object name,
    // including the buttons the routing panel adds; a control built after it would be missing from
    // the tab chain.
    buildMessageFrame(setup.workDir);
    buildConnectionControls();
    buildRoutingPanel();
    buildSnapshotButtons();
    buildTrafficButton();
    buildFramingCheck();
    buildNamesButton();
    buildAboutButton();
    buildBanner();
    setReadingOrder();

    // Connected only after the lamps and Command7 exist, since showConnectionState writes to them;
    // the direct call below shows the starting state, for which no signal fires.
    connect(&m_connection, &Connection::stateChanged, this, &Form1::showConnectionState);
    connect(&m_connection, &Connection::listIndexChanged, Combo1, &QComboBox::setCurrentIndex);
    showConnectionState(m_connection.state());
}

Form1::~Form1()
{
    // A run still going uses the link, the traffic window the traffic log, and the dialogs the
    // switcher's managers; all go before the switcher does, and so before the other child
    // windows.
    delete m_snapshotWindow;
    delete m_trafficMonitor;
    delete m_edidSet;
    delete m_irSet;
    delete m_modes;
}

void Form1::load()
{
    // Cleared first so a second load does not add the entries twice.
    Combo1->clear();
    // The entries are COM1 to COM<portCount>, so list index i stands for port i + 1; findSwitcher
    // and refreshPortTips rely on that offset.
    for (int port = 1; port <= Connection::portCount; ++port)
        Combo1->addItem(QStringLiteral("COM%1").arg(port));
    // No entry is selected before startUp runs.
    Combo1->setCurrentIndex(-1);
    // Said once; the panel goes on without names, and the file stays for the operator to mend.
    if (!m_switcher.namesProblem().isEmpty() && !std::exchange(m_namesProblemTold, true))
        m_link.prompts.message(
            QStringLiteral("The names of the inputs and outputs cannot be read; the panel goes on "
                           "without them."),
            texts::appTitle,
            QStringLiteral("%1\nThe file is left as it is until names are saved with Names...")
                .arg(m_switcher.namesProblem()));
    // The tooltips are filled in each time the list opens (asking the system for its ports
    // takes a while, and they may have come and gone meanwhile).
    m_connection.startUp();
}

void Form1::loadOnceShown()
{
    // Set before the timer starts, so whichever comes first, the first paint or the timeout, runs
    // load and the other finds the flag already cleared.
    m_loadPending = true;
    // A window started minimised gets no paint, so for it load runs 500 ms later from this timer
    // alone.
    QTimer::singleShot(loadAtLatestMs, this, &Form1::loadIfPending);
}

void Form1::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // After the whole frame, not in the middle of it.
    if (m_loadPending)
        QTimer::singleShot(0, this, &Form1::loadIfPending);
}

void Form1::loadIfPending()
{
    // exchange clears the flag as it reads it, so load runs once even though every paint while
    // pending, and the timer, may each queue a call.
    if (std::exchange(m_loadPending, false))
        load();
}

void Form1::buildMessageFrame(const QDir &workDir)
{
    // The string argument is the object name that setReadingOrder later finds the control by.
    Frame1 = place<QGroupBox>(this, "Frame1", {8, 16, 353, 441}, QStringLiteral("Message"));
    fillBackground(Frame1, messageGrey);

    auto *Label8 = place<QLabel>(Frame1, "Label8", {16, 16, 49, 25}, QStringLiteral("Receive"));
    Label8->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The panel's own messages (reconnecting, what Find found), apart from the device's replies.
    PanelMessages = place<QLabel>(Frame1, "PanelMessages", {72, 16, 273, 16});
    PanelMessages->setAccessibleName(QStringLiteral("Panel messages"));
    // Selectable so the operator can copy a message, such as the port Find reported.
    PanelMessages->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Text1 = place<QPlainTextEdit>(Frame1, "Text1", {8, 32, 337, 289});
    Text1->setReadOnly(true);
    // Tab moves on through the reading order instead of being taken by the log.
    Text1->setTabChangesFocus(true);
    Text1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text1->setAccessibleName(QStringLiteral("Receive log"));
    // The log is selected whole after every reply, which brings the newest text into view; as
    // in a classic text box, the selection is shown only while the log has the focus.
    QPalette unfocused = Text1->palette();
    // The inactive highlight takes the base colour and the highlighted text the normal text
    // colour, so an unfocused selection looks like plain text.
    unfocused.setBrush(QPalette::Inactive, QPalette::Highlight,
                       unfocused.brush(QPalette::Inactive, QPalette::Base));
    unfocused.setBrush(QPalette::Inactive, QPalette::HighlightedText,
                       unfocused.brush(QPalette::Inactive, QPalette::Text));
    Text1->setPalette(unfocused);
    Label8->setBuddy(Text1);
    new ReceiveLogView(m_link.log, *Text1, this); // owned by the window

    // A flat tool button that reads as a label; clicking it flips the console between text and
    // hex, and its caption follows through modeChanged.
    Label9 = place<QToolButton>(Frame1, "Label9", {16, 352, 65, 17});
    Label9->setAutoRaise(true);
    // Set from the console now, because modeChanged fires only on later changes.
    Label9->setText(m_link.console.caption());
    Label9->setToolTip(
        QStringLiteral("Click to switch between sending text and sending hexadecimal bytes"));
    Label9->setAccessibleDescription(Label9->toolTip());

    Text2 = place<SendBox>(Frame1, "Text2", {8, 368, 257, 65});
    Text2->setTabChangesFocus(true);
    Text2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Text2->setAccessibleName(QStringLiteral("Send box"));

    // The row of buttons that open the device's settings; each arrives with its dialog.
    m_modes = new ModeController(m_switcher, workDir, this);
    Command5 = place<QPushButton>(Frame1, "Command5", {8, 328, 61, 25}, QStringLiteral("Mode"));
    connect(Command5, &QPushButton::clicked, m_modes, &ModeController::open);
    Command4 = place<QPushButton>(Frame1, "Command4", {77, 328, 61, 25}, QStringLiteral("Set IP "));
    connect(Command4, &QPushButton::clicked, this, [this] { SetIP::openFor(m_switcher, this); });
    Command8 = place<QPushButton>(Frame1, "Command8", {146, 328, 61, 25}, QStringLiteral("IR SET"));
    // The IR and EDID dialogs are made the first time they are asked for: the window comes up
    // sooner, and no reply is theirs before they have held the device.
    connect(Command8, &QPushButton::clicked, this, [this] {
        if (!m_irSet)
            m_irSet = new IrSet(m_switcher, this);
        // enter runs on every click, whether the dialog was just made or is being reused.
        m_irSet->enter();
    });
    Command9 =
        place<QPushButton>(Frame1, "Command9", {215, 328, 61, 25}, QStringLiteral("EDID Set"));
    connect(Command9, &QPushButton::clicked, this, [this] {
        if (!m_edidSet)
            m_edidSet = new EDIDSet(m_switcher, this);
        m_edidSet->enter();
    });
    Command6 = place<QPushButton>(Frame1, "Command6", {284, 328, 61, 25}, QStringLiteral("Status"));
    // The request is handed to the switcher rather than written to the port from here.
    connect(Command6, &QPushButton::clicked, this,
            [this] { m_switcher.submit(RequestOperation::status()); });

    Command2 = place<QPushButton>(Frame1, "Command2", {272, 368, 65, 25}, QStringLiteral("Clear"));
    Command3 = place<QPushButton>(Frame1, "Command3", {272, 408, 65, 25}, QStringLiteral("Send"));

    Console &console = m_link.console;
    connect(Label9, &QToolButton::clicked, &console, &Console::toggleMode);
    // Hex mode gives the send box a key filter that lets through only keys Console::acceptsHexKey
    // accepts; text mode removes it by passing an empty filter.
    connect(&console, &Console::modeChanged, this, [this, &console] {
        Label9->setText(console.caption());
        if (console.mode() == Console::Mode::Hex)
            Text2->setFilter(&Console::acceptsHexKey);
        else
            Text2->setFilter({});
    });
    // Selecting the whole line lets the operator's next keystroke replace it.
    connect(&console, &Console::sendBoxFilled, this, [this](const QString &line) {
        Text2->setPlainText(line);
        Text2->selectAll();
    });
    connect(Command2, &QPushButton::clicked, &m_link.log, &ReceiveLog::clear);
    // The raw box text is passed on; the console reads it according to its mode.
    connect(Command3, &QPushButton::clicked, this,
            [this, &console] { console.send(Text2->toPlainText()); });
}

void Form1::buildConnectionControls()
{
    auto *state =
        place<QGroupBox>(this, "ConnectState", {8, 466, 129, 83}, QStringLiteral("Connect State"));
    // Two separate lamps; showConnectionState lights the green one only when the port is Open and
    // the red one only when it is Closed, and leaves both dark in any other state.
    Shape15 = place<Lamp>(state, "Shape15", {16, 24, 17, 17}, lampGreen, lampOutline);
    Shape15->setAccessibleName(QStringLiteral("Connected lamp"));
    place<QLabel>(state, "ConnectedLabel", {40, 24, 81, 17}, QStringLiteral("Connected"));
    Shape16 = place<Lamp>(state, "Shape16", {16, 52, 17, 17}, lampRed, lampOutline);
    Shape16->setAccessibleName(QStringLiteral("Disconnect lamp"));
    place<QLabel>(state, "DisconnectLabel", {40, 52, 81, 17}, QStringLiteral("Disconnect"));

    auto *select =
        place<QGroupBox>(this, "ComSelect", {144, 466, 105, 83}, QStringLiteral("Com Select"));
    Combo1 = place<PortList>(select, "Combo1", {12, 36, 81, 22});
    Combo1->setAccessibleName(QStringLiteral("COM port"));
    // activated fires only on the operator's choice, not on setCurrentIndex, so the list following
    // listIndexChanged does not feed back into changePort.
    connect(Combo1, &QComboBox::activated, &m_connection, &Connection::changePort);
    // The tooltips are built just before the popup opens, in refreshPortTips.
    connect(Combo1, &PortList::aboutToShowPopup, this, &Form1::refreshPortTips);

    FindButton = place<QPushButton>(select, "FindButton", {12, 14, 81, 20}, QStringLiteral("Find"));
    FindButton->setToolTip(
        QStringLiteral("Try each COM entry for the switcher and select the first that answers"));
    FindButton->setAccessibleDescription(FindButton->toolTip());
    connect(FindButton, &QPushButton::clicked, this, &Form1::findSwitcher);
    ReconnectCheck =
        place<QCheckBox>(select, "ReconnectCheck", {12, 60, 89, 18}, QStringLiteral("Reconnect"));
    ReconnectCheck->setToolTip(
        QStringLiteral("Open a lost port again by itself, every second, until it is back"));
    ReconnectCheck->setAccessibleDescription(ReconnectCheck->toolTip());
    // The box starts from the connection's own setting, and from then on the connection gets every
    // toggle.
    ReconnectCheck->setChecked(m_connection.reconnects());
    connect(ReconnectCheck, &QCheckBox::toggled, &m_connection, &Connection::setReconnects);
    // When reconnecting ends, the message is cleared only if the port is not open; with the port
    // open, whatever message is showing stays.
    connect(&m_connection, &Connection::reconnectingChanged, this, [this](bool reconnecting) {
        if (reconnecting)
            showPanelMessage(QStringLiteral("Reconnecting... COM%1 was lost at %2.")
                                 .arg(m_link.state.portNo)
                                 .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
        else if (m_connection.state() != Connection::State::Open)
            showPanelMessage({});
    });
    connect(&m_connection, &Connection::reconnected, this, [this](int portNo) {
        showPanelMessage(QStringLiteral("Reconnected to COM%1 at %2.")
                             .arg(portNo)
                             .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    });

    // One button for both directions; showConnectionState swaps its caption between connect and
    // disconnect.
    Command7 = place<QPushButton>(this, "Command7", {256, 472, 105, 77}, texts::connectCaption);
    QFont big = Command7->font();
    big.setPointSizeF(12);
    big.setBold(true);
    Command7->setFont(big);
    connect(Command7, &QPushButton::clicked, &m_connection, &Connection::toggle);
}

void Form1::buildRoutingPanel()
{
    // Kept in no member: the window owns it as a child, and setReadingOrder reaches its buttons by
    // name.
    new SwitchPanel(m_switcher, this);
}

void Form1::buildSnapshotButtons()
{
    // Over the routing panel, in the strip above its output plates.
    BackupButton =
        place<QPushButton>(this, "BackupButton", {768, 18, 73, 20}, QStringLiteral("Backup..."));
    RestoreButton =
        place<QPushButton>(this, "RestoreButton", {848, 18, 73, 20}, QStringLiteral("Restore..."));
    BackupButton->setToolTip(
        QStringLiteral("Read everything the switcher holds into a snapshot file"));
    RestoreButton->setToolTip(
        QStringLiteral("Write a snapshot file back to the switcher, replacing what it holds"));
    for (QPushButton *button : {BackupButton, RestoreButton})
        button->setAccessibleDescription(button->toolTip());
    // Shared by both buttons: while a snapshot window is alive it is only raised, so one run goes
    // at a time; otherwise open, BackupWindow::backup or restore, makes a new one. The QPointer
    // turns null once that window is destroyed, which lets the next click start another.
    const auto start = [this](auto open) {
        if (m_snapshotWindow) {
            m_snapshotWindow->raise();
            return;
        }
        m_snapshotWindow = open(m_switcher, this);
    };
    connect(BackupButton, &QPushButton::clicked, this, [start] { start(&BackupWindow::backup); });
    connect(RestoreButton, &QPushButton::clicked, this, [start] { start(&BackupWindow::restore); });
}

void Form1::buildTrafficButton()
{
    // In the same strip, left of "Backup...".
    TrafficButton =
        place<QPushButton>(this, "TrafficButton", {688, 18, 73, 20}, QStringLiteral("Traffic..."));
    TrafficButton->setToolTip(
        QStringLiteral("Show every command sent to the switcher and every reply, as they pass"));
    TrafficButton->setAccessibleDescription(TrafficButton->toolTip());
    // Made once and reused; show, raise and activate bring back a window that was hidden or
    // buried.
    connect(TrafficButton, &QPushButton::clicked, this, [this] {
        if (!m_trafficMonitor)
            m_trafficMonitor = new TrafficMonitor(m_traffic, m_link.prompts, this);
        m_trafficMonitor->show();
        m_trafficMonitor->raise();
        m_trafficMonitor->activateWindow();
    });
}

void Form1::buildFramingCheck()
{
    // At the left of the strip above the routing plates.
    FramingCheck = place<QCheckBox>(this, "FramingCheck", {392, 19, 150, 18},
                                    QStringLiteral("Fast transfers"));
    FramingCheck->setToolTip(QStringLiteral(
        "Take each reply of an EDID or IR transfer as soon as it is whole, in place of waiting "
        "50 ms for it; a switcher that needs more time is found and served the classic way"));
    FramingCheck->setAccessibleDescription(FramingCheck->toolTip());
    // Loaded and applied before the box is set and before toggled is connected, so setChecked
    // starts the box in step with the pace without writing the file back.
    m_link.pace.setFraming(FramingSetting::load(m_workDir));
    FramingCheck->setChecked(m_link.pace.framing() == Framing::Fast);
    connect(FramingCheck, &QCheckBox::toggled, this, [this](bool fast) {
        const Framing framing = fast ? Framing::Fast : Framing::Classic;
        // The pace changes at once even when saving fails; only the kept setting is lost, and the
        // operator is shown the file's path and the reason.
        m_link.pace.setFraming(framing);
        QString why;
        if (!FramingSetting::save(m_workDir, framing, &why))
            m_link.prompts.message(
                QStringLiteral("The transfer setting could not be kept."), texts::appTitle,
                QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_workDir.filePath(
                                                 QString::fromLatin1(FramingSetting::fileName))),
                                             why));
    });
    connect(&m_link.pace, &TransferPace::fellBackToClassic, this, [this](const QString &note) {
        showPanelMessage(QStringLiteral("A transfer fell back to classic framing at %1.")
                             .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
        // showPanelMessage has just set the tooltip to the short text; setting it afterwards makes
        // the longer note take its place.
        PanelMessages->setToolTip(note);
    });
}

void Form1::buildNamesButton()
{
    // In the strip above the routing plates, between "Fast transfers" and "About...".
    NamesButton =
        place<QPushButton>(this, "NamesButton", {544, 18, 57, 20}, QStringLiteral("Names..."));
    NamesButton->setToolTip(
        QStringLiteral("Name the inputs and outputs; the routing panel shows the names"));
    NamesButton->setAccessibleDescription(NamesButton->toolTip());
    connect(NamesButton, &QPushButton::clicked, this,
            [this] { NamesDialog::openFor(m_switcher, this); });
}

void Form1::buildAboutButton()
{
    // In the strip above the routing plates, left of "Traffic...".
    AboutButton =
        place<QPushButton>(this, "AboutButton", {608, 18, 73, 20}, QStringLiteral("About..."));
    AboutButton->setToolTip(QStringLiteral("The panel's version and the folder of its settings"));
    AboutButton->setAccessibleDescription(AboutButton->toolTip());
    // When the application gives no version string, a built-in one is shown instead.
    connect(AboutButton, &QPushButton::clicked, this, [this] {
        m_link.prompts.message(
            QStringLiteral("Tavrel %1, the control panel of an eight-input, eight-output HDMI "
                           "matrix switcher.")
                .arg(QCoreApplication::applicationVersion().isEmpty()
                         ? QStringLiteral("1.2")
                         : QCoreApplication::applicationVersion()),
            QStringLiteral("About Tavrel"),
            QStringLiteral("Its settings (COMPORT, PORTMAP, the presets and the rest) are kept in "
                           "%1")
                .arg(QDir::toNativeSeparators(m_workDir.absolutePath())));
    });
}

void Form1::setReadingOrder()
{
    // Tab goes as the panel reads: the message frame top to bottom, the connection controls,
    // then the routing panel from the strip above its plates, plate by plate (arrows, then the
    // input buttons), to the presets.
    QStringList names{"Text1",          "Command5",      "Command4",     "Command8",
                      "Command9",       "Command6",      "Label9",       "Text2",
                      "Command2",       "Command3",      "FindButton",   "Combo1",
                      "ReconnectCheck", "Command7",      "FramingCheck", "NamesButton",
                      "AboutButton",    "TrafficButton", "BackupButton", "RestoreButton"};
    // Routing buttons are named Command1_<output*10+position>; for output 3 the order is
    // Command1_39, Command1_40, then Command1_31 to Command1_38, so each plate's two extra
    // positions come before its eight.
    for (int output = 1; output <= 8; ++output)
        for (const int position : {9, 10, 1, 2, 3, 4, 5, 6, 7, 8})
            names << QStringLiteral("Command1_%1").arg(output * 10 + position);
    // The presets go slot by slot, each slot's state button before its save button: StateBTN_0,
    // SaveBTN_0, StateBTN_1 and so on.
    for (int slot = 0; slot < 4; ++slot)
        names << QStringLiteral("StateBTN_%1").arg(slot) << QStringLiteral("SaveBTN_%1").arg(slot);
    QWidget *previous = nullptr;
    for (const QString &name : names) {
        auto *widget = findChild<QWidget *>(name);
        // A missing name trips the assertion in debug builds; otherwise it is skipped and the
        // chain joins its neighbours, since previous moves on only to found widgets.
        Q_ASSERT_X(widget, "Form1::setReadingOrder", qPrintable(name));
        if (previous && widget)
            setTabOrder(previous, widget);
        if (widget)
            previous = widget;
    }
}

void Form1::buildBanner()
{
    auto *banner = place<QLabel>(this, "Banner", {384, 506, 169, 45}, QStringLiteral("Tavrel"));
    QFont font(QStringLiteral("Arial"), 24, QFont::Bold);
    banner->setFont(font);
    QPalette palette = banner->palette();
    palette.setColor(QPalette::WindowText, bannerOrange);
    banner->setPalette(palette);

    auto *picture = place<QLabel>(this, "BannerPicture", {560, 506, 377, 45});
    // Drawn at the label's size times the application's pixel ratio: at a ratio of 2 the 377 by 45
    // label holds a 754 by 90 pixmap.
    picture->setPixmap(AppIcon::bannerPicture(picture->size(), qApp->devicePixelRatio()));
    picture->setAccessibleName(QStringLiteral("HDMI matrix picture"));
}

void Form1::showConnectionState(Connection::State state)
{
    Shape15->setLit(state == Connection::State::Open);
    Shape16->setLit(state == Connection::State::Closed);
    // Any state other than Open shows the connect caption.
    Command7->setText(state == Connection::State::Open ? texts::disconnectCaption
                                                       : texts::connectCaption);
}

void Form1::showPanelMessage(const QString &text)
{
    PanelMessages->setText(text);
    PanelMessages->setToolTip(text);
}

void Form1::findSwitcher()
{
    // Disabled so only one finder runs at a time; the finished handler turns it back on.
    FindButton->setEnabled(false);
    showPanelMessage(QStringLiteral("Looking for the switcher..."));
    auto *finder = new PortFinder(m_workDir, m_simulator, this);
    // The finder is told which port this window already holds open.
    if (m_link.MSComm1.isOpen())
        finder->setHeldHere(m_link.state.portNo);
    connect(finder, &PortFinder::trying, this, [this](int portNo) {
        showPanelMessage(QStringLiteral("Looking for the switcher: trying COM%1...").arg(portNo));
    });
    connect(finder, &PortFinder::finished, this, [this, finder] {
        // deleteLater rather than delete: the finder sent this signal and is still read below.
        finder->deleteLater();
        FindButton->setEnabled(true);
        const auto found = finder->found();
        if (found) {
            // Selected as the operator would select it; Connect opens it.
            m_connection.changePort(*found - 1);
            showPanelMessage(QStringLiteral("The switcher answered on COM%1.").arg(*found));
            m_link.prompts.message(
                QStringLiteral("The switcher answered on COM%1; it is selected. Press Connect to "
                               "use it.")
                    .arg(*found),
                texts::appTitle, finder->reportText());
        } else {
            showPanelMessage(QStringLiteral("No COM entry answered as the switcher does."));
            m_link.prompts.message(QStringLiteral("No COM entry answered as the switcher does."),
                                   texts::appTitle, finder->reportText());
        }
    });
    // Tries the same range the port list holds, COM1 to COM<portCount>.
    finder->start(Connection::portCount);
}

void Form1::refreshPortTips()
{
    if (!m_describePorts)
        return;
    // value gives an empty string past the end of the list, so a describer that returns fewer
    // entries still leaves every item a tooltip, with nothing after "opens" for the missing ones.
    const QStringList descriptions = m_describePorts(Combo1->count());
    for (int index = 0; index < Combo1->count(); ++index)
        Combo1->setItemData(
            index, QStringLiteral("COM%1 opens %2").arg(index + 1).arg(descriptions.value(index)),
            Qt::ToolTipRole);
}

#include "moc_Form1.cpp"
