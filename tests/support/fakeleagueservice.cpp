/*
 * Serves a small league API over HTTP on the local host, keeping users, leagues and focus sessions
 * in memory. handleRequest() records each request, then picks its reply: a scripted answer first,
 * then the fault set for its path, and otherwise answer(), which routes by method and path and
 * reads or changes the stored data. Replies go out through respond(), which also takes the request
 * off the count of open ones. Held requests reach answer() only when releaseHeld() is called, so
 * they see and change the data as it is then.
 */
#include "fakeleagueservice.h"

#include "platform/clock.h"

#include <QDate>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QUrlQuery>

#include <algorithm>

namespace mivo::test {

namespace {

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return QStringLiteral("GET");
    case QHttpServerRequest::Method::Put: return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete: return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Post: return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head: return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options: return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch: return QStringLiteral("PATCH");
    default: return QStringLiteral("OTHER");
    }
}

// True for JSON numbers without a fraction: 2 and 2.0 pass, 2.5 and the string "2" do not. A
// missing key reads as an undefined value and fails too. Negative numbers pass.
bool isWhole(const QJsonValue& value)
{
    return value.isDouble() && value.toDouble() == double(qint64(value.toDouble()));
}

// Checks the shape of an uploaded session, not its sense: extra keys are ignored, an empty
// "by_day" passes, and "minutes" need not equal the sum of the days. A body that is not a JSON
// object arrives here as an empty object and fails at "id".
bool isSession(const QJsonValue& value)
{
    if (!value.isObject())
        return false;
    const QJsonObject o = value.toObject();
    for (const char* key : {"id", "ended_by", "start_day"})
        if (!o.value(QLatin1String(key)).isString())
            return false;
    for (const char* key : {"started_at", "ended_at", "minutes"})
        if (!isWhole(o.value(QLatin1String(key))))
            return false;
    if (!o.value(QStringLiteral("by_day")).isObject())
        return false;
    const QJsonObject byDay = o.value(QStringLiteral("by_day")).toObject();
    return std::all_of(byDay.begin(), byDay.end(), [](const QJsonValue& v) { return isWhole(v); });
}

// The zero-padded year-month-day form matters beyond display: standings() compares these strings
// with < and <=, which orders them as dates only because each part has a fixed width.
QString key(const QDate& date)
{
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

} // namespace

FakeLeagueService::FakeLeagueService()
{
    // Port 0 lets the system pick a free port. It is kept because baseUrl() hands it to clients
    // and refuseConnections() has to listen on the same one again.
    port_ = listen(QHostAddress::LocalHost, 0);
}

FakeLeagueService::~FakeLeagueService()
{
    // Clients still waiting on a held or hung request have their connection dropped. This has to
    // happen in the destructor's body, while the members still exist: aborting a hung socket emits
    // disconnected, whose handler lowers open_.
    for (Held& held : held_)
        if (held.socket)
            held.socket->abort();
    for (auto& socket : hung_)
        if (socket)
            socket->abort();
}

QUrl FakeLeagueService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/v1/").arg(port_));
}

void FakeLeagueService::setFault(Fault fault, const QString& pathPrefix, int skip)
{
    fault_ = fault;
    faultPrefix_ = pathPrefix;
    faultSkip_ = skip;
    // The listening sockets close only when the refusal covers every path from the first request
    // on. With a prefix or a skip count the service must keep accepting connections to learn the
    // path, and handleRequest() aborts the matching ones instead. Setting any other fault opens
    // the port again.
    refuseConnections(fault == Fault::Refuse && pathPrefix.isEmpty() && skip == 0);
    // Clearing the fault ends the hung requests with a dropped connection, not a reply. Held
    // requests are left waiting for releaseHeld().
    if (fault == Fault::None)
        for (auto& socket : hung_)
            if (socket)
                socket->abort();
}

void FakeLeagueService::refuseConnections(bool refuse)
{
    if (refuse == refusing_)
        return;
    refusing_ = refuse;
    for (QTcpServer* server : servers()) {
        if (refuse)
            server->close();
        else
            server->listen(QHostAddress::LocalHost, port_);
    }
}

