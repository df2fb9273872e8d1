#include "support/fakecloudservice.h"

#include <QtHttpServer/QHttpServerRequest>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUrlQuery>

namespace mivo::test {

namespace {

QString zoneOf(const QJsonObject& body)
{
    const QString name = body.value(QStringLiteral("zoneID")).toObject().value(QStringLiteral("zoneName")).toString();
    return name.isEmpty() ? QStringLiteral("_defaultZone") : name;
}

QByteArray json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The record error dictionary: recordName, reason, serverErrorCode, uuid (and retryAfter,
// redirectURL where they apply).
QJsonObject recordError(const QString& name, const QString& code, const QString& reason)
{
    return QJsonObject{{QStringLiteral("recordName"), name},
                       {QStringLiteral("serverErrorCode"), code},
                       {QStringLiteral("reason"), reason},
                       {QStringLiteral("uuid"), QStringLiteral("5b0e1f7c-0000-4000-8000-000000000001")}};
}

// The field value dictionaries of the reference: {"value": …, "type": …}; dates are TIMESTAMP
// values in milliseconds since 1970.
QJsonObject fieldsOf(const CloudRecord& record)
{
    QJsonObject fields;
    for (auto it = record.fields.constBegin(); it != record.fields.constEnd(); ++it) {
        QJsonObject field;
        if (const auto* text = std::get_if<QString>(&*it)) {
            field.insert(QStringLiteral("type"), QStringLiteral("STRING"));
            field.insert(QStringLiteral("value"), *text);
        } else if (const auto* integer = std::get_if<qint64>(&*it)) {
            field.insert(QStringLiteral("type"), QStringLiteral("INT64"));
            field.insert(QStringLiteral("value"), QJsonValue(*integer));
        } else if (const auto* number = std::get_if<double>(&*it)) {
            field.insert(QStringLiteral("type"), QStringLiteral("DOUBLE"));
            field.insert(QStringLiteral("value"), *number);
        } else if (const auto* date = std::get_if<QDateTime>(&*it)) {
            field.insert(QStringLiteral("type"), QStringLiteral("TIMESTAMP"));
            field.insert(QStringLiteral("value"), QJsonValue(date->toMSecsSinceEpoch()));
        }
        fields.insert(it.key(), field);
    }
    return fields;
}

CloudRecord recordOf(const QString& name, const QString& type, const QString& tag, const QJsonObject& fields)
{
    CloudRecord record;
    record.recordName = name;
    record.recordType = type;
    record.changeTag = tag;
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        const QJsonObject field = it.value().toObject();
        const QString kind = field.value(QStringLiteral("type")).toString();
        const QJsonValue value = field.value(QStringLiteral("value"));
        if (kind == QLatin1String("STRING"))
            record.fields.insert(it.key(), value.toString());
        else if (kind == QLatin1String("INT64"))
            record.fields.insert(it.key(), static_cast<qint64>(value.toDouble()));
        else if (kind == QLatin1String("DOUBLE"))
            record.fields.insert(it.key(), value.toDouble());
        else if (kind == QLatin1String("TIMESTAMP"))
            record.fields.insert(it.key(), QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(value.toDouble()), Qt::UTC));
    }
    return record;
}

} // namespace

FakeCloudService::FakeCloudService()
{
    port_ = listen(QHostAddress::LocalHost, 0);
}

FakeCloudService::~FakeCloudService() = default;

QUrl FakeCloudService::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

WebCloudDatabase::Settings FakeCloudService::clientSettings() const
{
    WebCloudDatabase::Settings settings = WebCloudDatabase::defaultSettings();
    settings.serviceUrl = url();
    settings.apiToken = apiToken;
    return settings;
}

QString FakeCloudService::newToken()
{
    // Tokens hold characters that need escaping in an address.
    token_ = QStringLiteral("web+auth/token=%1==").arg(nextToken_++);
    return token_;
}

QString FakeCloudService::signIn()
{
    signedIn = true;
    return newToken();
}

