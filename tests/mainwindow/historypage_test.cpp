// The history page's arithmetic against hand-computed days: minutes per day, the shown day, the
// calendar's columns, colours, rings, labels and summary, and the day detail's figures and texts.
// The program runs in New York with US English, where weeks start on Sunday.
#include "mainwindow/historypage.h"

#include "support/printers.h"
#include "support/faketime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace mivo {

namespace {

// Set during static initialisation, before any test asks for the calendar or converts a local
// time. The expected texts below, such as "May 22" and "11:00 PM", depend on this locale, and the
// expected instants on this zone.
const bool zoneSet = [] {
    qputenv("TZ", "America/New_York");
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    tzset();
    return true;
}();

using namespace Metrics;

// Takes New York wall-clock time and returns the UTC instant. The offset follows the date:
// midnight on 22 May is 04:00 UTC, midnight on 25 January is 05:00 UTC.
QDateTime local(int y, int mo, int d, int h = 0, int mi = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime).toUTC();
}

// The minutes are taken as given and need not match the span from start to end. With an empty
// `hourly` the tests expect the minutes to be spread evenly over that span; otherwise each key is
// the start of an hour and its value the minutes in it.
HistoryRow session(const QDateTime& start, const QDateTime& end, qint64 minutes,
                   QMap<QDateTime, double> hourly = {})
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = start;
    row.end = end;
    row.minutes = minutes;
    row.hourly = std::move(hourly);
    row.endedBy = QStringLiteral("key plugged back in");
    return row;
}

// A session within one hour of a day holding exactly `minutes` (a real).
HistoryRow focusOn(const QDate& day, double minutes, int hour = 12)
{
    const QDateTime start = QDateTime(day, QTime(hour, 0), Qt::LocalTime).toUTC();
    // `hourly` keeps the exact value while the row's own minutes are rounded: 29.6 is stored as 30
    // in the row and as 29.6 in the hour.
    return session(start, start.addSecs(3600), qint64(std::lround(minutes)), {{start, minutes}});
}

// Wednesday 22 May 2024, 15:00 in New York.
QDateTime wednesday()
{
    return local(2024, 5, 22, 15);
}

class HistoryPageTest : public ::testing::Test {
protected:
    // Worked out anew at each call, so it follows when a test moves the fake clock with
    // time.set().
    QDateTime today() const { return calendar().startOfDay(now()); }

    test::FakeTime time{wednesday()};
};

// --- minutes per day ---

TEST_F(HistoryPageTest, ASessionAcrossMidnightIsSplitByTime)
{
    // The hour lies half before and half after midnight, so its 60 minutes split into 30 and 30.
    const auto daily = dailyMinutes(QList<HistoryRow>{session(local(2024, 5, 20, 23, 30), local(2024, 5, 21, 0, 30), 60)},
                                    today());
    EXPECT_EQ(daily, (QMap<QDateTime, double>{{local(2024, 5, 20), 30.0}, {local(2024, 5, 21), 30.0}}));
}

TEST_F(HistoryPageTest, OnlyTheDaysFromTheFirstCountedDayOnAreCounted)
{
    // Counting reaches back 189 days before today, a little further than the calendar's first
    // column, which starts on 26 November. Ten days before 15 November is 5 November, when the
    // clocks went back, so the clock is moved to August to give the long session days of equal
    // length.
    EXPECT_EQ(calendar().addDays(today(), -189), local(2023, 11, 15));
    // 1200 minutes spread over 12 days of 24 hours, away from any clock change.
    time.set(local(2024, 8, 1, 12));
    const QDateTime first = calendar().addDays(today(), -189);
    ASSERT_EQ(first, local(2024, 1, 25));
    // The session runs from 15 to 27 January at 100 minutes a day. The ten days before 25 January
    // are dropped and only the 25th and 26th remain, with their share unchanged.
    const HistoryRow longPiece = session(calendar().addDays(first, -10), calendar().addDays(first, 2), 1200);
    const auto daily = dailyMinutes(QList<HistoryRow>{longPiece}, today());
    ASSERT_EQ(daily.size(), 2);
    EXPECT_DOUBLE_EQ(daily.value(first), 100.0);
    EXPECT_DOUBLE_EQ(daily.value(calendar().addDays(first, 1)), 100.0);

    // Older sessions count nowhere.
    EXPECT_TRUE(dailyMinutes(QList<HistoryRow>{focusOn(QDate(2024, 1, 24), 50)}, today()).isEmpty());
}

