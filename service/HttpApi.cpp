/*
 * Serves the service over HTTP: a JSON API for the switcher hosts, the web page's files, and a
 * WebSocket event stream. handleRequest sends GETs outside "/api/" to serveFile; "/api/" calls
 * pass the token and body checks and go to serveApi, which hands one switcher's calls to
 * serveSwitcher. Calls that change the device submit an Operation and answer through a shared
 * Reply when it finishes. Switcher and host signals become events that tell numbers and sends to
 * admitted listeners. With a token set, a listener is admitted only once its first message carries
 * the token, within tokenWaitMs.
 */
#include "service/HttpApi.h"

#include "core/model/Model.h"
#include "core/switcher/Operations.h"
#include "core/switcher/Switcher.h"
#include "service/Log.h"
#include "service/SwitcherHost.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

using Status = QHttpServerResponder::StatusCode;

namespace {

// A body larger than this is no request of this API.
constexpr qsizetype bodyLimit = 64 * 1024;
// How long a new WebSocket has to send its token before it is closed; not used when no token is
// set.
constexpr int tokenWaitMs = 10000;

const QString eventsPath = QStringLiteral("/api/v1/events");

// Equal texts take as long to compare as any others of their length.
bool sameSecret(const QByteArray &given, const QByteArray &kept)
{
    // Comparing digests keeps the time independent of where the texts differ and of their length.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    // Both digests are 32 bytes; the loop ORs the XOR of every byte pair and never stops early.
    const QByteArray b = QCryptographicHash::hash(kept, QCryptographicHash::Sha256);
    unsigned char differ = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differ == 0;
}

// An index in a path: "3" for 3 within 1..most, else 0.
int indexIn(const QString &text, int most)
{
    bool ok = false;
    const int index = text.toInt(&ok);
    // The round trip through QString::number accepts only plain decimal, refusing "03", "+3" and "
    // 3"; 0 means no index, which callers test with !index.
    return ok && index >= 1 && index <= most && QString::number(index) == text ? index : 0;
}

QByteArray mimeOf(const QString &name)
{
    // The suffix after the last dot, lowercased, so "APP.JS" is served as JavaScript; an unknown
    // suffix is sent as plain bytes.
    const QString suffix = QFileInfo(name).suffix().toLower();
    if (suffix == u"html")
        return "text/html; charset=utf-8";
    if (suffix == u"js")
        return "text/javascript; charset=utf-8";
    if (suffix == u"css")
        return "text/css; charset=utf-8";
    if (suffix == u"json")
        return "application/json";
    if (suffix == u"svg")
        return "image/svg+xml";
    if (suffix == u"png")
        return "image/png";
    if (suffix == u"ico")
        return "image/vnd.microsoft.icon";
    return "application/octet-stream";
}

} // namespace

// The one answer to a request, given now or once the switcher has confirmed what was asked; a
// client gone meanwhile is given nothing.
class HttpApi::Reply {
public:
    // The socket is held through a QPointer, so a client that disconnects while an operation runs
    // leaves it null and take() answers nothing.
    Reply(QHttpServerResponder &&responder, QTcpSocket *socket)
        : m_responder(std::move(responder))
        , m_socket(socket)
    {
    }
    void json(const QJsonObject &body, Status status = Status::Ok)
    {
        if (take())
            m_responder.write(QJsonDocument(body).toJson(QJsonDocument::Compact),
                              {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
                              status);
    }
    void error(Status status, const QString &error, const QString &reason)
    {
        json(Model::refusal(error, reason), status);
    }
    void refuse(const Model::Refusal &refusal)
    {
        using Kind = Model::Refusal::Kind;
        // QueueFull gives 503, Failed gives 500, and any other kind, such as held or not present,
        // gives 409.
        error(refusal.kind == Kind::QueueFull ? Status::ServiceUnavailable
              : refusal.kind == Kind::Failed  ? Status::InternalServerError
                                              : Status::Conflict,
              refusal.error, refusal.reason);
    }
    void bytes(const QByteArray &data, const QByteArray &mime)
    {
        if (take())
            m_responder.write(
                data,
                {{"Content-Type", mime},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Content-Security-Policy", "default-src 'self'; connect-src 'self' ws: wss:; "
                                             "frame-ancestors 'none'"}},
                Status::Ok);
    }

private:
    // Only the first answer is written; any later call, such as an error after a json, is dropped.
    bool take()
    {
        if (m_given || !m_socket)
            return false;
        m_given = true;
        return true;
    }
    QHttpServerResponder m_responder;
    QPointer<QTcpSocket> m_socket;
    bool m_given = false;
};