void FakeLeagueService::answerNext(int status, const QByteArray& body)
{
    scripted_.append({status, body});
}

void FakeLeagueService::releaseHeld()
{
    // The list is emptied before any reply is made, so each request is answered once. A request
    // whose socket has gone is skipped entirely: it never reaches answer(), so an upload the
    // client gave up on is not stored.
    const QList<Held> held = std::exchange(held_, {});
    for (const Held& h : held)
        if (h.socket)
            respond(h.socket, answer(h.request));
}

void FakeLeagueService::rejectToken(const QString& token)
{
    // The user stays stored; only userFor() stops recognising the token, so requests that carry it
    // get 401.
    rejectedTokens_.append(token);
}

void FakeLeagueService::refuseSession(const QString& sessionId)
{
    refusedSessions_.append(sessionId);
}

void FakeLeagueService::setNullStandings(bool null)
{
    nullStandings_ = null;
}

QString FakeLeagueService::createUser(const QString& name, QString* userId)
{
    // Users and leagues draw their numbers from the same counter. At 7 this makes user "u7" with
    // "token-7-secret", and a league created next is "L8".
    User user{QStringLiteral("u%1").arg(nextId_), name, QStringLiteral("token-%1-secret").arg(nextId_)};
    ++nextId_;
    users_.insert(user.id, user);
    if (userId)
        *userId = user.id;
    return user.token;
}

void FakeLeagueService::addMembers(const QString& leagueId, int count)
{
    // The league must already exist: operator[] would otherwise insert an empty one under this
    // key. Members added this way get no "joined" event, so the feed shows only their sessions.
    League& league = leagues_[leagueId];
    const QString today = key(now().toLocalTime().date());
    for (int i = 0; i < count; ++i) {
        QString id;
        // Each name ends in 200 accented letters of two bytes each in UTF-8, so a large count also
        // makes a large standings reply.
        createUser(QStringLiteral("Member %1 ").arg(i) + QString(200, QChar(0x00e9)), &id);
        league.members.append(id);
        // One session today per member, with minutes running from 0 to 89 and starting over:
        // member 5 and member 95 both have 5. Members 0 and 90 have a session but no minutes,
        // which covers ties and empty days.
        QJsonObject session{{QStringLiteral("id"), QStringLiteral("s-%1").arg(id)},
                            {QStringLiteral("started_at"), 0},
                            {QStringLiteral("ended_at"), 60},
                            {QStringLiteral("minutes"), i % 90},
                            {QStringLiteral("ended_by"), QStringLiteral("key")},
                            {QStringLiteral("start_day"), today},
                            {QStringLiteral("by_day"), QJsonObject{{today, i % 90}}}};
        sessions_[id].insert(session[QStringLiteral("id")].toString(), session);
    }
}

QList<FakeLeagueService::Request> FakeLeagueService::requestsTo(const QString& method,
                                                                const QString& pathPrefix) const
{
    QList<Request> matching;
    for (const Request& request : requests_)
        if (request.method == method && request.path.startsWith(pathPrefix))
            matching.append(request);
    return matching;
}

QJsonObject FakeLeagueService::session(const QString& userId, const QString& sessionId) const
{
    return sessions_.value(userId).value(sessionId);
}

QStringList FakeLeagueService::members(const QString& leagueId) const
{
    return leagues_.value(leagueId).members;
}

// Decides whether the current fault hits this request, and uses up one skip when it matches the
// prefix. With a skip of 2, the first two matching requests are answered normally and each later
// one fails until setFault() is called again. Requests for other paths leave the count alone.
std::optional<FakeLeagueService::Fault> FakeLeagueService::faultFor(const Request& request)
{
    if (fault_ == Fault::None || !request.path.startsWith(faultPrefix_))
        return std::nullopt;
    if (faultSkip_ > 0) {
        --faultSkip_;
        return std::nullopt;
    }
    return fault_;
}

