#pragma once

#include "core/link/Link.h"
#include "core/switcher/Switcher.h"
#include "sim/SimSerialControl.h"
#include "tests/support/FakeSerialControl.h"
#include "tests/support/RecordingPrompts.h"
#include "tests/support/Wait.h"

#include <QDir>
#include <QTemporaryDir>
#include <memory>
#include <type_traits>

// What the test of a dialog or panel stands on: an empty working directory, a scripted port, the
// simulated switcher answering at once, the recorded prompts, and a link on one of the two ports
// with what the test built on it. What is built for a switcher stands on one, made on the port. A test class derives from it (after QObject), sets it up in
// init() and takes it down in cleanup(): what stands on the link goes first, then the link, then
// the ports.
class LinkBench {
public:
    // A short frame: the devices here answer at once, and a transfer is hundreds of exchanges.
    static constexpr LinkTimings quickLink{1, 500};

protected:
    // A fresh bench for the next test. Neither port is open.
    void setUpBench()
    {
        tearDownBench();
        dir = std::make_unique<QTemporaryDir>();
        fake = std::make_unique<FakeSerialControl>();
        sim = std::make_unique<SimSerialControl>();
        sim->device().setBytesPerSecond(0);
        prompts = {};
    }
    void tearDownBench()
    {
        m_onLink.reset();
        ownLink.reset();
        switcher.reset();
        link = nullptr;
        sim.reset();
        fake.reset();
        dir.reset();
    }
    QDir workDir() const { return QDir(dir->path()); }

    // A new link on port, and on it what make(link) returns as a std::unique_ptr; what stood on
    // the old link goes first. When make takes a Switcher, the link is that of a switcher made on
    // the port. Returns what was made, which lives until the next build or the end of the test.
    template<typename Make>
    auto &build(SerialControl &port, Make make, LinkTimings timings = quickLink)
    {
        m_onLink.reset();
        ownLink.reset();
        switcher.reset();
        if constexpr (std::is_invocable_v<Make, Switcher &>) {
            return buildOnSwitcher(port, Switcher::Timings{.link = timings, .routing = {}},
                                   workDir(), make);
        } else {
            ownLink = std::make_unique<Link>(port, prompts, timings);
            link = ownLink.get();
            std::shared_ptr made = make(*link);
            auto &built = *made;
            m_onLink = std::move(made);
            return built;
        }
    }

    // A new switcher on port with these timings, working in folder, and on it what
    // make(switcher) returns, as build makes them.
    template<typename Make>
    auto &buildOnSwitcher(SerialControl &port, const Switcher::Timings &timings, const QDir &folder,
                          Make make)
    {
        m_onLink.reset();
        ownLink.reset();
        switcher.reset();
        switcher = std::make_unique<Switcher>(port, prompts, folder, timings);
        link = &switcher->link();
        std::shared_ptr made = make(*switcher);
        auto &built = *made;
        m_onLink = std::move(made);
        return built;
    }

    // The device has answered the request that started the link's watchdog (a dialog entering
    // its mode, a status request), or the watchdog has given up on it.
    bool deviceAnswered(int timeoutMs = 5000) const
    {
        return waitFor([this] { return !link->Timer2.isActive(); }, timeoutMs);
    }

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeSerialControl> fake;
    std::unique_ptr<SimSerialControl> sim;
    RecordingPrompts prompts;
    std::unique_ptr<Switcher> switcher;
    Link *link = nullptr;

private:
    std::unique_ptr<Link> ownLink;
    std::shared_ptr<void> m_onLink; // what the test built on the link
};
