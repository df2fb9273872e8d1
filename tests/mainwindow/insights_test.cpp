// The insights page's figures (window, headline, tiles, the three sections), the stored range,
// the week chart and the minutes axis, against hand-computed values.
#include "mainwindow/insights.h"
#include "mainwindow/insightsmodel.h"

#include "core/history.h"
#include "support/faketime.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

#include <cmath>
#include <ctime>
#include <limits>

namespace mivo {

namespace {

const bool zoneSet = [] {
    qputenv("TZ", "America/New_York");
    qputenv("LC_ALL", "en_US.UTF-8");
    tzset();
    return true;
}();

QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toUTC();
}

HistoryRow session(const QDateTime& start, qint64 minutes, QMap<QDateTime, double> hourly = {},
                   const QString& endedBy = QStringLiteral("key plugged back in"))
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = start;
    row.end = start.addSecs(minutes * 60);
    row.minutes = minutes;
    row.endedBy = endedBy;
    row.hourly = std::move(hourly);
    return row;
}

// Monday 20 May 2024, 15:00 in New York.
QDateTime now0()
{
    return local(2024, 5, 20, 15);
}

QList<QString> tileLabels(const QList<Tile>& tiles)
{
    QList<QString> labels;
    for (const Tile& t : tiles)
        labels.append(t.label);
    return labels;
}

std::optional<Tile> tileWithLabel(const QList<Tile>& tiles, const QString& prefix)
{
    for (const Tile& t : tiles)
        if (t.label.startsWith(prefix))
            return t;
    return std::nullopt;
}

class Insights : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
    test::FakeTime time{now0()};
};

} // namespace

TEST_F(Insights, RangesAndTheirStoredValues)
{
    EXPECT_EQ(storedInsightRange(), InsightRange::week);
    struct Case {
        QVariant stored;
        InsightRange range;
    };
    const Case cases[] = {
        {QStringLiteral("Month"), InsightRange::month},
        {QStringLiteral("Today"), InsightRange::today},
        {QStringLiteral("All time"), InsightRange::all},
        {QStringLiteral("month"), InsightRange::week},
        {QStringLiteral("All Time"), InsightRange::week},
        {QString(), InsightRange::week},
        {42, InsightRange::week},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        QSettings().setValue(QStringLiteral("InsightsRange"), c.stored);
        EXPECT_EQ(storedInsightRange(), c.range);
        EXPECT_EQ(InsightsModel().insightRange(), c.range);
    }
}

TEST_F(Insights, PickingARangeStoresItOnlyWhenItChanges)
{
    QSettings().setValue(QStringLiteral("InsightsRange"), QStringLiteral("Week"));
    InsightsModel model;
    EXPECT_TRUE(model.empty());
    QSignalSpy changed(&model, &InsightsModel::rangeChanged);
    QSettings().remove(QStringLiteral("InsightsRange"));
    model.pickRange(1); // Week again: nothing written
    EXPECT_FALSE(QSettings().contains(QStringLiteral("InsightsRange")));
    EXPECT_EQ(changed.count(), 0);
    model.pickRange(2);
    EXPECT_EQ(QSettings().value(QStringLiteral("InsightsRange")).toString(), QStringLiteral("Month"));
    EXPECT_EQ(model.range(), 2);
    EXPECT_EQ(changed.count(), 1);
    model.pickRange(7); // no such segment
    EXPECT_EQ(model.range(), 2);
    EXPECT_EQ(model.rangeNames(), (QStringList{"Today", "Week", "Month", "All time"}));
}