bool FakeLeagueService::handleRequest(const QHttpServerRequest& httpRequest, QTcpSocket* socket)
{
    Request request;
    request.method = methodName(httpRequest.method());
    QString path = httpRequest.url().path(QUrl::FullyEncoded);
    // Paths are kept relative to the service and with their query, so "/v1/leagues/L3?week=x"
    // becomes "leagues/L3?week=x". Fault prefixes and requestsTo() match against this form.
    // Percent escapes stay as sent.
    if (path.startsWith(QStringLiteral("/v1/")))
        path = path.mid(4);
    else
        path = QStringLiteral("!") + path;  // outside the service: answered 404
    if (httpRequest.url().hasQuery())
        path += QLatin1Char('?') + httpRequest.url().query(QUrl::FullyEncoded);
    request.path = path;
    for (const auto& [name, value] : httpRequest.headers())
        request.headers.insert(name.toLower(), value);
    request.body = httpRequest.body();
    // Recorded before any fault applies, so requestsTo() also finds requests that were refused,
    // hung or held. From here each request counts as open until respond(), an abort or a hung
    // socket's disconnect takes it off again.
    requests_.append(request);
    ++open_;
    mostOpen_ = std::max(mostOpen_, open_);

    // Scripted answers go before faults and use up none of the fault's skip count. They also
    // bypass answer(), so the request changes no stored data.
    if (!scripted_.isEmpty()) {
        respond(socket, scripted_.takeFirst());
        return true;
    }
    const std::optional<Fault> fault = faultFor(request);
    if (fault == Fault::Refuse) {
        --open_;
        socket->abort();
        return true;
    }
    if (fault == Fault::Hang) {
        hung_.append(socket);
        // No reply will lower the count for a hung request, so the end of its connection does,
        // whether the client gives up or setFault() aborts it.
        connect(socket, &QTcpSocket::disconnected, this, [this] { --open_; });
        return true;
    }
    if (fault == Fault::Hold) {
        held_.append({request, socket});
        return true;
    }
    if (fault == Fault::ServerError) {
        // An HTML page followed by 3000 control bytes: a client that parses error bodies as JSON,
        // or shows them as text, meets both here.
        respond(socket, {500, QByteArray("<html>Internal <b>error</b>") + QByteArray(3000, '\x01')});
        return true;
    }
    if (fault == Fault::WrongShape) {
        // Valid JSON with status 200 whose known keys hold the wrong types: a number for a
        // league's id, an array for "id", an object for "token". Parsing succeeds, so only a
        // client's own type checks can catch it.
        respond(socket, {200, R"({"leagues":[{"id":7}],"id":["x"],"token":{"a":1},"league":5,"name":null})"});
        return true;
    }
    if (fault == Fault::Huge) {
        // About 2.2 MB in all: an error text of two million characters, then arrays nested 100,000
        // deep.
        respond(socket, {200, "{\"error\":\"" + QByteArray(2'000'000, 'x') + "\",\"deep\":" +
                                  QByteArray(100000, '[') + QByteArray(100000, ']') + "}"});
        return true;
    }
    respond(socket, answer(request));
    return true;
}

void FakeLeagueService::missingHandler(const QHttpServerRequest&, QTcpSocket* socket)
{
    respond(socket, error(404, QStringLiteral("Not found.")));
}

void FakeLeagueService::respond(QTcpSocket* socket, const Answer& answer)
{
    // Must run once for each request counted in handleRequest(), or the open count drifts.
    --open_;
    const QByteArray reason = answer.status == 200 ? "OK" : "Status";
    QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason + "\r\n" +
                      "Content-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + answer.body);
    // Closes only after the pending bytes are written, so the reply arrives whole. With
    // "Connection: close" each request needs a new connection.
    socket->disconnectFromHost();
}

FakeLeagueService::Answer FakeLeagueService::error(int status, const QString& message)
{
    return {status, QJsonDocument(QJsonObject{{QStringLiteral("error"), message}})
                        .toJson(QJsonDocument::Compact)};
}