const std::vector<HttpApi::Route> &HttpApi::routes()
{
    // A listing of the calls with their descriptions; the dispatch is written out in serveApi and
    // serveSwitcher, so a changed call is changed in both places.
    static const std::vector<Route> all{
        {"GET", "/api/v1/switchers", "Every switcher: its id, name, port and connection"},
        {"GET", "/api/v1/switchers/{id}", "One switcher's routes, names, presets and queue"},
        {"PUT", "/api/v1/switchers/{id}/outputs/{n}", "Puts an input on output n"},
        {"POST", "/api/v1/switchers/{id}/routes", "Sets several routes at once"},
        {"POST", "/api/v1/switchers/{id}/presets/{k}/recall", "Recalls preset k"},
        {"POST", "/api/v1/switchers/{id}/presets/{k}/save", "Saves the routes as preset k"},
        {"PUT", "/api/v1/switchers/{id}/names", "Names inputs and outputs"},
        {"POST", "/api/v1/switchers/{id}/status", "Reads the routes from the switcher again"},
        {"GET", "/api/v1/events", "WebSocket: one JSON message per change"},
        {"GET", "/api/v1/openapi.json", "This API as an OpenAPI 3 document"},
    };
    return all;
}

HttpApi::HttpApi(const std::vector<SwitcherHost *> &hosts, const Config::Listen &listen,
                 const QString &token, const QString &webRoot, QObject *parent)
    : QAbstractHttpServer(parent)
    , m_hosts(hosts)
    , m_listen(listen)
    , m_token(token)
    , m_webRoot(webRoot)
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &HttpApi::acceptSocket);
    for (SwitcherHost *host : m_hosts) {
        Switcher &switcher = host->switcher();
        // The presets are recorded now, so the first route change tells presets only if they
        // differ from this baseline.
        m_presetsTold.insert(host, presetsOf(*host));
        connect(&switcher, &Switcher::routeChanged, this, [this, host](int output, int input) {
            QJsonObject event = Model::route(host->switcher().names(), output, input);
            event.insert(QStringLiteral("type"), QStringLiteral("route"));
            tell(*host, event);
            // A route may make a preset active, or end one.
            tellPresets(*host, false);
        });
        connect(&switcher, &Switcher::nameChanged, this, [this, host] {
            tell(*host, {{QStringLiteral("type"), QStringLiteral("names")},
                         {QStringLiteral("names"), Model::names(host->switcher().names())}});
        });
        connect(&switcher, &Switcher::queueChanged, this, [this, host] {
            // With no admitted listener the queue is not even built; no sequence number is used up
            // then.
            if (std::none_of(m_listeners.cbegin(), m_listeners.cend(),
                             [](const Listener &listener) { return listener.admitted; }))
                return;
            QJsonObject event = Model::queue(host->switcher());
            event.insert(QStringLiteral("type"), QStringLiteral("queue"));
            tell(*host, event);
        });
        connect(host, &SwitcherHost::presentChanged, this, [this, host](bool present) {
            tell(*host, {{QStringLiteral("type"), QStringLiteral("connection")},
                         {QStringLiteral("connected"), present}});
        });
        connect(host, &SwitcherHost::presetsChanged, this,
                [this, host] { tellPresets(*host, true); });
        connect(host, &SwitcherHost::holderChanged, this, [this, host](const QString &holder) {
            tell(*host, {{QStringLiteral("type"), QStringLiteral("held")},
                         {QStringLiteral("heldBy"),
                          holder.isEmpty() ? QJsonValue() : QJsonValue(holder)}});
        });
    }
}

HttpApi::~HttpApi() = default;

bool HttpApi::start(QString *why)
{
    // listen returns the port it took, or 0 when it failed.
    if (listen(m_listen.address, m_listen.port) != 0)
        return true;
    if (why)
        *why = QStringLiteral("the HTTP port cannot listen on %1").arg(m_listen.text());
    return false;
}

