/*
 * Runs the service against an MQTT broker that the test starts, watching every topic the way
 * clients of that broker would, with a simulated switcher. The broker, the service (Bridge) and
 * the watcher are fields shared by the tests, which run in declaration order and change them as
 * they go. The serial link is dropped and brought back, the broker is restarted, the service is
 * killed, and it is restarted with another switcher. The tests that check passwords, TLS, several
 * services and bad settings start their own brokers or services beside or instead of these.
 * Expected values are compared as parsed JSON, reached by dotted key paths.
 */
#include "tests/service/MqttBroker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <map>

// tavreld on an MQTT broker as its clients there meet it: a mosquitto broker of the test's own,
// mosquitto_sub watching every topic and mosquitto_pub giving commands, tavrel-sim as the switcher.
namespace {

// The bridge's state topic. test-bridge also appears in the via_device the discovery rows expect.
const QString bridgeState = QStringLiteral("tavrel/bridge/test-bridge/state");

// Follows a dotted path, so "device.name" reads object["device"]["name"]. A missing key, or a step
// through something that is not an object, ends as undefined.
QJsonValue at(const QJsonObject &object, const QString &path)
{
    QJsonValue value = object;
    for (const QString &key : path.split(u'.'))
        value = value.toObject().value(key);
    return value;
}

// Wrapping in brackets lets a bare scalar such as "online" or null parse as the array's only
// element.
QJsonValue parsed(const QByteArray &text)
{
    return QJsonDocument::fromJson("[" + text + "]").array().at(0);
}

} // namespace

class tst_mqtt : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void discoveryTellsHomeAssistantWhatItNeeds_data();
    void discoveryTellsHomeAssistantWhatItNeeds();
    void routeByTopicReachesTheSwitcherAndComesBack_data();
    void routeByTopicReachesTheSwitcherAndComesBack();
    void namesChangeTheOptions();
    void badInputSendsNothing_data();
    void badInputSendsNothing();
    void homeAssistantBackOnlineIsToldAgain();
    void heldSwitcherRefusesWithTheReason();
    void lostSerialLinkIsToldAndComesBack();
    void brokerRestartedIsJoinedAgain();
    void killedServiceLeavesItsWillAndARetainedCommandIsIgnored();
    void switcherLeavingTheConfigurationIsRemoved();
    void facilityOfTwoServicesIsOneBroker();
    void userAndPasswordFileAreGivenAndThePasswordNeverShown_data();
    void userAndPasswordFileAreGivenAndThePasswordNeverShown();
    void brokerIsReachedOverTlsWithItsCaOnly_data();
    void brokerIsReachedOverTlsWithItsCaOnly();
    void wrongSettingsAreRefusedWithTheirLine_data();
    void wrongSettingsAreRefusedWithTheirLine();

private:
    // Shared by all tests in order; several tests leave them changed for the ones after.
    Broker m_broker;
    Bridge m_daemon;
    Watcher m_watch;
};

void tst_mqtt::initTestCase()
{
    QVERIFY(m_broker.process.state() == QProcess::Running);
    // The watcher subscribes before the service starts, so it sees the first messages the service
    // publishes.
    QVERIFY(m_watch.start(m_broker.port));
    QVERIFY(m_daemon.startOn(m_broker.port));
    // Startup waits up to 15 seconds for the hall switcher's state to list every route; the
    // service's log is shown if it does not.
    QVERIFY2(m_watch.until(QStringLiteral("tavrel/hall"), everyRouteKnown, 15000),
             qPrintable(m_daemon.logged));
}

void tst_mqtt::discoveryTellsHomeAssistantWhatItNeeds_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("key");         // empty: the payload itself
    QTest::addColumn<QByteArray>("expected"); // JSON

    // One output's select, one preset's button and the switcher's connectivity sensor stand for
    // all the discovery configs.
    const QString select = QStringLiteral("homeassistant/select/tavrel_hall/output_3/config");
    const QString button = QStringLiteral("homeassistant/button/tavrel_hall/preset_2/config");
    const QString sensor =
        QStringLiteral("homeassistant/binary_sensor/tavrel_hall/connectivity/config");
    // With availability_mode "all", an entity is available only while both the bridge and the
    // switcher say online.
    const QByteArray availability =
        R"([{"topic":"tavrel/bridge/test-bridge/state"},{"topic":"tavrel/hall/availability"}])";
    const struct {
        const char *row;
        QString topic;
        QString key;
        QByteArray expected;
    } rows[] = {
        {"bridge online", bridgeState, {}, "\"online\""},
        {"switcher online", QStringLiteral("tavrel/hall/availability"), {}, "\"online\""},
        {"select name", select, "name", "\"Output 3\""},
        {"select unique id", select, "unique_id", "\"tavrel_hall_output_3\""},
        {"select command", select, "command_topic", "\"tavrel/hall/output/3/set\""},
        {"select state", select, "state_topic", "\"tavrel/hall/output/3\""},
        {"select state is an option", select, "value_template", "\"{{ value_json.option }}\""},
        {"select options", select, "options",
         R"(["Input 1","Input 2","Input 3","Input 4","Input 5","Input 6","Input 7","Input 8"])"},
        {"select availability", select, "availability", availability},
        {"select availability mode", select, "availability_mode", "\"all\""},
        {"select device", select, "device.identifiers", R"(["tavrel_hall"])"},
        {"select device name", select, "device.name", "\"Hall A\""},
        {"select via bridge", select, "device.via_device", "\"tavrel_bridge_test-bridge\""},
        {"button command", button, "command_topic", "\"tavrel/hall/preset/set\""},
        {"button press", button, "payload_press", "\"2\""},
        {"button unique id", button, "unique_id", "\"tavrel_hall_preset_2\""},
        {"button availability", button, "availability", availability},
        {"button device", button, "device.identifiers", R"(["tavrel_hall"])"},
        {"sensor state", sensor, "state_topic", "\"tavrel/hall/availability\""},
        {"sensor on", sensor, "payload_on", "\"online\""},
        {"sensor off", sensor, "payload_off", "\"offline\""},
        {"sensor class", sensor, "device_class", "\"connectivity\""},
        {"sensor only the bridge", sensor, "availability_topic",
         "\"" + bridgeState.toUtf8() + "\""},
        {"sensor no switcher availability", sensor, "availability", "null"},
        {"sensor device", sensor, "device.identifiers", R"(["tavrel_hall"])"},
    };
    // Rows keep the order of the table above.
    for (const auto &row : rows)
        QTest::newRow(row.row) << row.topic << row.key << row.expected;
}

