#pragma once

#include "app/Form1.h"
#include "bench/Heartbeat.h"
#include "core/link/CommControl.h"
#include "core/link/Prompts.h"
#include "core/link/TransferPace.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>
#include <memory>

// Notes what the panel would have asked the operator, answers every question No and file dialogs
// from a list.
class BenchPrompts : public Prompts {
public:
    void message(const QString &text, const QString &title, const QString &detail) override;
    bool confirm(const QString &text, const QString &title, const QString &detail) override;
    QString openFileName(const QString &filter) override;
    QString saveFileName(const QString &filter) override;

    QStringList shown;
    QStringList nextFiles;
};

// The real panel on the offscreen platform, on COM1, which is a pseudo-terminal whose other end is
// tavrel-sim.
class BenchPanel {
public:
    // paced: the simulator keeps to 9600 baud; otherwise it sends as fast as the line takes it.
    // framing: how transfers take their replies (kept in the panel's FRAMING).
    explicit BenchPanel(bool paced = true, Framing framing = Framing::Fast);
    ~BenchPanel();

    bool ready() const { return m_form != nullptr; }
    Form1 &form() { return *m_form; }
    BenchPrompts &prompts() { return m_prompts; }
    QString workPath(const QString &name) const { return m_dir.filePath(name); }

    // Sends a control command to tavrel-sim and returns its answer line.
    QString ask(const QString &command);
    // Runs the event loop, sleeping between events as the panel itself does, until done() holds
    // or timeoutMs pass; returns done().
    static bool runUntil(const std::function<bool()> &done, int timeoutMs);

    struct Traffic {
        qint64 hostBytes = 0;
        qint64 deviceBytes = 0;
        qint64 answers = 0;
    };
    Traffic traffic();

private:
    QProcess m_sim;
    QTemporaryDir m_dir;
    BenchPrompts m_prompts;
    std::unique_ptr<CommControl> m_comm;
    std::unique_ptr<Form1> m_form;
};