TEST_F(Insights, Windows)
{
    const QList<HistoryRow> rows = {session(local(2024, 5, 1, 22, 30), 30), session(local(2024, 4, 2, 9), 10),
                                    HistoryRow{}};
    EXPECT_EQ(rangeWindow(InsightRange::today, rows), (TimeWindow{local(2024, 5, 20), now0()}));
    EXPECT_EQ(rangeWindow(InsightRange::week, rows), (TimeWindow{local(2024, 5, 14), now0()}));
    EXPECT_EQ(rangeWindow(InsightRange::month, rows), (TimeWindow{local(2024, 4, 21), now0()}));
    EXPECT_EQ(rangeWindow(InsightRange::all, rows), (TimeWindow{local(2024, 4, 2), now0()}));
    EXPECT_EQ(rangeWindow(InsightRange::all, QList<HistoryRow>{HistoryRow{}}), (TimeWindow{local(2024, 5, 20), now0()}));

    EXPECT_EQ(previousWindow(InsightRange::today, local(2024, 5, 20), now0()),
              (TimeWindow{local(2024, 5, 19), local(2024, 5, 19, 15)}));
    EXPECT_EQ(previousWindow(InsightRange::week, local(2024, 5, 14), now0()),
              (TimeWindow{local(2024, 5, 7), local(2024, 5, 14)}));
    EXPECT_EQ(previousWindow(InsightRange::month, local(2024, 4, 21), now0()),
              (TimeWindow{local(2024, 3, 22), local(2024, 4, 21)}));
    EXPECT_FALSE(previousWindow(InsightRange::all, local(2024, 4, 2), now0()));

    // Across the spring clock change "yesterday by this time" keeps the clock time.
    time.set(local(2024, 3, 11, 15));
    const TimeWindow today = rangeWindow(InsightRange::today, QList<HistoryRow>{});
    EXPECT_EQ(previousWindow(InsightRange::today, today.start, today.end),
              (TimeWindow{local(2024, 3, 10), local(2024, 3, 10, 16)}));
}

