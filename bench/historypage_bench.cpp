// The cost of the history page's figures, worked out on the main thread whenever its rows change
// (every second while a session runs): minutes per day, the calendar and the shown day's detail,
// for 20,000 sessions.
#include "mainwindow/historypage.h"
#include "platform/clock.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

const bool zoneSet = [] {
    qputenv("TZ", "America/New_York");
    qputenv("LC_ALL", "en_US.UTF-8");
    tzset();
    return true;
}();

// `count` sessions of 10 to 100 minutes, newest first, with their minutes by clock hour and a few
// tempting names; `perDay` sessions a day going back from yesterday.
QList<mivo::HistoryRow> history(int count, int perDay)
{
    QRandomGenerator random(12);
    const QDateTime today = mivo::Metrics::calendar().startOfDay(mivo::now());
    QList<mivo::HistoryRow> rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int daysBack = 1 + i / perDay;
        const QDateTime day = mivo::Metrics::calendar().addDays(today, -daysBack);
        const QDateTime start = day.addSecs(qint64(7 + (i % perDay) * 14 / perDay) * 3600 + random.bounded(3000));
        const int minutes = 10 + int(random.bounded(90));
        mivo::HistoryRow row;
        row.id = QUuid::createUuid();
        row.start = start;
        row.end = start.addSecs(qint64(minutes) * 60 + 120);
        row.minutes = minutes;
        row.endedBy = QStringLiteral("key plugged back in");
        row.sites = QStringLiteral("youtube.com reddit.com x.com");
        const qint64 hourMs = 3600 * 1000;
        QDateTime at = *row.start;
        while (at < *row.end) {
            const QDateTime hour = QDateTime::fromMSecsSinceEpoch(at.toMSecsSinceEpoch() / hourMs * hourMs, Qt::UTC);
            const QDateTime next = std::min(hour.addSecs(3600), *row.end);
            row.hourly[hour] += double(at.secsTo(next)) / 60.0 * minutes / (minutes + 2);
            at = next;
        }
        row.temptations = random.bounded(4);
        if (row.temptations > 0)
            row.tempted = {{QStringLiteral("reddit.com"), row.temptations - 1}, {QStringLiteral("Slack"), 1}};
        rows.append(row);
    }
    return rows;
}

// Everything the page shows, as the view model works it out.
void BM_HistoryPage(benchmark::State& state)
{
    const QList<mivo::HistoryRow> rows = history(int(state.range(0)), int(state.range(1)));
    mivo::HistoryModel model;
    for (auto _ : state) {
        model.setRows(rows);
        benchmark::DoNotOptimize(model.detailData());
    }
}
BENCHMARK(BM_HistoryPage)
    ->ArgNames({"rows", "perDay"})
    ->Args({20000, 110}) // all of them inside the six months
    ->Args({20000, 4})   // some fourteen years of history
    ->Unit(benchmark::kMillisecond);

// Its parts: the pieces of every row, minutes per day, the day detail.
void BM_Pieces(benchmark::State& state)
{
    const QList<mivo::HistoryRow> rows = history(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        const mivo::Metrics::Rows prepared(rows);
        benchmark::DoNotOptimize(prepared.flatPieces().data());
    }
}
BENCHMARK(BM_Pieces)->Args({20000, 110})->Unit(benchmark::kMillisecond);

void BM_DailyMinutes(benchmark::State& state)
{
    const mivo::Metrics::Rows rows(history(int(state.range(0)), int(state.range(1))));
    const QDateTime today = mivo::Metrics::calendar().startOfDay(mivo::now());
    for (auto _ : state)
        benchmark::DoNotOptimize(mivo::dailyMinutes(rows, today));
}
BENCHMARK(BM_DailyMinutes)->Args({20000, 110})->Unit(benchmark::kMillisecond);

void BM_DayDetail(benchmark::State& state)
{
    const mivo::Metrics::Rows rows(history(int(state.range(0)), int(state.range(1))));
    const QDateTime yesterday =
        mivo::Metrics::calendar().addDays(mivo::Metrics::calendar().startOfDay(mivo::now()), -1);
    for (auto _ : state) {
        const mivo::DayDetailFigures figures(rows, yesterday, false);
        benchmark::DoNotOptimize(figures.sessionLines());
    }
}
BENCHMARK(BM_DayDetail)->Args({20000, 110})->Unit(benchmark::kMillisecond);

void BM_FocusCalendar(benchmark::State& state)
{
    const mivo::Metrics::Rows rows(history(int(state.range(0)), int(state.range(1))));
    const QDateTime today = mivo::Metrics::calendar().startOfDay(mivo::now());
    const auto daily = mivo::dailyMinutes(rows, today);
    for (auto _ : state)
        benchmark::DoNotOptimize(mivo::FocusCalendarLayout::make(daily, today, today));
}
BENCHMARK(BM_FocusCalendar)->Args({20000, 110})->Unit(benchmark::kMillisecond);

} // namespace