void tst_mqtt::discoveryTellsHomeAssistantWhatItNeeds()
{
    QFETCH(QString, topic);
    QFETCH(QString, key);
    QFETCH(QByteArray, expected);
    // Waits for a non-empty payload, so a retained config is enough.
    QVERIFY2(m_watch.until(topic, [](const QByteArray &got) { return !got.isEmpty(); }),
             qPrintable(topic));
    const QByteArray payload = m_watch.last.value(topic);
    // With no key, the raw payload is taken as a JSON string: the text online compares equal to
    // "online".
    const QJsonValue got = key.isEmpty() ? QJsonValue(QString::fromUtf8(payload))
                                         : at(QJsonDocument::fromJson(payload).object(), key);
    const QJsonValue want = parsed(expected);
    // An expected null also accepts a missing key, which is how the sensor's row checks that it
    // has no switcher availability.
    QVERIFY2(got == want || (want.isNull() && got.isUndefined()), payload.constData());
}

void tst_mqtt::routeByTopicReachesTheSwitcherAndComesBack_data()
{
    QTest::addColumn<QString>("topic"); // under tavrel/hall/
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("output");
    QTest::addColumn<int>("input");
    QTest::addColumn<QString>("line");

    // The cir line carries output and input less one: output 3, input 5 gives "cir 24", and output
    // 8, input 1 gives "cir 70".
    QTest::newRow("number") << "output/3/set" << QByteArray("5") << 3 << 5 << "cir 24";
    QTest::newRow("option") << "output/1/set" << QByteArray("Input 2") << 1 << 2 << "cir 01";
    QTest::newRow("several") << "set" << QByteArray(R"({"routes": {"7": 8}})") << 7 << 8
                             << "cir 67";
    QTest::newRow("request") << "request/route"
                             << QByteArray(R"({"output": 8, "input": 1, "transaction": "t-8"})")
                             << 8 << 1 << "cir 70";
}

void tst_mqtt::routeByTopicReachesTheSwitcherAndComesBack()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(int, output);
    QFETCH(int, input);
    QFETCH(QString, line);
    // Only lines the switcher hears after this point count for this row.
    const int before = m_daemon.heard().size();
    const QString response = QStringLiteral("tavrel/hall/response/route");
    // Dropping the last response stops a response from an earlier row from passing the wait below.
    m_watch.last.remove(response);
    Watcher::publish(m_broker.port, QStringLiteral("tavrel/hall/") + topic, payload);
    const QString outputTopic = QStringLiteral("tavrel/hall/output/%1").arg(output);
    // The output's state must come back with the new input, so the route went to the switcher and
    // was read back.
    QVERIFY2(m_watch.until(outputTopic,
                           [&](const QByteArray &got) {
                               return QJsonDocument::fromJson(got)["input"] == input;
                           }),
             qPrintable(m_daemon.logged));
    // Exactly one cir line must be sent, whichever topic form was used.
    QCOMPARE(m_daemon.cirSince(before), QStringList{line});
    // With no labels set yet, name is empty and option is the default "Input N".
    QCOMPARE(m_watch.json(outputTopic),
             (QJsonObject{{"output", output},
                          {"input", input},
                          {"name", ""},
                          {"option", QStringLiteral("Input %1").arg(input)}}));
    // Only the request topic answers, echoing the transaction it was given.
    if (topic.startsWith(QStringLiteral("request/"))) {
        QVERIFY(m_watch.until(response, [](const QByteArray &got) { return !got.isEmpty(); }));
        QCOMPARE(m_watch.json(response), (QJsonObject{{"status", "ok"}, {"transaction", "t-8"}}));
    }
}