QUrl FakeCloudService::signInPage() const
{
    return QUrl(url().toString() + QStringLiteral("/signin"));
}

void FakeCloudService::createZone(const QString& zone)
{
    if (!zones_.contains(zone))
        zones_.insert(zone, {});
}

void FakeCloudService::dropZone(const QString& zone)
{
    zones_.remove(zone);
}

std::optional<CloudRecord> FakeCloudService::record(const QString& zone, const QString& name) const
{
    const auto z = zones_.constFind(zone);
    if (z == zones_.constEnd() || !z->contains(name))
        return std::nullopt;
    const Stored& stored = z->value(name);
    return recordOf(name, stored.type, QString::number(stored.tag, 36), stored.fields);
}

void FakeCloudService::putRecord(const QString& zone, const CloudRecord& record)
{
    createZone(zone);
    Stored stored;
    stored.type = record.recordType;
    stored.tag = nextTag_++;
    stored.fields = fieldsOf(record);
    zones_[zone].insert(record.recordName, stored);
}

QList<CloudRecord> FakeCloudService::records(const QString& zone, const QString& type) const
{
    QList<CloudRecord> list;
    const auto z = zones_.constFind(zone);
    if (z == zones_.constEnd())
        return list;
    for (auto it = z->constBegin(); it != z->constEnd(); ++it) {
        if (it->type == type)
            list.append(recordOf(it.key(), it->type, QString::number(it->tag, 36), it->fields));
    }
    return list;
}

int FakeCloudService::callCount(const QString& operation) const
{
    int count = 0;
    for (const Call& call : calls)
        count += call.operation == operation ? 1 : 0;
    return count;
}

void FakeCloudService::releaseHeld()
{
    auto held = std::move(held_);
    held_.clear();
    for (auto& [responder, answer] : held)
        respond(*responder, answer);
}

void FakeCloudService::respond(QHttpServerResponder& responder, const Answer& answer)
{
    const auto status = static_cast<QHttpServerResponder::StatusCode>(answer.status);
    QByteArray body = answer.body;
    if (!answer.nextToken.isEmpty() && !tokenInHeader) {
        QJsonObject object = QJsonDocument::fromJson(body).object();
        object.insert(QStringLiteral("ckWebAuthToken"), QString::fromUtf8(answer.nextToken));
        body = json(object);
    }
    if (!answer.nextToken.isEmpty() && tokenInHeader) {
        responder.write(body, {{"Content-Type", "application/json"}, {"X-Apple-CloudKit-Web-Auth-Token", answer.nextToken}},
                        status);
        return;
    }
    responder.write(body, "application/json", status);
}

QJsonObject FakeCloudService::recordJson(const QString& name, const Stored& stored) const
{
    return QJsonObject{{QStringLiteral("recordName"), name},
                       {QStringLiteral("recordType"), stored.type},
                       {QStringLiteral("recordChangeTag"), QString::number(stored.tag, 36)},
                       {QStringLiteral("fields"), stored.fields}};
}

FakeCloudService::Answer FakeCloudService::error(int status, const QString& code, const QString& reason)
{
    return Answer{status,
                  json(QJsonObject{{QStringLiteral("uuid"), QStringLiteral("5b0e1f7c-0000-4000-8000-000000000002")},
                                   {QStringLiteral("serverErrorCode"), code},
                                   {QStringLiteral("reason"), reason}}),
                  {}};
}

FakeCloudService::Answer FakeCloudService::authenticationRequired() const
{
    return Answer{421,
                  json(QJsonObject{{QStringLiteral("uuid"), QStringLiteral("5b0e1f7c-0000-4000-8000-000000000003")},
                                   {QStringLiteral("serverErrorCode"), QStringLiteral("AUTHENTICATION_REQUIRED")},
                                   {QStringLiteral("reason"), QStringLiteral("request needs authorization")},
                                   {QStringLiteral("redirectURL"), signInPage().toString()}}),
                  {}};
}

