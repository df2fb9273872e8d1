#include "platform/linux/webclouddatabase.h"

#include "platform/secretstore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <cmath>

namespace mivo {

namespace {

const QString kString = QStringLiteral("STRING");
const QString kInt64 = QStringLiteral("INT64");
const QString kDouble = QStringLiteral("DOUBLE");
const QString kTimestamp = QStringLiteral("TIMESTAMP");

// Texts from the service end up in log lines; keep them short.
QString clipped(const QString& text)
{
    constexpr int kLongest = 200;
    return text.size() > kLongest ? text.left(kLongest) + QStringLiteral("\u2026") : text;
}

int codeForServerError(const QString& serverErrorCode, int httpStatus)
{
    static const QMap<QString, int> codes{
        {QStringLiteral("ACCESS_DENIED"), CloudError::permissionFailure},
        {QStringLiteral("ATOMIC_ERROR"), CloudError::batchRequestFailed},
        {QStringLiteral("AUTHENTICATION_FAILED"), CloudError::notAuthenticated},
        {QStringLiteral("AUTHENTICATION_REQUIRED"), CloudError::notAuthenticated},
        {QStringLiteral("BAD_REQUEST"), CloudError::invalidArguments},
        {QStringLiteral("CONFLICT"), CloudError::serverRecordChanged},
        // A record created meanwhile by someone else: for a save that expected none, the
        // server's record changed.
        {QStringLiteral("EXISTS"), CloudError::serverRecordChanged},
        {QStringLiteral("INTERNAL_ERROR"), CloudError::internalError},
        {QStringLiteral("NOT_FOUND"), CloudError::unknownItem},
        {QStringLiteral("QUOTA_EXCEEDED"), CloudError::quotaExceeded},
        {QStringLiteral("THROTTLED"), CloudError::requestRateLimited},
        {QStringLiteral("TRY_AGAIN_LATER"), CloudError::serviceUnavailable},
        {QStringLiteral("VALIDATING_REFERENCE_ERROR"), CloudError::invalidArguments},
        {QStringLiteral("ZONE_NOT_FOUND"), CloudError::zoneNotFound},
        {QStringLiteral("LIMIT_EXCEEDED"), CloudError::limitExceeded},
    };
    if (const auto found = codes.constFind(serverErrorCode); found != codes.constEnd())
        return *found;
    if (httpStatus == 401 || httpStatus == 421)
        return CloudError::notAuthenticated;
    if (httpStatus == 429)
        return CloudError::requestRateLimited;
    if (httpStatus == 503)
        return CloudError::serviceUnavailable;
    return CloudError::internalError;
}

CloudError unexpectedReply()
{
    return CloudError{CloudError::internalError,
                      QStringLiteral("The cloud service sent a reply that could not be read"), {}};
}

QJsonObject encodeValue(const CloudValue& value)
{
    QJsonObject field;
    if (const auto* text = std::get_if<QString>(&value)) {
        field[QStringLiteral("value")] = *text;
        field[QStringLiteral("type")] = kString;
    } else if (const auto* integer = std::get_if<qint64>(&value)) {
        field[QStringLiteral("value")] = static_cast<double>(*integer);
        field[QStringLiteral("type")] = kInt64;
    } else if (const auto* number = std::get_if<double>(&value)) {
        field[QStringLiteral("value")] = std::isfinite(*number) ? *number : 0.0;
        field[QStringLiteral("type")] = kDouble;
    } else if (const auto* date = std::get_if<QDateTime>(&value)) {
        field[QStringLiteral("value")] =
            date->isValid() ? static_cast<double>(date->toMSecsSinceEpoch()) : 0.0;
        field[QStringLiteral("type")] = kTimestamp;
    }
    return field;
}

std::optional<CloudValue> decodeValue(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject field = json.toObject();
    const QJsonValue value = field.value(QStringLiteral("value"));
    const QString type = field.value(QStringLiteral("type")).toString();
    // Whole numbers within the range a double carries exactly.
    const auto wholeNumber = [](double number) -> std::optional<qint64> {
        if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) > 9.0e15)
            return std::nullopt;
        return static_cast<qint64>(number);
    };
    if (type == kTimestamp) {
        if (!value.isDouble())
            return std::nullopt;
        const auto ms = wholeNumber(std::trunc(value.toDouble()));
        if (!ms)
            return std::nullopt;
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(*ms, Qt::UTC);
        if (!date.isValid())
            return std::nullopt;
        return CloudValue(date);
    }
    if (type == kString)
        return value.isString() ? std::optional<CloudValue>(value.toString()) : std::nullopt;
    if (type == kInt64) {
        if (!value.isDouble())
            return std::nullopt;
        if (const auto integer = wholeNumber(value.toDouble()))
            return CloudValue(*integer);
        return CloudValue(value.toDouble());
    }
    if (type == kDouble)
        return value.isDouble() ? std::optional<CloudValue>(value.toDouble()) : std::nullopt;
    if (!type.isEmpty())
        return std::nullopt;  // lists, references, assets and the like: not ours
    // No type given: take the value for what it looks like.
    if (value.isString())
        return CloudValue(value.toString());
    if (value.isBool())
        return CloudValue(static_cast<qint64>(value.toBool() ? 1 : 0));
    if (value.isDouble()) {
        if (const auto integer = wholeNumber(value.toDouble()))
            return CloudValue(*integer);
        return CloudValue(value.toDouble());
    }
    return std::nullopt;
}

