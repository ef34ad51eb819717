/*
 * Exercises the service's HTTP API with Qt's HTTP client and WebSocket over real sockets. The
 * checks cover a table of calls with their expected status and answer field, routing by names and
 * how it is told on the events socket, and whether the served OpenAPI document matches the
 * server's own route table. Most tests share one service, started in initTestCase and stopped in
 * cleanupTestCase, and its switcher state carries from test to test. The token test instead starts
 * a second service listening on every address and checks what the token guards.
 */
#include "service/HttpApi.h"
#include "tests/service/HttpClient.h"
#include "tests/service/ServiceDaemon.h"
#include "tests/support/CtlProcess.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QTest>
#include <QWebSocket>

// tavreld's HTTP API as a script meets it: Qt's own HTTP client and WebSocket over real sockets,
// against tavrel-sim on a pseudo-terminal.
class tst_httpapi : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void callsAnswerAsDocumented_data();
    void callsAnswerAsDocumented();
    void routeByNameIsConfirmedAndTold();
    void documentNamesEveryRouteTheServerHas();
    void tokenGuardsEveryCallBeyondLoopback();

private:
    // Used by every test except the token test, which runs its own service.
    std::unique_ptr<Daemon> daemon;
};

void tst_httpapi::initTestCase()
{
    daemon = std::make_unique<Daemon>();
    QVERIFY(daemon->start());
}

void tst_httpapi::cleanupTestCase()
{
    // A nonzero exit status from the shared service fails the run here, after every test.
    QCOMPARE(daemon->stop(), 0);
    daemon.reset();
}

void tst_httpapi::callsAnswerAsDocumented_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // a field of the answer and its value, or the error

    // Rows run in table order against one service, so state carries over. Preset 3 is recalled
    // before any save and gets 409. Preset 1 is saved and then recalled. The routes and names rows
    // change the hall switcher for the tests that follow.
    QTest::newRow("list") << QByteArray("GET") << "/api/v1/switchers" << QByteArray() << 200
                          << "switchers";
    QTest::newRow("one") << QByteArray("GET") << "/api/v1/switchers/hall" << QByteArray() << 200
                         << "name=Hall A";
    QTest::newRow("unknown switcher") << QByteArray("GET") << "/api/v1/switchers/nope"
                                      << QByteArray() << 404 << "error=no such switcher";
    QTest::newRow("route") << QByteArray("PUT") << "/api/v1/switchers/hall/outputs/2"
                           << QByteArray(R"({"input": 5})") << 200 << "input=5";
    // The output is part of the path, so output 9 and the spelling 02 both answer 404 rather than
    // 400.
    QTest::newRow("output 9") << QByteArray("PUT") << "/api/v1/switchers/hall/outputs/9"
                              << QByteArray(R"({"input": 5})") << 404 << "error=no such output";
    QTest::newRow("output 02") << QByteArray("PUT") << "/api/v1/switchers/hall/outputs/02"
                               << QByteArray(R"({"input": 5})") << 404 << "error=no such output";
    // Input 0, a fraction and a string both fail as a bad input with 400; a number must be a whole
    // input number.
    QTest::newRow("input 0") << QByteArray("PUT") << "/api/v1/switchers/hall/outputs/2"
                             << QByteArray(R"({"input": 0})") << 400 << "error=bad input";
    QTest::newRow("input 2.5") << QByteArray("PUT") << "/api/v1/switchers/hall/outputs/2"
                               << QByteArray(R"({"input": 2.5})") << 400 << "error=bad input";
    QTest::newRow("unknown name") << QByteArray("PUT") << "/api/v1/switchers/hall/outputs/2"
                                  << QByteArray(R"({"input": "Roku"})") << 400 << "error=bad input";
    // A form-encoded body is refused as malformed, not as a bad input.
    QTest::newRow("not JSON") << QByteArray("PUT") << "/api/v1/switchers/hall/outputs/2"
                              << QByteArray("input=5") << 400 << "error=malformed body";
    QTest::newRow("routes") << QByteArray("POST") << "/api/v1/switchers/hall/routes"
                            << QByteArray(R"({"routes": {"3": 5, "4": 2}})") << 200 << "routes";
    // An empty routes object is refused, not taken as nothing to do.
    QTest::newRow("routes empty") << QByteArray("POST") << "/api/v1/switchers/hall/routes"
                                  << QByteArray(R"({"routes": {}})") << 400 << "error=bad routes";
    QTest::newRow("routes bad output")
        << QByteArray("POST") << "/api/v1/switchers/hall/routes"
        << QByteArray(R"({"routes": {"9": 1}})") << 400 << "error=bad routes";
    QTest::newRow("preset never saved")
        << QByteArray("POST") << "/api/v1/switchers/hall/presets/3/recall" << QByteArray() << 409
        << "error=preset never saved";
    QTest::newRow("preset save") << QByteArray("POST") << "/api/v1/switchers/hall/presets/1/save"
                                 << QByteArray() << 200 << "preset=1";
    QTest::newRow("preset recall")
        << QByteArray("POST") << "/api/v1/switchers/hall/presets/1/recall" << QByteArray() << 200
        << "preset=1";
    // Preset 5 is a missing resource (404), while the never-saved preset 3 is a conflict (409).
    QTest::newRow("preset 5") << QByteArray("POST") << "/api/v1/switchers/hall/presets/5/recall"
                              << QByteArray() << 404 << "error=no such preset";
    QTest::newRow("names") << QByteArray("PUT") << "/api/v1/switchers/hall/names"
                           << QByteArray(R"({"outputs": {"2": "Projector"}})") << 200 << "outputs";
    // The name is 41 characters long and is refused.
    QTest::newRow("name too long")
        << QByteArray("PUT") << "/api/v1/switchers/hall/names"
        << QByteArray(R"({"inputs": {"1": "12345678901234567890123456789012345678901"}})") << 400
        << "error=bad name";
    QTest::newRow("name for input 0")
        << QByteArray("PUT") << "/api/v1/switchers/hall/names"
        << QByteArray(R"({"inputs": {"0": "x"}})") << 400 << "error=bad name";
    QTest::newRow("status") << QByteArray("POST") << "/api/v1/switchers/hall/status" << QByteArray()
                            << 200 << "routes";
    QTest::newRow("unknown call") << QByteArray("DELETE") << "/api/v1/switchers/hall"
                                  << QByteArray() << 404 << "error=not found";
    // A path climbing above the served files gets the same not found answer as an unknown call.
    QTest::newRow("no such file") << QByteArray("GET") << "/../../etc/passwd" << QByteArray() << 404
                                  << "error=not found";
}