FakeLeagueService::Answer FakeLeagueService::json(const QJsonObject& object)
{
    return {200, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

QJsonObject FakeLeagueService::summary(const League& league) const
{
    return {{QStringLiteral("id"), league.id},
            {QStringLiteral("name"), league.name},
            {QStringLiteral("code"), league.code},
            {QStringLiteral("members"), league.members.size()}};
}

// Finds the user by bearer token, or returns null for a missing header, another scheme, a rejected
// token or a deleted user. The pointer leads into users_ and holds only until that map changes.
const FakeLeagueService::User* FakeLeagueService::userFor(const Request& request) const
{
    const QByteArray authorization = request.headers.value("authorization");
    if (!authorization.startsWith("Bearer "))
        return nullptr;
    const QString token = QString::fromUtf8(authorization.mid(7));
    if (rejectedTokens_.contains(token))
        return nullptr;
    for (const User& user : users_)
        if (user.token == token)
            return &user;
    return nullptr;
}

FakeLeagueService::Answer FakeLeagueService::answer(const Request& request)
{
    const QString path = request.path.section(QLatin1Char('?'), 0, 0);
    const QUrlQuery query(request.path.section(QLatin1Char('?'), 1));
    // A body that is not a JSON object becomes an empty object, so its fields read as empty
    // strings and the checks below answer 400.
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString& method = request.method;

    // Comes before the token check because this call is what gives a client its token. When
    // storedName_ is set it replaces the name sent, so the reply can differ from what the client
    // asked for.
    if (method == QStringLiteral("POST") && path == QStringLiteral("users")) {
        QString name = body.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty())
            return error(400, QStringLiteral("Enter a name."));
        name = storedName_.value_or(name);
        QString id;
        const QString token = createUser(name, &id);
        return json({{QStringLiteral("id"), id}, {QStringLiteral("token"), token},
                     {QStringLiteral("name"), name}});
    }

    const User* found = userFor(request);
    if (!found)
        return error(401, QStringLiteral("Sign in again."));
    // A copy, because deleting the account below removes the entry from users_ and still needs its
    // id afterwards.
    const User user = *found;
    const qint64 at = now().toSecsSinceEpoch();

    if (method == QStringLiteral("POST") && path == QStringLiteral("leagues")) {
        const QString name = body.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty())
            return error(400, QStringLiteral("Name your league."));
        League league{QStringLiteral("L%1").arg(nextId_), name,
                      codePrefix_ + QString::number(nextId_), user.id, {user.id}, {}};
        ++nextId_;
        league.events.append({at, user.id, QStringLiteral("joined"), std::nullopt});
        leagues_.insert(league.id, league);
        return json(summary(league));
    }
    if (method == QStringLiteral("POST") && path == QStringLiteral("join")) {
        const QString code = body.value(QStringLiteral("code")).toString();
        for (League& league : leagues_) {
            if (league.code != code)
                continue;
            // Joining twice is harmless: a member gets the same summary again, with no second
            // entry in the list and no second event.
            if (!league.members.contains(user.id)) {
                league.members.append(user.id);
                league.events.append({at, user.id, QStringLiteral("joined"), std::nullopt});
            }
            return json(summary(league));
        }
        return error(404, QStringLiteral("No league has that code."));
    }
    if (method == QStringLiteral("PATCH") && path == QStringLiteral("me")) {
        const QString name = body.value(QStringLiteral("name")).toString().trimmed();
        if (name.isEmpty())
            return error(400, QStringLiteral("Enter a name."));
        users_[user.id].name = name;
        return json({{QStringLiteral("id"), user.id}, {QStringLiteral("name"), name}});
    }
    // The user's events stay in their leagues, where standings() then leaves out the name. Unlike
    // "leave", this keeps a league that has lost its last member.
    if (method == QStringLiteral("DELETE") && path == QStringLiteral("me")) {
        users_.remove(user.id);
        sessions_.remove(user.id);
        for (League& league : leagues_)
            league.members.removeAll(user.id);
        return json({});
    }
    if (method == QStringLiteral("GET") && path == QStringLiteral("leagues")) {
        QJsonArray list;
        for (const League& league : leagues_)
            if (league.members.contains(user.id))
                list.append(summary(league));
        return json({{QStringLiteral("leagues"), list}});
    }
    if (method == QStringLiteral("POST") && path == QStringLiteral("sessions")) {
        const auto document = QJsonDocument::fromJson(request.body);
        if (!isSession(document.object()))
            return error(400, QStringLiteral("That session doesn't look right."));
        const QJsonObject session = document.object();
        const QString id = session.value(QStringLiteral("id")).toString();
        if (refusedSessions_.contains(id))
            return error(400, QStringLiteral("Session rejected."));
        // Keyed by the session's id, so a repeated upload replaces the first and its minutes count
        // once, while uploaded_ lists both arrivals. A refused id reaches neither.
        sessions_[user.id].insert(id, session);
        uploaded_.append(id);
        return json({});
    }
    const QStringList parts = path.split(QLatin1Char('/'));
    if (parts.size() >= 2 && parts[0] == QStringLiteral("leagues") && leagues_.contains(parts[1])) {
        League& league = leagues_[parts[1]];
        // Outsiders get the same 404 status as for an unknown league, with a different message.
        if (!league.members.contains(user.id))
            return error(404, QStringLiteral("You're not in that league."));
        if (method == QStringLiteral("GET") && parts.size() == 2)
            return standings(user, league, query.queryItemValue(QStringLiteral("week")),
                             query.queryItemValue(QStringLiteral("today")));
        if (method == QStringLiteral("POST") && parts.size() == 3 && parts[2] == QStringLiteral("leave")) {
            // Only a body with fields is turned down: "{}" and an empty body both read as an empty
            // object.
            if (QJsonDocument::fromJson(request.body).object() != QJsonObject())
                return error(400, QStringLiteral("Bad request."));
            league.members.removeAll(user.id);
            // The last member to leave takes the league along, so its code no longer admits
            // anyone.
            if (league.members.isEmpty())
                leagues_.remove(league.id);
            return json({});
        }
    }
    return error(404, QStringLiteral("Not found."));
}

