/*
 * Bridges the switchers to an MQTT broker: each switcher's state goes out as retained messages
 * under the configured base, Home Assistant discovery configurations follow when haPrefix is set,
 * and command topics become switcher operations. Switcher and host signals only mark a host dirty,
 * and a zero-interval single-shot timer publishes the dirty hosts once control returns to the
 * event loop. put() skips any payload equal to the last one sent on that topic. On each connection
 * the cache is emptied, the command topics are subscribed, topics left over from earlier runs are
 * cleared using a record in the state directory, and everything is published again. start() must
 * run before anything can be sent.
 */
#include "service/MqttBridge.h"

#include "core/model/Model.h"
#include "core/routing/Names.h"
#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"
#include "service/Log.h"
#include "service/SwitcherHost.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {

constexpr int outputCount = Model::outputCount;
constexpr int presetCount = Model::presetCount;
// Home Assistant, back online, is given the configurations a little later, each service at its
// own moment, rather than all at once.
constexpr int rediscoverLeastMs = 1000;
// QRandomGenerator::bounded includes the lower bound and excludes the upper one, so the delay
// falls between 1000 and 4999 ms.
constexpr int rediscoverMostMs = 5000;

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A command's payload as a JSON value: JSON where it parses as JSON, else the text itself (a
// name such as Apple TV needs no quotes).
QJsonValue payloadValue(const QByteArray &payload)
{
    const QByteArray trimmed = payload.trimmed();
    QJsonParseError error;
    // QJsonDocument parses only an object or an array, so brackets let a bare value through: 3
    // becomes [3] and yields 3. Apple TV fails to parse and is kept as text, and so is 1,2, which
    // gives two elements. An empty payload gives [] and ends up as an empty string.
    const QJsonDocument document = QJsonDocument::fromJson("[" + trimmed + "]", &error);
    if (error.error == QJsonParseError::NoError && document.array().size() == 1)
        return document.array().at(0);
    return QString::fromUtf8(trimmed);
}

// What to call a value in a message: JSON as it was given, cut short.
QString shownValue(const QJsonValue &value)
{
    QString text =
        QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact));
    // Strips the brackets of the one-element array, so a string keeps its quotes. Anything over 60
    // characters is cut to 57 plus three dots, 60 in all.
    text = text.mid(1, text.size() - 2);
    return text.size() > 60 ? text.left(57) + QStringLiteral("...") : text;
}

} // namespace

MqttBridge::MqttBridge(const std::vector<SwitcherHost *> &hosts, const Config::Mqtt &config,
                       const QDir &stateDir, QObject *parent)
    : QObject(parent)
    , m_hosts(hosts)
    , m_config(config)
    , m_clientId(config.effectiveClientId())
    , m_stateDir(stateDir)
{
    // With a zero interval, several signals from one change give only one publication per host,
    // once the event loop runs again.
    m_flush.setSingleShot(true);
    m_flush.setInterval(0);
    connect(&m_flush, &QTimer::timeout, this, [this] {
        // The set is emptied before publishing, so a host marked dirty during the loop lands in a
        // new set and gets its own run.
        const auto dirty = std::exchange(m_dirty, {});
        for (auto it = dirty.begin(); it != dirty.end(); ++it) {
            publishSwitcher(*it.key(), false);
            publishDiscovery(*it.key(), false);
        }
    });
    // Started only from received(), on Home Assistant's online status, with a random interval each
    // time.
    m_rediscover.setSingleShot(true);
    connect(&m_rediscover, &QTimer::timeout, this, [this] {
        for (SwitcherHost *one : m_hosts)
            publishDiscovery(*one, true);
    });
    // Every signal that can change a published state, name or preset only marks the host. Nothing
    // is published from inside the signal itself.
    for (SwitcherHost *one : m_hosts) {
        Switcher &switcher = one->switcher();
        connect(&switcher, &Switcher::routeChanged, this, [this, one] { soon(*one); });
        connect(&switcher, &Switcher::nameChanged, this, [this, one] { soon(*one); });
        connect(&switcher, &Switcher::modeChanged, this, [this, one] { soon(*one); });
        connect(&switcher, &Switcher::wiringChanged, this, [this, one] { soon(*one); });
        connect(one, &SwitcherHost::presentChanged, this, [this, one] { soon(*one); });
        connect(one, &SwitcherHost::holderChanged, this, [this, one] { soon(*one); });
        connect(one, &SwitcherHost::presetsChanged, this, [this, one] { soon(*one); });
    }
}