void tst_mqtt::namesChangeTheOptions()
{
    const QString select = QStringLiteral("homeassistant/select/tavrel_hall/output_2/config");
    const auto options = [&] { return at(m_watch.json(select), QStringLiteral("options")); };
    VideohubClient client;
    QVERIFY(client.connectTo(m_daemon.videohub));
    client.prelude();
    // Label 4 on the Videohub port names input 5, which is index 4 of the options array.
    client.send("INPUT LABELS:\n4 Apple TV\n\n");
    QVERIFY2(m_watch.until(select,
                           [&](const QByteArray &) {
                               return options().toArray().at(4) == QStringLiteral("Apple TV");
                           }),
             m_watch.last.value(select).constData());

    // By its name, as the select sends it.
    const int before = m_daemon.heard().size();
    // The payload is the label text, as the select would send it.
    Watcher::publish(m_broker.port, QStringLiteral("tavrel/hall/output/2/set"), "Apple TV");
    const QString state = QStringLiteral("tavrel/hall/output/2");
    QVERIFY(
        m_watch.until(state, R"({"input":5,"name":"Apple TV","option":"Apple TV","output":2})"));
    // Output 2, input 5 gives "cir 14".
    QCOMPARE(m_daemon.cirSince(before), QStringList{QStringLiteral("cir 14")});

    // Two inputs of one name: each option carries its number, and each is still found.
    client.send("INPUT LABELS:\n5 apple tv\n\n");
    const QJsonArray expected{"Input 1",      "Input 2",      "Input 3", "Input 4",
                              "Apple TV (5)", "apple tv (6)", "Input 7", "Input 8"};
    QVERIFY2(m_watch.until(select, [&](const QByteArray &) { return options() == expected; }),
             m_watch.last.value(select).constData());
    const QByteArray fifth =
        R"j({"input":5,"name":"Apple TV","option":"Apple TV (5)","output":2})j";
    // Output 2 is still on input 5, and its state is told again with the new option.
    QVERIFY(m_watch.until(state, fifth));
    // The numbered option still picks its input: "(6)" selects input 6.
    Watcher::publish(m_broker.port, QStringLiteral("tavrel/hall/output/2/set"), "apple tv (6)");
    const QByteArray sixth =
        R"j({"input":6,"name":"apple tv","option":"apple tv (6)","output":2})j";
    QVERIFY(m_watch.until(state, sixth));
}

void tst_mqtt::badInputSendsNothing_data()
{
    QTest::addColumn<QString>("topic"); // under tavrel/hall/
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error"); // words the reason holds

    // The third column is a part of the reason the service gives, not all of it.
    QTest::newRow("output out of range")
        << "request/route" << QByteArray(R"({"output": 9, "input": 1})")
        << "the output is a number from 1 to 8";
    QTest::newRow("no such name") << "request/route"
                                  << QByteArray(R"({"output": 1, "input": "Nobody"})")
                                  << "the input is a number from 1 to 8 or the name";
    QTest::newRow("input out of range")
        << "request/route" << QByteArray(R"({"output": 1, "input": 0})") << "the input is a number";
    // The payload does not start with {", so no transaction is added to it and none is expected
    // back.
    QTest::newRow("not JSON") << "request/route" << QByteArray("{output: 1")
                              << "a request is a JSON object";
    QTest::newRow("routes not an object")
        << "request/routes" << QByteArray(R"({"routes": 3})") << "\"routes\" is an object";
    QTest::newRow("routes empty") << "request/routes" << QByteArray(R"({"routes": {}})")
                                  << "\"routes\" is an object of outputs and their inputs";
    QTest::newRow("routes bad output") << "request/routes" << QByteArray(R"({"routes": {"x": 1}})")
                                       << "the output is a number from 1 to 8";
    QTest::newRow("preset out of range") << "request/preset" << QByteArray(R"({"preset": 5})")
                                         << "the preset is a number from 1 to 4";
    QTest::newRow("preset never saved")
        << "request/preset" << QByteArray(R"({"preset": 3})") << "preset 3 has never been saved";
    QTest::newRow("no such request") << "request/reboot" << QByteArray("{}") << "no such request";
    QTest::newRow("topic: not a number nor a name")
        << "output/1/set" << QByteArray("{\"bad\"") << "the input is a number";
    QTest::newRow("topic: output out of range")
        << "output/0/set" << QByteArray("1") << "the output is a number from 1 to 8";
    // A set payload with neither routes nor preset is refused, and the log shows a usable form.
    QTest::newRow("topic: set neither routes nor preset")
        << "set" << QByteArray(R"({"route": 1})") << "{\"preset\": 2}";
    // A 70,000-byte payload is dropped before it is read as an input.
    QTest::newRow("topic: payload too large")
        << "output/1/set" << QByteArray(70000, '1') << "is dropped";
    QTest::newRow("topic: preset not a number")
        << "preset/set" << QByteArray("first") << "the preset is a number from 1 to 4";
}