void HttpApi::stop()
{
    // Taken out of the list first: a socket that closes leaves the list by itself.
    for (const Listener &listener : std::exchange(m_listeners, {})) {
        listener.socket->disconnect(this);
        listener.socket->close(QWebSocketProtocol::CloseCodeGoingAway,
                               QStringLiteral("the service is stopping"));
        listener.socket->deleteLater();
    }
    // Closing the servers stops new connections; requests and sockets already taken are not
    // touched here.
    for (QTcpServer *server : servers())
        server->close();
}

SwitcherHost *HttpApi::host(const QString &id) const
{
    for (SwitcherHost *host : m_hosts)
        if (host->id() == id)
            return host;
    return nullptr;
}

bool HttpApi::authorized(const QHttpServerRequest &request) const
{
    // An empty token turns authorization off for every API call.
    if (m_token.isEmpty())
        return true;
    const QByteArray header = request.value("Authorization");
    // The scheme is matched case-sensitively with one space; the 7 characters of "Bearer " are
    // skipped and blanks around the token are dropped.
    if (!header.startsWith("Bearer "))
        return false;
    return sameSecret(header.mid(7).trimmed(), m_token.toUtf8());
}

bool HttpApi::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // A WebSocket's opening is the library's own, which takes the connection over once this
    // returns: nothing may be answered to it here.
    if (request.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
        return true;
    // Shared because an answer may be given later, from an operation's finished signal, after this
    // function has returned.
    auto reply = std::make_shared<Reply>(makeResponder(request, socket), socket);
    const QString path = request.url().path();
    // Only "/api/" calls need the token; the page's files are served to anyone with GET.
    if (!path.startsWith(QStringLiteral("/api/"))) {
        if (request.method() != QHttpServerRequest::Method::Get) {
            reply->error(Status::MethodNotAllowed, QStringLiteral("method not allowed"),
                         QStringLiteral("the page's files are only read, with GET"));
            return true;
        }
        // "/" serves index.html and "/app.js" serves "app.js"; "/a/b.js" gives "a/b.js", which the
        // file-name rule refuses.
        serveFile(path == u"/" ? QStringLiteral("index.html") : path.mid(1), reply);
        return true;
    }
    if (!authorized(request)) {
        reply->error(Status::Unauthorized, QStringLiteral("unauthorized"),
                     QStringLiteral("every call carries \"Authorization: Bearer\" with the "
                                    "service's token (tavreld --print-token shows it)"));
        return true;
    }
    if (request.body().size() > bodyLimit) {
        reply->error(Status::PayloadTooLarge, QStringLiteral("body too large"),
                     QStringLiteral("a request's body is at most %1 KiB").arg(bodyLimit / 1024));
        return true;
    }
    QStringList segments = path.split(u'/', Qt::SkipEmptyParts);
    // "/api/v1/switchers/main" splits into api, v1, switchers, main, and serveApi receives
    // ["switchers", "main"].
    serveApi(request, segments.mid(2), reply); // past "api" and "v1"
    return true;
}

void HttpApi::missingHandler(const QHttpServerRequest &, QTcpSocket *socket)
{
    // Nothing is done here: handleRequest returns true for every request.
    Q_UNUSED(socket)
}

void HttpApi::serveFile(const QString &name, const std::shared_ptr<Reply> &reply)
{
    // A file of the page's folder by its name alone: nothing else on the machine can be asked for.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    if (!plain.match(name).hasMatch() || m_webRoot.isEmpty()) {
        reply->error(Status::NotFound, QStringLiteral("not found"), QStringLiteral("no such page"));
        return;
    }
    QFile file(QDir(m_webRoot).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        reply->error(Status::NotFound, QStringLiteral("not found"), QStringLiteral("no such page"));
        return;
    }
    // At most 4 MiB is read; anything past that is not sent.
    reply->bytes(file.read(4 * 1024 * 1024), mimeOf(name));
}