TEST_F(Insights, Headlines)
{
    const QDateTime weekStart = local(2024, 5, 14);
    struct Case {
        const char* name;
        InsightRange range;
        QList<HistoryRow> rows;
        const char* text;
    };
    const Case cases[] = {
        {"more than the week before", InsightRange::week,
         {session(local(2024, 5, 15, 9), 200), session(local(2024, 5, 8, 9), 155)},
         "You focused 3 h 20 min in the last 7 days, 45 min more than the 7 days before."},
        {"less than the week before", InsightRange::week,
         {session(local(2024, 5, 15, 9), 100), session(local(2024, 5, 8, 9), 160)},
         "You focused 1 h 40 min in the last 7 days, 1 h less than the 7 days before."},
        {"previous week under a minute", InsightRange::week, {session(local(2024, 5, 15, 9), 100)},
         "You focused 1 h 40 min in the last 7 days."},
        {"previous week above nothing but under a minute", InsightRange::week,
         {session(local(2024, 5, 15, 9), 100), session(local(2024, 5, 8, 9), 1, {{local(2024, 5, 8, 9), 0.5}})},
         "You focused 1 h 40 min in the last 7 days."},
        {"difference under a minute", InsightRange::week,
         {session(local(2024, 5, 15, 9), 100, {{local(2024, 5, 15, 9), 100.0}}),
          session(local(2024, 5, 8, 9), 100, {{local(2024, 5, 8, 9), 99.5}})},
         "You focused 1 h 40 min in the last 7 days."},
        {"today against yesterday by this time", InsightRange::today,
         {session(local(2024, 5, 20, 9), 30), session(local(2024, 5, 19, 9), 20), session(local(2024, 5, 19, 16), 60)},
         "You focused 30 min today, 10 min more than yesterday by this time."},
        {"month", InsightRange::month,
         {session(local(2024, 5, 1, 9), 61), session(local(2024, 4, 1, 9), 1)},
         "You focused 1 h 1 min in the last 30 days, 1 h more than the 30 days before."},
        {"all time never compares", InsightRange::all, {session(local(2024, 5, 1, 9), 61)},
         "You focused 1 h 1 min since you started."},
        {"nothing in the window", InsightRange::week, {session(local(2024, 1, 1, 9), 61)},
         "You focused under a minute in the last 7 days."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Metrics::Rows rows(c.rows);
        const TimeWindow window = rangeWindow(c.range, rows);
        if (c.range == InsightRange::week) {
            EXPECT_EQ(window.start, weekStart);
        }
        EXPECT_EQ(headline(window.start, window.end, rows, c.range), QString::fromUtf8(c.text));
    }
}

TEST_F(Insights, TilesOfAWeek)
{
    // Wed 15 May: 200 min; Thu 16 May: two sessions of 50; Sat 18: 10; a session from Monday
    // 13 May 23:00 reaching an hour into the window. Nothing today (Monday 20).
    const QList<HistoryRow> rows = {
        session(local(2024, 5, 18, 9), 10),
        session(local(2024, 5, 16, 14), 50),
        session(local(2024, 5, 16, 9), 50),
        session(local(2024, 5, 15, 9), 200),
        session(local(2024, 5, 13, 23), 120),
    };
    const TimeWindow w = rangeWindow(InsightRange::week, rows);
    const QList<Tile> tiles = statTiles(w.start, w.end, rows, InsightRange::week);
    const QList<Tile> expected = {
        {"6 h 10 min", "focus time"},             // 10 + 50 + 50 + 200 + 60
        {"5", "sessions"},
        {"0", "temptations resisted"},
        {"3 h 20 min", "longest session"},
        {"52 min", "a day on average"},           // 370 / 7
        {"Wed, May 15", "best day, 3 h 20 min"},
        {"1 h 26 min", "average session"},        // (10 + 50 + 50 + 200 + 120) / 5
        {"0 days", "streak (best 4)"},            // 13 to 16 May
    };
    EXPECT_EQ(tiles, expected);
}

TEST_F(Insights, TilesOfAMonthNameTheMostFocusedWeekday)
{
    const QList<HistoryRow> rows = {
        session(local(2024, 5, 20, 9), 5),  // Monday, today
        session(local(2024, 5, 19, 9), 30), // Sunday
        session(local(2024, 5, 12, 9), 30), // Sunday
        session(local(2024, 5, 14, 9), 45), // Tuesday
    };
    const TimeWindow w = rangeWindow(InsightRange::month, rows);
    const QList<Tile> tiles = statTiles(w.start, w.end, rows, InsightRange::month);
    ASSERT_EQ(tiles.size(), 9);
    EXPECT_EQ(tiles[5], (Tile{"Tue, May 14", "best day, 45 min"}));
    EXPECT_EQ(tiles[7], (Tile{"2 days", "streak"}));
    EXPECT_EQ(tiles[8], (Tile{"Sunday", "your most focused day"}));
    // The week never names a weekday.
    const TimeWindow week = rangeWindow(InsightRange::week, rows);
    EXPECT_FALSE(tileWithLabel(statTiles(week.start, week.end, rows, InsightRange::week), "your most"));
}

TEST_F(Insights, TileEdgeCases)
{
    const auto tilesFor = [](InsightRange range, const QList<HistoryRow>& rows) {
        const TimeWindow w = rangeWindow(range, rows);
        return statTiles(w.start, w.end, rows, range);
    };
    // Today: no average per day and no best day; one session and a streak of one day.
    const QList<Tile> today = tilesFor(InsightRange::today, {session(local(2024, 5, 20, 9), 25)});
    EXPECT_EQ(tileLabels(today), (QList<QString>{"focus time", "session", "temptations resisted",
                                                 "longest session", "average session", "streak"}));
    EXPECT_EQ(today[1].value, QStringLiteral("1"));
    EXPECT_EQ(today[5].value, QStringLiteral("1 day"));

    // Sessions only outside the window: 0 sessions, longest "under a minute", no average.
    const QList<Tile> none = tilesFor(InsightRange::today, {session(local(2024, 5, 18, 9), 25)});
    EXPECT_EQ(tileLabels(none), (QList<QString>{"focus time", "sessions", "temptations resisted",
                                                "longest session", "streak (best 1)"}));
    EXPECT_EQ(none[1].value, QStringLiteral("0"));
    EXPECT_EQ(none[3].value, QStringLiteral("under a minute"));

    // A best day and a top weekday below a minute are left out.
    HistoryRow tiny = session(local(2024, 5, 19, 9), 1, {{local(2024, 5, 19, 9), 0.6}});
    const QList<Tile> month = tilesFor(InsightRange::month, {tiny});
    EXPECT_FALSE(tileWithLabel(month, "best day"));
    EXPECT_FALSE(tileWithLabel(month, "your most"));

    // Two days with the same largest minutes: the earlier is the best day.
    const QList<Tile> tie = tilesFor(InsightRange::week, {session(local(2024, 5, 18, 9), 40), session(local(2024, 5, 15, 9), 40)});
    EXPECT_EQ(tileWithLabel(tie, "best day")->value, QStringLiteral("Wed, May 15"));

    // A session from before the window that reaches into it: counted, with its whole minutes.
    const QList<Tile> edge = tilesFor(InsightRange::today, {session(local(2024, 5, 19, 23), 120)});
    EXPECT_EQ(edge[0].value, QStringLiteral("1 h"));
    EXPECT_EQ(edge[1], (Tile{"1", "session"}));
    EXPECT_EQ(edge[3].value, QStringLiteral("2 h"));

    // Only the running session: counted as a session and for the longest, never for the average.
    HistoryRow live = session(local(2024, 5, 20, 14), 40, {}, inProgressText());
    live.end = now0();
    const QList<Tile> running = tilesFor(InsightRange::today, {live});
    EXPECT_EQ(tileLabels(running), (QList<QString>{"focus time", "session", "temptations resisted",
                                                   "longest session", "streak"}));
    EXPECT_EQ(running[3].value, QStringLiteral("40 min"));
}

TEST_F(Insights, FocusChartByRange)
{
    const QList<HistoryRow> rows = {session(local(2024, 5, 20, 9, 30), 60), session(local(2024, 5, 10, 9), 30)};
    const auto chartFor = [&rows](InsightRange range) {
        const TimeWindow w = rangeWindow(range, rows);
        return focusChart(w.start, w.end, rows, range);
    };
    const FocusChart today = chartFor(InsightRange::today);
    EXPECT_EQ(today.title, QStringLiteral("Today, hour by hour"));
    ASSERT_EQ(today.bars.size(), 15); // midnight up to now, 15:00: none starts at the window's end
    EXPECT_DOUBLE_EQ(today.bars[9].minutes, 30.0);
    EXPECT_DOUBLE_EQ(today.bars[10].minutes, 30.0);
    EXPECT_EQ(today.total, QStringLiteral("1 h"));
    QList<QString> labels;
    for (const ChartBar& bar : today.bars)
        if (!bar.label.isEmpty())
            labels.append(bar.label);
    EXPECT_EQ(labels, (QList<QString>{"12 AM", "6 AM", "12 PM"}));

    const FocusChart week = chartFor(InsightRange::week);
    EXPECT_EQ(week.title, QStringLiteral("Last 7 days"));
    ASSERT_EQ(week.bars.size(), 7);
    EXPECT_EQ(week.bars[0].label, QStringLiteral("Tue"));
    EXPECT_EQ(week.bars[6].label, QStringLiteral("Mon"));
    EXPECT_DOUBLE_EQ(week.bars[6].height, 60.0 / 60.0 * 60.0 / week.axis.last().value);

    const FocusChart month = chartFor(InsightRange::month);
    EXPECT_EQ(month.title, QStringLiteral("Last 30 days"));
    ASSERT_EQ(month.bars.size(), 30);
    EXPECT_EQ(month.total, QStringLiteral("1 h 30 min"));
    labels.clear();
    for (const ChartBar& bar : month.bars)
        if (!bar.label.isEmpty())
            labels.append(bar.label);
    EXPECT_EQ(labels, (QList<QString>{"Apr 21", "Apr 26", "May 1", "May 6", "May 11", "May 16"}));

    const FocusChart all = chartFor(InsightRange::all);
    EXPECT_EQ(all.title, QStringLiteral("Every day"));
    EXPECT_EQ(all.bars.size(), 11);
}

TEST_F(Insights, AllTimeSwitchesToWeeksAfterSixtyDays)
{
    // The window starts at midnight of the first session's day; exactly 60 days later still
    // shows days, a moment later weeks starting at the start of the window's week.
    const HistoryRow first = session(local(2024, 3, 6, 9), 30); // a Wednesday
    const QDateTime start = local(2024, 3, 6);
    time.set(start.addSecs(5'184'000));
    FocusChart chart = focusChart(start, now(), {first}, InsightRange::all);
    EXPECT_EQ(chart.title, QStringLiteral("Every day"));
    EXPECT_EQ(chart.bars.size(), 61);
    time.set(start.addSecs(5'184'000).addMSecs(1));
    chart = focusChart(start, now(), {first}, InsightRange::all);
    EXPECT_EQ(chart.title, QStringLiteral("Every week"));
    const QList<Bucket> weeks = Metrics::buckets({first}, start, now(), Metrics::Component::weekOfYear);
    EXPECT_EQ(weeks.first().start, local(2024, 3, 3)); // the Sunday before
    EXPECT_EQ(chart.bars.size(), weeks.size());
    EXPECT_EQ(chart.bars.first().label, QStringLiteral("Mar 3"));
}

TEST_F(Insights, EmptyChartsAndTheMinutesAxis)
{
    const QList<HistoryRow> rows = {session(local(2024, 1, 1, 9), 30)};
    const TimeWindow w = rangeWindow(InsightRange::week, rows);
    const FocusChart chart = focusChart(w.start, w.end, rows, InsightRange::week);
    EXPECT_EQ(chart.total, QStringLiteral("under a minute"));
    for (const ChartBar& bar : chart.bars)
        EXPECT_EQ(bar.height, 0.0);
    ASSERT_GE(chart.axis.size(), 2);
    EXPECT_EQ(chart.axis.first().label, QStringLiteral("0m"));

    const HourChart hours = whenYouFocus(w.start, w.end, rows, InsightRange::week);
    EXPECT_EQ(hours.bars.size(), 24);
    for (const ChartBar& bar : hours.bars)
        EXPECT_FALSE(bar.highlighted);
    EXPECT_TRUE(hours.sentence.isEmpty());
    EXPECT_EQ(hours.rangeText, QStringLiteral("week"));
    EXPECT_TRUE(mostTemptingList(w.start, w.end, rows).isEmpty());

    const std::pair<double, const char*> labels[] = {{90, "1h"}, {45, "45m"}, {60, "1h"}, {59.9, "59m"},
                                                     {0, "0m"}, {150, "2h"}, {0.5, "0m"}, {std::nan(""), ""}};
    for (const auto& [minutes, label] : labels)
        EXPECT_EQ(minutesAxisLabel(minutes), QString::fromLatin1(label)) << minutes;
    // A damaged history's values keep their labels short: six digits, then a power of ten.
    const std::pair<double, const char*> hostile[] = {
        {999999 * 60.0, "999999h"}, {1e6 * 60, "1e+06h"}, {1e308, "1.7e+306h"}, {-1e308, "-1e+308m"},
        {std::numeric_limits<double>::infinity(), "infh"}};
    for (const auto& [minutes, label] : hostile)
        EXPECT_EQ(minutesAxisLabel(minutes), QString::fromLatin1(label)) << minutes;
    for (const double largest : {1e12, 1e200, 1e308}) {
        double hostileTop = 0;
        for (const AxisMark& mark : minutesAxis(largest, &hostileTop))
            EXPECT_LE(mark.label.size(), 10) << mark.label.toStdString();
    }

    // Round marks from 0 up to at least the largest value.
    double top = 0;
    const QList<AxisMark> marks = minutesAxis(137, &top);
    EXPECT_GE(top, 137.0);
    EXPECT_EQ(marks.first().value, 0.0);
    EXPECT_EQ(marks.last().value, top);
    EXPECT_EQ(marks.last().position, 1.0);
    EXPECT_GE(marks.size(), 3);
    EXPECT_LE(marks.size(), 8);
    // From an hour on, every mark is a whole number of hours, so that no two labels repeat.
    for (const double largest : {3.0, 45.0, 59.0, 60.0, 61.0, 95.0, 137.0, 210.0, 239.0, 250.0, 600.0, 2500.0, 35000.0}) {
        SCOPED_TRACE(largest);
        const QList<AxisMark> axis = minutesAxis(largest, &top);
        EXPECT_GE(top, largest);
        EXPECT_LE(top, largest * 2.5 + 5);
        QStringList labels;
        for (const AxisMark& mark : axis) {
            labels.append(mark.label);
            if (largest >= 60) {
                EXPECT_EQ(std::fmod(mark.value, 60.0), 0.0) << mark.value;
            }
        }
        EXPECT_EQ(labels.removeDuplicates(), 0) << labels.join(u' ').toStdString();
        EXPECT_GE(axis.size(), 3);
    }
}

// The round numbers of the minutes axis: the values Qt Charts' value axis gave for the same
// ranges (its "nice numbers"), which the charts drew before the axis computed them itself.
TEST_F(Insights, TheMinutesAxisTakesRoundNumbers)
{
    struct Case {
        double min, max;
        int marks;
        NiceRange nice;
    };
    const Case ranges[] = {
        {0, 137, 5, {0, 150, 4}},  {0, 1, 5, {0, 1, 6}},      {3, 97, 5, {0, 100, 6}},      {-7, 7, 5, {-10, 10, 5}},
        {0, 0.37, 4, {0, 0.4, 3}}, {0, 1234, 6, {0, 1500, 4}}, {12, 13, 3, {12, 13, 3}},     {0, 2.5, 3, {0, 4, 3}},
        {0, 9, 2, {0, 10, 2}},     {1000, 1001, 5, {1000, 1001, 6}},
        // Nothing to round: an empty, reversed or endless range stays as it is.
        {5, 5, 5, {5, 5, 5}},      {9, 1, 5, {9, 1, 5}},       {0, std::nan(""), 5, {0, std::nan(""), 5}},
    };
    for (const Case& c : ranges) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " in " << c.marks);
        const NiceRange nice = niceRange(c.min, c.max, c.marks);
        EXPECT_DOUBLE_EQ(nice.min, c.nice.min);
        if (std::isnan(c.nice.max))
            EXPECT_TRUE(std::isnan(nice.max));
        else
            EXPECT_DOUBLE_EQ(nice.max, c.nice.max);
        EXPECT_EQ(nice.marks, c.nice.marks);
    }

    struct Axis {
        double largest;
        QList<double> values;
    };
    const Axis axes[] = {
        {-1, {0, 1, 2, 3, 4, 5}},   {0, {0, 1, 2, 3, 4, 5}},          {4.9, {0, 1, 2, 3, 4, 5}},
        {6, {0, 2, 4, 6}},          {7, {0, 2, 4, 6, 8}},             {11, {0, 5, 10, 15}},
        {21, {0, 10, 20, 30}},      {31, {0, 10, 20, 30, 40}},        {44, {0, 10, 20, 30, 40, 50}},
        {51, {0, 20, 40, 60}},      {59.9, {0, 20, 40, 60}},          {60, {0, 60, 120}},
        {120, {0, 60, 120}},        {121, {0, 120, 240}},             {239, {0, 120, 240}},
        {240, {0, 60, 120, 180, 240}}, {241, {0, 60, 120, 180, 240, 300}}, {301, {0, 120, 240, 360}},
        {481, {0, 120, 240, 360, 480, 600}}, {601, {0, 300, 600, 900}}, {1000, {0, 300, 600, 900, 1200}},
        {1441, {0, 600, 1200, 1800}}, {6000, {0, 1200, 2400, 3600, 4800, 6000}}, {35000, {0, 12000, 24000, 36000}},
        {1e9, {0, 3e8, 6e8, 9e8, 1.2e9}}, {std::numeric_limits<double>::infinity(), {0, 1, 2, 3, 4, 5}},
        {std::nan(""), {0, 1, 2, 3, 4, 5}},
    };
    for (const Axis& axis : axes) {
        SCOPED_TRACE(axis.largest);
        double top = 0;
        const QList<AxisMark> marks = minutesAxis(axis.largest, &top);
        QList<double> values;
        for (const AxisMark& mark : marks)
            values.append(mark.value);
        EXPECT_EQ(values, axis.values);
        EXPECT_EQ(top, axis.values.last());
    }
}

