// The main window's figures from a heavy history: parsing 20,000 rows of "sessions.csv" (ten
// years of five to six sessions a day) and working out the whole insights page in each range and
// the home week chart. Goal: each page's figures within 50 ms on one core, cost linear in the
// rows.
//
// "Shared" is what the pages do: one Metrics::Rows per render, so the pieces of every row and the
// 400 day totals of the two streaks are worked out once. "PerCall" works out the same numbers
// with every Metrics call starting again from the plain rows, as a render would without sharing;
// "StreakWindowByWindow" sums the 400 streak days one window at a time instead of in one sweep.
#include "core/calendar.h"
#include "core/history.h"
#include "mainwindow/insights.h"
#include "platform/clock.h"

#include <QGuiApplication>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace mivo {
namespace {

// The moment every benchmark treats as now.
class FixedClock final : public Clock {
public:
    QDateTime now() const override { return at; }
    QDateTime at = QDateTime(QDate(2026, 3, 6), QTime(17, 40), Qt::LocalTime).toUTC();
};

FixedClock& fixedClock()
{
    static FixedClock clock;
    return clock;
}

// The cells of `count` finished sessions, oldest first, ending yesterday: five or six sessions a
// day, each with its hours and a few temptations.
QList<QStringList> historyCellsOf(int count)
{
    static const QStringList names{"youtube.com", "reddit.com", "Mail", "news.example", "Slack",
                                   "x.com", "Messages", "twitch.tv", "instagram.com", "Discord"};
    QRandomGenerator random(2026);
    QList<QStringList> rows;
    rows.reserve(count);
    const QDate last = fixedClock().at.toLocalTime().date().addDays(-1);
    const int perDay = 5;
    QDate day = last.addDays(-(count / perDay));
    int written = 0;
    while (written < count) {
        const int today = perDay + (random.bounded(0, 3) == 0 ? 1 : 0);
        QDateTime start = QDateTime(day, QTime(7, random.bounded(0, 60)), Qt::LocalTime);
        for (int i = 0; i < today && written < count; ++i, ++written) {
            SessionRecord record;
            record.startedAt = start;
            const int minutes = random.bounded(15, 110);
            const QDateTime end = start.addSecs(minutes * 60 + random.bounded(0, 600));
            record.activeSeconds = minutes * 60.0;
            record.sites = QStringList{"youtube.com", "reddit.com", "x.com"};
            record.apps = QStringList{"Slack", "Mail"};
            QMap<QString, double> hours;
            double left = minutes * 60.0;
            for (QDateTime cursor = start; cursor < end && left > 0;) {
                const QDateTime local = cursor.toLocalTime();
                const QDateTime next = std::min(QDateTime(local.date(), QTime(local.time().hour(), 0), Qt::LocalTime).addSecs(3600), end);
                const double seconds = std::min(left, double(cursor.secsTo(next)));
                hours[hourKeyFormatter().string(cursor)] += seconds;
                left -= seconds;
                cursor = next;
            }
            record.activeByHour = hours;
            QList<Temptation> temptations;
            for (int t = random.bounded(0, 4); t > 0; --t)
                temptations.append({start.addSecs(random.bounded(0, minutes * 60)), names[random.bounded(0, int(names.size()))]});
            record.temptations = temptations;
            rows.append(historyCells(record, end, QStringLiteral("key plugged back in")));
            start = end.addSecs(random.bounded(600, 3600));
        }
        day = day.addDays(1);
    }
    return rows;
}

QList<HistoryRow> parseAll(const QList<QStringList>& cells)
{
    const RowDateFormatter formatter;
    QList<HistoryRow> rows;
    rows.reserve(cells.size());
    for (const QStringList& row : cells)
        rows.append(HistoryRow::parse(row, formatter));
    std::reverse(rows.begin(), rows.end());
    return rows;
}

const QList<QStringList>& cellsOf(int count)
{
    static QMap<int, QList<QStringList>> made;
    if (!made.contains(count))
        made.insert(count, historyCellsOf(count));
    return made[count];
}

const QList<HistoryRow>& rowsOf(int count)
{
    static QMap<int, QList<HistoryRow>> made;
    if (!made.contains(count))
        made.insert(count, parseAll(cellsOf(count)));
    return made[count];
}

// The numbers of one insights render, for comparing the two ways of working them out.
struct Numbers {
    double total = 0, previous = 0;
    qsizetype sessions = 0;
    QList<Bucket> days, bars;
    QMap<int, double> weekdays;
    int current = 0, best = 0;
    qint64 temptations = 0;
    QList<HourTotal> hours;
    QList<Metrics::Tempting> tempting;
    bool operator==(const Numbers&) const = default;
};

Metrics::Component barSize(InsightRange range, const TimeWindow& w)
{
    if (range == InsightRange::today)
        return Metrics::Component::hour;
    if (range == InsightRange::all && w.start.msecsTo(w.end) > 5'184'000LL * 1000)
        return Metrics::Component::weekOfYear;
    return Metrics::Component::day;
}

// Every call starts from the plain rows (a Metrics::Rows is made for each call).
Numbers numbersPerCall(const QList<HistoryRow>& rows, InsightRange range)
{
    Numbers n;
    const TimeWindow w = rangeWindow(range, rows);
    n.total = Metrics::minutesIn(rows, w.start, w.end);
    if (const auto p = previousWindow(range, w.start, w.end))
        n.previous = Metrics::minutesIn(rows, p->start, p->end);
    n.total = Metrics::minutesIn(rows, w.start, w.end); // the tiles' own total
    for (const HistoryRow& row : rows)
        n.sessions += Metrics::sessionInWindow(row, w.start, w.end) ? 1 : 0;
    n.days = Metrics::buckets(rows, w.start, w.end, Metrics::Component::day);
    n.weekdays = Metrics::byWeekday(rows, w.start, w.end);
    n.current = Metrics::currentStreak(rows);
    n.best = Metrics::bestStreak(rows);
    n.temptations = Metrics::temptationCount(rows, w.start, w.end);
    n.bars = Metrics::buckets(rows, w.start, w.end, barSize(range, w));
    n.hours = Metrics::hourOfDaySince(rows, w.start);
    n.tempting = Metrics::mostTempting(rows, w.start, w.end);
    return n;
}

// One Metrics::Rows for the whole render.
Numbers numbersShared(const QList<HistoryRow>& list, InsightRange range)
{
    const Metrics::Rows rows(list);
    Numbers n;
    const TimeWindow w = rangeWindow(range, rows);
    n.total = Metrics::minutesIn(rows, w.start, w.end);
    if (const auto p = previousWindow(range, w.start, w.end))
        n.previous = Metrics::minutesIn(rows, p->start, p->end);
    n.total = Metrics::minutesIn(rows, w.start, w.end);
    for (qsizetype i = 0; i < list.size(); ++i)
        n.sessions += Metrics::sessionInWindow(rows, i, w.start, w.end) ? 1 : 0;
    n.days = Metrics::buckets(rows, w.start, w.end, Metrics::Component::day);
    n.weekdays = Metrics::byWeekday(rows, w.start, w.end);
    n.current = Metrics::currentStreak(rows);
    n.best = Metrics::bestStreak(rows);
    n.temptations = Metrics::temptationCount(rows, w.start, w.end);
    n.bars = Metrics::buckets(rows, w.start, w.end, barSize(range, w));
    n.hours = Metrics::hourOfDaySince(rows, w.start);
    n.tempting = Metrics::mostTempting(rows, w.start, w.end);
    return n;
}

InsightRange rangeArg(const benchmark::State& state)
{
    return allInsightRanges()[state.range(0)];
}

void setRangeLabel(benchmark::State& state)
{
    state.SetLabel(rawValue(rangeArg(state)).toStdString());
}

void BM_ParseRows(benchmark::State& state)
{
    const QList<QStringList>& cells = cellsOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(parseAll(cells));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseRows)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

// The parts of parsing: the two date cells, the hourly cell, the tempted cell of every row.
void BM_ParseCells(benchmark::State& state)
{
    const QList<QStringList>& cells = cellsOf(20000);
    const RowDateFormatter formatter;
    const int column = int(state.range(0));
    state.SetLabel(column == 0 ? "dates" : column == 8 ? "hourly" : "tempted");
    for (auto _ : state) {
        for (const QStringList& row : cells) {
            if (column == 0) {
                benchmark::DoNotOptimize(formatter.date(row[0]));
                benchmark::DoNotOptimize(formatter.date(row[1]));
            } else if (column == 8) {
                benchmark::DoNotOptimize(parseHourly(row[8]));
            } else {
                benchmark::DoNotOptimize(parseTempted(row[9]));
            }
        }
    }
}
BENCHMARK(BM_ParseCells)->Arg(0)->Arg(8)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_InsightsPage(benchmark::State& state)
{
    const QList<HistoryRow>& rows = rowsOf(int(state.range(1)));
    setRangeLabel(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(insightsFigures(rows, rangeArg(state)));
}
BENCHMARK(BM_InsightsPage)->ArgsProduct({{0, 1, 2, 3}, {20000}})->Unit(benchmark::kMillisecond);

void BM_InsightsPageAllTime(benchmark::State& state)
{
    const QList<HistoryRow>& rows = rowsOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(insightsFigures(rows, InsightRange::all));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_InsightsPageAllTime)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_WeekChart(benchmark::State& state)
{
    const QList<HistoryRow>& rows = rowsOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(weekFigures(rows));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WeekChart)->Arg(5000)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_PageNumbersShared(benchmark::State& state)
{
    const QList<HistoryRow>& rows = rowsOf(20000);
    setRangeLabel(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(numbersShared(rows, rangeArg(state)));
}
BENCHMARK(BM_PageNumbersShared)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_PageNumbersPerCall(benchmark::State& state)
{
    const QList<HistoryRow>& rows = rowsOf(20000);
    setRangeLabel(state);
    for (auto _ : state)
        benchmark::DoNotOptimize(numbersPerCall(rows, rangeArg(state)));
}
BENCHMARK(BM_PageNumbersPerCall)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_BuildRows(benchmark::State& state)
{
    const QList<HistoryRow>& rows = rowsOf(20000);
    for (auto _ : state)
        benchmark::DoNotOptimize(Metrics::Rows(rows));
}
BENCHMARK(BM_BuildRows)->Unit(benchmark::kMillisecond);

// Includes building the rows' pieces (BM_BuildRows), since a built Rows keeps its day totals.
void BM_StreakSweep(benchmark::State& state)
{
    const QList<HistoryRow>& rows = rowsOf(20000);
    const QDateTime today0 = Metrics::calendar().startOfDay(now());
    for (auto _ : state)
        benchmark::DoNotOptimize(Metrics::dayTotals(Metrics::Rows(rows), today0, Metrics::streakDays));
}
BENCHMARK(BM_StreakSweep)->Unit(benchmark::kMillisecond);

void BM_StreakWindowByWindow(benchmark::State& state)
{
    const Metrics::Rows rows(rowsOf(20000));
    const QDateTime today0 = Metrics::calendar().startOfDay(now());
    for (auto _ : state) {
        QList<DayTotal> days;
        for (int k = Metrics::streakDays - 1; k >= 0; --k)
            days.append(Metrics::dayTotal(rows, today0, k));
        benchmark::DoNotOptimize(days);
    }
}
BENCHMARK(BM_StreakWindowByWindow)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace mivo

int main(int argc, char** argv)
{
    // A fixed zone and locale with clock changes, a fixed now, and no display.
    qputenv("TZ", "Europe/Berlin");
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    mivo::setClock(&mivo::fixedClock());

    // The two ways give the very same numbers.
    for (const mivo::InsightRange range : mivo::allInsightRanges()) {
        if (!(mivo::numbersShared(mivo::rowsOf(20000), range) == mivo::numbersPerCall(mivo::rowsOf(20000), range))) {
            std::fprintf(stderr, "shared and per-call figures differ for %s\n", qPrintable(mivo::rawValue(range)));
            return EXIT_FAILURE;
        }
    }

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return EXIT_FAILURE;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    mivo::setClock(nullptr);
    return EXIT_SUCCESS;
}
