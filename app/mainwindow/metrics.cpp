#include "mainwindow/metrics.h"

#include "core/history.h"
#include "platform/clock.h"

#include <QCollator>

#include <algorithm>
#include <array>
#include <cmath>

namespace mivo::Metrics {

namespace {

constexpr qint64 kHourMs = 3600 * 1000;
constexpr qint64 kDayMs = 24 * kHourMs;
// Instants are kept well inside the 64-bit range of milliseconds (some 36 million years either
// way), so that differences and sums of them never overflow, whatever a history file holds.
constexpr qint64 kMsLimit = qint64(1) << 60;
// The hour-by-hour walk of one piece stops after this many hours (some two years); what is left
// of a longer piece is shared evenly by the 24 hours of the day.
constexpr int kMaxHourSteps = 24 * 800;

using FlatPiece = Rows::FlatPiece;

qint64 clampMs(double ms)
{
    if (std::isnan(ms))
        return 0;
    if (ms >= double(kMsLimit))
        return kMsLimit;
    if (ms <= -double(kMsLimit))
        return -kMsLimit;
    return qint64(ms);
}

qint64 toMs(const QDateTime& date)
{
    return std::clamp(date.toMSecsSinceEpoch(), -kMsLimit, kMsLimit);
}

QDateTime fromMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

bool hasStart(const HistoryRow& row)
{
    return row.start && row.start->isValid();
}

void appendPieces(const HistoryRow& row, std::vector<FlatPiece>& out)
{
    if (!hasStart(row))
        return;
    const qint64 start = toMs(*row.start);
    const qint64 end = row.end && row.end->isValid()
                           ? toMs(*row.end)
                           : clampMs(double(start) + double(row.minutes) * 60000.0);
    double recorded = 0;
    for (auto it = row.hourly.cbegin(); it != row.hourly.cend(); ++it) {
        const qint64 hour = toMs(it.key());
        const qint64 from = std::max(hour, start);
        const qint64 to = std::max(std::min(hour + kHourMs, end), from);
        out.push_back({from, to, it.value()});
        recorded += it.value();
    }
    const double remainder = double(row.minutes) - recorded;
    if (remainder >= 1.0) {
        const qint64 cut = row.hourly.isEmpty() ? end : std::max(toMs(row.hourly.firstKey()), start);
        out.push_back({start, cut > start ? cut : end, remainder});
    }
}

double overlapMs(const FlatPiece& piece, qint64 a, qint64 b)
{
    const qint64 length = piece.to - piece.from;
    if (length <= 0)
        return a <= piece.from && piece.from < b ? piece.minutes : 0.0;
    const qint64 lo = std::max(a, piece.from);
    const qint64 hi = std::min(b, piece.to);
    if (hi <= lo)
        return 0.0;
    return double(hi - lo) / double(length) * piece.minutes;
}

double sumOverlap(const FlatPiece* begin, const FlatPiece* end, qint64 a, qint64 b)
{
    double sum = 0;
    for (const FlatPiece* p = begin; p != end; ++p)
        sum += overlapMs(*p, a, b);
    return sum;
}

double fractionOf(const HistoryRow& row, const FlatPiece* begin, const FlatPiece* end, qint64 a,
                  qint64 b)
{
    if (row.minutes < 1) {
        if (!hasStart(row))
            return 0;
        const qint64 start = toMs(*row.start);
        return a <= start && start < b ? 1.0 : 0.0;
    }
    return std::min(sumOverlap(begin, end, a, b) / double(row.minutes), 1.0);
}

bool inWindow(const HistoryRow& row, const FlatPiece* begin, const FlatPiece* end, qint64 a, qint64 b)
{
    if (sumOverlap(begin, end, a, b) >= 0.5)
        return true;
    return row.minutes == 0 && fractionOf(row, begin, end, a, b) > 0;
}

// A list of windows [starts[i], ends[i]).
struct Windows {
    std::vector<qint64> starts;
    std::vector<qint64> ends;