TEST_F(HistoryPageTest, AZeroLengthPieceCountsOnTheDayOfItsStartAndNothingIsZero)
{
    // The 21:00 hour and the session, which starts at 23:59, do not overlap, so cutting the hour
    // to the session leaves a piece of no length. Its 20 minutes must not get lost: they go to 20
    // May, and 21 May gets no entry although the session ends there.
    HistoryRow row = session(local(2024, 5, 20, 23, 59), local(2024, 5, 21, 1), 20,
                             {{local(2024, 5, 20, 21), 20.0}}); // an hour that ended before the start
    // A session of 0 minutes must not leave a key with the value 0 in the map.
    HistoryRow empty = session(local(2024, 5, 19, 10), local(2024, 5, 19, 11), 0);
    const auto daily = dailyMinutes(QList<HistoryRow>{row, empty}, today());
    EXPECT_EQ(daily, (QMap<QDateTime, double>{{local(2024, 5, 20), 20.0}}));
}

TEST_F(HistoryPageTest, DaysFollowTheCalendarAcrossAClockChange)
{
    // 10 March 2024 has 23 hours in New York: a session over its whole length stays on it.
    const auto daily = dailyMinutes(QList<HistoryRow>{session(local(2024, 3, 10), local(2024, 3, 11), 230)}, today());
    // Day starts have to come from the calendar: 24 hours before midnight on 11 March is 23:00 on
    // 9 March, which would give a wrong key. The 23 hours carry 10 minutes each, and their sum may
    // be off by a rounding error.
    EXPECT_EQ(daily.keys(), QList<QDateTime>{local(2024, 3, 10)});
    EXPECT_NEAR(daily.value(local(2024, 3, 10)), 230.0, 1e-9);
}

TEST_F(HistoryPageTest, AFarFutureEndFromADamagedFileDoesNotHang)
{
    // Walking day by day to the year 9999 would take almost three million steps.
    HistoryRow row = session(local(2024, 5, 21, 10), local(9999, 12, 31), 5'000'000);
    const auto daily = dailyMinutes(QList<HistoryRow>{row}, today());
    EXPECT_FALSE(daily.isEmpty());
    // The bound leaves room for the 189 days before today, today itself and two leap years ahead,
    // 922 days in all.
    EXPECT_LE(daily.size(), 189 + 2 * 366 + 1);
}

// --- the shown day ---

TEST_F(HistoryPageTest, TheShownDay)
{
    const QDateTime t = today();
    const QDateTime yesterday = calendar().addDays(t, -1);
    const QDateTime lastWeek = calendar().addDays(t, -7);
    // The order of choice is the picked day, then today if it has at least one minute, then the
    // latest day with at least one minute, then today. In "latest focused day" yesterday's 0.9 is
    // passed over for the 3 minutes a week ago. A picked day wins even without an entry in the
    // map.
    struct Case {
        const char* name;
        QMap<QDateTime, double> daily;
        std::optional<QDateTime> picked;
        QDateTime shown;
    } cases[] = {
        {"nothing at all", {}, std::nullopt, t},
        {"today below a minute", {{t, 0.5}, {yesterday, 20}}, std::nullopt, yesterday},
        {"today with a minute", {{t, 1.0}, {yesterday, 20}}, std::nullopt, t},
        {"latest focused day", {{lastWeek, 3}, {yesterday, 0.9}}, std::nullopt, lastWeek},
        {"picked wins", {{t, 40}}, lastWeek, lastWeek},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shownDay(c.daily, t, c.picked), c.shown);
    }
}

TEST_F(HistoryPageTest, APickedDayStaysWhileTodayGainsMinutes)
{
    HistoryModel model;
    model.setRows({focusOn(QDate(2024, 5, 20), 30)});
    EXPECT_EQ(model.shown(), local(2024, 5, 20));
    // pick() takes milliseconds since the epoch as a double, the number type of QML. Present-day
    // values are far below 2^53, so the conversion is exact.
    model.pick(double(local(2024, 5, 10).toMSecsSinceEpoch()));
    EXPECT_EQ(model.shown(), local(2024, 5, 10));
    // Without the pick, today's 45 minutes would now make today the shown day. New rows must not
    // throw the choice away.
    model.setRows({focusOn(QDate(2024, 5, 22), 45, 9), focusOn(QDate(2024, 5, 20), 30)});
    EXPECT_EQ(model.shown(), local(2024, 5, 10));
    EXPECT_FALSE(model.detailData().value(QStringLiteral("isToday")).toBool());
}

