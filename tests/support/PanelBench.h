#pragma once

#include "app/Form1.h"
#include "core/link/CommControl.h"
#include "sim/SimSerialControl.h"
#include "tests/support/RecordingPrompts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <memory>
#include <optional>

// What the test of the whole main window stands on: an empty working directory, the recorded
// prompts, the port the window is built on (the panel's own CommControl, or the simulated switcher
// itself; the simulated switcher answers at once) and the window built on it.
// A test class derives from it (after QObject), sets it up in init() and takes it down in
// cleanup(): the window goes first, then the ports, then the directory.
class PanelBench {
public:
    // A short frame: the devices here answer at once, and a transfer is hundreds of exchanges.
    static constexpr LinkTimings quickLink{1, 500};
    // A recall with its commands and its status request close together.
    static constexpr RoutingTimings quickRouting{5, 5};

    // What a test chooses of the window; what it leaves out is the window's own default.
    struct Panel {
        LinkTimings timings{};
        RoutingTimings routingTimings{};
        std::function<QStringList(int count)> describePorts{};
        CommControl::SimulatorFactory simulator{};
        // None given: the bench's directory.
        std::optional<QDir> workDir{};
    };

protected:
    // A fresh bench for the next test: no port and no window yet.
    void setUpPanelBench()
    {
        tearDownPanelBench();
        dir = std::make_unique<QTemporaryDir>();
        prompts = {};
    }
    void tearDownPanelBench()
    {
        form.reset();
        comm.reset();
        ownSim.reset();
        sim = nullptr;
        dir.reset();
    }
    QDir workDir() const { return QDir(dir->path()); }

    // Writes content to name in the working directory; false if it could not.
    bool writeFile(const QString &name, const QByteArray &content) const
    {
        QFile file(dir->filePath(name));
        return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
    }

    // The panel's CommControl on the working directory: COMn opens what PORTMAP there maps it to,
    // the simulated switcher (then in sim) for "sim"; no serial port of this system is listed.
    CommControl &makeComm()
    {
        comm = std::make_unique<CommControl>(workDir(), [this](QObject *parent) {
            sim = new SimSerialControl(parent);
            sim->device().setBytesPerSecond(0);
            return sim;
        });
        comm->setPortLister([] { return QStringList(); });
        return *comm;
    }
    // The simulated switcher as the port itself, in sim.
    SimSerialControl &makeSim()
    {
        ownSim = std::make_unique<SimSerialControl>();
        ownSim->device().setBytesPerSecond(0);
        sim = ownSim.get();
        return *ownSim;
    }

    // The main window on port, not yet started up; a window built before goes first.
    Form1 &buildPanel(SerialControl &port, const Panel &panel)
    {
        form.reset();
        form = std::make_unique<Form1>(Form1::Setup{.port = port,
                                                    .prompts = prompts,
                                                    .workDir = panel.workDir.value_or(workDir()),
                                                    .describePorts = panel.describePorts,
                                                    .timings = panel.timings,
                                                    .routingTimings = panel.routingTimings,
                                                    .simulator = panel.simulator});
        return *form;
    }
    // Shows the window; false if it is not on the screen in time.
    bool showPanel()
    {
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }

    std::unique_ptr<QTemporaryDir> dir;
    RecordingPrompts prompts;
    std::unique_ptr<CommControl> comm;
    SimSerialControl *sim = nullptr; // the simulated switcher, once made
    std::unique_ptr<Form1> form;

private:
    std::unique_ptr<SimSerialControl> ownSim;
};