TEST_F(Insights, WhenYouFocus)
{
    // Yesterday evening shows in today's chart (the last 24 hours); two hours tie at 30 minutes.
    const QList<HistoryRow> rows = {session(local(2024, 5, 19, 20), 30), session(local(2024, 5, 20, 9), 30),
                                    session(local(2024, 5, 20, 11), 10)};
    const TimeWindow w = rangeWindow(InsightRange::today, rows);
    const HourChart chart = whenYouFocus(w.start, w.end, rows, InsightRange::today);
    ASSERT_EQ(chart.bars.size(), 24);
    EXPECT_DOUBLE_EQ(chart.bars[20].minutes, 30.0);
    EXPECT_TRUE(chart.bars[9].highlighted);
    EXPECT_FALSE(chart.bars[20].highlighted);
    EXPECT_EQ(chart.sentence, QStringLiteral("You focus most around 9am."));
    EXPECT_EQ(chart.rangeText, QStringLiteral("today"));
    EXPECT_EQ(chart.bars[0].label, QStringLiteral("12am"));
    EXPECT_EQ(chart.bars[6].label, QStringLiteral("6am"));
    EXPECT_EQ(chart.bars[12].label, QStringLiteral("12pm"));
    EXPECT_EQ(chart.bars[18].label, QStringLiteral("6pm"));
    EXPECT_TRUE(chart.bars[9].label.isEmpty());
    EXPECT_EQ(whenYouFocus(w.start, w.end, rows, InsightRange::all).rangeText, QStringLiteral("all time"));
}

