#include "phonesync/mivocloud.h"

#include "platform/clock.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace mivo::MivoCloud {

namespace {

const QString kActive = QStringLiteral("active");
const QString kSessionID = QStringLiteral("sessionID");
const QString kStartedAt = QStringLiteral("startedAt");
const QString kStartedBy = QStringLiteral("startedBy");
const QString kEndedAt = QStringLiteral("endedAt");
const QString kEndedBy = QStringLiteral("endedBy");
const QString kEmergencyMonth = QStringLiteral("emergencyMonth");
const QString kEmergencyUsed = QStringLiteral("emergencyUsed");
const QString kChangedBy = QStringLiteral("changedBy");

// The integer value of a number, as the platform's number type gives it (fractions dropped,
// clamped to the 64-bit range); none for a value that is not a number.
std::optional<qint64> integerValue(const CloudValue& value)
{
    if (const auto* integer = std::get_if<qint64>(&value))
        return *integer;
    if (const auto* number = std::get_if<double>(&value)) {
        if (std::isnan(*number))
            return 0;
        return static_cast<qint64>(std::trunc(std::clamp(*number, -9.2e18, 9.2e18)));
    }
    return std::nullopt;
}

QString stringField(const CloudRecord& record, const QString& key)
{
    const auto found = record.fields.constFind(key);
    if (found == record.fields.constEnd())
        return {};
    const auto* text = std::get_if<QString>(&*found);
    return text ? *text : QString();
}

QDateTime dateField(const CloudRecord& record, const QString& key, const QDateTime& empty)
{
    const auto found = record.fields.constFind(key);
    if (found == record.fields.constEnd())
        return empty;
    const auto* date = std::get_if<QDateTime>(&*found);
    return date && date->isValid() ? *date : empty;
}

// The month's count held by a state: its count when it is of the current month, else 0.
qint64 usedThisMonth(const MivoState& state)
{
    return state.emergencyMonth == monthKey(now()) ? state.emergencyUsed : 0;
}

// What went wrong with the save of one record: its error, or an error when the reply said
// nothing of it (a record counts as saved only when its own result says so).
std::optional<CloudError> saveFailure(const std::map<QString, CloudRecordResult>& results, const QString& name)
{
    const auto found = results.find(name);
    if (found == results.end())
        return CloudError{CloudError::internalError, QStringLiteral("The cloud service did not answer for a record"), {}, {}};
    if (const auto* recordError = std::get_if<CloudError>(&found->second))
        return *recordError;
    return std::nullopt;
}

void updateAttempt(Name name, Mutation mutation, int attempt, StateCompletion completion)
{
    fetch(name, [name, mutation, attempt, completion](const std::optional<CloudError>& error, const Fetched& fetched) {
        if (error) {
            completion(error, {});
            return;
        }
        MivoState copy = fetched.state;
        const bool changed = mutation(copy);
        if (!changed && fetched.record) {
            completion(std::nullopt, fetched.state);
            return;
        }
        CloudRecord record;
        if (fetched.record) {
            record = *fetched.record;
        } else {
            record.recordName = rawValue(name);
            record.recordType = stateRecordType;
        }
        writeState(copy, record);
        cloudDatabase().modifyRecords(
            zoneName, {record}, CloudSavePolicy::ifServerRecordUnchanged, true,
            [name, mutation, attempt, completion, copy](const std::optional<CloudError>& error,
                                                        const std::map<QString, CloudRecordResult>& results) {
                std::optional<CloudError> failure = error;
                if (!failure)
                    failure = saveFailure(results, rawValue(name));
                if (!failure) {
                    completion(std::nullopt, copy);
                    return;
                }
                if (failure->code == CloudError::serverRecordChanged) {
                    if (attempt == 3)
                        completion(failure, {});
                    else
                        updateAttempt(name, mutation, attempt + 1, completion);
                    return;
                }
                if (failure->code == CloudError::zoneNotFound) {
                    ensureZone([name, mutation, attempt, completion, failure](const std::optional<CloudError>& zoneError) {
                        if (zoneError)
                            completion(zoneError, {});
                        else if (attempt == 3)
                            completion(failure, {});
                        else
                            updateAttempt(name, mutation, attempt + 1, completion);
                    });
                    return;
                }
                completion(failure, {});
            });
    });
}

struct Upload {
    QList<SessionSummary> summaries;
    qsizetype next = 0;
    int zoneRetries = 0;
    ErrorCompletion completion;
};

void uploadChunk(std::shared_ptr<Upload> upload)
{
    if (upload->next >= upload->summaries.size()) {
        upload->completion(std::nullopt);
        return;
    }
    const qsizetype count = std::min<qsizetype>(uploadChunkSize, upload->summaries.size() - upload->next);
    QList<CloudRecord> records;
    records.reserve(count);
    for (qsizetype i = upload->next; i < upload->next + count; ++i)
        records.append(sessionRecord(upload->summaries.at(i)));
    cloudDatabase().modifyRecords(
        zoneName, records, CloudSavePolicy::allKeys, false,
        [upload, count, records](const std::optional<CloudError>& error, const std::map<QString, CloudRecordResult>& results) {
            std::optional<CloudError> failure = error;
            if (!failure) {
                for (const CloudRecord& record : records) {
                    failure = saveFailure(results, record.recordName);
                    if (failure)
                        break;
                }
            }
            if (!failure) {
                upload->next += count;
                upload->zoneRetries = 0;
                uploadChunk(upload);
                return;
            }
            if (failure->code == CloudError::zoneNotFound && upload->zoneRetries < zoneRetriesPerChunk) {
                ensureZone([upload](const std::optional<CloudError>& zoneError) {
                    if (zoneError) {
                        upload->completion(zoneError);
                        return;
                    }
                    ++upload->zoneRetries;
                    uploadChunk(upload);
                });
                return;
            }
            upload->completion(failure);
        });
}

} // namespace