QJsonObject zoneId(const QString& zoneName)
{
    return QJsonObject{{QStringLiteral("zoneName"), zoneName}};
}

} // namespace

QJsonObject WebCloudDatabase::encodeRecord(const CloudRecord& record)
{
    QJsonObject fields;
    for (auto it = record.fields.constBegin(); it != record.fields.constEnd(); ++it)
        fields[it.key()] = encodeValue(it.value());
    QJsonObject object{{QStringLiteral("recordName"), record.recordName},
                       {QStringLiteral("recordType"), record.recordType},
                       {QStringLiteral("fields"), fields}};
    if (!record.changeTag.isEmpty())
        object[QStringLiteral("recordChangeTag")] = record.changeTag;
    return object;
}

std::optional<CloudRecord> WebCloudDatabase::decodeRecord(const QJsonObject& object)
{
    const QJsonValue name = object.value(QStringLiteral("recordName"));
    if (!name.isString() || name.toString().isEmpty())
        return std::nullopt;
    CloudRecord record;
    record.recordName = name.toString();
    record.recordType = object.value(QStringLiteral("recordType")).toString();
    record.changeTag = object.value(QStringLiteral("recordChangeTag")).toString();
    const QJsonObject fields = object.value(QStringLiteral("fields")).toObject();
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (auto value = decodeValue(it.value()))
            record.fields.insert(it.key(), std::move(*value));
    }
    return record;
}

CloudError WebCloudDatabase::decodeError(const QJsonObject& object, int httpStatus)
{
    const QString serverCode = object.value(QStringLiteral("serverErrorCode")).toString();
    const QString reason = object.value(QStringLiteral("reason")).toString();
    CloudError error;
    error.code = codeForServerError(serverCode, httpStatus);
    QString text = QStringLiteral("The cloud service answered ") +
                   (serverCode.isEmpty() ? QStringLiteral("HTTP ") + QString::number(httpStatus)
                                         : clipped(serverCode));
    if (!reason.isEmpty())
        text += QStringLiteral(": ") + clipped(reason);
    error.description = text;
    if (error.code == CloudError::serverRecordChanged && object.contains(QStringLiteral("recordChangeTag")))
        error.serverRecord = decodeRecord(object);
    return error;
}

std::optional<std::map<QString, CloudRecordResult>> WebCloudDatabase::decodeResults(const QJsonObject& reply,
                                                                                    int status)
{
    const QJsonValue list = reply.value(QStringLiteral("records"));
    if (!list.isArray())
        return std::nullopt;
    std::map<QString, CloudRecordResult> results;
    for (const QJsonValue& entry : list.toArray()) {
        if (!entry.isObject())
            continue;
        const QJsonObject object = entry.toObject();
        const QJsonValue name = object.value(QStringLiteral("recordName"));
        if (!name.isString())
            continue;
        if (object.contains(QStringLiteral("serverErrorCode"))) {
            results.insert_or_assign(name.toString(), decodeError(object, status));
        } else if (auto record = decodeRecord(object)) {
            results.insert_or_assign(name.toString(), std::move(*record));
        }
    }
    return results;
}