bool FakeCloudService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    auto responder = std::make_unique<QHttpServerResponder>(makeResponder(request, socket));
    // The sign-in page: signs the user in and sends the browser to the container's callback
    // with the new token.
    if (request.url().path() == QLatin1String("/signin")) {
        QUrl callback(signInCallback);
        callback.setQuery(QStringLiteral("ckWebAuthToken=") + QString::fromLatin1(QUrl::toPercentEncoding(signIn())),
                          QUrl::StrictMode);
        responder->write(QByteArray(), {{"Location", callback.toEncoded()}}, QHttpServerResponder::StatusCode::Found);
        return true;
    }
    // /database/1/<container>/<environment>/<database>/<operation>
    const QStringList parts = request.url().path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Answer reply;
    QString operation;
    QJsonObject body;
    if (parts.size() < 7 || parts.at(0) != QLatin1String("database") || parts.at(1) != QLatin1String("1")) {
        reply = error(404, QStringLiteral("NOT_FOUND"), QStringLiteral("no such endpoint"));
    } else {
        operation = parts.mid(5).join(QLatin1Char('/'));
        body = QJsonDocument::fromJson(request.body()).object();
        const QUrlQuery query = request.query();
        const bool withToken = query.hasQueryItem(QStringLiteral("ckWebAuthToken"));
        const QString token = query.queryItemValue(QStringLiteral("ckWebAuthToken"), QUrl::FullyDecoded);
        calls.push_back({operation, body, withToken});
        if (parts.at(2) != container || parts.at(3) != QLatin1String("production")) {
            reply = error(400, QStringLiteral("BAD_REQUEST"), QStringLiteral("unknown container"));
        } else if (query.queryItemValue(QStringLiteral("ckAPIToken"), QUrl::FullyDecoded) != apiToken) {
            reply = error(401, QStringLiteral("AUTHENTICATION_FAILED"), QStringLiteral("bad API token"));
        } else if (!signedIn || token_.isEmpty() || token != token_) {
            // No token, an old one, or one of a session that ended: sign in first.
            if (withToken)
                ++refusedTokens;
            reply = authenticationRequired();
        } else {
            // The token is spent; the reply hands out the next one, whatever it says otherwise.
            const QByteArray next = newToken().toUtf8();
            // The service asks callers to wait: "retryAfter" in the error dictionary.
            const auto wait = [this](Answer answer) {
                if (retryAfterSeconds <= 0)
                    return answer;
                QJsonObject object = QJsonDocument::fromJson(answer.body).object();
                object.insert(QStringLiteral("retryAfter"), retryAfterSeconds);
                answer.body = json(object);
                return answer;
            };
            if (throttleNextCalls > 0) {
                --throttleNextCalls;
                reply = wait(error(429, QStringLiteral("THROTTLED"), QStringLiteral("request throttled")));
            } else if (unavailableNextCalls > 0) {
                --unavailableNextCalls;
                reply = wait(error(503, QStringLiteral("TRY_AGAIN_LATER"), QStringLiteral("try again later")));
            } else if (failNextStatus != 0) {
                reply = error(failNextStatus, failNextCode, failReason);
                failNextStatus = 0;
            } else if (failEveryCall != 0) {
                reply = error(failEveryCall, QStringLiteral("INTERNAL_ERROR"), QStringLiteral("down"));
            } else if (failNextCalls > 0) {
                --failNextCalls;
                reply = error(500, QStringLiteral("INTERNAL_ERROR"), QStringLiteral("failed once"));
            } else if (rawNextCalls > 0) {
                --rawNextCalls;
                reply = Answer{200, rawBody, {}};
            } else {
                if (dropZoneBeforeCalls > 0) {
                    --dropZoneBeforeCalls;
                    zones_.clear();
                }
                reply = answer(parts.at(4), operation, body);
            }
            reply.nextToken = next;
        }
    }
    if (holdCalls) {
        held_.emplace_back(std::move(responder), reply);
        return true;
    }
    respond(*responder, reply);
    return true;
}

void FakeCloudService::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    makeResponder(request, socket).write(QHttpServerResponder::StatusCode::NotFound);
}