QString rawValue(Name name)
{
    switch (name) {
    case Name::mac:
        return QStringLiteral("mac");
    case Name::phone:
        return QStringLiteral("phone");
    case Name::state:
        return QStringLiteral("state");
    case Name::league:
        return QStringLiteral("league");
    }
    return QStringLiteral("mac");
}

std::optional<Name> nameFromRawValue(const QString& text)
{
    for (Name name : {Name::mac, Name::phone, Name::state, Name::league}) {
        if (rawValue(name) == text)
            return name;
    }
    return std::nullopt;
}

MivoState readState(const CloudRecord& record)
{
    MivoState state;
    if (const auto found = record.fields.constFind(kActive); found != record.fields.constEnd())
        state.active = integerValue(*found) == 1;
    state.sessionID = stringField(record, kSessionID);
    state.startedAt = dateField(record, kStartedAt, state.startedAt);
    state.startedBy = stringField(record, kStartedBy);
    state.endedAt = dateField(record, kEndedAt, state.endedAt);
    state.endedBy = stringField(record, kEndedBy);
    state.emergencyMonth = stringField(record, kEmergencyMonth);
    if (const auto found = record.fields.constFind(kEmergencyUsed); found != record.fields.constEnd())
        state.emergencyUsed = integerValue(*found).value_or(0);
    state.changedBy = stringField(record, kChangedBy);
    return state;
}

void writeState(const MivoState& state, CloudRecord& record)
{
    record.fields.insert(kActive, qint64(state.active ? 1 : 0));
    record.fields.insert(kSessionID, state.sessionID);
    record.fields.insert(kStartedAt, state.startedAt);
    record.fields.insert(kStartedBy, state.startedBy);
    record.fields.insert(kEndedAt, state.endedAt);
    record.fields.insert(kEndedBy, state.endedBy);
    record.fields.insert(kEmergencyMonth, state.emergencyMonth);
    record.fields.insert(kEmergencyUsed, state.emergencyUsed);
    record.fields.insert(kChangedBy, state.changedBy);
}

CloudRecord sessionRecord(const SessionSummary& summary)
{
    CloudRecord record;
    record.recordName = summary.device + QLatin1Char('-') + summary.sessionID;
    record.recordType = sessionRecordType;
    record.fields.insert(QStringLiteral("device"), summary.device);
    record.fields.insert(QStringLiteral("sessionID"), summary.sessionID);
    record.fields.insert(QStringLiteral("startedAt"), summary.startedAt);
    record.fields.insert(QStringLiteral("endedAt"), summary.endedAt);
    record.fields.insert(QStringLiteral("minutes"), summary.minutes);
    record.fields.insert(QStringLiteral("hourly"), summary.hourly);
    record.fields.insert(QStringLiteral("endedBy"), summary.endedBy);
    return record;
}

QString monthKey(const QDateTime& date)
{
    // Gregorian, POSIX locale (western digits), the system's current time zone.
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("yyyy-MM"));
}

void accountAvailable(std::function<void(bool available)> completion)
{
    accountState([completion = std::move(completion)](Account account) { completion(account == Account::available); });
}

void accountState(std::function<void(Account account)> completion)
{
    cloudDatabase().accountStatus([completion = std::move(completion)](CloudAccountStatus status,
                                                                       const std::optional<CloudError>& error) {
        if (!error && status == CloudAccountStatus::available)
            completion(Account::available);
        else if (!error && status == CloudAccountStatus::noAccount)
            completion(Account::signedOut);
        else
            completion(Account::unknown);
    });
}

void ensureZone(ErrorCompletion completion)
{
    cloudDatabase().saveZone(zoneName, std::move(completion));
}

void fetchAll(std::function<void(const std::optional<CloudError>&, const std::map<Name, MivoState>&)> completion)
{
    const QStringList names{rawValue(Name::mac), rawValue(Name::phone), rawValue(Name::state)};
    cloudDatabase().fetchRecords(
        zoneName, names,
        [completion = std::move(completion)](const std::optional<CloudError>& error,
                                             const std::map<QString, CloudRecordResult>& results) {
            const std::map<Name, MivoState> empty{{Name::mac, {}}, {Name::phone, {}}, {Name::state, {}}};
            if (error) {
                if (error->code == CloudError::zoneNotFound) {
                    ensureZone([completion, empty](const std::optional<CloudError>& zoneError) {
                        if (zoneError)
                            completion(zoneError, {});
                        else
                            completion(std::nullopt, empty);
                    });
                    return;
                }
                completion(error, {});
                return;
            }
            std::map<Name, MivoState> states = empty;
            for (auto& [name, state] : states) {
                const auto found = results.find(rawValue(name));
                if (found == results.end())
                    continue;
                if (const auto* record = std::get_if<CloudRecord>(&found->second))
                    state = readState(*record);
            }
            completion(std::nullopt, states);
        });
}