MqttBridge::~MqttBridge() = default;

bool MqttBridge::start(QString *why)
{
    MqttClient::Settings settings;
    settings.host = m_config.host;
    settings.port = m_config.effectivePort();
    settings.clientId = m_clientId;
    settings.user = m_config.user;
    settings.caFile = m_config.caFile;
    // The broker sends offline on the bridge's state topic if the connection drops without stop().
    // Every discovered entity lists that topic as its availability.
    settings.willTopic = bridgeState();
    settings.willPayload = "offline";
    if (!m_config.passwordFile.isEmpty()) {
        QFile file(m_config.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            if (why)
                *why = QStringLiteral("the MQTT password file %1 cannot be read: %2")
                           .arg(m_config.passwordFile, file.errorString());
            return false;
        }
        // The first line is the password; nothing of it is ever logged.
        settings.password = file.read(4096).split('\n').value(0);
        // A file with CRLF line endings leaves a carriage return at the end of the first line, and
        // it is not part of the password.
        if (settings.password.endsWith('\r'))
            settings.password.chop(1);
    }
    // A new client is made on each start. Its connected and message signals drive everything from
    // here on.
    m_client = std::make_unique<MqttClient>(settings);
    connect(m_client.get(), &MqttClient::connected, this, &MqttBridge::connected);
    connect(m_client.get(), &MqttClient::message, this, &MqttBridge::received);
    return m_client->start(why);
}

void MqttBridge::stop(const std::function<void()> &done)
{
    // A second stop while the first is still under way returns without calling done. Without a
    // client, done runs at once.
    if (!m_client || m_stopping) {
        if (!m_client)
            done();
        return;
    }
    m_stopping = true;
    m_flush.stop();
    m_rediscover.stop();
    // The offline messages go through put(), which sends only while connected, and they are queued
    // before the client is asked to stop.
    for (SwitcherHost *one : m_hosts)
        put(topic(*one, QStringLiteral("availability")), "offline");
    put(bridgeState(), "offline");
    m_client->stop(done);
}

QString MqttBridge::topic(const SwitcherHost &host, const QString &rest) const
{
    const QString root = m_config.base + u'/' + host.id();
    // With base home and id room2, topic(host, "output/3") gives home/room2/output/3, and an empty
    // rest gives home/room2.
    return rest.isEmpty() ? root : root + u'/' + rest;
}

QString MqttBridge::bridgeState() const
{
    return QStringLiteral("%1/bridge/%2/state").arg(m_config.base, m_clientId);
}

SwitcherHost *MqttBridge::host(const QString &id) const
{
    for (SwitcherHost *one : m_hosts)
        if (one->id() == id)
            return one;
    return nullptr;
}

void MqttBridge::connected()
{
    // The broker may have forgotten everything (restarted without persistence): all again.
    m_published.clear();
    // online replaces, on the same retained topic, the offline that the last will may have left.
    put(bridgeState(), "online");
    const QString base = m_config.base;
    // Each pattern takes any switcher id, so commands for other services' switchers on the same
    // base also arrive; received() drops them.
    for (const QString &pattern :
         {QStringLiteral("/+/output/+/set"), QStringLiteral("/+/set"),
          QStringLiteral("/+/preset/set"), QStringLiteral("/+/preset/save"),
          QStringLiteral("/+/get"), QStringLiteral("/+/request/+")})
        m_client->subscribe(base + pattern);
    if (!m_config.haPrefix.isEmpty())
        m_client->subscribe(m_config.haPrefix + QStringLiteral("/status"));
    // The only topics cleared belong to switchers no longer run or to a base or prefix that
    // changed, so publishAll never sends to a topic cleared just before.
    forgetAnnounced();
    publishAll(false);
}

void MqttBridge::soon(SwitcherHost &host)
{
    // Used as a set: marking a host twice keeps one entry, and restarting the timer keeps one
    // flush pending.
    m_dirty.insert(&host, true);
    m_flush.start();
}

void MqttBridge::put(const QString &topic, const QByteArray &payload, bool force)
{
    // Nothing is recorded while disconnected, so nothing counts as sent that the broker never got.
    if (!m_client || !m_client->isConnected())
        return;
    const auto known = m_published.constFind(topic);
    // force sends even an unchanged payload, as after a status request or a Home Assistant
    // restart.
    if (!force && known != m_published.cend() && *known == payload)
        return;
    m_published.insert(topic, payload);
    // Every state and discovery message goes out retained, so a client that subscribes later still
    // gets the last value.
    m_client->publish(topic, payload, true);
}