FakeCloudService::Answer FakeCloudService::answer(const QString& database, const QString& operation,
                                                  const QJsonObject& body)
{
    if (operation == QLatin1String("users/current"))
        return Answer{200,
                      json(QJsonObject{{QStringLiteral("userRecordName"), QStringLiteral("_5e1f00d")},
                                       {QStringLiteral("firstName"), QStringLiteral("Ann")},
                                       {QStringLiteral("lastName"), QStringLiteral("Example")}}),
                      {}};
    if (database != QLatin1String("private"))
        return error(400, QStringLiteral("BAD_REQUEST"), QStringLiteral("private database only"));
    if (operation == QLatin1String("records/lookup"))
        return lookup(body);
    if (operation == QLatin1String("records/modify"))
        return modify(body);
    if (operation == QLatin1String("zones/modify"))
        return modifyZones(body);
    return error(404, QStringLiteral("NOT_FOUND"), QStringLiteral("no such operation"));
}

FakeCloudService::Answer FakeCloudService::lookup(const QJsonObject& body)
{
    const QString zone = zoneOf(body);
    if (!zones_.contains(zone))
        return error(404, QStringLiteral("ZONE_NOT_FOUND"), QStringLiteral("zone not found"));
    QJsonArray results;
    for (const QJsonValue& entry : body.value(QStringLiteral("records")).toArray()) {
        const QString name = entry.toObject().value(QStringLiteral("recordName")).toString();
        if (recordErrorFor.contains(name))
            results.append(recordError(name, recordErrorFor.value(name), QStringLiteral("injected")));
        else if (zones_[zone].contains(name))
            results.append(recordJson(name, zones_[zone].value(name)));
        else
            results.append(recordError(name, QStringLiteral("NOT_FOUND"), QStringLiteral("record not found")));
    }
    return Answer{200, json(QJsonObject{{QStringLiteral("records"), results}}), {}};
}