void HttpApi::serveApi(const QHttpServerRequest &request, const QStringList &path,
                       const std::shared_ptr<Reply> &reply)
{
    const auto method = request.method();
    const bool get = method == QHttpServerRequest::Method::Get;
    if (path == QStringList{QStringLiteral("switchers")} && get) {
        QJsonArray all;
        for (SwitcherHost *one : m_hosts)
            all.append(Model::summary(one->identity()));
        reply->json({{QStringLiteral("switchers"), all}});
        return;
    }
    if (path == QStringList{QStringLiteral("openapi.json")} && get) {
        QFile document(QStringLiteral(":/tavreld/openapi.json"));
        document.open(QIODevice::ReadOnly);
        reply->bytes(document.readAll(), "application/json");
        return;
    }
    if (path.size() >= 2 && path[0] == u"switchers") {
        // path[1] is the switcher's id; whatever follows it goes to serveSwitcher.
        SwitcherHost *one = host(path[1]);
        if (!one) {
            reply->error(Status::NotFound, QStringLiteral("no such switcher"),
                         QStringLiteral("there is no switcher \"%1\"").arg(path[1]));
            return;
        }
        serveSwitcher(request, *one, path.mid(2), reply);
        return;
    }
    reply->error(
        Status::NotFound, QStringLiteral("not found"),
        QStringLiteral("no such call: %1 %2")
            .arg(QString::fromLatin1(
                     QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(int(method))),
                 request.url().path()));
}