TEST_F(Insights, MostTemptingListKeepsSixWithTheirShares)
{
    HistoryRow row = session(local(2024, 5, 20, 9), 60);
    row.tempted = {{"a", 40}, {"b", 20}, {"c", 10}, {"d", 5}, {"e", 3}, {"f", 2}, {"g", 1}};
    const TimeWindow w = rangeWindow(InsightRange::today, {row});
    const QList<TemptingRow> list = mostTemptingList(w.start, w.end, {row});
    ASSERT_EQ(list.size(), 6);
    EXPECT_EQ(list[0], (TemptingRow{"a", 40, 1.0}));
    EXPECT_EQ(list[5], (TemptingRow{"f", 2, 0.05}));
}

TEST_F(Insights, WeekChart)
{
    // Nothing: seven empty bars, oldest first, today last.
    WeekFigures empty = weekFigures({});
    ASSERT_EQ(empty.bars.size(), 7);
    EXPECT_EQ(empty.total, QStringLiteral("under a minute"));
    EXPECT_EQ(empty.bars[0].label, QStringLiteral("Tue"));
    EXPECT_EQ(empty.bars[6].label, QStringLiteral("Mon"));
    for (const ChartBar& bar : empty.bars)
        EXPECT_EQ(bar.height, 0.0);

    // A session across midnight grows both days; minutes before the sixth day back do not count;
    // the running session counts for today.
    HistoryRow live = session(local(2024, 5, 20, 14), 45, {}, inProgressText());
    live.end = now0();
    const QList<HistoryRow> rows = {live, session(local(2024, 5, 17, 23, 30), 60),
                                    session(local(2024, 5, 13, 23), 120)};
    const WeekFigures week = weekFigures(rows);
    const double expected[] = {60, 0, 0, 30, 30, 0, 45};
    for (int i = 0; i < 7; ++i)
        EXPECT_DOUBLE_EQ(week.bars[i].minutes, expected[i]) << i;
    EXPECT_EQ(week.total, QStringLiteral("2 h 45 min"));
}

TEST_F(Insights, FiguresOfThePage)
{
    InsightsModel model(InsightRange::week);
    QSignalSpy headline(&model, &InsightsModel::headlineChanged);
    model.setRows({});
    EXPECT_TRUE(model.empty());
    EXPECT_EQ(headline.count(), 0);
    model.setRows({session(local(2024, 5, 20, 9), 30)});
    EXPECT_FALSE(model.empty());
    EXPECT_EQ(model.headline(), QStringLiteral("You focused 30 min in the last 7 days."));
    EXPECT_EQ(headline.count(), 1);
    model.refresh(); // same figures: no change reported
    EXPECT_EQ(headline.count(), 1);
    EXPECT_EQ(model.tiles().size(), model.figures().tiles.size());
    EXPECT_EQ(model.focusBars().size(), 7);
    EXPECT_EQ(model.hourBars().size(), 24);
    EXPECT_TRUE(model.tempting().isEmpty());
}

} // namespace mivo
