#include "tests/service/HttpClient.h"
#include "tests/service/MqttBroker.h"
#include "tests/support/CtlProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// One switcher as every face of tavreld tells it: the HTTP API, its events socket, the MQTT
// bridge on a mosquitto of the test's own, and tavrelctl --json through the passthrough port,
// all against tavrel-sim. A route and a preset read the same on each, and which preset the
// switcher shows follows every way its routes change.
class tst_tavreld_shapes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void routeAndPresetReadAlikeOnEveryFace();
    void activePresetFollowsTheRoutes_data();
    void activePresetFollowsTheRoutes();

private:
    // tavrelctl --json through the passthrough port, in the service's own folder of the switcher
    // so that it knows the same names and presets; what it printed, without its "ok".
    QJsonObject ctl(const QStringList &arguments);
    QString path(int preset) const
    {
        return QStringLiteral("/api/v1/switchers/hall/presets/%1").arg(preset);
    }
    QJsonObject httpState()
    {
        return call(m_daemon.http, "GET", QStringLiteral("/api/v1/switchers/hall")).body;
    }
    // The MQTT state once it shows what test wants.
    bool mqttState(const std::function<bool(const QJsonObject &)> &test)
    {
        return m_watch.until(QStringLiteral("tavrel/hall"), [&](const QByteArray &got) {
            return test(QJsonDocument::fromJson(got).object());
        });
    }
    // The last message of the type the events socket has told since the index.
    std::optional<QJsonObject> told(const QString &type, qsizetype from) const;

    Broker m_broker;
    Watcher m_watch;
    Bridge m_daemon;
    Events m_events;
};

namespace {

// A message of the events socket as the shape it carries: without its type, switcher and number.
QJsonObject carried(QJsonObject event)
{
    for (const char *key : {"type", "switcher", "seq"})
        event.remove(QLatin1String(key));
    return event;
}

// Which presets are active, as "1,3".
QString activeOnes(const QJsonArray &presets)
{
    QStringList active;
    for (const QJsonValue &preset : presets)
        if (preset[QStringLiteral("active")].toBool())
            active << QString::number(preset[QStringLiteral("preset")].toInt());
    return active.join(u',');
}

} // namespace

void tst_tavreld_shapes::initTestCase()
{
    QVERIFY(m_broker.process.state() == QProcess::Running);
    QVERIFY(m_watch.start(m_broker.port));
    QVERIFY(m_daemon.startOn(m_broker.port));
    QVERIFY2(m_watch.until(QStringLiteral("tavrel/hall"), everyRouteKnown, 15000),
             qPrintable(m_daemon.logged));
    QVERIFY(m_events.open(m_daemon.http));
}

QJsonObject tst_tavreld_shapes::ctl(const QStringList &arguments)
{
    // The passthrough client waits its turn behind what the service runs, while its own replies'
    // time runs from the line it sent: it comes once the switcher is idle.
    const auto idle = [this] {
        const QJsonObject state = httpState();
        return state.value(u"heldBy").isNull() && state.value(u"operation").isNull() &&
               state.value(u"queue").toArray().isEmpty();
    };
    waitFor(idle);
    const CtlProcess::Result result =
        CtlProcess(QStringLiteral(TAVRELCTL))
            .run(QStringList{QStringLiteral("--port"),
                             QStringLiteral("tcp://127.0.0.1:%1").arg(m_daemon.passthrough),
                             QStringLiteral("--dir"),
                             m_daemon.dir.filePath(QStringLiteral("state/hall")),
                             QStringLiteral("--json")} +
                 arguments);
    if (result.status != 0)
        qWarning("tavrelctl %s: %s", qPrintable(arguments.join(u' ')), qPrintable(result.err));
    // The switcher is everyone's again once the service has seen it go.
    waitFor(idle);
    QJsonObject printed = QJsonDocument::fromJson(result.out.toUtf8()).object();
    printed.remove(QStringLiteral("ok"));
    return printed;
}

std::optional<QJsonObject> tst_tavreld_shapes::told(const QString &type, qsizetype from) const
{
    std::optional<QJsonObject> last;
    for (qsizetype i = from; i < m_events.told.size(); ++i)
        if (m_events.told[i].value(u"type").toString() == type)
            last = m_events.told[i];
    return last;
}