TEST_F(HistoryPageTest, WithoutRowsThePageShowsTodayEmpty)
{
    // setRows() is not called at all: the model has to give a complete page straight after
    // construction.
    HistoryModel model;
    EXPECT_TRUE(model.daily().isEmpty());
    EXPECT_EQ(model.shown(), local(2024, 5, 22));
    const QVariantMap detail = model.detailData();
    EXPECT_TRUE(detail.value(QStringLiteral("empty")).toBool());
    EXPECT_TRUE(detail.value(QStringLiteral("isToday")).toBool());
    EXPECT_EQ(detail.value(QStringLiteral("emptyText")).toString(),
              QStringLiteral("No focus yet today. Start a session from the Mivo icon in the system tray."));
    EXPECT_EQ(detail.value(QStringLiteral("header")).toString(), QStringLiteral("Wednesday, May 22"));
}

// --- the calendar ---

TEST_F(HistoryPageTest, TwentySixWeeksEndingWithThisWeekStartingOnSunday)
{
    const FocusCalendarLayout layout = FocusCalendarLayout::make({}, today(), today());
    // An assertion that ends the test, because back() below needs at least one column.
    ASSERT_EQ(layout.columns.size(), 26u);
    EXPECT_EQ(layout.first, local(2023, 11, 26)); // the Sunday 25 weeks before this Sunday
    const auto& last = layout.columns.back();
    EXPECT_EQ(last.start, local(2024, 5, 19));
    EXPECT_EQ(last.days[6].date, local(2024, 5, 25));
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        // Index 0 is Sunday, so Wednesday, today, is index 3 and the days after it are ahead. They
        // get no tooltip either.
        EXPECT_EQ(last.days[size_t(i)].future, i > 3); // Thursday to Saturday
        EXPECT_EQ(last.days[size_t(i)].toolTip.isEmpty(), i > 3);
    }
    // Every column is a week after the one before it, across the clock change in March.
    for (size_t k = 1; k < layout.columns.size(); ++k)
        EXPECT_EQ(calendar().weekday(layout.columns[k].start), 1);
    // Only every second row is named, from the second one on. The first row is Sunday here, so the
    // names are Monday, Wednesday and Friday.
    EXPECT_EQ(layout.weekdayLabels, (std::array<QString, 7>{QString(), QStringLiteral("Mon"), QString(),
                                                            QStringLiteral("Wed"), QString(), QStringLiteral("Fri"),
                                                            QString()}));
}

TEST_F(HistoryPageTest, ColourBandsAtTheirThresholds)
{
    // Each band includes its lower limit: 1, 30, 60 and 120 minutes start levels 1 to 4. Anything
    // under a minute stays at level 0.
    const struct {
        double minutes;
        int level;
    } cases[] = {{0, 0}, {0.9, 0}, {1, 1}, {29.99, 1}, {30, 2}, {59.9, 2}, {60, 3}, {119.99, 3}, {120, 4}, {900, 4}};
    for (const auto& c : cases)
        EXPECT_EQ(heatLevel(c.minutes), c.level) << c.minutes;
    // One opacity for each level, in order. Level 0 is not 0, so a day without focus still shows
    // as a faint square.
    EXPECT_EQ(heatOpacities(), (std::array<double, 5>{0.07, 0.3, 0.5, 0.75, 1.0}));
}

TEST_F(HistoryPageTest, ADayBelowAMinuteIsFaintUncountedButInTheTotal)
{
    // The total is cut to whole minutes and not rounded: 0.9 + 125 = 125.9 gives 2 h 5 min, where
    // rounding would give 2 h 6 min. Only 21 May reaches a minute and counts as a focused day.
    const QMap<QDateTime, double> minutes{{local(2024, 5, 20), 0.9}, {local(2024, 5, 21), 125}};
    const FocusCalendarLayout layout = FocusCalendarLayout::make(minutes, today(), today());
    const auto& week = layout.columns.back();
    EXPECT_EQ(week.days[1].level, 0);
    EXPECT_EQ(week.days[1].toolTip, QStringLiteral("May 20: no focus"));
    EXPECT_EQ(week.days[2].level, 4);
    EXPECT_EQ(week.days[2].toolTip, QStringLiteral("May 21: 2 h 5 min"));
    EXPECT_EQ(layout.summary, QStringLiteral("1 day focused \u00B7 2 h 5 min")); // 125.9 minutes
}

