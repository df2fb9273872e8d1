// The cloud web service's wire forms: records and their values as JSON, the service's error
// dictionaries and the record results of its replies.
#include "platform/linux/webcloudwire.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QMap>

#include <algorithm>
#include <cmath>

namespace mivo::cloudwire {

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

} // namespace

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
                      QStringLiteral("The cloud service sent a reply that could not be read"), {}, {}};
}

QJsonObject zoneId(const QString& zoneName)
{
    return QJsonObject{{QStringLiteral("zoneName"), zoneName}};
}

QJsonObject encodeRecord(const CloudRecord& record)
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

std::optional<CloudRecord> decodeRecord(const QJsonObject& object)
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

CloudError decodeError(const QJsonObject& object, int httpStatus)
{
    const QString serverCode = object.value(QStringLiteral("serverErrorCode")).toString();
    CloudError error;
    error.code = codeForServerError(serverCode, httpStatus);
    // The free-text "reason" is not kept: it may quote the request, and errors end up in the log.
    error.description = QStringLiteral("The cloud service answered ") +
                        (serverCode.isEmpty() ? QStringLiteral("HTTP ") + QString::number(httpStatus)
                                              : clipped(serverCode));
    const QJsonValue retryAfter = object.value(QStringLiteral("retryAfter"));
    if (retryAfter.isDouble() && retryAfter.toDouble() > 0)
        error.retryAfterSeconds = static_cast<int>(std::ceil(std::min(retryAfter.toDouble(), 86400.0)));
    if (error.code == CloudError::serverRecordChanged && object.contains(QStringLiteral("recordChangeTag")))
        error.serverRecord = decodeRecord(object);
    return error;
}

std::optional<std::map<QString, CloudRecordResult>> decodeResults(const QJsonObject& reply, int status)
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

} // namespace mivo::cloudwire