FakeCloudService::Answer FakeCloudService::modify(const QJsonObject& body)
{
    const QString zone = zoneOf(body);
    const QJsonArray operations = body.value(QStringLiteral("operations")).toArray();
    if (operations.size() > maxOperations)
        return error(400, QStringLiteral("BAD_REQUEST"), QStringLiteral("too many operations"));
    if (!zones_.contains(zone))
        return error(404, QStringLiteral("ZONE_NOT_FOUND"), QStringLiteral("zone not found"));
    // All or nothing unless the request says otherwise; only custom zones know atomic saves.
    const bool atomic = zone != QLatin1String("_defaultZone") && body.value(QStringLiteral("atomic")).toBool(true);
    // One operation per record in a request.
    QSet<QString> names;
    for (const QJsonValue& entry : operations) {
        const QString name = entry.toObject().value(QStringLiteral("record")).toObject().value(QStringLiteral("recordName")).toString();
        if (names.contains(name))
            return error(400, QStringLiteral("BAD_REQUEST"), QStringLiteral("more than one operation on record ") + name);
        names.insert(name);
    }
    QMap<QString, Stored> records = zones_.value(zone);
    QJsonArray results;
    bool anyFailed = false;
    for (const QJsonValue& entry : operations) {
        const QJsonObject op = entry.toObject();
        const QString type = op.value(QStringLiteral("operationType")).toString();
        const QJsonObject record = op.value(QStringLiteral("record")).toObject();
        const QString name = record.value(QStringLiteral("recordName")).toString();
        const QJsonObject fields = record.value(QStringLiteral("fields")).toObject();
        const auto fail = [&](const QString& code, const QString& reason, bool withServerRecord) {
            QJsonObject failure = recordError(name, code, reason);
            if (withServerRecord && records.contains(name)) {
                const QJsonObject server = recordJson(name, records.value(name));
                for (auto it = server.constBegin(); it != server.constEnd(); ++it)
                    failure.insert(it.key(), it.value());
            }
            results.append(failure);
            anyFailed = true;
        };
        if (name.isEmpty()) {
            fail(QStringLiteral("BAD_REQUEST"), QStringLiteral("no record name"), false);
            continue;
        }
        if (recordErrorFor.contains(name)) {
            fail(recordErrorFor.value(name), QStringLiteral("injected"), false);
            continue;
        }
        if (!failSavesWith.isEmpty()) {
            fail(failSavesWith, QStringLiteral("save of ") + name + QStringLiteral(" refused"), false);
            continue;
        }
        if (conflictsFor.value(name) > 0) {
            conflictsFor[name] -= 1;
            Stored& server = records[name];
            if (server.type.isEmpty())
                server.type = record.value(QStringLiteral("recordType")).toString();
            server.tag = nextTag_++;
            // The other writer's save happened, whatever becomes of this request.
            zones_[zone].insert(name, server);
            fail(QStringLiteral("CONFLICT"), QStringLiteral("changed meanwhile"), true);
            continue;
        }
        Stored stored;
        stored.type = record.value(QStringLiteral("recordType")).toString();
        if (type == QLatin1String("create")) {
            if (records.contains(name)) {
                fail(QStringLiteral("EXISTS"), QStringLiteral("record exists"), true);
                continue;
            }
            stored.fields = fields;
        } else if (type == QLatin1String("update")) {
            if (!records.contains(name)) {
                fail(QStringLiteral("NOT_FOUND"), QStringLiteral("record not found"), false);
                continue;
            }
            const Stored& server = records.value(name);
            if (QString::number(server.tag, 36) != record.value(QStringLiteral("recordChangeTag")).toString()) {
                fail(QStringLiteral("CONFLICT"), QStringLiteral("change tag expired"), true);
                continue;
            }
            stored.fields = server.fields;
            for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
                stored.fields.insert(it.key(), it.value());
        } else if (type == QLatin1String("forceReplace")) {
            stored.fields = fields;
        } else {
            fail(QStringLiteral("BAD_REQUEST"), QStringLiteral("unsupported operation"), false);
            continue;
        }
        stored.tag = nextTag_++;
        records.insert(name, stored);
        results.append(recordJson(name, stored));
    }
    if (atomic && anyFailed) {
        // Nothing is applied; the records that did not fail themselves report the atomic error.
        QJsonArray atomicResults;
        for (const QJsonValue& result : results) {
            const QJsonObject object = result.toObject();
            if (object.contains(QStringLiteral("serverErrorCode")))
                atomicResults.append(object);
            else
                atomicResults.append(recordError(object.value(QStringLiteral("recordName")).toString(),
                                                 QStringLiteral("ATOMIC_ERROR"), QStringLiteral("batch failed")));
        }
        return Answer{200, json(QJsonObject{{QStringLiteral("records"), atomicResults}}), {}};
    }
    zones_[zone] = records;
    if (dropSaveResults)
        return Answer{200, json(QJsonObject{{QStringLiteral("records"), QJsonArray()}}), {}};
    return Answer{200, json(QJsonObject{{QStringLiteral("records"), results}}), {}};
}

FakeCloudService::Answer FakeCloudService::modifyZones(const QJsonObject& body)
{
    QJsonArray zones;
    for (const QJsonValue& entry : body.value(QStringLiteral("operations")).toArray()) {
        const QJsonObject op = entry.toObject();
        const QJsonObject zoneID = op.value(QStringLiteral("zone")).toObject().value(QStringLiteral("zoneID")).toObject();
        const QString name = zoneID.value(QStringLiteral("zoneName")).toString();
        if (op.value(QStringLiteral("operationType")).toString() != QLatin1String("create") || name.isEmpty()) {
            zones.append(QJsonObject{{QStringLiteral("zoneID"), zoneID},
                                     {QStringLiteral("serverErrorCode"), QStringLiteral("BAD_REQUEST")}});
            continue;
        }
        createZone(name);
        zones.append(QJsonObject{{QStringLiteral("zoneID"), zoneID}});
    }
    return Answer{200, json(QJsonObject{{QStringLiteral("zones"), zones}}), {}};
}

} // namespace mivo::test