    void add(const QDateTime& from, const QDateTime& to)
    {
        starts.push_back(toMs(from));
        ends.push_back(toMs(to));
    }
    bool orderedAndApart() const
    {
        for (size_t i = 0; i < starts.size(); ++i) {
            if (ends[i] < starts[i])
                return false;
            if (i + 1 < starts.size() && ends[i] > starts[i + 1])
                return false;
        }
        return true;
    }
};

// The overlap of every piece with every window, summed per window. Each window's sum adds the
// pieces in their order, as a sum over that window alone would; only pieces that can reach a
// window are visited (the others add exactly nothing), so the cost follows the pieces, not
// pieces times windows.
std::vector<double> sumPerWindow(const std::vector<FlatPiece>& pieces, const Windows& windows)
{
    const size_t n = windows.starts.size();
    std::vector<double> sums(n, 0.0);
    if (n == 0)
        return sums;
    if (!windows.orderedAndApart()) {
        for (size_t i = 0; i < n; ++i)
            sums[i] = sumOverlap(pieces.data(), pieces.data() + pieces.size(), windows.starts[i],
                                 windows.ends[i]);
        return sums;
    }
    const auto& starts = windows.starts;
    const auto& ends = windows.ends;
    for (const FlatPiece& piece : pieces) {
        if (piece.to - piece.from <= 0) {
            // Counts whole in the window that holds its start.
            auto it = std::upper_bound(starts.begin(), starts.end(), piece.from);
            if (it == starts.begin())
                continue;
            const size_t i = size_t(it - starts.begin()) - 1;
            if (piece.from < ends[i])
                sums[i] += piece.minutes;
            continue;
        }
        size_t i = size_t(std::upper_bound(ends.begin(), ends.end(), piece.from) - ends.begin());
        for (; i < n && starts[i] < piece.to; ++i)
            sums[i] += overlapMs(piece, starts[i], ends[i]);
    }
    return sums;
}

QDateTime addComponent(const Calendar& cal, const QDateTime& date, Component component)
{
    switch (component) {
    case Component::hour:
        return cal.addHours(date, 1);
    case Component::day:
        return cal.addDays(date, 1);
    case Component::weekOfYear:
        return cal.addDays(date, 7);
    }
    return date;
}

QList<DayTotal> computeDayTotals(const Rows& rows, const QDateTime& reference, int n)
{
    const Calendar& cal = calendar();
    QList<DayTotal> days;
    Windows windows;
    for (int k = n - 1; k >= 0; --k) {
        // Both ends counted from the reference: a date that never existed starts where the next
        // one starts, and so is a day without time rather than a second copy of the next one.
        const QDateTime start = cal.addDays(reference, -k);
        const QDateTime end = cal.addDays(reference, 1 - k);
        days.append(DayTotal{start, 0.0});
        windows.add(start, end);
    }
    const std::vector<double> sums = sumPerWindow(rows.flatPieces(), windows);
    for (qsizetype i = 0; i < days.size(); ++i)
        days[i].minutes = sums[size_t(i)];
    return days;
}

// The days of the streaks, oldest first, without the dates that never existed in the time zone:
// such a date starts where the next one starts and has no time of its own, so it neither counts
// for a run nor breaks one.
QList<DayTotal> streakDayTotals(const Rows& rows)
{
    const QList<DayTotal> all = rows.dayTotals(calendar().startOfDay(now()), streakDays);
    QList<DayTotal> days;
    days.reserve(all.size());
    for (qsizetype i = 0; i < all.size(); ++i) {
        if (i + 1 < all.size() && all[i].day == all[i + 1].day)
            continue;
        days.append(all[i]);
    }
    return days;
}

} // namespace

// --- Rows ---

Rows::Rows(const QList<HistoryRow>& rows)
    : rows_(rows)
{
    pieces_.reserve(size_t(rows.size()) * 3);
    firstPiece_.reserve(size_t(rows.size()) + 1);
    for (const HistoryRow& row : rows) {
        firstPiece_.push_back(qsizetype(pieces_.size()));
        appendPieces(row, pieces_);
    }
    firstPiece_.push_back(qsizetype(pieces_.size()));
}

QList<DayTotal> Rows::dayTotals(const QDateTime& reference, int n) const
{
    if (memoCount_ != n || memoReference_ != reference) {
        memo_ = computeDayTotals(*this, reference, n);
        memoReference_ = reference;
        memoCount_ = n;
    }
    return memo_;
}

// --- single rows ---

QList<Piece> pieces(const HistoryRow& row)
{
    std::vector<FlatPiece> flat;
    appendPieces(row, flat);
    QList<Piece> result;
    result.reserve(qsizetype(flat.size()));
    for (const FlatPiece& p : flat)
        result.append(Piece{fromMs(p.from), fromMs(p.to), p.minutes});
    return result;
}

double overlap(const Piece& piece, const QDateTime& a, const QDateTime& b)
{
    return overlapMs(FlatPiece{toMs(piece.from), toMs(piece.to), piece.minutes}, toMs(a), toMs(b));
}

double fraction(const HistoryRow& row, const QDateTime& a, const QDateTime& b)
{
    std::vector<FlatPiece> flat;
    appendPieces(row, flat);
    return fractionOf(row, flat.data(), flat.data() + flat.size(), toMs(a), toMs(b));
}

bool sessionInWindow(const HistoryRow& row, const QDateTime& a, const QDateTime& b)
{
    std::vector<FlatPiece> flat;
    appendPieces(row, flat);
    return inWindow(row, flat.data(), flat.data() + flat.size(), toMs(a), toMs(b));
}

double fraction(const Rows& rows, qsizetype row, const QDateTime& a, const QDateTime& b)
{
    const auto& pieces = rows.flatPieces();
    return fractionOf(rows.rows()[row], pieces.data() + rows.pieceBegin(row),
                      pieces.data() + rows.pieceBegin(row + 1), toMs(a), toMs(b));
}

bool sessionInWindow(const Rows& rows, qsizetype row, const QDateTime& a, const QDateTime& b)
{
    const auto& pieces = rows.flatPieces();
    return inWindow(rows.rows()[row], pieces.data() + rows.pieceBegin(row),
                    pieces.data() + rows.pieceBegin(row + 1), toMs(a), toMs(b));
}

// --- many rows ---

double minutesIn(const Rows& rows, const QDateTime& a, const QDateTime& b)
{
    const auto& pieces = rows.flatPieces();
    return sumOverlap(pieces.data(), pieces.data() + pieces.size(), toMs(a), toMs(b));
}

DayTotal dayTotal(const Rows& rows, const QDateTime& reference, int k)
{
    const Calendar& cal = calendar();
    const QDateTime start = cal.addDays(reference, -k);
    return DayTotal{start, minutesIn(rows, start, cal.addDays(reference, 1 - k))};
}

QList<DayTotal> dayTotals(const Rows& rows, const QDateTime& reference, int n)
{
    return rows.dayTotals(reference, n);
}

int currentStreak(const Rows& rows)
{
    const QList<DayTotal> days = streakDayTotals(rows);
    qsizetype i = days.size() - 1;
    if (i >= 0 && days[i].minutes < 1.0)
        --i;
    int streak = 0;
    for (; i >= 0 && days[i].minutes >= 1.0; --i)
        ++streak;
    return streak;
}

int bestStreak(const Rows& rows)
{
    int best = 0;
    int run = 0;
    for (const DayTotal& day : streakDayTotals(rows)) {
        run = day.minutes >= 1.0 ? run + 1 : 0;
        best = std::max(best, run);
    }
    return best;
}

QList<HourTotal> hourOfDay(const Rows& rows, qint64 days)
{
    const Calendar& cal = calendar();
    std::array<double, 24> perHour{};
    const qint64 since = clampMs(double(toMs(now())) - double(days) * double(kDayMs));
    for (const FlatPiece& piece : rows.flatPieces()) {
        if (piece.to <= since && piece.from < since)
            continue;
        if (piece.to - piece.from <= 0) {
            perHour[size_t(cal.hourOfMs(piece.from))] += piece.minutes;
            continue;
        }
        qint64 cursor = std::max(since, piece.from);
        int steps = 0;
        while (cursor < piece.to) {
            if (++steps > kMaxHourSteps) {
                const double rest = overlapMs(piece, cursor, piece.to) / 24.0;
                for (double& slot : perHour)
                    slot += rest;
                break;
            }
            const qint64 segmentEnd = std::min(cal.nextHourBoundaryMs(cursor), piece.to);
            perHour[size_t(cal.hourOfMs(cursor))] += overlapMs(piece, cursor, segmentEnd);
            cursor = segmentEnd;
        }
    }
    QList<HourTotal> result;
    result.reserve(24);
    for (int hour = 0; hour < 24; ++hour)
        result.append(HourTotal{hour, perHour[size_t(hour)]});
    return result;
}

QList<HourTotal> hourOfDaySince(const Rows& rows, const QDateTime& start)
{
    const double seconds = double(toMs(now()) - toMs(start)) / 1000.0;
    const double days = std::max(1.0, std::ceil(seconds / 86400.0));
    return hourOfDay(rows, qint64(std::min(days, 1e15)));
}

QList<Bucket> buckets(const Rows& rows, const QDateTime& from, const QDateTime& to, Component component)
{
    const Calendar& cal = calendar();
    QList<Bucket> result;
    if (!from.isValid() || !to.isValid())
        return result;
    QDateTime step = from;
    if (component == Component::weekOfYear) {
        const QDateTime week = cal.startOfWeek(from);
        if (week.isValid())
            step = week;
    }
    Windows windows;
    while (step < to && result.size() < maxBuckets) {
        const QDateTime next = addComponent(cal, step, component);
        if (!next.isValid() || next <= step)
            break;
        result.append(Bucket{step, 0.0});
        windows.add(step, next);
        step = next;
    }
    const std::vector<double> sums = sumPerWindow(rows.flatPieces(), windows);
    for (qsizetype i = 0; i < result.size(); ++i)
        result[i].minutes = sums[size_t(i)];
    return result;
}

QMap<int, double> byWeekday(const Rows& rows, const QDateTime& from, const QDateTime& to)
{
    const Calendar& cal = calendar();
    QMap<int, double> result;
    for (const Bucket& day : buckets(rows, cal.startOfDay(from), to, Component::day))
        result[cal.weekday(day.start)] += day.minutes;
    return result;
}

qint64 temptationCount(const Rows& rows, const QDateTime& a, const QDateTime& b)
{
    const qint64 from = toMs(a);
    const qint64 to = toMs(b);
    const auto& pieces = rows.flatPieces();
    double total = 0;
    for (qsizetype i = 0; i < rows.rows().size(); ++i) {
        const HistoryRow& row = rows.rows()[i];
        // The attempts a row does not list one by one (all of a finished session's, those of a
        // long running session past its log) are shared out by its focus time in the window.
        qint64 unlisted = row.temptations;
        if (!row.temptLog.isEmpty()) {
            qint64 inside = 0;
            for (const Temptation& t : row.temptLog) {
                if (t.at.isValid() && from <= toMs(t.at) && toMs(t.at) < to)
                    ++inside;
            }
            total += double(inside);
            unlisted = std::max<qint64>(0, row.temptations - qint64(row.temptLog.size()));
        }
        if (unlisted != 0) {
            total += double(unlisted) *
                     fractionOf(row, pieces.data() + rows.pieceBegin(i),
                                pieces.data() + rows.pieceBegin(i + 1), from, to);
        }
    }
    return roundHalfAwayFromZero(total);
}

QList<Tempting> mostTempting(const Rows& rows, const QDateTime& a, const QDateTime& b)
{
    const qint64 from = toMs(a);
    const qint64 to = toMs(b);
    const auto& pieces = rows.flatPieces();
    // Ordered by name, so that names the comparison below finds equal still come out in one
    // order every time.
    QMap<QString, double> counts;
    for (qsizetype i = 0; i < rows.rows().size(); ++i) {
        const HistoryRow& row = rows.rows()[i];
        // As in temptationCount: what the log does not list is shared out by focus time.
        QMap<QString, qint64> unlisted = row.tempted;
        if (!row.temptLog.isEmpty()) {
            for (const Temptation& t : row.temptLog) {
                if (t.at.isValid() && from <= toMs(t.at) && toMs(t.at) < to)
                    counts[t.what] += 1.0;
                if (auto it = unlisted.find(t.what); it != unlisted.end() && --it.value() <= 0)
                    unlisted.erase(it);
            }
        }
        if (!unlisted.isEmpty()) {
            const double share = fractionOf(row, pieces.data() + rows.pieceBegin(i),
                                            pieces.data() + rows.pieceBegin(i + 1), from, to);
            for (auto it = unlisted.cbegin(); it != unlisted.cend(); ++it)
                counts[it.key()] += double(it.value()) * share;
        }
    }
    QList<Tempting> result;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        const qint64 count = roundHalfAwayFromZero(it.value());
        if (count > 0)
            result.append(Tempting{it.key(), count});
    }
    QCollator collator(calendar().locale());
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(result.begin(), result.end(), [&collator](const Tempting& x, const Tempting& y) {
        if (x.count != y.count)
            return x.count > y.count;
        return collator.compare(x.name, y.name) < 0;
    });
    return result;
}

QString hourLabel(int hour)
{
    if (hour == 0)
        return QStringLiteral("12am");
    if (hour < 12)
        return QString::number(hour) + QStringLiteral("am");
    if (hour == 12)
        return QStringLiteral("12pm");
    return QString::number(hour - 12) + QStringLiteral("pm");
}

QString timesText(qint64 count)
{
    return QString::number(count) + QChar(0x00D7);
}

} // namespace mivo::Metrics