void tst_tavreld_shapes::routeAndPresetReadAlikeOnEveryFace()
{
    QCOMPARE(call(m_daemon.http, "PUT", QStringLiteral("/api/v1/switchers/hall/names"),
                  R"({"inputs": {"4": "Apple TV"}})")
                 .status,
             200);
    const QJsonObject route{{"output", 2}, {"input", 4}, {"name", "Apple TV"}};

    // A route: as HTTP answers it, as every face tells it after.
    const Answer routed =
        call(m_daemon.http, "PUT", QStringLiteral("/api/v1/switchers/hall/outputs/2"),
             R"({"input": "apple tv"})");
    QCOMPARE(routed.status, 200);
    QCOMPARE(routed.body, route);
    const auto event = m_events.route(2, 4);
    QVERIFY(event);
    QCOMPARE(carried(*event), route);
    const QJsonArray routes = httpState().value(u"routes").toArray();
    QCOMPARE(routes.at(1).toObject(), route);
    QVERIFY2(mqttState([&](const QJsonObject &state) {
                 return state.value(u"routes").toArray() == routes;
             }),
             m_watch.last.value(QStringLiteral("tavrel/hall")).constData());
    QVERIFY(m_watch.until(QStringLiteral("tavrel/hall/output/2"), [&](const QByteArray &got) {
        QJsonObject output = QJsonDocument::fromJson(got).object();
        output.remove(QStringLiteral("option"));
        return output == route;
    }));
    QCOMPARE(ctl({QStringLiteral("status")}).value(u"routes").toArray(), routes);

    // A preset: as HTTP answers its save, as every face tells it after.
    const qsizetype before = m_events.told.size();
    const Answer saved = call(m_daemon.http, "POST", path(3) + QStringLiteral("/save"));
    QCOMPARE(saved.status, 200);
    const QJsonObject preset{{"preset", 3},
                             {"saved", true},
                             {"routes", QJsonArray{1, 4, 3, 4, 5, 6, 7, 8}},
                             {"active", true}};
    QCOMPARE(saved.body, preset);
    const QJsonArray presets = httpState().value(u"presets").toArray();
    QCOMPARE(presets.at(2).toObject(), preset);
    QVERIFY(waitFor([&] { return told(QStringLiteral("presets"), before).has_value(); }));
    const auto presetsTold = told(QStringLiteral("presets"), before);
    QCOMPARE(presetsTold->value(u"presets").toArray(), presets);
    QVERIFY(mqttState(
        [&](const QJsonObject &state) { return state.value(u"presets").toArray() == presets; }));
    QVERIFY(m_watch.until(QStringLiteral("tavrel/hall/preset/active"), "3"));
    QCOMPARE(ctl({QStringLiteral("preset"), QStringLiteral("recall"), QStringLiteral("3")}),
             preset);
    QCOMPARE(call(m_daemon.http, "POST", path(3) + QStringLiteral("/recall")).body, preset);
    // A preset never saved reads alike too.
    QCOMPARE(presets.at(3).toObject(),
             (QJsonObject{
                 {"preset", 4}, {"saved", false}, {"routes", QJsonValue()}, {"active", false}}));

    // The names every route carries, and the MQTT state's names, are those HTTP gives.
    QVERIFY(mqttState([&](const QJsonObject &state) {
        return state.value(u"names") == httpState().value(u"names");
    }));
}

void tst_tavreld_shapes::activePresetFollowsTheRoutes_data()
{
    // Each row starts where the one before left the switcher: preset 3 holds outputs 1 to 8 on
    // inputs 1 4 3 4 5 6 7 8 and is active.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("active"); // the presets active afterwards

    QTest::newRow("a route breaks it") << "http route 1 2"
                                       << "";
    QTest::newRow("its recall makes it") << "http recall 3"
                                         << "3";
    QTest::newRow("the front panel breaks it") << "front 5 1"
                                               << "";
    QTest::newRow("its recall by MQTT makes it") << "mqtt recall 3"
                                                 << "3";
    QTest::newRow("a Videohub route breaks it") << "videohub route 7 1"
                                                << "";
    QTest::newRow("the route back makes it") << "http route 7 7"
                                             << "3";
    QTest::newRow("a preset saved alike is active too") << "mqtt save 1"
                                                        << "1,3";
}

void tst_tavreld_shapes::activePresetFollowsTheRoutes()
{
    QFETCH(QString, how);
    QFETCH(QString, active);
    const QStringList words = how.split(u' ');
    const qsizetype before = m_events.told.size();
    if (words[0] == u"http") {
        const Answer answer =
            words[1] == u"route"
                ? call(m_daemon.http, "PUT",
                       QStringLiteral("/api/v1/switchers/hall/outputs/%1").arg(words[2]),
                       QStringLiteral(R"({"input": %1})").arg(words[3]).toUtf8())
                : call(m_daemon.http, "POST", path(words[2].toInt()) + QStringLiteral("/recall"));
        QCOMPARE(answer.status, 200);
    } else if (words[0] == u"mqtt") {
        Watcher::publish(
            m_broker.port,
            QStringLiteral("tavrel/hall/preset/%1")
                .arg(words[1] == u"recall" ? QStringLiteral("set") : QStringLiteral("save")),
            words[2].toUtf8());
    } else if (words[0] == u"front") {
        m_daemon.sim.ask(how);
    } else {
        VideohubClient client;
        QVERIFY(client.connectTo(m_daemon.videohub));
        client.prelude();
        client.send(routeBlock(words[2].toInt() - 1, words[3].toInt() - 1));
        QCOMPARE(client.next()->text(), QByteArray("ACK\n\n"));
    }

    // The events socket tells the presets once which is active changes; HTTP, the MQTT state and
    // its topic of the active preset say the same.
    QVERIFY(waitFor(
        [&] {
            const auto presets = told(QStringLiteral("presets"), before);
            return presets && activeOnes(presets->value(u"presets").toArray()) == active;
        },
        10000));
    QCOMPARE(activeOnes(httpState().value(u"presets").toArray()), active);
    QVERIFY2(mqttState([&](const QJsonObject &state) {
                 return activeOnes(state.value(u"presets").toArray()) == active;
             }),
             m_watch.last.value(QStringLiteral("tavrel/hall")).constData());
    QVERIFY(
        m_watch.until(QStringLiteral("tavrel/hall/preset/active"),
                      active.isEmpty() ? QByteArray("0") : active.section(u',', 0, 0).toUtf8()));
}

QTEST_GUILESS_MAIN(tst_tavreld_shapes)
#include "tst_tavreld_shapes.moc"