WebCloudDatabase::Settings WebCloudDatabase::defaultSettings()
{
    const auto token = [](const QString& account) -> WebCloudDatabase::TokenSource {
        return [account]() -> std::optional<QString> {
            const std::optional<QByteArray> secret = secretStore().read(tokenService, account);
            if (!secret)
                return std::nullopt;
            QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            QString text = decoder.decode(*secret);
            if (decoder.hasError())
                return std::nullopt;
            return text.trimmed();
        };
    };
    Settings settings;
    settings.apiToken = token(apiTokenAccount);
    settings.webAuthToken = token(webAuthTokenAccount);
    return settings;
}

WebCloudDatabase::WebCloudDatabase(Settings settings)
    : settings_(std::move(settings)), network_(std::make_unique<QNetworkAccessManager>())
{
}

WebCloudDatabase::~WebCloudDatabase() = default;

std::optional<WebCloudDatabase::Tokens> WebCloudDatabase::tokens() const
{
    if (!settings_.apiToken || !settings_.webAuthToken)
        return std::nullopt;
    const std::optional<QString> api = settings_.apiToken();
    if (!api || api->isEmpty())
        return std::nullopt;
    const std::optional<QString> web = settings_.webAuthToken();
    if (!web || web->isEmpty())
        return std::nullopt;
    return Tokens{*api, *web};
}