TEST_F(HistoryPageTest, TheSummaryCountsDaysFromTheFirstColumnOnIncludingDaysAhead)
{
    const QDateTime first = local(2023, 11, 26);
    // The 500 minutes on the day before the first column are left out of both the count and the
    // total, so 61 minutes on one day remain. In the last case Friday 24 May lies ahead of today,
    // yet its 30 minutes make the total one hour on two days.
    struct Case {
        QMap<QDateTime, double> minutes;
        const char* summary;
    } cases[] = {
        {{}, "0 days focused \u00B7 under a minute"},
        {{{local(2024, 5, 1), 0.5}}, "0 days focused \u00B7 under a minute"},
        {{{calendar().addDays(first, -1), 500}, {first, 61}}, "1 day focused \u00B7 1 h 1 min"},
        {{{first, 30}, {local(2024, 5, 24), 30}}, "2 days focused \u00B7 1 h"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FocusCalendarLayout::make(c.minutes, today(), today()).summary, QString::fromUtf8(c.summary));
    // A day ahead of today has no square but counts.
    const auto layout = FocusCalendarLayout::make({{local(2024, 5, 24), 30}}, today(), today());
    EXPECT_TRUE(layout.columns.back().days[5].future);
}

TEST_F(HistoryPageTest, TodayAndTheShownDayAreMarked)
{
    // The layout is a temporary, so the day is copied out of it; a reference into it would dangle
    // after this line.
    const auto own = FocusCalendarLayout::make({}, today(), today()).columns.back().days[3];
    EXPECT_TRUE(own.today);
    EXPECT_TRUE(own.selected);
    // The second argument is today and the third the shown day. When they differ, each mark sits
    // on its own square: Wednesday is index 3, Monday index 1.
    const auto other = FocusCalendarLayout::make({}, today(), local(2024, 5, 20)).columns.back();
    EXPECT_TRUE(other.days[3].today);
    EXPECT_FALSE(other.days[3].selected);
    EXPECT_TRUE(other.days[1].selected);
}

TEST_F(HistoryPageTest, MonthLabels)
{
    // A column that holds the first of a month carries that month's name. Without one, only the
    // leftmost column can be labelled, with the month it starts in: 24 January plus 7 days is
    // still January, while 25 January plus 7 is 1 February, so the label is dropped.
    const struct {
        QDateTime weekStart;
        bool isFirst;
        const char* label;
    } cases[] = {
        {local(2024, 2, 27), false, "Mar"}, // its third day is 1 March
        {local(2024, 2, 20), false, ""},
        {local(2024, 1, 24), true, "Jan"},  // leftmost, starts on the 24th of a 31-day month
        {local(2024, 1, 25), true, ""},     // ... on the 25th: no label
        {local(2024, 1, 24), false, ""},
        {local(2023, 2, 24), true, "Mar"},  // the 24th of a 28-day February holds 1 March
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weekStart.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(FocusCalendarLayout::monthLabel(c.weekStart, c.isFirst), QString::fromUtf8(c.label));
    }
    // The leftmost column of this calendar runs from 26 November to 2 December.
    const auto layout = FocusCalendarLayout::make({}, today(), today());
    EXPECT_EQ(layout.columns[0].monthLabel, QStringLiteral("Dec"));
    // Five weeks after 26 November is 31 December, so this column holds 1 January.
    EXPECT_EQ(layout.columns[5].monthLabel, QStringLiteral("Jan")); // 31 December to 6 January
    EXPECT_EQ(layout.columns[25].monthLabel, QString());
}

// A label runs on over the next columns, so two never stand side by side: a leftmost column
// that starts on the 24th gives way to the next month's label right after it.
TEST_F(HistoryPageTest, MonthLabelsNeverStandSideBySide)
{
    // This week starts on Sunday 16 June 2024; the leftmost column on Sunday 24 December 2023.
    const auto june = FocusCalendarLayout::make({}, local(2024, 6, 19), local(2024, 6, 19));
    // On its own, monthLabel() names a leftmost column that starts on the 24th of a 31-day month.
    // Here the next column, from 31 December, holds 1 January, so make() has to clear the first
    // label after looking at its neighbour.
    EXPECT_EQ(june.columns[0].start, local(2023, 12, 24));
    EXPECT_EQ(june.columns[0].monthLabel, QString());
    EXPECT_EQ(june.columns[1].monthLabel, QStringLiteral("Jan"));
    // Runs through every day of the leap year 2024 as today, so that the columns meet the month
    // ends in many different positions.
    for (QDate day(2024, 1, 1); day <= QDate(2024, 12, 31); day = day.addDays(1)) {
        // This local variable hides the fixture's today() inside the loop.
        const QDateTime today = calendar().startOfDay(day);
        const auto layout = FocusCalendarLayout::make({}, today, today);
        int labels = 0;
        for (size_t k = 0; k < layout.columns.size(); ++k) {
            if (layout.columns[k].monthLabel.isEmpty())
                continue;
            ++labels;
            if (k + 1 < layout.columns.size()) {
                EXPECT_TRUE(layout.columns[k + 1].monthLabel.isEmpty()) << day.toString(Qt::ISODate).toStdString();
            }
        }
        // Without a lower bound, a layout that simply dropped its labels would pass the check
        // above.
        EXPECT_GE(labels, 6) << day.toString(Qt::ISODate).toStdString();
    }
}

// --- the day detail ---

TEST_F(HistoryPageTest, EmptyTextsForTodayAndAnEarlierDay)
{
    const Rows rows(QList<HistoryRow>{});
    // The last argument says whether the day is today, and it decides which of the two empty texts
    // is used.
    const DayDetailFigures todayFigures(rows, today(), true);
    EXPECT_TRUE(todayFigures.empty());
    EXPECT_EQ(todayFigures.emptyText(), QStringLiteral("No focus yet today. Start a session from the Mivo icon in the system tray."));
    const DayDetailFigures earlier(rows, local(2024, 5, 2), false);
    EXPECT_EQ(earlier.emptyText(), QStringLiteral("No focus sessions this day."));
    EXPECT_EQ(earlier.headerText(), QStringLiteral("Thursday, May 2"));
}

TEST_F(HistoryPageTest, ASessionWithLessThanHalfAMinuteInTheDayIsNoSessionOfIt)
{
    // 60 minutes from 23:59.6 to 00:59.6: 0.4 minute on the first day.
    const QDateTime start = local(2024, 5, 20, 23, 59).addMSecs(36'000);
    // The session starts at 23:59:36, 24 seconds before midnight. At one minute of focus per
    // minute that leaves 0.4 for 20 May.
    const Rows rows(QList<HistoryRow>{session(start, start.addSecs(3600), 60)});
    const DayDetailFigures figures(rows, local(2024, 5, 20), false);
    // The total keeps the small share although the session is not listed, and the day still counts
    // as empty.
    EXPECT_NEAR(figures.total, 0.4, 1e-9);
    EXPECT_TRUE(figures.dayRows.isEmpty());
    EXPECT_TRUE(figures.empty());
}

TEST_F(HistoryPageTest, MinutesFromRowsThatAreNoSessionsOfTheDay)
{
    // Three sessions that each have 0.4 minute in the day: 1.2 minutes, no session.
    QList<HistoryRow> list;
    for (int i = 0; i < 3; ++i) {
        const QDateTime start = local(2024, 5, 20, 23, 59).addMSecs(36'000);
        list.append(session(start, start.addSecs(3600), 60));
    }
    HistoryModel model;
    model.setRows(list);
    // Most of the minutes, 3 × 59.6, fall on 21 May, so the model would show that day by itself.
    // The pick brings up 20 May.
    model.pick(double(local(2024, 5, 20).toMSecsSinceEpoch()));
    const QVariantMap detail = model.detailData();
    // The day has no listed session but 1.2 minutes in total, so it is not empty. The tiles are
    // shown with a count of 0, and the title takes the plural.
    EXPECT_FALSE(detail.value(QStringLiteral("empty")).toBool());
    EXPECT_EQ(detail.value(QStringLiteral("stats")).toList()[1].toMap().value(QStringLiteral("value")).toString(),
              QStringLiteral("0"));
    EXPECT_EQ(detail.value(QStringLiteral("sessionsTitle")).toString(), QStringLiteral("Sessions"));
    EXPECT_TRUE(detail.value(QStringLiteral("sessions")).toList().isEmpty());
}

TEST_F(HistoryPageTest, ASessionFromTheEveningBefore)
{
    const Rows rows(QList<HistoryRow>{session(local(2024, 3, 4, 23), local(2024, 3, 5, 1), 120)});
    const DayDetailFigures first(rows, local(2024, 3, 4), false);
    const DayDetailFigures second(rows, local(2024, 3, 5), false);
    ASSERT_EQ(first.dayRows.size(), 1);
    ASSERT_EQ(second.dayRows.size(), 1);
    // Seen from the first day, the end lies on neither the start's day nor the shown one.
    EXPECT_EQ(first.sessionRangeText(first.dayRows[0]), QStringLiteral("11:00 PM \u2013 Mar 5, 1:00 AM"));
    // A time on the shown day is written without its date. From 5 March it is therefore the start
    // that carries one.
    EXPECT_EQ(second.sessionRangeText(second.dayRows[0]), QStringLiteral("Mar 4, 11:00 PM \u2013 1:00 AM"));
    // The longest stretch counts only the share inside the shown day, 60 of the 120 minutes. The
    // session's own line below gives its full length of 2 h.
    EXPECT_DOUBLE_EQ(second.longest, 60.0);
    const auto lines = second.sessionLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].length, QStringLiteral("2 h"));
    // A session within its day reads as two times.
    const Rows within(QList<HistoryRow>{session(local(2024, 3, 4, 9), local(2024, 3, 4, 10, 30), 90)});
    const DayDetailFigures third(within, local(2024, 3, 4), false);
    EXPECT_EQ(third.sessionRangeText(third.dayRows[0]), QStringLiteral("9:00 AM \u2013 10:30 AM"));
}

TEST_F(HistoryPageTest, TheRunningSessionEndsNowWithItsMark)
{
    // The clock moves to the session's end, as for a session still running: 10 of its 50 minutes
    // belong to 21 May and 40 to 22 May.
    time.set(local(2024, 5, 22, 0, 40));
    HistoryRow live = session(local(2024, 5, 21, 23, 50), local(2024, 5, 22, 0, 40), 50);
    // This text in endedBy marks the running session; its end is then written as "now", without a
    // date even when seen from the day before.
    live.endedBy = inProgressText();
    const Rows rows(QList<HistoryRow>{live});
    const DayDetailFigures figures(rows, local(2024, 5, 22), true);
    ASSERT_EQ(figures.dayRows.size(), 1);
    EXPECT_EQ(figures.sessionRangeText(live), QStringLiteral("May 21, 11:50 PM \u2013 now  \u00B7  in progress"));
    const DayDetailFigures yesterday(rows, local(2024, 5, 21), false);
    EXPECT_EQ(yesterday.sessionRangeText(live), QStringLiteral("11:50 PM \u2013 now  \u00B7  in progress"));
}

TEST_F(HistoryPageTest, SessionsAreListedByStartInRowOrderOnTies)
{
    // A row without a start has no share of any day; its text is "?".
    HistoryRow noStart = session(local(2024, 5, 20, 1), local(2024, 5, 20, 2), 0);
    // The start is optional. Such a row must neither break the sorting nor appear in the list.
    noStart.start.reset();
    const HistoryRow late = focusOn(QDate(2024, 5, 20), 30, 18);
    const HistoryRow early = focusOn(QDate(2024, 5, 20), 20, 8);
    const HistoryRow tie = focusOn(QDate(2024, 5, 20), 10, 8);
    // `early` and `tie` both start at 8:00 and keep the order they have here, while `late` moves
    // from first to last. The ids are compared because each row gets its own.
    const Rows rows(QList<HistoryRow>{late, early, noStart, tie});
    const DayDetailFigures figures(rows, local(2024, 5, 20), false);
    ASSERT_EQ(figures.dayRows.size(), 3);
    EXPECT_EQ(figures.dayRows[0].id, early.id);
    EXPECT_EQ(figures.dayRows[1].id, tie.id);
    EXPECT_EQ(figures.dayRows[2].id, late.id);
    EXPECT_EQ(figures.sessionRangeText(noStart), QStringLiteral("?"));
    EXPECT_EQ(figures.sessionRangeText(early), QStringLiteral("8:00 AM \u2013 9:00 AM"));
}

TEST_F(HistoryPageTest, SingularAndPluralLabels)
{
    HistoryRow one = focusOn(QDate(2024, 5, 20), 25);
    one.temptations = 1;
    HistoryModel model;
    model.setRows({one});
    QVariantMap detail = model.detailData();
    QVariantList stats = detail.value(QStringLiteral("stats")).toList();
    ASSERT_EQ(stats.size(), 4);
    // Captures `stats` by reference, so after the list is assigned again below the same lambda
    // reads the new tiles.
    const auto tile = [&stats](int i) {
        const QVariantMap map = stats[i].toMap();
        return map.value(QStringLiteral("value")).toString() + QLatin1Char('|') + map.value(QStringLiteral("label")).toString();
    };
    EXPECT_EQ(tile(0), QStringLiteral("25 min|focused"));
    EXPECT_EQ(tile(1), QStringLiteral("1|session"));
    EXPECT_EQ(tile(2), QStringLiteral("1|temptation resisted"));
    EXPECT_EQ(tile(3), QStringLiteral("25 min|longest stretch"));
    EXPECT_EQ(detail.value(QStringLiteral("sessionsTitle")).toString(), QStringLiteral("Session"));

    HistoryRow two = focusOn(QDate(2024, 5, 20), 35, 15);
    two.temptations = 2;
    model.setRows({one, two});
    stats = model.detailData().value(QStringLiteral("stats")).toList();
    // The first tile adds up the sessions, 25 + 35 = 60 minutes, and temptations add up too, 1 + 2
    // = 3. The longest stretch is the larger one, 35, and not the sum.
    EXPECT_EQ(tile(0), QStringLiteral("1 h|focused"));
    EXPECT_EQ(tile(1), QStringLiteral("2|sessions"));
    EXPECT_EQ(tile(2), QStringLiteral("3|temptations resisted"));
    EXPECT_EQ(tile(3), QStringLiteral("35 min|longest stretch"));
    EXPECT_EQ(model.detailData().value(QStringLiteral("sessionsTitle")).toString(), QStringLiteral("Sessions"));
}

TEST_F(HistoryPageTest, OnlyTheFirstFourTemptingNames)
{
    HistoryRow row = focusOn(QDate(2024, 5, 20), 40);
    // Six names, by falling count. The fifth and sixth are cut off, so the last one kept is d.com
    // with 3.
    row.tempted = {{QStringLiteral("a.com"), 6}, {QStringLiteral("b.com"), 5}, {QStringLiteral("Mail"), 4},
                   {QStringLiteral("d.com"), 3}, {QStringLiteral("e.com"), 2}, {QStringLiteral("f.com"), 1}};
    const Rows rows(QList<HistoryRow>{row});
    const DayDetailFigures figures(rows, local(2024, 5, 20), false);
    ASSERT_EQ(figures.mostTempting.size(), 4);
    EXPECT_EQ(figures.mostTempting[3], (Tempting{QStringLiteral("d.com"), 3}));

    HistoryModel model;
    model.setRows({row});
    const QVariantList tempting = model.detailData().value(QStringLiteral("tempting")).toList();
    ASSERT_EQ(tempting.size(), 4);
    EXPECT_EQ(tempting[0].toMap().value(QStringLiteral("count")).toString(), QStringLiteral("6\u00D7"));
    // Without any tempting names the list is empty.
    model.setRows({focusOn(QDate(2024, 5, 20), 40)});
    EXPECT_TRUE(model.detailData().value(QStringLiteral("tempting")).toList().isEmpty());
}

TEST_F(HistoryPageTest, HourTotalsAndTheChart)
{
    // 1.5 minutes evenly over 9:00 and 10:00: figures yes, chart no.
    const QDateTime nine = local(2024, 5, 20, 9);
    const QDateTime ten = local(2024, 5, 20, 10);
    // The session runs from 9:59 to 10:01 and its row says 2 minutes, but the hour figures use the
    // exact 0.75 and 0.75 from `hourly`.
    const Rows small(QList<HistoryRow>{session(nine.addSecs(3540), ten.addSecs(60), 2, {{nine, 0.75}, {ten, 0.75}})});
    const DayDetailFigures figures(small, local(2024, 5, 20), false);
    EXPECT_FALSE(figures.empty());
    EXPECT_FALSE(figures.showsHourChart());
    // There is an entry for each of the 24 slots, also those without focus, so a slot can be used
    // as an index.
    ASSERT_EQ(figures.hours.size(), 24);
    EXPECT_EQ(figures.hours[9], (HourTotal{9, 0.75}));
    EXPECT_EQ(figures.hours[10].hour, 10);

    const Rows big(QList<HistoryRow>{focusOn(QDate(2024, 5, 20), 40, 14)});
    const DayDetailFigures chart(big, local(2024, 5, 20), false);
    EXPECT_TRUE(chart.showsHourChart());
    EXPECT_DOUBLE_EQ(chart.dayHourTotal(14).minutes, 40.0);

    // The chart's bars: one per hour, the busiest at full height, every sixth hour labelled.
    const Rows two(QList<HistoryRow>{focusOn(QDate(2024, 5, 20), 40, 14), focusOn(QDate(2024, 5, 20), 10, 6)});
    const QList<ChartBar> bars = DayDetailFigures(two, local(2024, 5, 20), false).hourBars();
    ASSERT_EQ(bars.size(), 24);
    for (int h = 0; h < 24; ++h) {
        SCOPED_TRACE(h);
        // Heights are relative to the busiest hour of the day: 40 minutes give 1.0 and 10 minutes
        // 10 / 40 = 0.25.
        const double minutes = h == 14 ? 40 : h == 6 ? 10 : 0;
        const char* label = h == 0 ? "12a" : h == 6 ? "6a" : h == 12 ? "12p" : h == 18 ? "6p" : "";
        EXPECT_EQ(bars[h], (ChartBar{minutes, minutes / 40, QString::fromLatin1(label), false}));
    }
    HistoryModel model;
    model.setRows(two.rows());
    model.pick(double(local(2024, 5, 20).toMSecsSinceEpoch()));
    // The model hands the same bars to QML as a list of maps, so the values are looked up by name.
    const QVariantList shown = model.detailData().value(QStringLiteral("hourBars")).toList();
    ASSERT_EQ(shown.size(), 24);
    EXPECT_DOUBLE_EQ(shown[14].toMap().value(QStringLiteral("height")).toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(shown[6].toMap().value(QStringLiteral("height")).toDouble(), 0.25);
    EXPECT_EQ(shown[12].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("12p"));
}

TEST_F(HistoryPageTest, HourSlotsCountElapsedHoursOnAClockChangeDay)
{
    // On 10 March 2024 the clocks go forward at 2:00: slot 23 is 0:00 to 1:00 on 11 March.
    const Rows rows(QList<HistoryRow>{focusOn(QDate(2024, 3, 11), 30, 0), focusOn(QDate(2024, 3, 10), 12, 3)});
    const DayDetailFigures figures(rows, local(2024, 3, 10), false);
    EXPECT_DOUBLE_EQ(figures.hours[23].minutes, 30.0);
    // Indexing by wall-clock hour would put these 12 minutes into slot 3 and leave slot 2 without
    // any.
    EXPECT_DOUBLE_EQ(figures.hours[2].minutes, 12.0); // 3:00 is the third hour after midnight
}

TEST_F(HistoryPageTest, HourAxisLabels)
{
    const struct {
        double value;
        const char* label;
    } cases[] = {{0, "12a"}, {6, "6a"}, {11, "11a"}, {12, "12p"}, {18, "6p"}, {23, "11p"}};
    for (const auto& c : cases)
        EXPECT_EQ(hourAxisLabel(c.value), QString::fromLatin1(c.label)) << c.value;
    // The label is optional: a position between two hours has none, and neither has NaN, which
    // must not be converted to an integer.
    EXPECT_FALSE(hourAxisLabel(2.5));
    EXPECT_FALSE(hourAxisLabel(std::nan("")));
}

TEST_F(HistoryPageTest, ClickingADayShowsIt)
{
    HistoryModel model;
    model.setRows({focusOn(QDate(2024, 5, 21), 30), focusOn(QDate(2024, 5, 14), 50)});
    EXPECT_EQ(model.shown(), local(2024, 5, 21));
    int changes = 0;
    QObject::connect(&model, &HistoryModel::changed, [&changes] { ++changes; });
    model.pick(double(local(2024, 5, 14).toMSecsSinceEpoch()));
    // One pick must announce exactly one change.
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model.shown(), local(2024, 5, 14));
    EXPECT_EQ(model.detailData().value(QStringLiteral("header")).toString(), QStringLiteral("Tuesday, May 14"));
    // The calendar marks it.
    const QVariantList columns = model.calendarData().value(QStringLiteral("columns")).toList();
    // Column 24 is the week before the current one, 12 to 18 May, and index 2 in it is Tuesday the
    // 14th.
    const QVariantMap day = columns[24].toMap().value(QStringLiteral("days")).toList()[2].toMap();
    EXPECT_EQ(qint64(day.value(QStringLiteral("ms")).toDouble()), local(2024, 5, 14).toMSecsSinceEpoch());
    EXPECT_TRUE(day.value(QStringLiteral("selected")).toBool());
    // The 50 minutes of that day lie between 30 and 60, which is level 2.
    EXPECT_EQ(day.value(QStringLiteral("level")).toInt(), 2);
}

} // namespace
} // namespace mivo
