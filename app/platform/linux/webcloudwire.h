// The cloud web service's wire forms: records and their values as JSON, the service's error
// dictionaries and the record results of its replies.
#pragma once

#include "platform/clouddatabase.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <optional>

namespace mivo::cloudwire {

// The wire forms of records.
QJsonObject encodeRecord(const CloudRecord& record);
// None when the dictionary is not a record (no name). Fields of unknown types are left out.
std::optional<CloudRecord> decodeRecord(const QJsonObject& object);
// The error of a reply's error dictionary ("serverErrorCode", "retryAfter"); the free-text
// "reason" is left out.
CloudError decodeError(const QJsonObject& object, int httpStatus);
// The result entries of a records reply ("records": one dictionary per record, a record or
// an error), keyed by record name; none when the reply has no such list.
std::optional<std::map<QString, CloudRecordResult>> decodeResults(const QJsonObject& reply, int status);

// The error code of a service error ("serverErrorCode"), or of the HTTP status when the code is
// empty or unknown.
int codeForServerError(const QString& serverErrorCode, int httpStatus);
// The error of a reply that is not what the service sends.
CloudError unexpectedReply();
// A zone's identifier dictionary ("zoneID").
QJsonObject zoneId(const QString& zoneName);

} // namespace mivo::cloudwire