void MqttBridge::clear(const QString &topic)
{
    // Dropping the cache entry lets the next put on this topic send even the payload it held
    // before.
    m_published.remove(topic);
    if (m_client && m_client->isConnected())
        m_client->publish(topic, {}, true);
}

// ---- What is told ----

void MqttBridge::publishAll(bool force)
{
    for (SwitcherHost *one : m_hosts) {
        publishSwitcher(*one, force);
        publishDiscovery(*one, force);
    }
}

void MqttBridge::publishSwitcher(SwitcherHost &host, bool force)
{
    put(topic(host, QStringLiteral("availability")), host.isPresent() ? "online" : "offline",
        force);
    const Switcher &switcher = host.switcher();
    put(topic(host), compactJson(Model::state(host.identity(), switcher, Model::Queue::Left)),
        force);
    const Model::Inputs inputs = Model::inputsOf(switcher);
    put(topic(host, QStringLiteral("preset/active")),
        QByteArray::number(Model::activePreset(switcher.workDir(), inputs)), force);
    // Each output's route, and the input as the select offers it.
    const QStringList options = Model::inputOptions(switcher.names());
    // inputs is indexed by output minus one and holds input numbers counted from one. The option
    // is read from options only when the route has an input, otherwise it is null. For example,
    // output 3 on input 5 goes to .../output/3 with options[4].
    for (int i = 0; i < outputCount; ++i) {
        QJsonObject route = Model::route(switcher.names(), i + 1, inputs[i]);
        route.insert(QStringLiteral("option"), route.value(QStringLiteral("input")).isNull()
                                                   ? QJsonValue()
                                                   : QJsonValue(options[inputs[i] - 1]));
        put(topic(host, QStringLiteral("output/%1").arg(i + 1)), compactJson(route), force);
    }
}

