// Days on which a clock change skips midnight (the day starts at 01:00): Santiago, where the week
// of 3 September 2023 begins on such a Sunday. Its own program, because the calendar of the main
// window is taken once per process.
#include "mainwindow/historypage.h"
#include "mainwindow/insights.h"
#include "mainwindow/metrics.h"

#include "support/printers.h"
#include "support/faketime.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

namespace mivo {

namespace {

const bool zoneSet = [] {
    qputenv("TZ", "America/Santiago");
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    tzset();
    return true;
}();

using namespace Metrics;

// Sunday 3 September 2023 in Santiago: the clocks go from 23:59:59 on Saturday to 01:00.
const QDate kSkippedDay(2023, 9, 3);

QDateTime local(const QDate& day, int h, int mi = 0)
{
    return QDateTime(day, QTime(h, mi), Qt::LocalTime).toUTC();
}

QDateTime startOf(const QDate& day)
{
    return day.startOfDay(Qt::LocalTime).toUTC();
}

// A session of `minutes` that starts at 10:00 on the day (inside one day, whatever the zone).
HistoryRow focusOn(const QDate& day, qint64 minutes)
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = local(day, 10);
    row.end = row.start->addSecs(minutes * 60);
    row.minutes = minutes;
    return row;
}

TEST(SkippedMidnight, TheZoneReallySkipsMidnight)
{
    // Guards the premise of the other tests against a time zone database without this rule.
    ASSERT_EQ(calendar().local(startOf(kSkippedDay)).time(), QTime(1, 0));
    ASSERT_EQ(calendar().firstDayOfWeek(), Qt::Sunday);
}

TEST(SkippedMidnight, AddingDaysGoesFromDayStartToDayStartInEveryZone)
{
    // Zones where a clock change skips midnight, each with such a day; plus an ordinary zone.
    struct Case {
        const char* zone;
        QDate skipped;
    };
    const Case cases[] = {
        {"Africa/Cairo", {2023, 4, 28}},     {"America/Santiago", {2023, 9, 3}},
        {"Asia/Beirut", {2023, 3, 26}},      {"America/Havana", {2023, 3, 12}},
        {"America/Sao_Paulo", {2018, 11, 4}}, {"Europe/London", {2024, 3, 31}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        const QTimeZone zone(c.zone);
        ASSERT_TRUE(zone.isValid());
        const Calendar cal(zone, QLocale(QLocale::English, QLocale::UnitedStates));
        for (int from = -3; from <= 3; ++from) {
            const QDate first = c.skipped.addDays(from);
            for (int n = -3; n <= 3; ++n) {
                SCOPED_TRACE(first.toString(Qt::ISODate).toStdString() + " + " + std::to_string(n));
                const QDateTime result = cal.addDays(cal.startOfDay(first), n);
                EXPECT_EQ(result, cal.startOfDay(first.addDays(n)));
                EXPECT_EQ(cal.date(result), first.addDays(n));
            }
        }
        // Any other clock time keeps its time on the new date.
        const QDateTime noon = QDateTime(c.skipped.addDays(-1), QTime(12, 0), zone).toUTC();
        EXPECT_EQ(cal.local(cal.addDays(noon, 1)).time(), QTime(12, 0));
        EXPECT_EQ(cal.date(cal.addDays(noon, 2)), c.skipped.addDays(1));
    }
}

TEST(SkippedMidnight, TheWeekChartHasEveryWeekdayOnceAndCountsEachMinuteOnce)
{
    // Wednesday 6 September: the chart runs from Thursday 31 August to today. Every day has
    // one hour of focus, the skipped day five.
    test::FakeTime time{local(QDate(2023, 9, 6), 18)};
    QList<HistoryRow> rows;
    for (QDate day(2023, 8, 28); day <= QDate(2023, 9, 6); day = day.addDays(1))
        rows.append(focusOn(day, day == kSkippedDay ? 300 : 60));

    const QList<DayTotal> days = dayTotals(rows, calendar().startOfDay(now()), 7);
    ASSERT_EQ(days.size(), 7);
    for (qsizetype i = 0; i < days.size(); ++i) {
        const QDate expected = QDate(2023, 8, 31).addDays(i);
        SCOPED_TRACE(expected.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(days[i].day, startOf(expected));
        EXPECT_DOUBLE_EQ(days[i].minutes, expected == kSkippedDay ? 300.0 : 60.0);
    }

    const WeekFigures week = weekFigures(rows);
    QStringList labels;
    for (const ChartBar& bar : week.bars)
        labels << bar.label;
    EXPECT_EQ(labels, (QStringList{"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"}));
    EXPECT_EQ(week.total, QStringLiteral("11 h"));

    // The day buckets of the insights chart and the streak see the same days.
    const QList<Bucket> buckets = Metrics::buckets(rows, startOf(QDate(2023, 9, 1)), startOf(QDate(2023, 9, 6)),
                                                   Component::day);
    ASSERT_EQ(buckets.size(), 5);
    for (qsizetype i = 0; i < buckets.size(); ++i)
        EXPECT_EQ(buckets[i].start, startOf(QDate(2023, 9, 1).addDays(i))) << i;
    EXPECT_DOUBLE_EQ(buckets[2].minutes, 300.0);
    EXPECT_DOUBLE_EQ(buckets[3].minutes, 60.0);
    EXPECT_EQ(currentStreak(rows), 10);
}

TEST(SkippedMidnight, CalendarSquaresTakeTheirOwnDaysWhenTheWeekStartsWithoutMidnight)
{
    // This week's first day, Sunday 3 September, starts at 01:00.
    test::FakeTime time{local(QDate(2023, 9, 6), 18)};
    const QDateTime today = calendar().startOfDay(now());
    QMap<QDateTime, double> minutes;
    minutes.insert(startOf(QDate(2023, 9, 4)), 45); // Monday
    minutes.insert(startOf(kSkippedDay), 90);
    const FocusCalendarLayout layout = FocusCalendarLayout::make(minutes, today, today);
    ASSERT_EQ(layout.columns.size(), 26u);
    QDate expected = kSkippedDay.addDays(-25 * 7);
    for (const auto& column : layout.columns) {
        for (const auto& day : column.days) {
            SCOPED_TRACE(expected.toString(Qt::ISODate).toStdString());
            EXPECT_EQ(day.date, startOf(expected));
            expected = expected.addDays(1);
        }
    }
    const auto& week = layout.columns.back();
    EXPECT_EQ(week.days[0].minutes, 90);
    EXPECT_EQ(week.days[1].minutes, 45);
    EXPECT_TRUE(week.days[3].today);
    EXPECT_FALSE(week.days[3].future);
    EXPECT_TRUE(week.days[4].future);
}

} // namespace
} // namespace mivo