void tst_mqtt::badInputSendsNothing()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);
    const int before = m_daemon.heard().size();
    const QString full = QStringLiteral("tavrel/hall/") + topic;
    if (topic.startsWith(QStringLiteral("request/"))) {
        // mid(8) strips "request/", so request/routes is answered on response/routes.
        const QString response = QStringLiteral("tavrel/hall/response/") + topic.mid(8);
        m_watch.last.remove(response);
        QByteArray withTransaction = payload;
        // {"output": 9, "input": 1} becomes {"transaction": 42, "output": 9, "input": 1}, so the
        // answer can be checked to echo 42.
        if (withTransaction.startsWith("{\""))
            withTransaction.insert(1, "\"transaction\": 42, ");
        Watcher::publish(m_broker.port, full, withTransaction);
        QVERIFY(m_watch.until(response, [](const QByteArray &got) { return !got.isEmpty(); }));
        const QJsonObject answer = m_watch.json(response);
        QCOMPARE(answer.value(u"status").toString(), QStringLiteral("error"));
        QVERIFY2(answer.value(u"error").toString().contains(error),
                 m_watch.last.value(response).constData());
        if (payload.startsWith("{\""))
            QCOMPARE(answer.value(u"transaction"), QJsonValue(42));
    } else {
        // Topic forms have no response topic, so the test looks for the topic and the reason in
        // the log written after this point.
        const qsizetype logged = m_daemon.logged.size();
        Watcher::publish(m_broker.port, full, payload);
        QVERIFY2(waitFor([&] {
                     return m_daemon.logged.mid(logged).contains(full) &&
                            m_daemon.logged.mid(logged).contains(error);
                 }),
                 qPrintable(m_daemon.logged.mid(logged)));
    }
    // Whatever the input, the switcher must hear nothing.
    QCOMPARE(m_daemon.cirSince(before), QStringList());
}

void tst_mqtt::homeAssistantBackOnlineIsToldAgain()
{
    // Told again, alike, a moment after Home Assistant says it is back.
    const QString select = QStringLiteral("homeassistant/select/tavrel_hall/output_5/config");
    // The earlier discovery has to have been seen, or there is nothing to compare.
    const QByteArray told = m_watch.last.value(select);
    QVERIFY(!told.isEmpty());
    // Messages from before the publish are skipped, so a retained copy seen earlier does not count
    // as told again.
    const qsizetype seen = m_watch.all.size();
    Watcher::publish(m_broker.port, QStringLiteral("homeassistant/status"), "online");
    const auto again = [&] {
        return std::find_if(m_watch.all.begin() + seen, m_watch.all.end(),
                            [&](const Message &one) { return one.topic == select; });
    };
    QVERIFY(waitFor([&] { return again() != m_watch.all.end(); }, 10000));
    // The config told again must match the earlier one byte for byte.
    QCOMPARE(again()->payload, told);
}

void tst_mqtt::heldSwitcherRefusesWithTheReason()
{
    const QString state = QStringLiteral("tavrel/hall");
    QTcpSocket holder;
    // A raw TCP connection to the passthrough port holds the switcher while it stays open.
    holder.connectToHost(QHostAddress::LocalHost, m_daemon.passthrough);
    QVERIFY(holder.waitForConnected());
    // Waits until the switcher's state names who holds it.
    QVERIFY(m_watch.until(state, [](const QByteArray &got) {
        return QJsonDocument::fromJson(got)["heldBy"].isString();
    }));
    const QString response = QStringLiteral("tavrel/hall/response/route");
    m_watch.last.remove(response);
    const int before = m_daemon.heard().size();
    Watcher::publish(m_broker.port, QStringLiteral("tavrel/hall/request/route"),
                     R"({"output": 1, "input": 1})");
    QVERIFY(m_watch.until(response, [](const QByteArray &got) { return !got.isEmpty(); }));
    QVERIFY2(m_watch.json(response).value(u"error").toString().contains(u"held by the passthrough"),
             m_watch.last.value(response).constData());
    // The refusal must also send nothing to the switcher.
    QCOMPARE(m_daemon.cirSince(before), QStringList());
    holder.disconnectFromHost();
    // Closing the passthrough connection frees the switcher, and heldBy returns to null.
    QVERIFY(m_watch.until(state, [](const QByteArray &got) {
        return QJsonDocument::fromJson(got)["heldBy"].isNull();
    }));
}

void tst_mqtt::lostSerialLinkIsToldAndComesBack()
{
    const QString availability = QStringLiteral("tavrel/hall/availability");
    // Stopping the simulator cuts the serial link.
    m_daemon.sim.quit();
    QVERIFY(m_watch.until(availability, "offline"));
    QVERIFY(m_watch.until(QStringLiteral("tavrel/hall"), [](const QByteArray &got) {
        return QJsonDocument::fromJson(got)["connected"] == false;
    }));
    // Refused while it is away, with the reason.
    const QString response = QStringLiteral("tavrel/hall/response/route");
    m_watch.last.remove(response);
    Watcher::publish(m_broker.port, QStringLiteral("tavrel/hall/request/route"),
                     R"({"output": 1, "input": 1})");
    // A request while the link is down is refused with a reason that says the switcher is not
    // present.
    QVERIFY(m_watch.until(response, [](const QByteArray &got) {
        return QJsonDocument::fromJson(got)["error"].toString().contains(u"not present");
    }));
    // The switcher must come back within 15 seconds with every route known again, leaving the
    // fixture as later tests expect.
    QVERIFY(m_daemon.startSim());
    QVERIFY(m_watch.until(availability, "online", 15000));
    QVERIFY(m_watch.until(QStringLiteral("tavrel/hall"), everyRouteKnown));
}

