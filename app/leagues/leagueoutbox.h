#pragma once

#include "core/records.h"
#include "leagues/leaguerecords.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mivo {

// "league-outbox.json" in the data folder: the finished sessions waiting for upload, oldest first,
// as one JSON array. An empty outbox is no file. Main thread.

inline constexpr char kLeagueOutboxFileName[] = "league-outbox.json";

// The queued sessions; a missing, unreadable or damaged file reads as empty.
QList<LeagueSession> readOutbox();
// Writes the list atomically; an empty list removes the file. Failures are ignored.
void saveOutbox(const QList<LeagueSession>& sessions);

// Minutes per local hour key (13 characters), each rounded (halves away from zero), at most 60;
// hours that come to nothing are left out.
QMap<QString, qint64> minutesByHour(const QMap<QString, double>& hours);
// Minutes per day key: the hours' seconds summed per day and cut to whole minutes; what is left of
// `minutes` goes to the day with the most seconds; days that come to nothing are left out.
QMap<QString, qint64> minutesByDay(const QMap<QString, double>& hours, qint64 minutes);

// "key", "emergency" or "other", by how the end reason begins.
QString leagueEndedBy(const QString& reason);
// The upload record of a finished session.
LeagueSession leagueSessionFromRecord(const SessionRecord& record, const QDateTime& endedAt,
                                      const QString& reason);

// The upload record of a row of the history file (its cells), for a session that started at
// `since` or later; none for an earlier one or a row whose dates do not read.
std::optional<LeagueSession> leagueSessionFromHistoryRow(const QStringList& row, const QDateTime& since);

// Queues the sessions of the history file that started in the current week (ids "h-" and the
// start in seconds) and logs how many; a row whose start cell is the start of a session queued
// already, written as the history writes it (historyDateText), is that session, and is left out.
void queueEarlierSessionsThisWeek();

} // namespace mivo