void HttpApi::serveSwitcher(const QHttpServerRequest &request, SwitcherHost &host,
                            const QStringList &rest, const std::shared_ptr<Reply> &reply)
{
    using Method = QHttpServerRequest::Method;
    const Method method = request.method();
    Switcher &switcher = host.switcher();
    const auto notFound = [&reply, &request] {
        reply->error(Status::NotFound, QStringLiteral("not found"),
                     QStringLiteral("no such call: %1").arg(request.url().path()));
    };
    // The body, as the calls that change something take it.
    const auto body = [&request, &reply](QJsonObject &object) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            reply->error(Status::BadRequest, QStringLiteral("malformed body"),
                         error.error != QJsonParseError::NoError
                             ? QStringLiteral("the body is not JSON: %1 at %2")
                                   .arg(error.errorString())
                                   .arg(error.offset)
                             : QStringLiteral("the body is a JSON object"));
            return false;
        }
        object = document.object();
        return true;
    };
    // Whether the switcher can take a request now: 409 held or not present, 503 its queue full.
    const auto refused = [&host, &reply](bool toDevice) {
        const auto refusal = host.refused(toDevice);
        if (refusal)
            reply->refuse(*refusal);
        return refusal.has_value();
    };
    // Answers once the operation has ended: ok() gives the body, or 504 with its reason.
    const auto answerWhenDone = [this, &host, reply](const std::shared_ptr<Operation> &operation,
                                                     std::function<QJsonObject()> ok) {
        // Connected before submit, so a finish that comes at once is not missed. The reply copy
        // keeps the Reply alive until then, and the host is captured by reference, so it must
        // outlive the operation.
        connect(operation.get(), &Operation::finished, this,
                [&host, reply, operation = operation.get(), ok = std::move(ok)] {
                    if (operation->succeeded()) {
                        reply->json(ok());
                        return;
                    }
                    // An unconfirmed change leaves the routes unknown, so after the 504 they are
                    // read again and every listener learns the outcome.
                    reply->error(Status::GatewayTimeout, QStringLiteral("not confirmed"),
                                 operation->error());
                    // Where the routes stand is read again, for every client.
                    host.askStatus();
                });
        host.switcher().submit(operation);
    };

    if (rest.isEmpty()) {
        if (method != Method::Get)
            return notFound();
        reply->json(Model::state(host.identity(), switcher, Model::Queue::Told));
        return;
    }
    const QString what = rest[0];
    if (what == u"outputs" && rest.size() == 2 && method == Method::Put) {
        const int output = indexIn(rest[1], 8);
        if (!output)
            return reply->error(
                Status::NotFound, QStringLiteral("no such output"),
                QStringLiteral("outputs are numbered 1 to 8, not \"%1\"").arg(rest[1]));
        QJsonObject object;
        if (!body(object))
            return;
        const int input = Model::inputFrom(switcher.names(), object.value(QStringLiteral("input")));
        if (!input)
            return reply->error(Status::BadRequest, QStringLiteral("bad input"),
                                QStringLiteral("\"input\" is a number from 1 to 8 or the name of "
                                               "an input"));
        // Checked after the request has been validated, so a malformed call gets 400 even when the
        // switcher is held.
        if (refused(true))
            return;
        // The names are read when the operation finishes, not now.
        answerWhenDone(std::make_shared<RouteOperation>(output, input), [&switcher, output, input] {
            return Model::route(switcher.names(), output, input);
        });
        return;
    }
    if (what == u"routes" && rest.size() == 1 && method == Method::Post) {
        QJsonObject object;
        if (!body(object))
            return;
        const QJsonValue given = object.value(QStringLiteral("routes"));
        if (!given.isObject() || given.toObject().isEmpty())
            return reply->error(Status::BadRequest, QStringLiteral("bad routes"),
                                QStringLiteral("\"routes\" is an object of outputs and their "
                                               "inputs, such as {\"3\": 5}"));
        // 0 marks an output the body does not name; {"3": 5} sets inputs[2] to 5 and leaves the
        // rest at 0. If a number and a name give one output twice, the entry met later wins.
        std::array<int, 8> inputs{};
        const QJsonObject routes = given.toObject();
        for (auto it = routes.begin(); it != routes.end(); ++it) {
            const int output = Model::outputFrom(switcher.names(), it.key());
            const int input = Model::inputFrom(switcher.names(), it.value());
            if (!output || !input)
                return reply->error(Status::BadRequest, QStringLiteral("bad routes"),
                                    QStringLiteral("\"%1\" is no output, or its input is no "
                                                   "input 1 to 8 nor the name of one")
                                        .arg(it.key()));
            inputs[output - 1] = input;
        }
        if (refused(true))
            return;
        // The answer is every route as it stands after the operation.
        answerWhenDone(std::make_shared<RoutesOperation>(inputs), [this, &host] {
            return QJsonObject{{QStringLiteral("routes"), routesOf(host)}};
        });
        return;
    }
    if (what == u"presets" && rest.size() == 3 && method == Method::Post &&
        (rest[2] == u"recall" || rest[2] == u"save")) {
        const int preset = indexIn(rest[1], 4);
        if (!preset)
            return reply->error(
                Status::NotFound, QStringLiteral("no such preset"),
                QStringLiteral("presets are numbered 1 to 4, not \"%1\"").arg(rest[1]));
        // Either way the answer is the preset as it now stands.
        const auto presetNow = [&switcher, preset] {
            return Model::preset(preset, Model::readPreset(switcher.workDir(), preset),
                                 Model::inputsOf(switcher));
        };
        if (rest[2] == u"save") {
            // Saving does not reach the device, so it is answered at once with savePreset's own
            // refusal or the stored preset.
            if (const auto refusal = host.savePreset(preset))
                return reply->refuse(*refusal);
            reply->json(presetNow());
            return;
        }
        // The recall holds either a refusal or the operation to run; a refusal is answered before
        // the switcher is asked whether it can take the request.
        auto recall = Model::recallPreset(switcher, preset);
        if (const auto *refusal = std::get_if<Model::Refusal>(&recall))
            return reply->refuse(*refusal);
        if (refused(true))
            return;
        answerWhenDone(std::get<std::shared_ptr<RoutesOperation>>(recall), presetNow);
        return;
    }
    if (what == u"names" && rest.size() == 1 && method == Method::Put) {
        QJsonObject object;
        if (!body(object))
            return;
        // Changes go into a copy; any bad entry ends the call before setNames, so nothing is
        // changed.
        Names changed = switcher.names();
        for (const auto &[key, side] :
             {std::pair{QStringLiteral("inputs"), Names::Side::Input},
              std::pair{QStringLiteral("outputs"), Names::Side::Output}}) {
            const QJsonValue part = object.value(key);
            if (part.isUndefined())
                continue;
            if (!part.isObject())
                return reply->error(Status::BadRequest, QStringLiteral("bad names"),
                                    QStringLiteral("\"%1\" is an object such as {\"4\": \"Apple "
                                                   "TV\"}")
                                        .arg(key));
            const QJsonObject given = part.toObject();
            for (auto it = given.begin(); it != given.end(); ++it) {
                QString why;
                const int number = indexIn(it.key(), 8);
                // Checked in this order: the value is a string, the key is 1 to 8, and then
                // Names::set may give its own reason.
                if (!it.value().isString())
                    why = QStringLiteral("a name is a text");
                else if (!number)
                    why = QStringLiteral("they are numbered 1 to 8");
                else
                    changed.set(side, number, it.value().toString(), &why);
                if (!why.isEmpty())
                    return reply->error(Status::BadRequest, QStringLiteral("bad name"),
                                        QStringLiteral("%1.%2: %3").arg(key, it.key(), why));
            }
        }
        if (refused(false))
            return;
        QString why;
        if (!switcher.setNames(changed, &why))
            return reply->error(Status::InternalServerError, QStringLiteral("not kept"), why);
        reply->json(Model::names(switcher.names()));
        return;
    }
    if (what == u"status" && rest.size() == 1 && method == Method::Post) {
        if (refused(true))
            return;
        answerWhenDone(std::make_shared<StatusOperation>(), [this, &host] {
            return QJsonObject{{QStringLiteral("routes"), routesOf(host)}};
        });
        return;
    }
    notFound();
}

