#pragma once

#include "mainwindow/metricscalendar.h"
#include "mainwindow/historyrow.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QMap>
#include <QString>
#include <QTimeZone>

#include <initializer_list>
#include <optional>
#include <vector>

namespace mivo {

// Focus minutes of one local clock hour of the day (0 to 23).
struct HourTotal {
    int hour = 0;
    double minutes = 0;
    bool operator==(const HourTotal&) const = default;
};

// Focus minutes of one step (hour, day or week) starting at `start`.
struct Bucket {
    QDateTime start;
    double minutes = 0;
    bool operator==(const Bucket&) const = default;
};

// Focus minutes of one calendar day starting at `day`.
struct DayTotal {
    QDateTime day;
    double minutes = 0;
    bool operator==(const DayTotal&) const = default;
};

// The arithmetic of focus time behind every figure of the main window. A session is cut into
// pieces (one per recorded clock hour, plus what no hour accounts for); each piece spreads its
// minutes evenly over its own stretch of time, and what lies inside a window is its share of that
// window. Windows are half-open: a moment equal to a window's end belongs to the next one.
//
// Pure functions of their arguments, the clock and the calendar; main thread only.
namespace Metrics {

struct Piece {
    QDateTime from;
    QDateTime to;       // never before `from`; may equal it
    double minutes = 0; // focus minutes counted in this stretch
};

// Steps of buckets().
enum class Component { hour, day, weekOfYear };

// A tempting name and how many times it was tried.
struct Tempting {
    QString name;
    qint64 count = 0;
    bool operator==(const Tempting&) const = default;
};

// The rows of one computation with every row's pieces worked out once. Every function below takes
// it; a plain list of rows converts to it implicitly (building the pieces for that one call). A
// page builds one per render and passes it everywhere, so that its figures share the work; it
// keeps nothing beyond the render.
class Rows final {
public:
    Rows(const QList<HistoryRow>& rows); // NOLINT: converts implicitly on purpose
    Rows(std::initializer_list<HistoryRow> rows) : Rows(QList<HistoryRow>(rows)) {}

    const QList<HistoryRow>& rows() const { return rows_; }

    // Pieces in milliseconds since the epoch, row by row in row order.
    struct FlatPiece {
        qint64 from;
        qint64 to;
        double minutes;
    };
    const std::vector<FlatPiece>& flatPieces() const { return pieces_; }
    // The pieces of row i are [pieceBegin(i), pieceBegin(i + 1)).
    qsizetype pieceBegin(qsizetype row) const { return firstPiece_[size_t(row)]; }

    // The day totals of the n days ending with the day that starts at `reference` (oldest
    // first), shared by the two streaks of one render.
    QList<DayTotal> dayTotals(const QDateTime& reference, int n) const;

private:
    QList<HistoryRow> rows_;
    std::vector<FlatPiece> pieces_;
    std::vector<qsizetype> firstPiece_;
    mutable QDateTime memoReference_;
    mutable int memoCount_ = -1;
    mutable QList<DayTotal> memo_;
};

QList<Piece> pieces(const HistoryRow& row);
// Minutes of the piece inside [a, b).
double overlap(const Piece& piece, const QDateTime& a, const QDateTime& b);
// Share (0 to 1) of the row's minutes inside [a, b).
double fraction(const HistoryRow& row, const QDateTime& a, const QDateTime& b);
// Whether the row counts as a session of [a, b): at least half a minute of it inside, or a
// zero-minute session that started inside.
bool sessionInWindow(const HistoryRow& row, const QDateTime& a, const QDateTime& b);

// The same for row `row` of `rows`, with the pieces worked out there.
double fraction(const Rows& rows, qsizetype row, const QDateTime& a, const QDateTime& b);
bool sessionInWindow(const Rows& rows, qsizetype row, const QDateTime& a, const QDateTime& b);

// The focus minutes of all rows inside [a, b): the sum of every piece's overlap.
double minutesIn(const Rows& rows, const QDateTime& a, const QDateTime& b);

// The calendar day k days before the day starting at `reference`.
DayTotal dayTotal(const Rows& rows, const QDateTime& reference, int k);
// dayTotal for k = n - 1 down to 0: oldest first, ending with the reference day.
QList<DayTotal> dayTotals(const Rows& rows, const QDateTime& reference, int n);
// Consecutive days of at least 1.0 minute ending today (or yesterday, when today has less). A
// date that never existed in the time zone (one skipped as the zone moved across the date line)
// is stepped over: it neither counts nor breaks the run.
int currentStreak(const Rows& rows);
// The longest run of days of at least 1.0 minute within the last 400 days, stepping over dates
// that never existed as currentStreak does.
int bestStreak(const Rows& rows);

// Minutes per local clock hour of the day over the last `days` whole 24-hour periods.
QList<HourTotal> hourOfDay(const Rows& rows, qint64 days);
// hourOfDay over the whole 24-hour periods back to `start` (at least one).
QList<HourTotal> hourOfDaySince(const Rows& rows, const QDateTime& start);

// Minutes per step from `from` (the start of its week for weeks) while steps start before `to`;
// at most 400 steps, oldest first.
QList<Bucket> buckets(const Rows& rows, const QDateTime& from, const QDateTime& to, Component component);
// Minutes per weekday number (1 = Sunday) over the days from the day of `from` to `to`.
QMap<int, double> byWeekday(const Rows& rows, const QDateTime& from, const QDateTime& to);

// Blocked attempts inside [a, b).
qint64 temptationCount(const Rows& rows, const QDateTime& a, const QDateTime& b);
// Blocked attempts per name inside [a, b): largest count first, equal counts by name.
QList<Tempting> mostTempting(const Rows& rows, const QDateTime& a, const QDateTime& b);

// "12am", "9am", "12pm", "9pm".
QString hourLabel(int hour);
// How many times something was blocked: "3×".
QString timesText(qint64 count);

// The most buckets (and days of a weekday table) one call gives.
inline constexpr int maxBuckets = 400;
// The days the streaks look back over.
inline constexpr int streakDays = 400;

} // namespace Metrics

} // namespace mivo
