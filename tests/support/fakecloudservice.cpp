#include "support/fakecloudservice.h"

#include <QtHttpServer/QHttpServerRequest>

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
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

QJsonObject recordError(const QString& name, const QString& code, const QString& reason)
{
    return QJsonObject{{QStringLiteral("recordName"), name},
                       {QStringLiteral("serverErrorCode"), code},
                       {QStringLiteral("reason"), reason}};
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
    WebCloudDatabase::Settings settings;
    settings.serviceUrl = url();
    settings.apiToken = [] { return std::optional<QString>(apiToken); };
    settings.webAuthToken = [] { return std::optional<QString>(webAuthToken); };
    return settings;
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
    return WebCloudDatabase::decodeRecord(recordJson(name, z->value(name)));
}

void FakeCloudService::putRecord(const QString& zone, const CloudRecord& record)
{
    createZone(zone);
    const QJsonObject encoded = WebCloudDatabase::encodeRecord(record);
    Stored stored;
    stored.type = record.recordType;
    stored.tag = nextTag_++;
    stored.fields = encoded.value(QStringLiteral("fields")).toObject();
    zones_[zone].insert(record.recordName, stored);
}

QList<CloudRecord> FakeCloudService::records(const QString& zone, const QString& type) const
{
    QList<CloudRecord> list;
    const auto z = zones_.constFind(zone);
    if (z == zones_.constEnd())
        return list;
    for (auto it = z->constBegin(); it != z->constEnd(); ++it) {
        if (it->type == type) {
            if (auto decoded = WebCloudDatabase::decodeRecord(recordJson(it.key(), *it)))
                list.append(*decoded);
        }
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
        responder->write(answer.body, "application/json", static_cast<QHttpServerResponder::StatusCode>(answer.status));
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
    return Answer{status, json(QJsonObject{{QStringLiteral("uuid"), QStringLiteral("0000")},
                                           {QStringLiteral("serverErrorCode"), code},
                                           {QStringLiteral("reason"), reason}})};
}

bool FakeCloudService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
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
        calls.push_back({operation, body});
        const QUrlQuery query = request.query();
        if (parts.at(2) != container || parts.at(3) != QLatin1String("production")) {
            reply = error(400, QStringLiteral("BAD_REQUEST"), QStringLiteral("unknown container"));
        } else if (query.queryItemValue(QStringLiteral("ckAPIToken"), QUrl::FullyDecoded) != apiToken) {
            reply = error(401, QStringLiteral("AUTHENTICATION_FAILED"), QStringLiteral("bad API token"));
        } else if (!signedIn || query.queryItemValue(QStringLiteral("ckWebAuthToken"), QUrl::FullyDecoded) != webAuthToken) {
            reply = error(421, QStringLiteral("AUTHENTICATION_REQUIRED"), QStringLiteral("sign in"));
        } else if (failEveryCall != 0) {
            reply = error(failEveryCall, QStringLiteral("INTERNAL_ERROR"), QStringLiteral("down"));
        } else if (failNextCalls > 0) {
            --failNextCalls;
            reply = error(500, QStringLiteral("INTERNAL_ERROR"), QStringLiteral("failed once"));
        } else if (rawNextCalls > 0) {
            --rawNextCalls;
            reply = Answer{200, rawBody};
        } else {
            if (dropZoneBeforeCalls > 0) {
                --dropZoneBeforeCalls;
                zones_.clear();
            }
            reply = answer(parts.at(4), operation, body);
        }
    }
    auto responder = std::make_unique<QHttpServerResponder>(makeResponder(request, socket));
    if (holdCalls) {
        held_.emplace_back(std::move(responder), reply);
        return true;
    }
    responder->write(reply.body, "application/json", static_cast<QHttpServerResponder::StatusCode>(reply.status));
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
        return Answer{200, json(QJsonObject{{QStringLiteral("userRecordName"), QStringLiteral("_5e1f00d")}})};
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
    return Answer{200, json(QJsonObject{{QStringLiteral("records"), results}})};
}

FakeCloudService::Answer FakeCloudService::modify(const QJsonObject& body)
{
    const QString zone = zoneOf(body);
    const QJsonArray operations = body.value(QStringLiteral("operations")).toArray();
    if (operations.size() > maxOperations)
        return error(400, QStringLiteral("BAD_REQUEST"), QStringLiteral("too many operations"));
    if (!zones_.contains(zone))
        return error(404, QStringLiteral("ZONE_NOT_FOUND"), QStringLiteral("zone not found"));
    const bool atomic = body.value(QStringLiteral("atomic")).toBool();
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
        return Answer{200, json(QJsonObject{{QStringLiteral("records"), atomicResults}})};
    }
    zones_[zone] = records;
    return Answer{200, json(QJsonObject{{QStringLiteral("records"), results}})};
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
    return Answer{200, json(QJsonObject{{QStringLiteral("zones"), zones}})};
}

} // namespace mivo::test
