// Focus metrics against hand-computed figures: sessions across midnight, hour, week and range
// edges, clock changes, streaks, the hour-of-day and weekday spread, temptation counts, and the
// live row.
#include "mainwindow/metrics.h"

#include "support/faketime.h"

#include <QRandomGenerator>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

namespace mivo {

namespace {

// The whole program runs in New York with US English (Sunday starts the week), set before
// anything reads the time or the locale: the metrics calendar is taken once per process.
const bool zoneSet = [] {
    qputenv("TZ", "America/New_York");
    qputenv("LC_ALL", "en_US.UTF-8");
    tzset();
    return true;
}();

using namespace Metrics;

QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toUTC();
}

HistoryRow session(const QDateTime& start, const QDateTime& end, qint64 minutes,
                   QMap<QDateTime, double> hourly = {})
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = start;
    row.end = end;
    row.minutes = minutes;
    row.hourly = std::move(hourly);
    return row;
}

// A session at noon of a day holding exactly `minutes` (a real) in its one recorded hour.
HistoryRow focusOn(const QDate& day, double minutes)
{
    const QDateTime noon = QDateTime(day, QTime(12, 0), Qt::LocalTime).toUTC();
    return session(noon, noon.addSecs(3600), qint64(std::lround(minutes)), {{noon, minutes}});
}

// The default "now" of these tests: Monday 20 May 2024, 15:00 in New York.
QDateTime mondayAfternoon()
{
    return local(2024, 5, 20, 15);
}

class MetricsTest : public ::testing::Test {
protected:
    test::FakeTime time{mondayAfternoon()};
};

} // namespace

TEST_F(MetricsTest, TheCalendarIsTheUsersZoneAndWeek)
{
    EXPECT_EQ(calendar().timeZone().id(), QByteArray("America/New_York"));
    EXPECT_EQ(calendar().firstDayOfWeek(), Qt::Sunday);
    EXPECT_EQ(calendar().weekday(mondayAfternoon()), 2);
    EXPECT_EQ(calendar().weekdayName(1, QLocale::LongFormat), QStringLiteral("Sunday"));
    EXPECT_EQ(calendar().weekdayName(7, QLocale::LongFormat), QStringLiteral("Saturday"));
    EXPECT_EQ(calendar().startOfWeek(mondayAfternoon()), local(2024, 5, 19));
}

TEST_F(MetricsTest, ASessionAcrossMidnightIsSplitByItsHours)
{
    const HistoryRow row = session(local(2024, 3, 1, 23, 30), local(2024, 3, 2, 1), 90,
                                   {{local(2024, 3, 1, 23), 30.0}, {local(2024, 3, 2, 0), 60.0}});
    EXPECT_DOUBLE_EQ(dayTotal({row}, local(2024, 3, 2), 1).minutes, 30.0);
    EXPECT_EQ(dayTotal({row}, local(2024, 3, 2), 1).day, local(2024, 3, 1));
    EXPECT_DOUBLE_EQ(dayTotal({row}, local(2024, 3, 2), 0).minutes, 60.0);

    // Without hours the session is one piece spread evenly: 30 of its 90 minutes before midnight.
    const HistoryRow even = session(local(2024, 3, 1, 23, 30), local(2024, 3, 2, 1), 90);
    EXPECT_DOUBLE_EQ(dayTotal({even}, local(2024, 3, 2), 1).minutes, 30.0);
    EXPECT_DOUBLE_EQ(dayTotal({even}, local(2024, 3, 2), 0).minutes, 60.0);
}