QUrl WebCloudDatabase::endpoint(const QString& database, const QString& operation,
                                const Tokens& tokens) const
{
    QUrl url = settings_.serviceUrl;
    QString path = url.path();
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    path += QStringLiteral("/database/1/") + settings_.container + QLatin1Char('/') +
            settings_.environment + QLatin1Char('/') + database + QLatin1Char('/') + operation;
    url.setPath(path);
    // Tokens may hold "+", "/" and "=": encode every reserved character, not only what a query
    // would otherwise leave alone.
    const QByteArray query = "ckAPIToken=" + QUrl::toPercentEncoding(tokens.api) +
                             "&ckWebAuthToken=" + QUrl::toPercentEncoding(tokens.webAuth);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

void WebCloudDatabase::later(std::function<void()> work)
{
    ++*inFlight_;
    QTimer::singleShot(0, network_.get(), [inFlight = inFlight_, work = std::move(work)] {
        --*inFlight;
        work();
    });
}

void WebCloudDatabase::send(const QUrl& url, const std::optional<QJsonObject>& body, ReplyHandler handler)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(settings_.transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply;
    if (body) {
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = network_->post(request, QJsonDocument(*body).toJson(QJsonDocument::Compact));
    } else {
        reply = network_->get(request);
    }
    ++*inFlight_;
    QObject::connect(reply, &QNetworkReply::finished, network_.get(), [reply, inFlight = inFlight_, handler = std::move(handler)] {
        --*inFlight;
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray data = reply->readAll();
        if (status == 0) {
            // Never use the reply's own error text: it carries the address, tokens included.
            const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError ||
                                  reply->error() == QNetworkReply::TimeoutError;
            handler(CloudError{CloudError::networkFailure,
                               timedOut ? QStringLiteral("The cloud service did not answer in time")
                                        : QStringLiteral("The cloud service could not be reached"),
                               {}},
                    {}, 0);
            return;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
        const bool isObject = parseError.error == QJsonParseError::NoError && document.isObject();
        if (status < 200 || status >= 300) {
            if (isObject)
                handler(decodeError(document.object(), status), {}, status);
            else
                handler(CloudError{codeForServerError({}, status),
                                   QStringLiteral("The cloud service answered HTTP ") + QString::number(status),
                                   {}},
                        {}, status);
            return;
        }
        if (!isObject) {
            handler(unexpectedReply(), {}, status);
            return;
        }
        handler(std::nullopt, document.object(), status);
    });
}

void WebCloudDatabase::accountStatus(AccountCompletion completion)
{
    const auto tokens = this->tokens();
    if (!tokens) {
        later([completion = std::move(completion)] { completion(CloudAccountStatus::noAccount, std::nullopt); });
        return;
    }
    send(endpoint(QStringLiteral("public"), QStringLiteral("users/current"), *tokens), std::nullopt,
         [completion = std::move(completion)](const std::optional<CloudError>& error, const QJsonObject& reply, int) {
             if (error) {
                 if (error->code == CloudError::notAuthenticated)
                     completion(CloudAccountStatus::noAccount, std::nullopt);
                 else if (error->code == CloudError::permissionFailure)
                     completion(CloudAccountStatus::restricted, std::nullopt);
                 else if (error->code == CloudError::serviceUnavailable)
                     completion(CloudAccountStatus::temporarilyUnavailable, std::nullopt);
                 else
                     completion(CloudAccountStatus::couldNotDetermine, error);
                 return;
             }
             const QJsonValue user = reply.value(QStringLiteral("userRecordName"));
             if (user.isString() && !user.toString().isEmpty())
                 completion(CloudAccountStatus::available, std::nullopt);
             else
                 completion(CloudAccountStatus::couldNotDetermine, unexpectedReply());
         });
}

void WebCloudDatabase::saveZone(const QString& zoneName, ZoneCompletion completion)
{
    const auto tokens = this->tokens();
    if (!tokens) {
        later([completion = std::move(completion)] {
            completion(CloudError{CloudError::notAuthenticated, QStringLiteral("Not signed in to the cloud service"), {}});
        });
        return;
    }
    const QJsonObject operation{{QStringLiteral("operationType"), QStringLiteral("create")},
                                {QStringLiteral("zone"), QJsonObject{{QStringLiteral("zoneID"), zoneId(zoneName)}}}};
    const QJsonObject body{{QStringLiteral("operations"), QJsonArray{operation}}};
    send(endpoint(QStringLiteral("private"), QStringLiteral("zones/modify"), *tokens), body,
         [completion = std::move(completion)](const std::optional<CloudError>& error, const QJsonObject& reply, int status) {
             if (error) {
                 completion(error);
                 return;
             }
             const QJsonValue zones = reply.value(QStringLiteral("zones"));
             if (!zones.isArray()) {
                 completion(unexpectedReply());
                 return;
             }
             for (const QJsonValue& zone : zones.toArray()) {
                 const QJsonObject object = zone.toObject();
                 const QString serverCode = object.value(QStringLiteral("serverErrorCode")).toString();
                 // A zone that exists already is what was asked for.
                 if (!serverCode.isEmpty() && serverCode != QLatin1String("EXISTS")) {
                     completion(decodeError(object, status));
                     return;
                 }
             }
             completion(std::nullopt);
         });
}

void WebCloudDatabase::fetchRecords(const QString& zoneName, const QStringList& recordNames,
                                    RecordsCompletion completion)
{
    const auto tokens = this->tokens();
    if (!tokens) {
        later([completion = std::move(completion)] {
            completion(CloudError{CloudError::notAuthenticated, QStringLiteral("Not signed in to the cloud service"), {}}, {});
        });
        return;
    }
    QJsonArray records;
    for (const QString& name : recordNames)
        records.append(QJsonObject{{QStringLiteral("recordName"), name}});
    const QJsonObject body{{QStringLiteral("records"), records}, {QStringLiteral("zoneID"), zoneId(zoneName)}};
    send(endpoint(QStringLiteral("private"), QStringLiteral("records/lookup"), *tokens), body,
         [completion = std::move(completion)](const std::optional<CloudError>& error, const QJsonObject& reply, int status) {
             if (error) {
                 completion(error, {});
                 return;
             }
             auto results = decodeResults(reply, status);
             if (!results) {
                 completion(unexpectedReply(), {});
                 return;
             }
             completion(std::nullopt, *results);
         });
}

struct WebCloudDatabase::ModifyJob {
    QList<CloudRecord> records;
    CloudSavePolicy policy;
    bool atomic = false;
    RecordsCompletion completion;
    qsizetype next = 0;
    std::map<QString, CloudRecordResult> results;
    Tokens tokens;
};

void WebCloudDatabase::modifyRecords(const QString& zoneName, const QList<CloudRecord>& records,
                                     CloudSavePolicy policy, bool atomic, RecordsCompletion completion)
{
    const auto tokens = this->tokens();
    if (!tokens) {
        later([completion = std::move(completion)] {
            completion(CloudError{CloudError::notAuthenticated, QStringLiteral("Not signed in to the cloud service"), {}}, {});
        });
        return;
    }
    const int limit = std::max(1, settings_.maxOperationsPerRequest);
    if (atomic && records.size() > limit) {
        later([completion = std::move(completion)] {
            completion(CloudError{CloudError::limitExceeded, QStringLiteral("Too many records for one atomic save"), {}}, {});
        });
        return;
    }
    if (records.isEmpty()) {
        later([completion = std::move(completion)] { completion(std::nullopt, {}); });
        return;
    }
    auto job = std::make_shared<ModifyJob>();
    job->records = records;
    job->policy = policy;
    job->atomic = atomic;
    job->completion = std::move(completion);
    job->tokens = *tokens;
    modifyChunk(zoneName, std::move(job));
}

void WebCloudDatabase::modifyChunk(const QString& zoneName, std::shared_ptr<ModifyJob> job)
{
    const int limit = std::max(1, settings_.maxOperationsPerRequest);
    const qsizetype first = job->next;
    const qsizetype count = std::min<qsizetype>(limit, job->records.size() - first);
    QJsonArray operations;
    for (qsizetype i = first; i < first + count; ++i) {
        const CloudRecord& record = job->records.at(i);
        QString type;
        if (job->policy == CloudSavePolicy::allKeys)
            type = QStringLiteral("forceReplace");
        else
            type = record.changeTag.isEmpty() ? QStringLiteral("create") : QStringLiteral("update");
        operations.append(QJsonObject{{QStringLiteral("operationType"), type},
                                      {QStringLiteral("record"), encodeRecord(record)}});
    }
    QJsonObject body{{QStringLiteral("operations"), operations}, {QStringLiteral("zoneID"), zoneId(zoneName)}};
    if (job->atomic)
        body[QStringLiteral("atomic")] = true;
    job->next = first + count;
    QPointer<QNetworkAccessManager> guard = network_.get();
    send(endpoint(QStringLiteral("private"), QStringLiteral("records/modify"), job->tokens), body,
         [this, guard, zoneName, job, first](const std::optional<CloudError>& error,
                                                    const QJsonObject& reply, int status) {
             std::optional<CloudError> failure = error;
             if (!failure) {
                 if (auto results = decodeResults(reply, status)) {
                     for (auto& [name, result] : *results)
                         job->results.insert_or_assign(name, std::move(result));
                 } else {
                     failure = unexpectedReply();
                 }
             }
             if (failure) {
                 if (first == 0) {
                     // Nothing of this save reached the service: the whole request failed.
                     job->completion(failure, {});
                     return;
                 }
                 // Earlier parts are saved; this part and the rest fail, one result per record.
                 for (qsizetype i = first; i < job->records.size(); ++i)
                     job->results.insert_or_assign(job->records.at(i).recordName, *failure);
                 job->completion(std::nullopt, job->results);
                 return;
             }
             if (job->next < job->records.size() && guard) {
                 modifyChunk(zoneName, job);
                 return;
             }
             job->completion(std::nullopt, job->results);
         });
}

} // namespace mivo

namespace mivo {

WebCloudDatabase& webCloudDatabase()
{
    // Made on first use on the main thread and kept until the process ends (never destroyed, so
    // no network object outlives the application object).
    static WebCloudDatabase* database = new WebCloudDatabase(WebCloudDatabase::defaultSettings());
    return *database;
}

} // namespace mivo