void fetch(Name name, std::function<void(const std::optional<CloudError>&, const Fetched&)> completion)
{
    cloudDatabase().fetchRecords(
        zoneName, {rawValue(name)},
        [name, completion = std::move(completion)](const std::optional<CloudError>& error,
                                                   const std::map<QString, CloudRecordResult>& results) {
            std::optional<CloudError> failure = error;
            if (!failure) {
                const auto found = results.find(rawValue(name));
                if (found == results.end()) {
                    completion(std::nullopt, Fetched{});
                    return;
                }
                if (const auto* record = std::get_if<CloudRecord>(&found->second)) {
                    completion(std::nullopt, Fetched{readState(*record), *record});
                    return;
                }
                failure = std::get<CloudError>(found->second);
            }
            if (failure->code == CloudError::unknownItem) {
                completion(std::nullopt, Fetched{});
                return;
            }
            if (failure->code == CloudError::zoneNotFound) {
                ensureZone([completion](const std::optional<CloudError>& zoneError) {
                    if (zoneError)
                        completion(zoneError, {});
                    else
                        completion(std::nullopt, Fetched{});
                });
                return;
            }
            completion(failure, {});
        });
}

void update(Name name, Mutation mutation, StateCompletion completion)
{
    updateAttempt(name, std::move(mutation), 0, std::move(completion));
}

void writeLeagueLink(Name name, const std::optional<LeagueLink>& link, StateCompletion completion)
{
    update(name,
           [link](MivoState& state) {
               if (link) {
                   if (state.active && state.sessionID == link->token && state.changedBy == link->name)
                       return false;
                   state.active = true;
                   state.sessionID = link->token;
                   state.startedBy = link->userID;
                   state.changedBy = link->name;
                   return true;
               }
               if (!state.active)
                   return false;
               state.active = false;
               state.sessionID.clear();
               return true;
           },
           std::move(completion));
}

void syncEmergencyUsed(Name name, qint64 count, StateCompletion completion)
{
    update(name,
           [count](MivoState& state) {
               if (usedThisMonth(state) >= count)
                   return false;
               state.emergencyUsed = count;
               state.emergencyMonth = monthKey(now());
               state.changedBy = QStringLiteral("mac");
               return true;
           },
           std::move(completion));
}

void recordEmergencyUse(Name name, qint64 count, const QString& changedBy, StateCompletion completion)
{
    update(name,
           [count, changedBy](MivoState& state) {
               const qint64 used = usedThisMonth(state);
               state.emergencyUsed = std::max(count, used < std::numeric_limits<qint64>::max() ? used + 1 : used);
               state.emergencyMonth = monthKey(now());
               state.changedBy = changedBy;
               return true;
           },
           std::move(completion));
}

void endSession(const QDateTime& startedBefore, const QString& endedBy, const QString& changedBy,
                ErrorCompletion completion)
{
    const Mutation end = [startedBefore, endedBy, changedBy](MivoState& state) {
        if (!state.active || startedBefore.addMSecs(1000) < state.startedAt)
            return false;
        state.active = false;
        state.endedAt = now();
        state.endedBy = endedBy;
        state.changedBy = changedBy;
        return true;
    };
    update(Name::mac, end, [end, completion = std::move(completion)](const std::optional<CloudError>& error, const MivoState&) {
        if (error) {
            completion(error);
            return;
        }
        update(Name::phone, end, [completion](const std::optional<CloudError>& error, const MivoState&) {
            completion(error);
        });
    });
}

void fetchLeagueLink(std::function<void(const std::optional<CloudError>&, const std::optional<LeagueLink>&)> completion)
{
    fetch(Name::league, [completion = std::move(completion)](const std::optional<CloudError>& error, const Fetched& fetched) {
        if (error) {
            completion(error, std::nullopt);
            return;
        }
        const MivoState& state = fetched.state;
        if (state.active && !state.sessionID.isEmpty())
            completion(std::nullopt, LeagueLink{state.sessionID, state.startedBy, state.changedBy});
        else
            completion(std::nullopt, std::nullopt);
    });
}

void uploadSessions(const QList<SessionSummary>& summaries, ErrorCompletion completion)
{
    if (summaries.isEmpty()) {
        // No request; the completion still comes later, as for every operation.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [completion = std::move(completion)] {
            completion(std::nullopt);
        }, Qt::QueuedConnection);
        return;
    }
    auto upload = std::make_shared<Upload>();
    upload->summaries = summaries;
    upload->completion = std::move(completion);
    uploadChunk(std::move(upload));
}

} // namespace mivo::MivoCloud