// Builds one week's table for the asking member in three passes: sum each member's sessions, find
// each day's winners, then write the rows in rank order. The week may start on any weekday, and
// "today" comes from the client, not from this service's clock.
FakeLeagueService::Answer FakeLeagueService::standings(const User& user, League& league,
                                                       const QString& week, const QString& today)
{
    if (nullStandings_)
        return {200, "null"};
    const QDate start = QDate::fromString(week, QStringLiteral("yyyy-MM-dd"));
    if (!start.isValid() || QDate::fromString(today, QStringLiteral("yyyy-MM-dd")).isNull())
        return error(400, QStringLiteral("Bad week."));
    QStringList days;
    for (int i = 0; i < 7; ++i)
        days.append(key(start.addDays(i)));

    struct Line {
        QString id;
        qint64 minutes = 0;
        qint64 sessions = 0;
        qint64 emergencies = 0;
        QList<qint64> dayMinutes = QList<qint64>(7, 0);
    };
    QList<Line> lines;
    QList<QJsonObject> feed;
    for (const QString& member : league.members) {
        Line line;
        line.id = member;
        for (const QJsonObject& session : sessions_.value(member)) {
            // Minutes count on the day they fell, while the session itself counts by its start
            // day. A session begun the day before the week, with 10 minutes then and 30 on the
            // first day, adds 30 minutes here but no session and no feed entry.
            const QJsonObject byDay = session.value(QStringLiteral("by_day")).toObject();
            for (int i = 0; i < 7; ++i)
                line.dayMinutes[i] += byDay.value(days[i]).toInteger();
            if (days.contains(session.value(QStringLiteral("start_day")).toString())) {
                ++line.sessions;
                if (session.value(QStringLiteral("ended_by")).toString() == QStringLiteral("emergency"))
                    ++line.emergencies;
                // The limit of 50 is shared by all members' sessions; league events are added
                // afterwards without one. The feed is not sorted by time: sessions come member by
                // member, then the events.
                if (feed.size() < 50)
                    feed.append({{QStringLiteral("at"), session.value(QStringLiteral("ended_at"))},
                                 {QStringLiteral("user_id"), member},
                                 {QStringLiteral("name"), users_.value(member).name},
                                 {QStringLiteral("kind"), QStringLiteral("session")},
                                 {QStringLiteral("minutes"), session.value(QStringLiteral("minutes"))}});
            }
        }
        for (qint64 m : line.dayMinutes)
            line.minutes += m;
        lines.append(line);
    }
    for (const Event& event : league.events) {
        QJsonObject e{{QStringLiteral("at"), event.at},
                      {QStringLiteral("user_id"), event.userId},
                      {QStringLiteral("kind"), event.kind}};
        if (users_.contains(event.userId))
            e.insert(QStringLiteral("name"), users_.value(event.userId).name);
        feed.append(e);
    }
    // Stable, so members with equal minutes stay in the order they joined. They still get separate
    // ranks: 120, 120 and 30 minutes become 1, 2 and 3.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const Line& a, const Line& b) { return a.minutes > b.minutes; });

    QJsonArray dayArray;
    QList<qint64> top(7, 0);
    QList<QStringList> winners(7);
    for (int i = 0; i < 7; ++i) {
        for (const Line& line : lines)
            top[i] = std::max(top[i], line.dayMinutes[i]);
        // Everyone who reaches the day's top wins it: with 40, 40 and 25 minutes the first two do.
        // A day without minutes has no winner, nor has one after today. Today can have winners
        // while "final" is still false.
        if (top[i] > 0 && days[i] <= today)
            for (const Line& line : lines)
                if (line.dayMinutes[i] == top[i])
                    winners[i].append(line.id);
        dayArray.append(QJsonObject{{QStringLiteral("day"), days[i]},
                                    {QStringLiteral("final"), days[i] < today},
                                    {QStringLiteral("top_minutes"), top[i]},
                                    {QStringLiteral("winners"), QJsonArray::fromStringList(winners[i])}});
    }
    QJsonArray rows;
    for (int rank = 0; rank < lines.size(); ++rank) {
        const Line& line = lines[rank];
        QJsonArray won;
        QJsonArray dayMinutes;
        qint64 daysWon = 0;
        qint64 focused = 0;
        for (int i = 0; i < 7; ++i) {
            won.append(winners[i].contains(line.id));
            daysWon += winners[i].contains(line.id) ? 1 : 0;
            focused += line.dayMinutes[i] > 0 ? 1 : 0;
            dayMinutes.append(line.dayMinutes[i]);
        }
        rows.append(QJsonObject{{QStringLiteral("id"), line.id},
                                {QStringLiteral("name"), users_.value(line.id).name},
                                {QStringLiteral("you"), line.id == user.id},
                                {QStringLiteral("focused_days"), focused},
                                {QStringLiteral("minutes"), line.minutes},
                                {QStringLiteral("sessions"), line.sessions},
                                {QStringLiteral("emergency_ends"), line.emergencies},
                                {QStringLiteral("streak"), focused},
                                {QStringLiteral("rank"), rank + 1},
                                {QStringLiteral("days_won"), daysWon},
                                {QStringLiteral("won"), won},
                                {QStringLiteral("day_minutes"), dayMinutes}});
    }
    QJsonArray feedArray;
    for (const QJsonObject& e : feed)
        feedArray.append(e);
    return json({{QStringLiteral("league"),
                  QJsonObject{{QStringLiteral("id"), league.id},
                              {QStringLiteral("name"), league.name},
                              {QStringLiteral("code"), league.code},
                              {QStringLiteral("owner"), league.owner == user.id}}},
                 {QStringLiteral("week"),
                  QJsonObject{{QStringLiteral("start"), days.first()},
                              {QStringLiteral("end"), days.last()},
                              {QStringLiteral("goal_minutes"), 300},
                              {QStringLiteral("format"), QStringLiteral("Best of 7")},
                              {QStringLiteral("days"), dayArray}}},
                 {QStringLiteral("standings"), rows},
                 {QStringLiteral("feed"), feedArray}});
}

} // namespace mivo::test