void tst_httpapi::callsAnswerAsDocumented()
{
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, said);
    // call runs against the shared service's HTTP port, with no token.
    const Answer answer = call(daemon->http, method, path, body);
    QCOMPARE(answer.status, status);
    // For "error=no such switcher", field is "error" and the value must be "no such switcher". For
    // "switchers", with no '=', only the key's presence is checked.
    const QString field = said.section(u'=', 0, 0);
    QVERIFY2(answer.body.contains(field), QJsonDocument(answer.body).toJson().constData());
    if (said.contains(u'='))
        QCOMPARE(answer.body.value(field).toVariant().toString(), said.section(u'=', 1));
    // Every error answer must also explain itself in a non-empty reason.
    if (status >= 400)
        QVERIFY(!answer.body.value(QStringLiteral("reason")).toString().isEmpty());
}

void tst_httpapi::routeByNameIsConfirmedAndTold()
{
    Events events;
    // The events socket is opened before any change, so every event below is told on it.
    QVERIFY(events.open(daemon->http));
    // Input 7 and output 6 get names, and the route below uses only those names.
    QCOMPARE(call(daemon->http, "PUT", QStringLiteral("/api/v1/switchers/hall/names"),
                  R"({"inputs": {"7": "Apple TV"}, "outputs": {"6": "Stage screen"}})")
                 .status,
             200);
    const Answer routed =
        call(daemon->http, "POST", QStringLiteral("/api/v1/switchers/hall/routes"),
             R"({"routes": {"Stage screen": "Apple TV"}})");
    QCOMPARE(routed.status, 200);
    // Field 6 of the simulator's answer, counting from zero and split on spaces, must read 7: the
    // named input reached the switcher.
    QCOMPARE(daemon->sim.ask(QStringLiteral("routes")).section(u' ', 6, 6), QStringLiteral("7"));
    QVERIFY(events.route(6, 7));

    // A route set through the Videohub port is told on the events socket too, in sequence.
    VideohubClient videohub;
    QVERIFY(videohub.connectTo(daemon->videohub));
    videohub.prelude();
    // Sent as output 7, input 2 on the Videohub port, the route is told as output 8, input 3, and
    // shows at index 7 of the routes array below.
    videohub.send(routeBlock(7, 2));
    const auto told = events.route(8, 3);
    QVERIFY(told);
    QCOMPARE(told->value(QStringLiteral("switcher")).toString(), QStringLiteral("hall"));
    // seq must rise strictly across every event this socket was told, both the HTTP route and the
    // Videohub one.
    qint64 last = 0;
    for (const QJsonObject &event : std::as_const(events.told)) {
        const qint64 seq = event.value(QStringLiteral("seq")).toInteger();
        QVERIFY(seq > last);
        last = seq;
    }
    const Answer state = call(daemon->http, "GET", QStringLiteral("/api/v1/switchers/hall"));
    const QJsonArray routes = state.body.value(QStringLiteral("routes")).toArray();
    QCOMPARE(routes[7].toObject().value(QStringLiteral("input")).toInt(), 3);
}

