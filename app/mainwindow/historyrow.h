#pragma once

#include "core/records.h"
#include "core/sessioncontroller.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace mivo {

class StatusModel;

// Reads the "started" and "ended" cells of "sessions.csv" ("yyyy-MM-dd HH:mm:ss", local time) in
// the locale and time zone it was made in, as the history writer formats them.
class RowDateFormatter final {
public:
    // The user's current locale.
    RowDateFormatter();
    explicit RowDateFormatter(const QLocale& locale);

    // The instant (UTC) a cell names; none for a text that is not such a date.
    std::optional<QDateTime> date(const QString& text) const;

private:
    QLocale locale_;
    bool westernDigits_;
};

// One session as the main window's pages see it: a finished session from "sessions.csv", or the
// running session as the "in progress" row. A plain value.
struct HistoryRow {
    QUuid id;                          // new for every row built; not stable across reloads
    std::optional<QDateTime> start;    // UTC; none when missing or unreadable
    std::optional<QDateTime> end;      // UTC; for the live row the moment it was built
    qint64 minutes = 0;                // whole minutes of active focus time
    QString endedBy;                   // the end reason; "in progress" for the live row
    QString sites;                     // blocked sites separated by single spaces
    std::optional<qint64> wallMinutes; // start to end in minutes, as stored; none for the live row
    qint64 temptations = 0;            // blocked attempts during the session
    QMap<QDateTime, double> hourly;    // focus minutes per local clock hour, keyed by its start
    QMap<QString, qint64> tempted;     // blocked attempts per site host or application name
    QList<Temptation> temptLog;        // the single attempts; only the live row has them (a
                                       // long session's first ones; `temptations` and `tempted`
                                       // count the rest too)

    // The row of one line of "sessions.csv", cells as readHistory() gives them. Cells are taken
    // by position; a missing or unreadable cell takes its fallback; cells after the tenth are
    // ignored. Never fails.
    static HistoryRow parse(const QStringList& cells, const RowDateFormatter& formatter);
};

// The end reason of the live row.
QString inProgressText();

// A whole integer text: an optional sign and at least one decimal digit, nothing else, within
// the signed 64-bit range. None for anything else.
std::optional<qint64> parseIntegerText(QStringView text);

// The "hourly" cell ("yyyy-MM-dd HH=seconds;...") as minutes per hour start. Pieces that do not
// read are skipped; a later piece for the same key replaces an earlier one.
QMap<QDateTime, double> parseHourly(const QString& text);

// Seconds per hour key ("yyyy-MM-dd HH", local time) as minutes per hour start. Keys that do not
// read are dropped; keys naming the same instant add up.
QMap<QDateTime, double> hourlyByDate(const QMap<QString, double>& secondsByKey);

// The "tempted" cell ("name=count;...") as counts per name; a name that occurs twice gets the
// sum (kept inside the 64-bit range). Pieces that do not read are skipped.
QMap<QString, qint64> parseTempted(const QString& text);

// What the live row needs of the running session, as the status model holds it.
struct LiveSession {
    SessionController::Phase phase = SessionController::Phase::idle;
    bool test = false;
    std::optional<QDateTime> startedAt;
    double activeSeconds = 0;
    QStringList sites;
    qint64 temptations = 0;
    QMap<QString, double> activeByHour;
    QList<Temptation> temptationLog;
    // Counts per name of the temptations past the log; `temptations` counts them too.
    QMap<QString, qint64> unlistedTemptations;
};

// The rows the pages show: the parsed rows, with the running keyed session in front as the
// "in progress" row (built with the clock's now as its end). Unchanged rows when no keyed
// session runs.
QList<HistoryRow> rowsWithLive(const QList<HistoryRow>& rows, const LiveSession& session);
// The same from the status model's running-session fields.
QList<HistoryRow> rowsWithLive(const QList<HistoryRow>& rows, const StatusModel& model);
LiveSession liveSession(const StatusModel& model);

// The live row alone (whether or not a session runs; callers check).
HistoryRow liveRow(const LiveSession& session);

} // namespace mivo