void tst_mqtt::brokerRestartedIsJoinedAgain()
{
    // The watcher is stopped before the broker and started again after it, since the restarted
    // broker has no sessions and no retained messages.
    m_watch.stop();
    m_broker.stop();
    QVERIFY(m_broker.start());
    // Clearing last ensures the waits below are met only by messages published after the restart.
    m_watch.last.clear();
    QVERIFY(m_watch.start(m_broker.port));
    // The broker forgot everything; the service tells it all again.
    QVERIFY2(m_watch.until(bridgeState, "online", 40000), qPrintable(m_daemon.logged));
    QVERIFY2(m_watch.until(QStringLiteral("tavrel/hall/availability"), "online"),
             qPrintable(m_daemon.logged +
                        m_watch.last.value(QStringLiteral("tavrel/hall/availability"))));
    QVERIFY(m_watch.until(QStringLiteral("homeassistant/select/tavrel_hall/output_8/config"),
                          [](const QByteArray &got) { return !got.isEmpty(); }));
    QVERIFY(m_watch.until(QStringLiteral("tavrel/hall"), everyRouteKnown));
}

void tst_mqtt::killedServiceLeavesItsWillAndARetainedCommandIsIgnored()
{
    // After a kill the service publishes nothing more, so the offline state must come from the
    // broker.
    m_daemon.kill();
    QVERIFY(m_watch.until(bridgeState, "offline"));
    // A command left retained must not switch the room when the service comes back.
    const QString command = QStringLiteral("tavrel/hall/output/4/set");
    // Retained, the command is delivered to the service as soon as it subscribes again.
    Watcher::publish(m_broker.port, command, "1", true);
    // Counted before the restart, so the check after it covers any cir line the retained command
    // could cause.
    const int before = m_daemon.heard().size();
    QVERIFY(m_daemon.startOn(m_broker.port));
    QVERIFY(m_watch.until(bridgeState, "online"));
    QVERIFY2(waitFor([&] {
                 // The log must name the command's topic and say it was retained and ignored.
                 return m_daemon.logged.contains(command) && m_daemon.logged.contains(u"retained");
             }),
             qPrintable(m_daemon.logged));
    QVERIFY(m_watch.until(QStringLiteral("tavrel/hall"), everyRouteKnown));
    QCOMPARE(m_daemon.cirSince(before), QStringList());
    // An empty retained payload removes the retained command, so later subscribers do not receive
    // it.
    Watcher::publish(m_broker.port, command, QByteArray(), true);
}

void tst_mqtt::switcherLeavingTheConfigurationIsRemoved()
{
    // Stopped, the service says so; started with another switcher, it takes the first one back.
    QCOMPARE(m_daemon.stop(), 0);
    // A stop with exit status 0 still has to publish offline for the bridge and for the switcher.
    QVERIFY(m_watch.until(bridgeState, "offline"));
    QVERIFY(m_watch.until(QStringLiteral("tavrel/hall/availability"), "offline"));
    // Restarted with only the stage switcher, the service must clear everything it had published
    // for hall.
    QVERIFY(m_daemon.startOn(m_broker.port, QStringLiteral("stage")));
    for (const QString &gone :
         {QStringLiteral("homeassistant/select/tavrel_hall/output_1/config"),
          QStringLiteral("homeassistant/button/tavrel_hall/preset_4/config"),
          QStringLiteral("homeassistant/binary_sensor/tavrel_hall/connectivity/config"),
          QStringLiteral("tavrel/hall/availability"), QStringLiteral("tavrel/hall")})
        QVERIFY2(m_watch.until(gone, QByteArray()), qPrintable(gone));
    QVERIFY(m_watch.until(QStringLiteral("homeassistant/select/tavrel_stage/output_1/config"),
                          [](const QByteArray &got) { return !got.isEmpty(); }));
    QVERIFY(m_watch.until(QStringLiteral("tavrel/stage/availability"), "online"));
}