void tst_httpapi::documentNamesEveryRouteTheServerHas()
{
    const Answer document = call(daemon->http, "GET", QStringLiteral("/api/v1/openapi.json"));
    QCOMPARE(document.status, 200);
    // Only the major version is checked: any 3.x document passes.
    QCOMPARE(document.body.value(QStringLiteral("openapi")).toString().left(2),
             QStringLiteral("3."));
    QSet<QString> documented;
    const QJsonObject paths = document.body.value(QStringLiteral("paths")).toObject();
    for (auto path = paths.begin(); path != paths.end(); ++path)
        for (const QString &method : path.value().toObject().keys())
            if (method != u"parameters")
                documented << method.toUpper() + u' ' + path.key();
    QSet<QString> served;
    for (const HttpApi::Route &route : HttpApi::routes())
        served << QString::fromLatin1(route.method) + u' ' + QString::fromLatin1(route.path);
    // Set equality fails both on a documented route the server lacks and on a served route left
    // out of the document.
    QCOMPARE(documented, served);

    // And the server really has each one: none is answered as a call it does not know.
    for (const HttpApi::Route &route : HttpApi::routes()) {
        // Placeholders become the hall switcher and the number 1, a value in range for outputs,
        // inputs and presets alike.
        const QString path = QString::fromLatin1(route.path)
                                 .replace(QStringLiteral("{id}"), QStringLiteral("hall"))
                                 .replace(QStringLiteral("{n}"), QStringLiteral("1"))
                                 .replace(QStringLiteral("{k}"), QStringLiteral("1"));
        if (path.endsWith(u"/events"))
            continue; // the WebSocket, opened above
        // Any status passes, even an error, as long as the error is not "not found". The body {}
        // can change the shared state, for example by recalling preset 1.
        const Answer answer = call(daemon->http, route.method, path, "{}");
        QVERIFY2(answer.body.value(QStringLiteral("error")).toString() != u"not found",
                 qPrintable(QStringLiteral("%1 %2").arg(QString::fromLatin1(route.method), path)));
    }
}

void tst_httpapi::tokenGuardsEveryCallBeyondLoopback()
{
    Daemon guarded;
    // Listening beyond loopback is what turns the token guard on.
    QVERIFY(guarded.start({}, "0.0.0.0"));
    CtlProcess tavreld(QStringLiteral(TAVRELD));
    const auto printed =
        tavreld.run({QStringLiteral("--print-token"), QStringLiteral("--state-dir"),
                     guarded.dir.filePath(QStringLiteral("state"))});
    QCOMPARE(printed.status, 0);
    const QByteArray token = printed.out.trimmed().toLatin1();
    // 64 characters; the token file must not be readable by group or others.
    QCOMPARE(token.size(), 64);
    QFile kept(guarded.dir.filePath(QStringLiteral("state/token")));
    QCOMPARE(kept.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions());

    const QString path = QStringLiteral("/api/v1/switchers");
    QCOMPARE(call(guarded.http, "GET", path).status, 401);
    // The right token with its first character swapped between 0 and 1 is refused, so the whole
    // token is compared, not only its length or prefix.
    QCOMPARE(call(guarded.http, "GET", path, {},
                  QByteArray(token.startsWith('0') ? "1" : "0") + token.mid(1))
                 .status,
             401);
    QCOMPARE(call(guarded.http, "GET", path, {}, token).status, 200);
    // The page's own files load without it.
    QNetworkAccessManager network;
    // The root page loads without a token, while the API call above without one got 401.
    QNetworkReply *page = network.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(guarded.http))));
    QVERIFY(waitFor([page] { return page->isFinished(); }));
    QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);

    // The events socket says nothing before the token, and lets a wrong one go.
    Events silent;
    // silent never sends a token, wrong sends a bad one, and right sends the printed token.
    QVERIFY(silent.open(guarded.http));
    Events wrong;
    QVERIFY(wrong.open(guarded.http));
    wrong.socket.sendTextMessage(QStringLiteral(R"({"token": "nope"})"));
    Events right;
    QVERIFY(right.open(guarded.http));
    right.socket.sendTextMessage(
        QStringLiteral(R"({"token": "%1"})").arg(QString::fromLatin1(token)));
    // The wrong token must close the socket; the route change comes only after that.
    QVERIFY(waitFor([&] { return wrong.socket.state() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(call(guarded.http, "PUT", QStringLiteral("/api/v1/switchers/hall/outputs/4"),
                  R"({"input": 8})", token)
                 .status,
             200);
    // right is told the change, so the event went out; only then is silent checked to have heard
    // nothing.
    QVERIFY(right.route(4, 8));
    QVERIFY(silent.told.isEmpty());
}

QTEST_GUILESS_MAIN(tst_httpapi)
#include "tst_httpapi.moc"