TEST_F(MetricsTest, PiecesOfARow)
{
    struct Case {
        const char* name;
        HistoryRow row;
        QList<Piece> pieces;
    };
    const QDateTime ten = local(2024, 3, 1, 10);
    const QDateTime tenFifty = local(2024, 3, 1, 10, 50);
    const Case cases[] = {
        {"no hours: one piece over the session", session(ten, local(2024, 3, 1, 10, 45), 45),
         {{ten, local(2024, 3, 1, 10, 45), 45.0}}},
        {"no end: the minutes from the start", session(ten, {}, 45),
         {{ten, local(2024, 3, 1, 10, 45), 45.0}}},
        {"remainder below a minute is dropped", session(ten, tenFifty, 45, {{ten, 44.6}}),
         {{ten, tenFifty, 44.6}}},
        {"remainder over the session when the first hour began at the start",
         session(ten, tenFifty, 47, {{ten, 44.6}}), {{ten, tenFifty, 44.6}, {ten, tenFifty, 47 - 44.6}}},
        {"remainder before the first hour that began later",
         session(local(2024, 3, 1, 9, 50), tenFifty, 47, {{ten, 44.6}}),
         {{ten, tenFifty, 44.6}, {local(2024, 3, 1, 9, 50), ten, 47 - 44.6}}},
        {"an hour before the start is a point at the start",
         session(ten, local(2024, 3, 1, 11), 60, {{local(2024, 3, 1, 8), 5.0}, {ten, 55.0}}),
         {{ten, ten, 5.0}, {ten, local(2024, 3, 1, 11), 55.0}}},
        {"an hour after the end is a point at the hour",
         session(ten, local(2024, 3, 1, 10, 30), 30, {{ten, 30.0}, {local(2024, 3, 1, 12), 0.5}}),
         {{ten, local(2024, 3, 1, 10, 30), 30.0}, {local(2024, 3, 1, 12), local(2024, 3, 1, 12), 0.5}}},
        {"no minutes and no hours: nothing", session(ten, tenFifty, 0), {}},
        {"no start: nothing", session({}, tenFifty, 45, {{ten, 45.0}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<Piece> got = pieces(c.row);
        ASSERT_EQ(got.size(), c.pieces.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].from, c.pieces[i].from) << i;
            EXPECT_EQ(got[i].to, c.pieces[i].to) << i;
            EXPECT_NEAR(got[i].minutes, c.pieces[i].minutes, 1e-9) << i;
        }
    }
}

TEST_F(MetricsTest, OverlapWithWindows)
{
    const QDateTime ten = local(2024, 3, 1, 10);
    const Piece stretch{ten, local(2024, 3, 1, 10, 45), 45.0};
    const Piece point{ten, ten, 5.0};
    struct Case {
        const char* name;
        Piece piece;
        QDateTime a, b;
        double minutes;
    };
    const Case cases[] = {
        {"second half", stretch, local(2024, 3, 1, 10, 22, 30), local(2024, 3, 1, 11), 22.5},
        {"first quarter hour", stretch, ten, local(2024, 3, 1, 10, 15), 15.0},
        {"all of it", stretch, local(2024, 3, 1), local(2024, 3, 2), 45.0},
        {"window ends at its start", stretch, local(2024, 3, 1, 9), ten, 0.0},
        {"window starts at its end", stretch, local(2024, 3, 1, 10, 45), local(2024, 3, 1, 12), 0.0},
        {"point at the window's end counts in the next", point, local(2024, 3, 1, 9), ten, 0.0},
        {"point at the window's start", point, ten, local(2024, 3, 1, 11), 5.0},
        {"empty window", stretch, local(2024, 3, 1, 10, 10), local(2024, 3, 1, 10, 10), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(overlap(c.piece, c.a, c.b), c.minutes);
    }
}

TEST_F(MetricsTest, FractionAndSessionInWindow)
{
    const QDateTime ten = local(2024, 3, 1, 10);
    const HistoryRow hour = session(ten, local(2024, 3, 1, 11), 60);
    struct Case {
        const char* name;
        HistoryRow row;
        QDateTime a, b;
        double fraction;
        bool session;
    };
    const Case cases[] = {
        {"0.4 minute of an hour", hour, ten, ten.addSecs(24), 0.4 / 60, false},
        {"0.5 minute of an hour", hour, ten, ten.addSecs(30), 0.5 / 60, true},
        {"the whole hour", hour, local(2024, 3, 1), local(2024, 3, 2), 1.0, true},
        {"zero minutes, started inside", session(ten, ten, 0), local(2024, 3, 1, 9), local(2024, 3, 1, 11), 1.0, true},
        {"zero minutes, started before", session(ten, ten, 0), local(2024, 3, 1, 10, 30), local(2024, 3, 1, 11), 0.0, false},
        {"zero minutes, no start", session({}, ten, 0), local(2024, 3, 1), local(2024, 3, 2), 0.0, false},
        {"negative minutes, started inside", session(ten, ten, -5), local(2024, 3, 1), local(2024, 3, 2), 1.0, false},
        {"hours that add up to more than the minutes", session(ten, local(2024, 3, 1, 10, 30), 30, {{ten, 50.0}}),
         local(2024, 3, 1), local(2024, 3, 2), 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(fraction(c.row, c.a, c.b), c.fraction, 1e-12);
        EXPECT_EQ(sessionInWindow(c.row, c.a, c.b), c.session);
    }
}

TEST_F(MetricsTest, StreaksCountDaysOfAtLeastOneMinute)
{
    const QDate today = mondayAfternoon().toLocalTime().date();
    struct Case {
        const char* name;
        QList<std::pair<int, double>> days; // days back from today, minutes
        int current;
        int best;
    };
    const Case cases[] = {
        {"nothing", {}, 0, 0},
        {"three days up to yesterday; today below a minute",
         {{0, 0.5}, {1, 1.0}, {2, 5}, {3, 2}, {5, 30}}, 3, 3},
        {"today below a minute and yesterday too", {{0, 0.5}, {1, 0.9}, {2, 30}}, 0, 1},
        {"today counts when it has a minute", {{0, 1.0}, {1, 1.0}}, 2, 2},
        {"a longer run earlier, across a gap",
         {{1, 3}, {10, 3}, {11, 3}, {12, 3}, {13, 3}, {14, 3}, {16, 3}}, 1, 5},
        {"no focus today or yesterday", {{2, 10}, {3, 10}}, 0, 2},
        {"a run that began before the 400 days counts its days inside",
         {{405, 9}, {404, 9}, {403, 9}, {402, 9}, {401, 9}, {400, 9}, {399, 9}, {398, 9}, {397, 9}}, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<HistoryRow> rows;
        for (const auto& [back, minutes] : c.days)
            rows.append(focusOn(today.addDays(-back), minutes));
        EXPECT_EQ(currentStreak(rows), c.current);
        EXPECT_EQ(bestStreak(rows), c.best);
    }
}

TEST_F(MetricsTest, StreaksFollowCalendarDaysAcrossClockChanges)
{
    // Every day from 1 March to 10 November 2024 has 2 minutes around 00:30 local time; both
    // clock changes of the year lie inside, and no day is lost or counted twice.
    time.set(local(2024, 11, 10, 20));
    QList<HistoryRow> rows;
    for (QDate day(2024, 3, 1); day <= QDate(2024, 11, 10); day = day.addDays(1)) {
        const QDateTime start = QDateTime(day, QTime(0, 29), Qt::LocalTime).toUTC();
        rows.append(session(start, start.addSecs(120), 2));
    }
    const int days = int(QDate(2024, 3, 1).daysTo(QDate(2024, 11, 10))) + 1;
    EXPECT_EQ(currentStreak(rows), days);
    EXPECT_EQ(bestStreak(rows), days);
}

TEST_F(MetricsTest, DaysAndBucketsAcrossClockChanges)
{
    // 10 March 2024 has 23 hours in New York, 3 November 25.
    const HistoryRow spring = session(local(2024, 3, 10), local(2024, 3, 11), 23 * 60);
    const HistoryRow autumn = session(local(2024, 11, 3), local(2024, 11, 4), 25 * 60);
    for (const auto& [row, day, minutes] :
         {std::tuple{spring, QDate(2024, 3, 10), 23 * 60.0}, {autumn, QDate(2024, 11, 3), 25 * 60.0}}) {
        SCOPED_TRACE(day.toString().toStdString());
        const QDateTime dayStart = QDateTime(day, QTime(0, 0), Qt::LocalTime).toUTC();
        const QList<Bucket> days = buckets({row}, calendar().addDays(dayStart, -1),
                                           calendar().addDays(dayStart, 2), Component::day);
        ASSERT_EQ(days.size(), 3);
        EXPECT_EQ(days[1].start, dayStart);
        EXPECT_EQ(days[2].start, QDateTime(day.addDays(1), QTime(0, 0), Qt::LocalTime).toUTC());
        EXPECT_DOUBLE_EQ(days[0].minutes, 0.0);
        EXPECT_DOUBLE_EQ(days[1].minutes, minutes);
        EXPECT_DOUBLE_EQ(days[2].minutes, 0.0);
        EXPECT_DOUBLE_EQ(dayTotal({row}, calendar().addDays(dayStart, 1), 1).minutes, minutes);
    }

    // Hour steps are hours of time: five of them from midnight to 06:00 on the short day.
    const QList<Bucket> hours = buckets({spring}, local(2024, 3, 10), local(2024, 3, 10, 6), Component::hour);
    ASSERT_EQ(hours.size(), 5);
    QList<int> clockHours;
    for (const Bucket& b : hours) {
        clockHours.append(b.start.toLocalTime().time().hour());
        EXPECT_DOUBLE_EQ(b.minutes, 60.0);
    }
    EXPECT_EQ(clockHours, (QList<int>{0, 1, 3, 4, 5}));
}

TEST_F(MetricsTest, HourOfDayAcrossClockChanges)
{
    time.set(local(2024, 11, 10, 12));
    // 01:00 to 04:00 on the short day is two hours of time: one at 1 o'clock, one at 3.
    const HistoryRow spring = session(local(2024, 3, 10, 1), local(2024, 3, 10, 4), 120);
    // 00:30 to 02:30 on the long day is three hours: 1 o'clock happens twice.
    const HistoryRow autumn = session(local(2024, 11, 3, 0, 30), local(2024, 11, 3, 2, 30), 180);
    ASSERT_EQ(local(2024, 11, 3, 0, 30).secsTo(local(2024, 11, 3, 2, 30)), 3 * 3600);

    const QList<HourTotal> springHours = hourOfDay({spring}, 365);
    const QList<HourTotal> autumnHours = hourOfDay({autumn}, 365);
    ASSERT_EQ(springHours.size(), 24);
    for (int h = 0; h < 24; ++h) {
        EXPECT_EQ(springHours[h].hour, h);
        EXPECT_DOUBLE_EQ(springHours[h].minutes, h == 1 || h == 3 ? 60.0 : 0.0) << h;
        EXPECT_DOUBLE_EQ(autumnHours[h].minutes, h == 1 ? 120.0 : h == 0 || h == 2 ? 30.0 : 0.0) << h;
    }
}

TEST_F(MetricsTest, HourOfDayCountsWholeDaysBackFromNow)
{
    const QDateTime now = mondayAfternoon();
    const QList<HistoryRow> rows = {
        session(now.addSecs(-23 * 3600), now.addSecs(-23 * 3600 + 1800), 30),  // 16:00 yesterday
        session(now.addSecs(-25 * 3600), now.addSecs(-25 * 3600 + 1800), 30),  // 14:00 yesterday
        session(now.addSecs(-6 * 86400 - 4 * 3600), now.addSecs(-6 * 86400 - 3 * 3600), 60), // 11:00
        // Half inside the last 24 hours: 14:30 to 15:30 yesterday.
        session(now.addSecs(-24 * 3600 - 1800), now.addSecs(-24 * 3600 + 1800), 60),
    };
    const QList<HourTotal> lastDay = hourOfDaySince(rows, now.addSecs(-3 * 3600));
    EXPECT_DOUBLE_EQ(lastDay[16].minutes, 30.0);
    EXPECT_DOUBLE_EQ(lastDay[14].minutes, 0.0);
    EXPECT_DOUBLE_EQ(lastDay[15].minutes, 30.0);
    EXPECT_DOUBLE_EQ(lastDay[11].minutes, 0.0);

    const QList<HourTotal> week = hourOfDaySince(rows, now.addSecs(-(6 * 86400 + 3 * 3600)));
    EXPECT_DOUBLE_EQ(week[16].minutes, 30.0);
    EXPECT_DOUBLE_EQ(week[14].minutes, 60.0); // 14:00-14:30 and the half hour from 14:30
    EXPECT_DOUBLE_EQ(week[15].minutes, 30.0);
    EXPECT_DOUBLE_EQ(week[11].minutes, 60.0);

    // A session across hours is cut at each whole hour.
    const HistoryRow across = session(now.addSecs(-5 * 3600 - 1800), now.addSecs(-3 * 3600 - 1800), 120);
    const QList<HourTotal> hours = hourOfDay({across}, 1);
    EXPECT_DOUBLE_EQ(hours[9].minutes, 30.0);
    EXPECT_DOUBLE_EQ(hours[10].minutes, 60.0);
    EXPECT_DOUBLE_EQ(hours[11].minutes, 30.0);
}

TEST_F(MetricsTest, WeekBucketsStartAtTheStartOfTheWeek)
{
    // Saturday 18 May 23:00 to Sunday 19 May 01:00: one hour in each week.
    const HistoryRow row = session(local(2024, 5, 18, 23), local(2024, 5, 19, 1), 120,
                                   {{local(2024, 5, 18, 23), 60.0}, {local(2024, 5, 19, 0), 60.0}});
    const QList<Bucket> weeks = buckets({row}, local(2024, 5, 1), mondayAfternoon(), Component::weekOfYear);
    ASSERT_EQ(weeks.size(), 4);
    EXPECT_EQ(weeks[0].start, local(2024, 4, 28));
    EXPECT_EQ(weeks[3].start, local(2024, 5, 19));
    EXPECT_DOUBLE_EQ(weeks[2].minutes, 60.0);
    EXPECT_DOUBLE_EQ(weeks[3].minutes, 60.0);
    EXPECT_DOUBLE_EQ(weeks[0].minutes + weeks[1].minutes, 0.0);
}

TEST_F(MetricsTest, RangeEdgesSplitSessions)
{
    // A week window from Tuesday 14 May: a session from 23:00 the night before counts half.
    const HistoryRow row = session(local(2024, 5, 13, 23), local(2024, 5, 14, 1), 120);
    const QDateTime start = calendar().addDays(calendar().startOfDay(mondayAfternoon()), -6);
    ASSERT_EQ(start, local(2024, 5, 14));
    EXPECT_DOUBLE_EQ(minutesIn({row}, start, mondayAfternoon()), 60.0);
    const QList<Bucket> days = buckets({row}, start, mondayAfternoon(), Component::day);
    ASSERT_EQ(days.size(), 7);
    EXPECT_DOUBLE_EQ(days[0].minutes, 60.0);
    // The last step reaches past the window's end; none starts at or after it.
    EXPECT_EQ(days.last().start, local(2024, 5, 20));
    const QList<Bucket> today = buckets({row}, local(2024, 5, 20), mondayAfternoon(), Component::hour);
    ASSERT_EQ(today.size(), 15);
    EXPECT_EQ(today.last().start, local(2024, 5, 20, 14));
    EXPECT_EQ(buckets({row}, local(2024, 5, 20), local(2024, 5, 20, 14, 0, 1), Component::hour).size(), 15);
}

TEST_F(MetricsTest, BucketsStopAtFourHundred)
{
    const QDateTime from = local(2023, 1, 1);
    const QList<HistoryRow> rows = {focusOn(QDate(2023, 1, 1), 10), focusOn(QDate(2024, 2, 4), 10),
                                    focusOn(QDate(2024, 2, 5), 10)};
    const QList<Bucket> days = buckets(rows, from, calendar().addDays(from, 500), Component::day);
    ASSERT_EQ(days.size(), 400);
    EXPECT_EQ(days.first().start, from);
    EXPECT_EQ(days.last().start, local(2024, 2, 4));
    EXPECT_DOUBLE_EQ(days.first().minutes, 10.0);
    EXPECT_DOUBLE_EQ(days.last().minutes, 10.0);
    EXPECT_TRUE(buckets(rows, from, from, Component::day).isEmpty());
}

TEST_F(MetricsTest, ByWeekdayHasAnEntryForEveryWeekdayInTheRange)
{
    // Wednesday 15 May to now (Monday 20 May): six days, Tuesday never occurs.
    const QList<HistoryRow> rows = {focusOn(QDate(2024, 5, 15), 10), focusOn(QDate(2024, 5, 19), 20),
                                    focusOn(QDate(2024, 5, 12), 40)};
    const QMap<int, double> days = byWeekday(rows, local(2024, 5, 15, 9, 30), mondayAfternoon());
    const QMap<int, double> expected{{4, 10.0}, {5, 0.0}, {6, 0.0}, {7, 0.0}, {1, 20.0}, {2, 0.0}};
    EXPECT_EQ(days, expected);
}

TEST_F(MetricsTest, TemptationCounts)
{
    const QDateTime ten = local(2024, 5, 20, 10);
    HistoryRow a = session(ten, local(2024, 5, 20, 11), 60);
    a.temptations = 3;
    HistoryRow b = a;
    const QDateTime half = local(2024, 5, 20, 10, 30);
    EXPECT_EQ(temptationCount({a, b}, half, mondayAfternoon()), 3); // 1.5 + 1.5
    EXPECT_EQ(temptationCount({a}, half, mondayAfternoon()), 2);     // 1.5, half away from zero

    // A row with single attempts counts those inside the window, not its share.
    HistoryRow live = a;
    live.temptLog = {{local(2024, 5, 20, 10, 10), QStringLiteral("x")},
                     {local(2024, 5, 20, 10, 40), QStringLiteral("x")},
                     {local(2024, 5, 20, 15), QStringLiteral("x")}};
    EXPECT_EQ(temptationCount({live}, half, mondayAfternoon()), 1);
}

TEST_F(MetricsTest, MostTempting)
{
    const QDateTime ten = local(2024, 5, 20, 10);
    HistoryRow row = session(ten, local(2024, 5, 20, 11), 60);
    row.tempted = {{QStringLiteral("Mail"), 2}, {QStringLiteral("mail"), 2}, {QStringLiteral("Calendar"), 5},
                   {QStringLiteral("beta.example"), 3}, {QStringLiteral("Alpha.example"), 3}};
    const QList<Tempting> list = mostTempting({row}, local(2024, 5, 20), mondayAfternoon());
    ASSERT_EQ(list.size(), 5);
    EXPECT_EQ(list[0], (Tempting{QStringLiteral("Calendar"), 5}));
    EXPECT_EQ(list[1], (Tempting{QStringLiteral("Alpha.example"), 3}));
    EXPECT_EQ(list[2], (Tempting{QStringLiteral("beta.example"), 3}));
    EXPECT_EQ(list[3].name.toLower(), QStringLiteral("mail"));
    EXPECT_EQ(list[4].name.toLower(), QStringLiteral("mail"));
    EXPECT_NE(list[3].name, list[4].name);

    // Shares: 0.4 of an attempt rounds to none and is left out; 1.5 rounds to 2.
    HistoryRow shared = session(ten, local(2024, 5, 20, 11), 60);
    shared.tempted = {{QStringLiteral("once"), 1}, {QStringLiteral("thrice"), 3}};
    const QList<Tempting> part = mostTempting({shared}, local(2024, 5, 20, 10, 36), mondayAfternoon());
    EXPECT_EQ(part, (QList<Tempting>{{QStringLiteral("thrice"), 1}}));
    const QList<Tempting> half = mostTempting({shared}, local(2024, 5, 20, 10, 30), mondayAfternoon());
    EXPECT_EQ(half, (QList<Tempting>{{QStringLiteral("thrice"), 2}, {QStringLiteral("once"), 1}}));
}

TEST_F(MetricsTest, RowsWithBadHourCellsStillCount)
{
    // A broken "hourly" cell is empty: the session is one piece over its time.
    const QStringList cells{QStringLiteral("2024-05-20 09:00:00"), QStringLiteral("2024-05-20 10:00:00"),
                            QStringLiteral("60"), QStringLiteral("key plugged back in"), QString(), QString(),
                            QStringLiteral("60"), QStringLiteral("0"), QStringLiteral("2024-05-20=1;;x"), QString()};
    const HistoryRow row = HistoryRow::parse(cells, RowDateFormatter());
    EXPECT_TRUE(row.hourly.isEmpty());
    EXPECT_DOUBLE_EQ(minutesIn({row}, local(2024, 5, 20, 9, 30), mondayAfternoon()), 30.0);
    // No hourly cell at all.
    const HistoryRow shortRow = HistoryRow::parse(cells.mid(0, 3), RowDateFormatter());
    EXPECT_DOUBLE_EQ(dayTotal({shortRow}, local(2024, 5, 20), 0).minutes, 60.0);
    // Nothing readable but the minutes: no start, so nowhere in time.
    const HistoryRow noDates = HistoryRow::parse({QString(), QString(), QStringLiteral("60")}, RowDateFormatter());
    EXPECT_DOUBLE_EQ(minutesIn({noDates}, QDateTime::fromMSecsSinceEpoch(0), mondayAfternoon()), 0.0);
}

TEST_F(MetricsTest, TheLiveRowCountsOnce)
{
    time.set(local(2024, 5, 20, 9, 40));
    const QDateTime nine = local(2024, 5, 20, 9);
    QList<HistoryRow> rows = {focusOn(QDate(2024, 5, 20).addDays(-1), 10)};
    HistoryRow finished = session(local(2024, 5, 20, 7), local(2024, 5, 20, 8), 60);
    finished.temptations = 2;
    rows.prepend(finished);

    LiveSession live;
    live.phase = SessionController::Phase::active;
    live.startedAt = local(2024, 5, 20, 8, 55);
    live.activeSeconds = 25 * 60 + 59;
    live.activeByHour = {{QStringLiteral("2024-05-20 08"), 300}, {QStringLiteral("2024-05-20 09"), 1259}};
    live.temptations = 2;
    live.temptationLog = {{local(2024, 5, 20, 9, 10), QStringLiteral("a.example")},
                          {local(2024, 5, 20, 9, 20), QStringLiteral("a.example")}};
    const QList<HistoryRow> shown = rowsWithLive(rows, live);
    ASSERT_EQ(shown.size(), 3);
    const Rows prepared(shown);
    const QDateTime today0 = calendar().startOfDay(now());
    // 60 finished + 5 + 20.98 live (its 25 whole minutes leave less than a minute unrecorded).
    EXPECT_NEAR(dayTotal(prepared, today0, 0).minutes, 60 + 5 + 1259 / 60.0, 1e-9);
    EXPECT_NEAR(minutesIn(prepared, nine, now()), 1259 / 60.0, 1e-9);
    EXPECT_EQ(temptationCount(prepared, today0, now()), 4);
    EXPECT_EQ(mostTempting(prepared, nine, now()), (QList<Tempting>{{QStringLiteral("a.example"), 2}}));
    EXPECT_EQ(currentStreak(prepared), 2);
}

// A long running session lists only its first temptations: those past its log are shared out
// by its focus time, as a finished session's are, so that the counts stay whole.
TEST_F(MetricsTest, ALiveRowPastItsLogSharesOutTheRestByItsFocusTime)
{
    time.set(local(2024, 5, 20, 9, 40));
    const QDateTime nine = local(2024, 5, 20, 9);
    LiveSession live;
    live.phase = SessionController::Phase::active;
    live.startedAt = local(2024, 5, 20, 8, 50);
    live.activeSeconds = 30 * 60;
    live.activeByHour = {{QStringLiteral("2024-05-20 08"), 600}, {QStringLiteral("2024-05-20 09"), 1200}};
    live.temptationLog = {{local(2024, 5, 20, 9, 10), QStringLiteral("a.example")},
                          {local(2024, 5, 20, 8, 55), QStringLiteral("a.example")}};
    live.unlistedTemptations = {{QStringLiteral("Slack"), 60}, {QStringLiteral("a.example"), 3}};
    live.temptations = 2 + 63;
    const Rows prepared(rowsWithLive({}, live));
    const QDateTime today0 = calendar().startOfDay(now());

    // The whole day: every one. From nine: the one logged then, and two thirds of the rest.
    EXPECT_EQ(temptationCount(prepared, today0, now()), 65);
    EXPECT_EQ(temptationCount(prepared, nine, now()), 1 + 42);
    EXPECT_EQ(mostTempting(prepared, today0, now()),
              (QList<Tempting>{{QStringLiteral("Slack"), 60}, {QStringLiteral("a.example"), 5}}));
    EXPECT_EQ(mostTempting(prepared, nine, now()),
              (QList<Tempting>{{QStringLiteral("Slack"), 40}, {QStringLiteral("a.example"), 3}}));
}

// Sums shared through one Rows are the same numbers, to the last bit, as the same sums worked
// out window by window from the rows.
TEST_F(MetricsTest, SharedSumsEqualWindowByWindowSums)
{
    QRandomGenerator random(42);
    QList<HistoryRow> rows;
    QDateTime t = local(2023, 3, 1);
    while (t < mondayAfternoon()) {
        const int length = random.bounded(5, 240);
        const QDateTime end = t.addSecs(length * 60);
        HistoryRow row = session(t, end, length);
        if (random.bounded(3) != 0) {
            const QDateTime firstHour = QDateTime(t.toLocalTime().date(), QTime(t.toLocalTime().time().hour(), 0), Qt::LocalTime).toUTC();
            double left = length;
            for (QDateTime h = firstHour; h < end && left > 0; h = h.addSecs(3600)) {
                const double part = std::min(left, random.bounded(60.0));
                row.hourly.insert(h, part);
                left -= part;
            }
        }
        rows.prepend(row);
        t = end.addSecs(random.bounded(600, 40000));
    }
    ASSERT_GT(rows.size(), 1000);
    const Rows prepared(rows);
    const QDateTime today0 = calendar().startOfDay(now());
    const QList<DayTotal> days = dayTotals(prepared, today0, 400);
    ASSERT_EQ(days.size(), 400);
    for (int k = 399; k >= 0; --k) {
        const DayTotal one = dayTotal(rows, today0, k);
        EXPECT_EQ(days[399 - k].day, one.day);
        EXPECT_EQ(days[399 - k].minutes, one.minutes) << k; // exactly
    }
    const QDateTime from = local(2023, 3, 1);
    for (const Component c : {Component::hour, Component::day, Component::weekOfYear}) {
        for (const Bucket& b : buckets(prepared, from, mondayAfternoon(), c)) {
            const QDateTime next = c == Component::hour  ? b.start.addSecs(3600)
                                   : c == Component::day ? calendar().addDays(b.start, 1)
                                                         : calendar().addDays(b.start, 7);
            ASSERT_EQ(b.minutes, minutesIn(rows, b.start, next));
        }
    }
}

TEST_F(MetricsTest, HourLabels)
{
    const std::pair<int, const char*> cases[] = {{0, "12am"}, {1, "1am"}, {9, "9am"}, {11, "11am"},
                                                 {12, "12pm"}, {13, "1pm"}, {21, "9pm"}, {23, "11pm"}};
    for (const auto& [hour, label] : cases)
        EXPECT_EQ(hourLabel(hour), QString::fromLatin1(label));
}

TEST_F(MetricsTest, WildRowsNeverHang)
{
    // A session claiming a billion minutes with no end, one from far in the past and one in the
    // future: every figure is still worked out, quickly and finitely.
    HistoryRow huge = session(local(2024, 5, 1), {}, 1'000'000'000);
    HistoryRow ancient = session(local(1970, 1, 1), local(2024, 5, 19), 5);
    HistoryRow future = session(local(2031, 1, 1), local(2031, 1, 2), 90);
    HistoryRow negative = session(local(2024, 5, 20, 8), local(2024, 5, 20, 9), -50, {{local(2024, 5, 20, 8), -30.0}});
    const Rows rows(QList<HistoryRow>{huge, ancient, future, negative});
    const QList<HourTotal> hours = hourOfDaySince(rows, local(1970, 1, 1));
    double sum = 0;
    for (const HourTotal& h : hours) {
        EXPECT_TRUE(std::isfinite(h.minutes));
        sum += h.minutes;
    }
    EXPECT_GT(sum, 0);
    EXPECT_TRUE(std::isfinite(dayTotal(rows, local(2024, 5, 20), 0).minutes));
    EXPECT_EQ(buckets(rows, local(1970, 1, 1), mondayAfternoon(), Component::weekOfYear).size(), 400);
    EXPECT_GE(currentStreak(rows), 1);
}

} // namespace mivo