void tst_mqtt::facilityOfTwoServicesIsOneBroker()
{
    // Two services of four simulated switchers each, as two racks of one building.
    QTemporaryDir dir;
    // Switcher ids such as east-1 through west-4, in the order the services were written.
    QStringList ids;
    std::vector<std::unique_ptr<QProcess>> services;
    for (const QString &rack : {QStringLiteral("east"), QStringLiteral("west")}) {
        // Each rack gets its own state directory, HTTP port and client id, so the two services
        // publish separate bridge state topics on one broker.
        QByteArray text = "[General]\nstate-dir=" + dir.filePath(rack).toUtf8() +
                          "\nhttp=127.0.0.1:" + QByteArray::number(freePort()) +
                          "\nmqtt=127.0.0.1:" + QByteArray::number(m_broker.port) +
                          "\nmqtt-client-id=" + rack.toUtf8() + "\n";
        // Four simulated switchers per rack, each with its own free Videohub and passthrough
        // ports.
        for (int i = 1; i <= 4; ++i) {
            const QString id = QStringLiteral("%1-%2").arg(rack).arg(i);
            ids << id;
            text += "\n[" + id.toUtf8() +
                    "]\nport=sim\nvideohub=127.0.0.1:" + QByteArray::number(freePort()) +
                    "\npassthrough=127.0.0.1:" + QByteArray::number(freePort()) + "\n";
        }
        QFile config(dir.filePath(rack + QStringLiteral(".conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(text);
        config.close();
        auto &service = services.emplace_back(std::make_unique<QProcess>());
        // The services' error output is discarded, so their log does not mix into the test output.
        service->setStandardErrorFile(QProcess::nullDevice());
        service->start(QStringLiteral(TAVRELD), {QStringLiteral("--config"), config.fileName()});
        QVERIFY(service->waitForStarted());
    }
    // One client finds all eight from the retained topics.
    for (const QString &id : ids) {
        // All eight switchers must appear on the shared broker with every route known.
        QVERIFY2(m_watch.until(QStringLiteral("tavrel/%1/availability").arg(id), "online"),
                 qPrintable(id));
        QVERIFY(m_watch.until(QStringLiteral("tavrel/%1").arg(id), everyRouteKnown));
    }
    QVERIFY(m_watch.until(QStringLiteral("tavrel/bridge/east/state"), "online"));
    QVERIFY(m_watch.until(QStringLiteral("tavrel/bridge/west/state"), "online"));

    // Each routed by topic, and every change seen.
    const auto inputOf = [&](const QString &id, int output) {
        // Reads the input from the last state the watcher saw for that output.
        return m_watch.json(QStringLiteral("tavrel/%1/output/%2").arg(id).arg(output))
            .value(u"input");
    };
    // Output 1 of switcher i goes to input i + 1: east-1 to 1, and so on up to west-4 to 8.
    for (int i = 0; i < ids.size(); ++i)
        Watcher::publish(m_broker.port, QStringLiteral("tavrel/%1/output/1/set").arg(ids[i]),
                         QByteArray::number(i + 1));
    for (int i = 0; i < ids.size(); ++i)
        QVERIFY(waitFor([&] { return inputOf(ids[i], 1) == i + 1; }, 10000));

    // 8,000 routes over all eight at once, 125 to each output: each ends on the last it was given.
    std::vector<std::unique_ptr<QProcess>> senders;
    // Holds the last input sent to each switcher and output, which is where that output must end.
    std::map<std::pair<QString, int>, int> expected;
    for (int i = 0; i < ids.size(); ++i) {
        for (int output = 1; output <= 8; ++output) {
            QByteArray lines;
            int input = 0;
            for (int step = 0; step < 125; ++step) {
                // step advances the input by 5 modulo 8, so each message differs from the one
                // before it. For east-1 (i 0), output 1, the last step (124) gives (0 + 3 + 620) %
                // 8 + 1 = 8.
                input = (i + output * 3 + step * 5) % 8 + 1;
                lines += QByteArray::number(input) + '\n';
            }
            expected[{ids[i], output}] = input;
            auto &sender = senders.emplace_back(std::make_unique<QProcess>());
            // With -l, mosquitto_pub sends each line of its standard input as one message at QoS
            // 1: 64 processes of 125 lines each make the 8,000 messages.
            sender->start(QStringLiteral("mosquitto_pub"),
                          {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                           QString::number(m_broker.port), QStringLiteral("-q"),
                           QStringLiteral("1"), QStringLiteral("-t"),
                           QStringLiteral("tavrel/%1/output/%2/set").arg(ids[i]).arg(output),
                           QStringLiteral("-l")});
            QVERIFY(sender->waitForStarted());
            // Closing standard input ends the line list, so the process exits once it has sent
            // everything.
            sender->write(lines);
            sender->closeWriteChannel();
        }
    }
    for (auto &sender : senders)
        QVERIFY(sender->waitForFinished(30000));
    for (const auto &entry : expected) {
        const auto &where = entry.first;
        const int input = entry.second;
        // Allows 30 seconds per output for its last input to show up in the published state.
        QVERIFY2(waitFor([&] { return inputOf(where.first, where.second) == input; }, 30000),
                 qPrintable(QStringLiteral("%1 output %2").arg(where.first).arg(where.second)));
    }
    // And that is what each switcher reports when asked again.
    for (const QString &id : ids) {
        const QString state = QStringLiteral("tavrel/%1").arg(id);
        const qsizetype seen = m_watch.all.size();
        // A get request makes the switcher's state be told again, so the routes compared below are
        // current.
        Watcher::publish(m_broker.port, state + QStringLiteral("/get"), "");
        QVERIFY(waitFor([&] {
            return std::any_of(m_watch.all.begin() + seen, m_watch.all.end(),
                               [&](const Message &one) { return one.topic == state; });
        }));
        // routes is indexed by output less one.
        const QJsonArray routes = m_watch.json(state).value(u"routes").toArray();
        for (int output = 1; output <= 8; ++output)
            QCOMPARE(routes.at(output - 1).toObject().value(u"input"),
                     QJsonValue(expected[{id, output}]));
    }
    for (auto &service : services) {
        // Each service must exit with status 0 on terminate, and its bridge state must turn
        // offline.
        service->terminate();
        QVERIFY(service->waitForFinished(15000));
        QCOMPARE(service->exitCode(), 0);
    }
    QVERIFY(m_watch.until(QStringLiteral("tavrel/bridge/east/state"), "offline"));
    QVERIFY(m_watch.until(QStringLiteral("tavrel/bridge/west/state"), "offline"));
}

void tst_mqtt::userAndPasswordFileAreGivenAndThePasswordNeverShown_data()
{
    QTest::addColumn<QByteArray>("password"); // the password file's content
    QTest::addColumn<QString>("said");

    // A trailing newline in the password file is accepted the same as none.
    QTest::newRow("right") << QByteArray("Korn-Blume-17\n") << "connected as";
    QTest::newRow("right, no newline") << QByteArray("Korn-Blume-17") << "connected as";
    QTest::newRow("wrong") << QByteArray("Korn-Blume-18\n") << "refuses the connection";
}

void tst_mqtt::userAndPasswordFileAreGivenAndThePasswordNeverShown()
{
    QFETCH(QByteArray, password);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString users = dir.filePath(QStringLiteral("users"));
    // -c creates the file and -b takes the password from the command line, for the user tavreld.
    QCOMPARE(QProcess::execute(QStringLiteral("mosquitto_passwd"),
                               {QStringLiteral("-b"), QStringLiteral("-c"), users,
                                QStringLiteral("tavreld"), QStringLiteral("Korn-Blume-17")}),
             0);
    // Readable by the broker, which, started as root, runs as the user mosquitto.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(dir.path(), readable));
    QVERIFY(QFile::setPermissions(users, QFileDevice::ReadOwner | QFileDevice::ReadOther));
    // Anonymous clients are refused, so only the user in the password file can connect.
    Broker broker("allow_anonymous false\npassword_file " + users.toUtf8() + "\n");
    QVERIFY(broker.process.state() == QProcess::Running);
    const QString secret = dir.filePath(QStringLiteral("secret"));
    QFile file(secret);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(password);
    file.close();
    Bridge daemon;
    // The service is given the user name and the path to the password file, not the password
    // itself.
    QVERIFY(daemon.startOn(broker.port, QStringLiteral("hall"),
                           "mqtt-user=tavreld\nmqtt-password-file=" + secret.toUtf8() + "\n"));
    QVERIFY2(waitFor([&] { return daemon.logged.contains(said); }, 10000),
             qPrintable(daemon.logged));
    QCOMPARE(daemon.stop(), 0);
    // Neither the right password nor the wrong one may appear anywhere in the log.
    QVERIFY(!daemon.logged.contains(QStringLiteral("Korn-Blume")));
}

// A certificate authority and a key, made with openssl in dir; name is their files' stem.
bool makeCa(const QDir &dir, const QString &name)
{
    // A self-signed RSA 2048 certificate that is good for two days, with an unencrypted key,
    // written as name.crt and name.key; true only if openssl exits 0.
    return QProcess::execute(
               QStringLiteral("openssl"),
               {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
                QStringLiteral("-keyout"), dir.filePath(name + QStringLiteral(".key")),
                QStringLiteral("-out"), dir.filePath(name + QStringLiteral(".crt"))}) == 0;
}

void tst_mqtt::brokerIsReachedOverTlsWithItsCaOnly_data()
{
    QTest::addColumn<QString>("trusted"); // the CA tavreld is given
    QTest::addColumn<QString>("said");

    // The said text is matched as a part of the log, so the CA name after "signed by" is left
    // open.
    QTest::newRow("the broker's CA") << "ca"
                                     << "connected as";
    QTest::newRow("another CA") << "other"
                                << "the TLS handshake failed: the broker's certificate is not "
                                   "signed by ";
}

void tst_mqtt::brokerIsReachedOverTlsWithItsCaOnly()
{
    QFETCH(QString, trusted);
    QFETCH(QString, said);
    QTemporaryDir temporary;
    const QDir dir(temporary.path());
    // The broker's certificate, for its address, signed by ca; other signed nothing of it.
    QVERIFY(makeCa(dir, QStringLiteral("ca")) && makeCa(dir, QStringLiteral("other")));
    QFile extensions(dir.filePath(QStringLiteral("san.cnf")));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=IP:127.0.0.1\n");
    extensions.close();
    const auto file = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    // A certificate request for the broker, with a new unencrypted key.
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                               {QStringLiteral("req"), QStringLiteral("-newkey"),
                                QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                                QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                                QStringLiteral("-keyout"), file("broker.key"),
                                QStringLiteral("-out"), file("broker.csr")}),
             0);
    // ca signs the request, adding the address from san.cnf; -CAcreateserial writes the serial
    // file that openssl needs.
    QCOMPARE(QProcess::execute(QStringLiteral("openssl"),
                               {QStringLiteral("x509"), QStringLiteral("-req"),
                                QStringLiteral("-in"), file("broker.csr"), QStringLiteral("-CA"),
                                file("ca.crt"), QStringLiteral("-CAkey"), file("ca.key"),
                                QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                                QStringLiteral("2"), QStringLiteral("-extfile"),
                                extensions.fileName(), QStringLiteral("-out"), file("broker.crt")}),
             0);
    // Readable by the broker, which, started as root, runs as the user mosquitto.
    const auto readable = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                          QFileDevice::ReadOther | QFileDevice::ExeOther;
    QVERIFY(QFile::setPermissions(dir.path(), readable));
    for (const char *name : {"broker.key", "broker.crt", "ca.crt"})
        QVERIFY(QFile::setPermissions(file(name), QFileDevice::ReadOwner | QFileDevice::ReadOther));
    // The broker listens with TLS on its own port, using the certificate signed by ca.
    Broker broker("allow_anonymous true\ncafile " + file("ca.crt").toUtf8() + "\ncertfile " +
                  file("broker.crt").toUtf8() + "\nkeyfile " + file("broker.key").toUtf8() + "\n");
    QVERIFY(broker.process.state() == QProcess::Running);
    Bridge daemon;
    // The service gets only the CA file to trust, either ca.crt or other.crt.
    QVERIFY(daemon.startOn(
        broker.port, QStringLiteral("hall"),
        "mqtt-ca-file=" + dir.filePath(trusted + QStringLiteral(".crt")).toUtf8() + "\n"));
    QVERIFY2(waitFor([&] { return daemon.logged.contains(said); }, 10000),
             qPrintable(daemon.logged));
    if (trusted == u"ca") {
        // What it published is there for a client that trusts the same CA.
        QProcess sub;
        // A subscriber that trusts ca must receive the retained online state: -C 1 stops after one
        // message, and -W 10 gives up after ten seconds.
        sub.start(QStringLiteral("mosquitto_sub"),
                  {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                   QString::number(broker.port), QStringLiteral("--cafile"), file("ca.crt"),
                   QStringLiteral("-t"), QStringLiteral("tavrel/hall/availability"),
                   QStringLiteral("-C"), QStringLiteral("1"), QStringLiteral("-W"),
                   QStringLiteral("10")});
        QVERIFY(sub.waitForFinished(15000));
        QCOMPARE(sub.readAllStandardOutput().trimmed(), QByteArray("online"));
    }
    // The service must stop cleanly even after a failed handshake.
    const int status = daemon.stop();
    QVERIFY2(status == 0, qPrintable(daemon.logged + daemon.log()));
}

void tst_mqtt::wrongSettingsAreRefusedWithTheirLine_data()
{
    QTest::addColumn<QByteArray>("general"); // lines after [General]
    QTest::addColumn<QString>("said");       // after the file's name

    QTest::newRow("broker port") << QByteArray("mqtt=broker:99999\n")
                                 << ":2: mqtt: \"broker:99999\" is not HOST[:PORT]";
    // Without brackets, the colons of an IPv6 address cannot be told apart from the port's.
    QTest::newRow("broker IPv6 without brackets")
        << QByteArray("mqtt=fd00::5:1883\n") << ":2: mqtt: \"fd00::5:1883\" is not HOST[:PORT]";
    QTest::newRow("wildcard in the base")
        << QByteArray("mqtt=broker\nmqtt-base=tavrel/#\n") << ":3: mqtt-base is made of";
    QTest::newRow("prefix ends in a slash")
        << QByteArray("mqtt=broker\nha-prefix=homeassistant/\n") << ":3: ha-prefix is made of";
    QTest::newRow("client id") << QByteArray("mqtt=broker\nmqtt-client-id=a b\n")
                               << ":3: the MQTT client id is";
    QTest::newRow("password file missing")
        << QByteArray("mqtt=broker\nmqtt-user=u\nmqtt-password-file=/nonexistent/pw\n")
        << ":4: mqtt-password-file: /nonexistent/pw cannot be read";
    // A password is accepted only from a file; the key mqtt-password is unknown.
    QTest::newRow("password in the file")
        << QByteArray("mqtt=broker\nmqtt-password=secret\n") << ":3: unknown key \"mqtt-password\"";
}

void tst_mqtt::wrongSettingsAreRefusedWithTheirLine()
{
    QFETCH(QByteArray, general);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tavreld.conf"));
    QFile config(path);
    QVERIFY(config.open(QIODevice::WriteOnly));
    // [General] is followed by the row's lines, then by one simulated switcher, so the checked
    // section is the only fault.
    config.write("[General]\n" + general + "\n[main]\nport=sim\n");
    config.close();
    QProcess tavreld;
    // --check reads the configuration and exits without running the service.
    tavreld.start(QStringLiteral(TAVRELD),
                  {QStringLiteral("--check"), QStringLiteral("--config"), path});
    QVERIFY(tavreld.waitForFinished());
    const QString err = QString::fromUtf8(tavreld.readAllStandardError());
    // Exit code 2, with the error output starting with the file's path and the line number.
    QCOMPARE(tavreld.exitCode(), 2);
    QVERIFY2(err.startsWith(path + said), qPrintable(err));
}

QTEST_GUILESS_MAIN(tst_mqtt)
#include "tst_mqtt.moc"