// ---- What is told ----

QJsonArray HttpApi::routesOf(SwitcherHost &host) const
{
    return Model::routes(host.switcher().names(), Model::inputsOf(host.switcher()));
}

QJsonArray HttpApi::presetsOf(SwitcherHost &host) const
{
    return Model::presets(host.switcher().workDir(), Model::inputsOf(host.switcher()));
}

void HttpApi::tellPresets(SwitcherHost &host, bool always)
{
    const QJsonArray presets = presetsOf(host);
    // A host not yet recorded gets an empty list here.
    QJsonArray &told = m_presetsTold[&host];
    // always comes from presetsChanged, which tells the presets even when they look the same.
    if (!always && presets == told)
        return;
    told = presets;
    tell(host, {{QStringLiteral("type"), QStringLiteral("presets")},
                {QStringLiteral("presets"), presets}});
}

// ---- Events ----

void HttpApi::acceptSocket()
{
    while (hasPendingWebSocketConnections()) {
        // release hands over ownership; the parent makes the socket go with the server.
        QWebSocket *socket = nextPendingWebSocketConnection().release();
        socket->setParent(this);
        if (socket->requestUrl().path() != eventsPath) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                          QStringLiteral("events are at %1").arg(eventsPath));
            socket->deleteLater();
            continue;
        }
        // A message is one small JSON object; anything larger ends the socket.
        socket->setMaxAllowedIncomingMessageSize(4096);
        socket->setMaxAllowedIncomingFrameSize(4096);
        // Admitted at once when there is no token; otherwise it waits for its first message.
        m_listeners.push_back({socket, m_token.isEmpty()});
        const auto forget = [this, socket] {
            std::erase_if(m_listeners, [socket](const Listener &l) { return l.socket == socket; });
            socket->deleteLater();
        };
        connect(socket, &QWebSocket::disconnected, this, forget);
        // A socket closed may leave the list at once (its disconnected signal): it is looked up
        // first and closed after, never while the list is walked.
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &message) {
                    // Only a socket that has not yet been admitted is looked at; later messages
                    // from an admitted listener are ignored.
                    Listener *listener = waiting(socket);
                    if (!listener)
                        return;
                    // A message that is not a JSON object reads as an empty object, whose missing
                    // token fails the comparison and closes the socket.
                    const QJsonObject first = QJsonDocument::fromJson(message.toUtf8()).object();
                    if (sameSecret(first.value(QStringLiteral("token")).toString().toUtf8(),
                                   m_token.toUtf8()))
                        listener->admitted = true;
                    else
                        socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                                      QStringLiteral("wrong or missing token"));
                });
        if (!m_token.isEmpty())
            QTimer::singleShot(tokenWaitMs, socket, [this, socket] {
                if (waiting(socket))
                    socket->close(QWebSocketProtocol::CloseCodePolicyViolated,
                                  QStringLiteral("no token came"));
            });
    }
}

// The pointer points into m_listeners and stays good only until the list next changes.
HttpApi::Listener *HttpApi::waiting(QWebSocket *socket)
{
    for (Listener &listener : m_listeners)
        if (listener.socket == socket && !listener.admitted)
            return &listener;
    return nullptr;
}

void HttpApi::tell(SwitcherHost &host, QJsonObject event)
{
    // One counter for all switchers, rising with every event told, so a client can spot a gap; it
    // is stored as a double because JSON numbers are.
    event.insert(QStringLiteral("seq"), double(++m_seq));
    event.insert(QStringLiteral("switcher"), host.id());
    const QString text = QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact));
    // A copy: a socket let go leaves the list.
    const std::vector<Listener> listeners = m_listeners;
    for (const Listener &listener : listeners) {
        if (!listener.admitted)
            continue;
        // A listener that does not read is let go rather than kept without end.
        if (listener.socket->bytesToWrite() > 1024 * 1024) {
            listener.socket->abort();
            continue;
        }
        listener.socket->sendTextMessage(text);
    }
}
