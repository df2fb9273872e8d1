#pragma once

#include "core/records.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace mivo {

// "sessions.csv" in the data folder: a header line, then one row per finished session, in the
// order they ended. The file only ever grows.

// The header line, without its line feed.
QString historyHeader();

// The history file is read up to this size; a larger one counts as damaged (and is not shown).
inline constexpr qint64 kMaxHistoryBytes = 32 * 1024 * 1024;

// Appends the row of a finished session (creating the file with its header first when missing).
// Test sessions are never entered, and a session whose row is already the last one is not entered
// again. A last row cut off by a crash is ended with a line feed first. Failures drop the row
// silently. Main thread.
void appendHistory(const SessionRecord& record, const QDateTime& endedAt, const QString& reason);

// The row's ten cells as written (unquoted), for callers that need them without a file.
QStringList historyCells(const SessionRecord& record, const QDateTime& endedAt,
                         const QString& reason);

// A date as the row's "started" and "ended" cells hold it: local wall-clock time to the second,
// "yyyy-MM-dd HH:mm:ss"; empty for an invalid date. Reading the text back is not always the same
// instant (in the hour a clock change repeats, one text names two instants); writing an instant is.
QString historyDateText(const QDateTime& date);

// "key=seconds" entries of the hours, in key order, joined with ";".
QString hourlyCell(const std::optional<QMap<QString, double>>& activeByHour);
// "name=count" entries of the temptations, most frequent first, joined with ";": the listed
// ones and the counts per name of those past them.
QString temptedCell(const std::optional<QList<Temptation>>& temptations,
                    const QMap<QString, qint64>& unlisted = {});

// The cells of the last row of "sessions.csv", when it was written whole (ends with a line feed)
// and is not the header; reads only the end of the file.
std::optional<QStringList> lastHistoryRow();
// Whether a row is the row of this (non-test) session: the same start, sites and applications.
bool isHistoryRowOf(const QStringList& row, const SessionRecord& record);

// Every session row of "sessions.csv" as its cells; empty when the file is missing, unreadable,
// larger than kMaxHistoryBytes or not UTF-8 (logged once). Reads the whole file on each call.
QList<QStringList> readHistory();

// Splits one line into cells, honouring double-quoted cells with doubled quotes inside. Never
// fails: a line with n commas outside quotes gives n + 1 cells.
QStringList parseCSVLine(const QString& line);

// "under a minute", "5 min", "2 h", "2 h 5 min".
QString durationText(double seconds);

// Rounds to the nearest integer, halves away from zero; a non-finite number gives 0 and a number
// beyond the 64-bit range the nearest end of that range.
qint64 roundHalfAwayFromZero(double value);

} // namespace mivo
