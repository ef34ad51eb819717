#pragma once

#include "core/link/CommControl.h"
#include "core/link/Connection.h"
#include "core/link/Link.h"
#include "core/link/TrafficLog.h"
#include "core/routing/Routing.h"
#include "core/switcher/Switcher.h"

#include <QDir>
#include <QPointer>
#include <QWidget>
#include <functional>

class BackupWindow;
class QCheckBox;
class EDIDSet;
class IrSet;
class ModeController;
class Lamp;
class PortList;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class SendBox;
class TrafficMonitor;

// The main window: message console, connection controls and the routing panel, laid out as the
// device's own panel. It holds the device link that every dialog shares, and only shows state:
// the link, the connection and the console decide.
// Its name and its controls' names are the panel's form design's: tests and the accessibility
// interface find the controls by them.
class Form1 : public QWidget {
    Q_OBJECT
public:
    struct Setup {
        SerialControl &port;
        Prompts &prompts;
        QDir workDir;
        // What COM1 to COMcount open, for the port list's tooltips; none given: no tooltips.
        std::function<QStringList(int count)> describePorts{};
        LinkTimings timings{};
        RoutingTimings routingTimings{};
        // Makes the simulated switcher for a port that Find tries; none given: sim entries are
        // passed over.
        CommControl::SimulatorFactory simulator{};
    };

    explicit Form1(const Setup &setup, QWidget *parent = nullptr);
    ~Form1() override;

    // The start-up of the window: fills the port list, restores the port and connects.
    void load();
    // The same start-up once the window has shown its first frame: the window comes up before the
    // port is opened (its lock file is written through to the disk) and the first question is
    // asked. A window that is not painted soon (started minimised) starts up all the same.
    void loadOnceShown();

    Link &link() { return m_link; }
    // The switcher on the window's port, which the dialogs share.
    Switcher &switcher() { return m_switcher; }
    // Everything that crossed the line since start-up, whether or not its window is open.
    TrafficLog &traffic() { return m_traffic; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void loadIfPending();
    void buildMessageFrame(const QDir &workDir);
    void buildConnectionControls();
    void buildRoutingPanel();
    void buildSnapshotButtons();
    void buildTrafficButton();
    void buildFramingCheck();
    void buildNamesButton();
    void buildAboutButton();
    void buildBanner();
    // Tab order as the window reads, the controls added over the routing panel in their place.
    void setReadingOrder();
    void showConnectionState(Connection::State state);
    // Find: tries each COM entry for the switcher and selects the first that answers.
    void findSwitcher();
    void showPanelMessage(const QString &text);
    void refreshPortTips();

    Switcher m_switcher;
    Link &m_link;
    TrafficLog m_traffic;
    Connection m_connection;
    Routing &m_routing;
    std::function<QStringList(int)> m_describePorts;

    QGroupBox *Frame1 = nullptr;
    QPlainTextEdit *Text1 = nullptr;
    QToolButton *Label9 = nullptr;
    SendBox *Text2 = nullptr;
    QPushButton *Command2 = nullptr;
    QPushButton *Command3 = nullptr;
    Lamp *Shape15 = nullptr;
    Lamp *Shape16 = nullptr;
    PortList *Combo1 = nullptr;
    QPushButton *Command6 = nullptr;
    QPushButton *Command4 = nullptr;
    QPushButton *Command5 = nullptr;
    QPushButton *Command8 = nullptr;
    QPushButton *Command9 = nullptr;
    IrSet *m_irSet = nullptr;
    ModeController *m_modes = nullptr;
    EDIDSet *m_edidSet = nullptr;
    QPushButton *Command7 = nullptr;
    QPushButton *BackupButton = nullptr;
    QPushButton *RestoreButton = nullptr;
    // The backup or restore in hand; one at a time.
    QPointer<BackupWindow> m_snapshotWindow;
    QPushButton *TrafficButton = nullptr;
    QLabel *PanelMessages = nullptr;
    QPushButton *FindButton = nullptr;
    QCheckBox *ReconnectCheck = nullptr;
    QCheckBox *FramingCheck = nullptr;
    QPushButton *AboutButton = nullptr;
    QPushButton *NamesButton = nullptr;
    QDir m_workDir;
    CommControl::SimulatorFactory m_simulator;
    bool m_loadPending = false;
    bool m_namesProblemTold = false;
    // The window "Traffic", made the first time it is asked for.
    TrafficMonitor *m_trafficMonitor = nullptr;
};