void MqttBridge::publishDiscovery(SwitcherHost &host, bool force)
{
    if (m_config.haPrefix.isEmpty())
        return;
    const QString prefix = m_config.haPrefix;
    // The switcher node is tavrel_ plus the id. The bridge node takes the client id with dots
    // turned into underscores, so a client id of a.b gives tavrel_bridge_a_b.
    const QString node = QStringLiteral("tavrel_%1").arg(host.id());
    QString bridgeNode = QStringLiteral("tavrel_bridge_%1").arg(m_clientId);
    bridgeNode.replace(u'.', u'_');
    const QJsonObject bridgeDevice{
        {QStringLiteral("identifiers"), QJsonArray{bridgeNode}},
        {QStringLiteral("name"), QStringLiteral("tavreld %1").arg(m_clientId)},
        {QStringLiteral("manufacturer"), QStringLiteral("Tavrel")},
        {QStringLiteral("model"), QStringLiteral("tavreld")}};
    // The bridge itself: a connectivity sensor that goes off with its last will.
    put(QStringLiteral("%1/binary_sensor/%2/state/config").arg(prefix, bridgeNode),
        compactJson({{QStringLiteral("name"), QStringLiteral("Broker connection")},
                     {QStringLiteral("unique_id"), bridgeNode + QStringLiteral("_state")},
                     {QStringLiteral("state_topic"), bridgeState()},
                     {QStringLiteral("payload_on"), QStringLiteral("online")},
                     {QStringLiteral("payload_off"), QStringLiteral("offline")},
                     {QStringLiteral("device_class"), QStringLiteral("connectivity")},
                     {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
                     {QStringLiteral("device"), bridgeDevice}}),
        force);

    // via_device ties each switcher's device to the bridge's device.
    const QJsonObject device{{QStringLiteral("identifiers"), QJsonArray{node}},
                             {QStringLiteral("name"), host.friendlyName()},
                             {QStringLiteral("manufacturer"), QStringLiteral("Tavrel")},
                             {QStringLiteral("model"), QStringLiteral("8x8 HDMI matrix")},
                             {QStringLiteral("via_device"), bridgeNode}};
    // With availability_mode all, an entity is available only while both topics say online: the
    // bridge's state and the switcher's own availability.
    const QJsonArray availability{
        QJsonObject{{QStringLiteral("topic"), bridgeState()}},
        QJsonObject{{QStringLiteral("topic"), topic(host, QStringLiteral("availability"))}}};
    const Names &names = host.switcher().names();
    const QStringList options = Model::inputOptions(names);
    // An empty output name falls back to Output n. Every select offers the same option list and
    // reads the option field that publishSwitcher puts into each output's state.
    for (int output = 1; output <= outputCount; ++output) {
        const QString name = names.name(Names::Side::Output, output);
        put(QStringLiteral("%1/select/%2/output_%3/config").arg(prefix, node).arg(output),
            compactJson(
                {{QStringLiteral("name"),
                  name.isEmpty() ? QStringLiteral("Output %1").arg(output) : name},
                 {QStringLiteral("unique_id"),
                  QStringLiteral("%1_output_%2").arg(node).arg(output)},
                 {QStringLiteral("command_topic"),
                  topic(host, QStringLiteral("output/%1/set").arg(output))},
                 {QStringLiteral("state_topic"),
                  topic(host, QStringLiteral("output/%1").arg(output))},
                 {QStringLiteral("value_template"), QStringLiteral("{{ value_json.option }}")},
                 {QStringLiteral("options"), QJsonArray::fromStringList(options)},
                 {QStringLiteral("qos"), 1},
                 {QStringLiteral("icon"), QStringLiteral("mdi:video-input-hdmi")},
                 {QStringLiteral("availability"), availability},
                 {QStringLiteral("availability_mode"), QStringLiteral("all")},
                 {QStringLiteral("device"), device}}),
            force);
    }
    // Each button publishes its number as text on the one preset/set topic, and received() turns
    // that into a recall.
    for (int preset = 1; preset <= presetCount; ++preset)
        put(QStringLiteral("%1/button/%2/preset_%3/config").arg(prefix, node).arg(preset),
            compactJson(
                {{QStringLiteral("name"), QStringLiteral("Recall preset %1").arg(preset)},
                 {QStringLiteral("unique_id"),
                  QStringLiteral("%1_preset_%2").arg(node).arg(preset)},
                 {QStringLiteral("command_topic"), topic(host, QStringLiteral("preset/set"))},
                 {QStringLiteral("payload_press"), QString::number(preset)},
                 {QStringLiteral("qos"), 1},
                 {QStringLiteral("availability"), availability},
                 {QStringLiteral("availability_mode"), QStringLiteral("all")},
                 {QStringLiteral("device"), device}}),
            force);
    // Only the bridge makes it unavailable: a switcher that stops answering shows as off.
    put(QStringLiteral("%1/binary_sensor/%2/connectivity/config").arg(prefix, node),
        compactJson({{QStringLiteral("name"), QStringLiteral("Connection")},
                     {QStringLiteral("unique_id"), node + QStringLiteral("_connectivity")},
                     {QStringLiteral("state_topic"), topic(host, QStringLiteral("availability"))},
                     {QStringLiteral("payload_on"), QStringLiteral("online")},
                     {QStringLiteral("payload_off"), QStringLiteral("offline")},
                     {QStringLiteral("device_class"), QStringLiteral("connectivity")},
                     {QStringLiteral("availability_topic"), bridgeState()},
                     {QStringLiteral("device"), device}}),
        force);
}

// What this bridge announced on an earlier run and no longer runs is taken back: its discovery
// configurations and its retained topics, each given an empty retained message.
void MqttBridge::forgetAnnounced()
{
    // The record is kept per client id, so services with different client ids can share the state
    // directory.
    const QString recordPath =
        m_stateDir.filePath(QStringLiteral("mqtt-announced-%1.json").arg(m_clientId));
    QFile file(recordPath);
    QJsonObject record;
    // A missing or unreadable file leaves record empty, so nothing is cleared. Reading stops at
    // one megabyte.
    if (file.open(QIODevice::ReadOnly))
        record = QJsonDocument::fromJson(file.read(1024 * 1024)).object();
    file.close();
    const QString oldBase = record.value(QStringLiteral("base")).toString();
    const QString oldPrefix = record.value(QStringLiteral("haPrefix")).toString();
    // An old base or prefix that fails the topic check is never used to build topics to clear.
    const bool oldBaseFits = Config::topicProblem({}, oldBase, false).isEmpty();
    const bool oldPrefixFits = Config::topicProblem({}, oldPrefix, false).isEmpty();
    for (const QJsonValue &value : record.value(QStringLiteral("switchers")).toArray()) {
        const QString id = value.toString();
        // Only ids that pass the id check are used in topic paths.
        if (!Config::idProblem(id).isEmpty())
            continue;
        const bool running = host(id) != nullptr;
        // State topics are cleared when the switcher no longer runs or the base has changed. A
        // running switcher under the same base keeps them.
        if (oldBaseFits && (!running || oldBase != m_config.base)) {
            const QString root = oldBase + u'/' + id;
            clear(root);
            clear(root + QStringLiteral("/availability"));
            clear(root + QStringLiteral("/preset/active"));
            for (int output = 1; output <= outputCount; ++output)
                clear(root + QStringLiteral("/output/%1").arg(output));
        }
        // The same applies to discovery configurations: they are taken back when the switcher is
        // gone or Home Assistant's prefix has changed.
        if (oldPrefixFits && (!running || oldPrefix != m_config.haPrefix)) {
            const QString node = QStringLiteral("tavrel_%1").arg(id);
            for (int output = 1; output <= outputCount; ++output)
                clear(QStringLiteral("%1/select/%2/output_%3/config")
                          .arg(oldPrefix, node)
                          .arg(output));
            for (int preset = 1; preset <= presetCount; ++preset)
                clear(QStringLiteral("%1/button/%2/preset_%3/config")
                          .arg(oldPrefix, node)
                          .arg(preset));
            clear(QStringLiteral("%1/binary_sensor/%2/connectivity/config").arg(oldPrefix, node));
            Log::info(QStringLiteral("[%1] MQTT: its Home Assistant entities are removed").arg(id));
        }
    }
    QJsonArray ids;
    for (SwitcherHost *one : m_hosts)
        ids.append(one->id());
    // The record is rewritten on each connection with the current base, prefix and ids. QSaveFile
    // replaces the file only when commit succeeds, so a failed write leaves the old record in
    // place.
    QSaveFile save(recordPath);
    if (!save.open(QIODevice::WriteOnly) ||
        save.write(QJsonDocument(QJsonObject{{QStringLiteral("base"), m_config.base},
                                             {QStringLiteral("haPrefix"), m_config.haPrefix},
                                             {QStringLiteral("switchers"), ids}})
                       .toJson()) < 0 ||
        !save.commit())
        Log::warning(QStringLiteral("MQTT: %1 cannot be written: %2; a switcher taken out of the "
                                    "configuration will stay announced")
                         .arg(recordPath, save.errorString()));
}

// ---- Commands ----

void MqttBridge::received(const QString &topic, const QByteArray &payload, bool retained)
{
    if (!m_config.haPrefix.isEmpty() && topic == m_config.haPrefix + QStringLiteral("/status")) {
        // Home Assistant has started again: it is told every configuration anew.
        if (!retained && payload.trimmed() == "online")
            m_rediscover.start(
                QRandomGenerator::global()->bounded(rediscoverLeastMs, rediscoverMostMs));
        return;
    }
    if (!topic.startsWith(m_config.base + u'/'))
        return;
    // parts[0] is the switcher id. A topic that is exactly base/ gives an empty id, which finds no
    // host.
    const QStringList parts = topic.mid(m_config.base.size() + 1).split(u'/');
    SwitcherHost *one = host(parts.value(0));
    // Another service's switcher on the same broker: its own service answers.
    if (!one)
        return;
    const QStringList rest = parts.mid(1);
    const QString id = one->id();
    if (retained) {
        Log::warning(QStringLiteral("[%1] MQTT: the retained message on %2 is ignored: a command "
                                    "is never retained, so that a stale one cannot switch a room")
                         .arg(id, topic));
        return;
    }
    // Commands without a response topic only log failures; the extra fields are not used.
    const auto logged = [id, topic](const QString &error, const QJsonObject &) {
        if (!error.isEmpty())
            Log::warning(QStringLiteral("[%1] MQTT %2: %3").arg(id, topic, error));
    };
    const QJsonValue value = payloadValue(payload);
    // output/N/set takes either a bare input or an object holding input, so 5 and {"input": 5} do
    // the same. N goes in as text for outputFrom to read. Only this command is latest-wins.
    if (rest.size() == 3 && rest[0] == u"output" && rest[2] == u"set") {
        const QJsonValue input =
            value.isObject() ? value.toObject().value(QStringLiteral("input")) : value;
        return command(
            *one, QStringLiteral("route"),
            QJsonObject{{QStringLiteral("output"), rest[1]}, {QStringLiteral("input"), input}},
            logged, true);
    }
    if (rest == QStringList{QStringLiteral("set")}) {
        const QJsonObject object = value.toObject();
        // Exactly one of routes and preset is needed. Both, neither, or a payload that is not an
        // object are all refused.
        if (!value.isObject() || (object.contains(QStringLiteral("routes")) ==
                                  object.contains(QStringLiteral("preset"))))
            return logged(QStringLiteral("the payload is {\"routes\": {\"3\": 5}} or "
                                         "{\"preset\": 2}, not %1")
                              .arg(shownValue(value)),
                          {});
        return command(*one,
                       object.contains(QStringLiteral("routes")) ? QStringLiteral("routes")
                                                                 : QStringLiteral("preset"),
                       object, logged);
    }
    // Both take a bare number or {"preset": n}.
    if (rest.size() == 2 && rest[0] == u"preset" && (rest[1] == u"set" || rest[1] == u"save")) {
        const QJsonValue preset =
            value.isObject() ? value.toObject().value(QStringLiteral("preset")) : value;
        return command(*one,
                       rest[1] == u"set" ? QStringLiteral("preset") : QStringLiteral("preset-save"),
                       QJsonObject{{QStringLiteral("preset"), preset}}, logged);
    }
    if (rest == QStringList{QStringLiteral("get")})
        return command(*one, QStringLiteral("status"), QJsonObject{}, logged);
    if (rest.size() == 2 && rest[0] == u"request") {
        const QString op = rest[1];
        // An empty payload counts as an empty object, so request/status needs no body.
        const QJsonValue request = payload.trimmed().isEmpty() ? QJsonValue(QJsonObject{}) : value;
        const QJsonValue transaction = request.toObject().value(QStringLiteral("transaction"));
        const QString answerTopic = this->topic(*one, QStringLiteral("response/") + op);
        // Answers on response/<op>, not retained. A string or number transaction is echoed back,
        // so {"transaction": 7} that succeeds gives {"status":"ok","transaction":7}.
        const auto answer = [this, answerTopic, transaction](const QString &error,
                                                             const QJsonObject &extra) {
            QJsonObject reply = extra;
            reply.insert(QStringLiteral("status"),
                         error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error"));
            if (!error.isEmpty())
                reply.insert(QStringLiteral("error"), error);
            if (transaction.isString() || transaction.isDouble())
                reply.insert(QStringLiteral("transaction"), transaction);
            if (m_client)
                m_client->publish(answerTopic, compactJson(reply), false);
        };
        if (!request.isObject())
            return answer(
                QStringLiteral("a request is a JSON object, not %1").arg(shownValue(request)), {});
        return command(*one, op, request, answer);
    }
    // Reached by every topic under a known switcher that matches none of the shapes above.
    logged(QStringLiteral("no such command"), {});
}

void MqttBridge::command(SwitcherHost &host, const QString &op, const QJsonValue &args,
                         const Done &done, bool latestWins)
{
    Switcher &switcher = host.switcher();
    const QJsonObject object = args.toObject();
    // Asks the host whether it refuses work now. If it does, done gets the reason and the caller
    // returns. It runs only after the arguments are checked, so a malformed command is reported as
    // malformed even when the host would refuse it.
    const auto refused = [&host, &done] {
        const auto refusal = host.refused(true);
        if (refusal)
            done(refusal->reason, {});
        return refusal.has_value();
    };
    if (op == u"route") {
        const QJsonValue outputGiven = object.value(QStringLiteral("output"));
        const int output = Model::outputFrom(switcher.names(), outputGiven);
        if (!output)
            return done(QStringLiteral("the output is a number from 1 to 8, not %1")
                            .arg(shownValue(outputGiven)),
                        {});
        const QJsonValue inputGiven = object.value(QStringLiteral("input"));
        const int input = Model::inputFrom(switcher.names(), inputGiven);
        if (!input)
            return done(QStringLiteral("the input is a number from 1 to 8 or the name of an "
                                       "input, not %1")
                            .arg(shownValue(inputGiven)),
                        {});
        // A flood of wishes for one output ends on the last of them without filling the queue.
        if (latestWins) {
            // The QPointer becomes null once that operation object is destroyed. retarget decides
            // whether a still-waiting route can take the new input. When it can, the command is
            // answered at once, with no new operation and no refusal check.
            const QPointer<RouteOperation> waiting = m_waitingRoutes.value({&host, output});
            if (waiting && waiting->retarget(input))
                return done({}, {});
        }
        if (refused())
            return;
        const auto route = std::make_shared<RouteOperation>(output, input);
        // The map entry for this host and output now follows the new operation, replacing any
        // earlier one.
        if (latestWins)
            m_waitingRoutes.insert({&host, output}, route.get());
        return submit(host, route, done);
    }
    if (op == u"routes") {
        const QJsonValue given = object.value(QStringLiteral("routes"));
        if (!given.isObject() || given.toObject().isEmpty())
            return done(
                QStringLiteral("\"routes\" is an object of outputs and their inputs, such as "
                               "{\"3\": 5}"),
                {});
        // Outputs not named stay 0. For example, {"3": 5} leaves all zeros except inputs[2] = 5,
        // and a key named twice in effect keeps its last input.
        std::array<int, 8> inputs{};
        const QJsonObject routes = given.toObject();
        // One bad key or value refuses the whole command before anything is submitted.
        for (auto it = routes.begin(); it != routes.end(); ++it) {
            const int output = Model::outputFrom(switcher.names(), it.key());
            if (!output)
                return done(QStringLiteral("the output is a number from 1 to 8, not \"%1\"")
                                .arg(it.key().left(40)),
                            {});
            const int input = Model::inputFrom(switcher.names(), it.value());
            if (!input)
                return done(QStringLiteral("output %1: the input is a number from 1 to 8 or the "
                                           "name of an input, not %2")
                                .arg(output)
                                .arg(shownValue(it.value())),
                            {});
            inputs[output - 1] = input;
        }
        if (refused())
            return;
        return submit(host, std::make_shared<RoutesOperation>(inputs), done);
    }
    if (op == u"preset" || op == u"preset-save") {
        const QJsonValue given = object.value(QStringLiteral("preset"));
        const int preset = Model::numberIn(given, 1, presetCount);
        if (!preset)
            return done(
                QStringLiteral("the preset is a number from 1 to 4, not %1").arg(shownValue(given)),
                {});
        // Saving goes through the host, not through a switcher operation, and is answered straight
        // from its refusal or lack of one.
        if (op == u"preset-save") {
            // Every client hears of it, this bridge too.
            const auto refusal = host.savePreset(preset);
            return done(refusal ? refusal->reason : QString(), {});
        }
        // recallPreset gives either a refusal or the RoutesOperation for the stored routes. The
        // host's refusal is asked only after that.
        auto recall = Model::recallPreset(switcher, preset);
        if (const auto *refusal = std::get_if<Model::Refusal>(&recall))
            return done(refusal->reason, {});
        if (refused())
            return;
        return submit(host, std::get<std::shared_ptr<RoutesOperation>>(recall), done);
    }
    if (op == u"status") {
        if (refused())
            return;
        // Read again is published again, whether or not anything changed.
        return submit(host, std::make_shared<StatusOperation>(),
                      [this, &host, done](const QString &error, const QJsonObject &extra) {
                          if (error.isEmpty())
                              publishSwitcher(host, true);
                          done(error, extra);
                      });
    }
    // Reached by any op from request/<op> that is not one of the five.
    done(QStringLiteral("no such request: \"%1\"; they are route, routes, preset, preset-save and "
                        "status")
             .arg(op.left(40)),
         {});
}

void MqttBridge::submit(SwitcherHost &host, const std::shared_ptr<Operation> &operation,
                        const Done &done)
{
    // On success, the hosts marked dirty are published here, and the flush timer is stopped
    // because m_dirty has just been emptied. On failure, done gets the operation's error and then
    // the host is asked for its status.
    connect(operation.get(), &Operation::finished, this,
            [this, &host, done, operation = operation.get()] {
                if (operation->succeeded()) {
                    // What the switcher confirmed is published before the answer is given.
                    m_flush.stop();
                    const auto dirty = std::exchange(m_dirty, {});
                    for (auto it = dirty.begin(); it != dirty.end(); ++it) {
                        publishSwitcher(*it.key(), false);
                        publishDiscovery(*it.key(), false);
                    }
                    done({}, {});
                    return;
                }
                done(operation->error(), {});
                host.askStatus();
            });
    // Answers come only through the finished signal connected above, so it is connected before
    // submitting.
    host.switcher().submit(operation);
}
