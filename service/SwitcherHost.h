#pragma once

#include "core/link/CommControl.h"
#include "core/link/KeptPrompts.h"
#include "core/model/Model.h"
#include "core/switcher/Switcher.h"
#include "service/Config.h"
#include "service/LineTap.h"

#include <QDir>
#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

// One switcher of the service: its port, kept open (opened again while it is lost), its Switcher
// with the queue that every client's request goes into, the status asked for at its interval,
// and who holds the line when a passthrough client has it to itself.
class SwitcherHost : public QObject {
    Q_OBJECT
public:
    SwitcherHost(const Config::Switcher &config, const QDir &stateDir, QObject *parent = nullptr);
    ~SwitcherHost() override;

    // Opens the port; a port that cannot be opened is tried again every few seconds.
    void start();
    // Ends what runs on the switcher: the queue is called off, a device mode entered is left, and
    // done is called once the line is quiet.
    void stop(const std::function<void()> &done);

    const Config::Switcher &config() const { return m_config; }
    const QString &id() const { return m_config.id; }
    // The name clients are shown: the configured one, else the id.
    QString friendlyName() const;
    Switcher &switcher() { return *m_switcher; }
    LineTap &line() { return m_tap; }
    // Whether the device's port is open.
    bool isPresent() const;
    // Who it is to clients, for the state every protocol tells.
    Model::Identity identity() const;

    // A passthrough client has the line (its address), or nobody.
    bool isHeld() const { return !m_holder.isEmpty(); }
    const QString &holder() const { return m_holder; }
    void setHolder(const QString &holder);
    // Why a client's change cannot be taken now, in words; empty when it can. A change that goes
    // to the device needs it present and room in the queue; a label or a lock does not.
    QString refusal(bool toDevice = true) const;
    // The same as a refusal of a request: a full queue apart from the rest.
    std::optional<Model::Refusal> refused(bool toDevice = true) const;
    bool isStopping() const { return m_stopping; }
    // The most operations waiting before a new request is refused.
    static constexpr int queueLimit = 256;

    // Asks for the status now, unless something is already waiting or the line is held.
    void askStatus();
    // Keeps the routes as the preset and tells every client; refused with the reason.
    std::optional<Model::Refusal> savePreset(int preset);

signals:
    void presentChanged(bool present);
    void holderChanged(const QString &holder);
    // A preset was saved, by whichever client.
    void presetsChanged();

private:
    void tryOpen();
    void lost(const QString &reason);

    Config::Switcher m_config;
    QDir m_dir;
    KeptPrompts m_prompts;
    CommControl m_comm;
    LineTap m_tap;
    std::unique_ptr<Switcher> m_switcher;
    QTimer m_reopen;
    QTimer m_status;
    QString m_holder;
    bool m_present = false;
    bool m_stopping = false;
    QString m_lastFailure;
};
