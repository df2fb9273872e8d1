#pragma once

#include "platform/clouddatabase.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <map>
#include <optional>

namespace mivo {

// One state record shared with the phone, as a plain value. A record that does not exist, or did
// not come back, reads as the empty state (every field at its default).
struct MivoState {
    bool active = false;
    QString sessionID;
    QDateTime startedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    QString startedBy;
    QDateTime endedAt = QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    QString endedBy;
    QString emergencyMonth;  // "yyyy-MM"
    qint64 emergencyUsed = 0;
    QString changedBy;

    // Dates compare as instants.
    bool operator==(const MivoState&) const = default;
};

// The records shared with the companion phone in the user's private cloud database, and the
// operations that read and write them. Every operation returns at once and calls its completion
// later on the main thread; a completion with an error means the operation failed. Nothing here
// logs or keeps a copy of a record.
namespace MivoCloud {

inline const QString containerIdentifier = QStringLiteral("iCloud.com.dorvanest.mivo");
inline const QString zoneName = QStringLiteral("Mivo");
inline const QString stateRecordType = QStringLiteral("MivoState");
inline const QString sessionRecordType = QStringLiteral("MivoSession");

// The four state records.
enum class Name { mac, phone, state, league };
QString rawValue(Name name);
std::optional<Name> nameFromRawValue(const QString& text);

// The league account as shared through the "league" record.
struct LeagueLink {
    QString token;   // held in "sessionID"
    QString userID;  // held in "startedBy"
    QString name;    // held in "changedBy"
    bool operator==(const LeagueLink&) const = default;
};

// One finished session of this computer for the phone's history ("MivoSession" record).
struct SessionSummary {
    QString device;
    QString sessionID;
    QDateTime startedAt;
    QDateTime endedAt;
    qint64 minutes = 0;
    QString hourly;
    QString endedBy;
    bool operator==(const SessionSummary&) const = default;
};

// ---- Conversions.
MivoState readState(const CloudRecord& record);
// Stores all nine keys of the state into the record.
void writeState(const MivoState& state, CloudRecord& record);
// A new, never saved "MivoSession" record named device + "-" + sessionID.
CloudRecord sessionRecord(const SessionSummary& summary);
// "yyyy-MM" of the date in the local time zone.
QString monthKey(const QDateTime& date);

// ---- Operations.
using ErrorCompletion = std::function<void(const std::optional<CloudError>& error)>;
using StateCompletion = std::function<void(const std::optional<CloudError>& error, const MivoState& state)>;
// Changes a state in place; returns whether it changed anything.
using Mutation = std::function<bool(MivoState& state)>;

struct Fetched {
    MivoState state;
    std::optional<CloudRecord> record;
};

// Whether the cloud account can be used; never fails (an error reads as false).
void accountAvailable(std::function<void(bool available)> completion);
// What the account check says: the account can be used; the user is not signed in (no sign-in,
// or the service refused it); or nothing either way (the service was busy, throttled or out of
// reach, or answered something else), so that what was known before still holds.
enum class Account { available, signedOut, unknown };
void accountState(std::function<void(Account account)> completion);
// Saves the zone "Mivo".
void ensureZone(ErrorCompletion completion);
// "mac", "phone" and "state" in one request; a record that fails alone reads as the empty state.
void fetchAll(std::function<void(const std::optional<CloudError>& error, const std::map<Name, MivoState>& states)> completion);
// One record; a missing record or zone gives the empty state and no record.
void fetch(Name name, std::function<void(const std::optional<CloudError>& error, const Fetched& fetched)> completion);
// Read, change, save only if the server's record is unchanged; again from a fresh read on a
// conflict or a missing zone, at most four saves in all. Gives the state now in the record.
void update(Name name, Mutation mutation, StateCompletion completion);
// Stores or clears the league link.
void writeLeagueLink(Name name, const std::optional<LeagueLink>& link, StateCompletion completion);
// Raises the month's shared count to this computer's own count.
void syncEmergencyUsed(Name name, qint64 count, StateCompletion completion);
// Counts one more emergency end on top of the shared count, never below the given count.
void recordEmergencyUse(Name name, qint64 count, const QString& changedBy, StateCompletion completion);
// Ends the sessions of "mac" and then "phone" that started no more than 1 s after startedBefore.
void endSession(const QDateTime& startedBefore, const QString& endedBy, const QString& changedBy,
                ErrorCompletion completion);
// The league link of the "league" record, or none.
void fetchLeagueLink(std::function<void(const std::optional<CloudError>& error, const std::optional<LeagueLink>& link)> completion);
// Saves one "MivoSession" record per summary, 300 per request, replacing records of the same name.
void uploadSessions(const QList<SessionSummary>& summaries, ErrorCompletion completion);

// How many summaries one upload request carries, and how often a chunk is sent again after its
// zone had to be made.
inline constexpr int uploadChunkSize = 300;
inline constexpr int zoneRetriesPerChunk = 3;

} // namespace MivoCloud

} // namespace mivo
