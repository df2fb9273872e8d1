// A date that never existed: Samoa (Pacific/Apia) moved across the date line at the end of
// Thursday 29 December 2011, so that Saturday 31 December followed it. The day before keeps its
// minutes, the charts go on past the gap and the calendar has no square out of time. Its own
// program, because the calendar of the main window is taken once per process.
#include "viewtest.h"

#include "mainwindow/historypage.h"
#include "mainwindow/insights.h"
#include "mainwindow/metrics.h"
#include "support/printers.h"
#include "support/faketime.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

namespace mivo::test {

namespace {

const bool zoneSet = [] {
    qputenv("TZ", "Pacific/Apia");
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    tzset();
    return true;
}();

using namespace Metrics;

const QDate kThursday(2011, 12, 29);
const QDate kSkipped(2011, 12, 30);
const QDate kSaturday(2011, 12, 31);

QDateTime local(const QDate& day, int h, int mi = 0)
{
    return QDateTime(day, QTime(h, mi), Qt::LocalTime).toUTC();
}

// Thursday 22:00 to Saturday 02:00 by the clock: four hours, two on each side of the gap.
HistoryRow acrossTheGap()
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = local(kThursday, 22);
    row.end = local(kSaturday, 2);
    row.minutes = 240;
    row.endedBy = QStringLiteral("key plugged back in");
    return row;
}

// A session of an hour at noon.
HistoryRow hourAtNoon(const QDate& day)
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = local(day, 12);
    row.end = row.start->addSecs(3600);
    row.minutes = 60;
    row.endedBy = QStringLiteral("key plugged back in");
    return row;
}

// Every calendar square in the view, in the order they are laid out (week by week).
void collectSquares(QQuickItem* item, QList<QQuickItem*>& squares)
{
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName().startsWith(QStringLiteral("day:"))
            || child->objectName().startsWith(QStringLiteral("missing:")))
            squares.append(child);
        else
            collectSquares(child, squares);
    }
}

class SkippedDateTest : public ViewTest {
protected:
    // Monday 2 January 2012, 18:00.
    FakeTime time{local(QDate(2012, 1, 2), 18)};
};

} // namespace

TEST_F(SkippedDateTest, TheStartOfADateThatNeverExistedIsTheStartOfTheNextDate)
{
    // The premise: the time zone database knows the date was skipped.
    ASSERT_TRUE(local(kThursday, 23, 59).isValid());
    ASSERT_FALSE(kSkipped.startOfDay(QTimeZone("Pacific/Apia")).isValid());

    const Calendar& cal = calendar();
    const QDateTime thursday = cal.startOfDay(kThursday);
    const QDateTime saturday = cal.startOfDay(kSaturday);
    EXPECT_EQ(thursday, local(kThursday, 0));
    EXPECT_EQ(saturday, local(kSaturday, 0));
    EXPECT_EQ(thursday.secsTo(saturday), 24 * 3600) << "Thursday is a whole day";
    EXPECT_EQ(cal.startOfDay(kSkipped), saturday);
    EXPECT_EQ(cal.date(saturday.addMSecs(-1)), kThursday);

    // Days counted over the gap land on day starts that exist.
    EXPECT_EQ(cal.addDays(thursday, 1), saturday) << "the skipped date starts with Saturday";
    EXPECT_EQ(cal.addDays(thursday, 2), saturday);
    EXPECT_EQ(cal.addDays(thursday, 3), cal.startOfDay(QDate(2012, 1, 1)));
    EXPECT_EQ(cal.addDays(saturday, -1), saturday);
    EXPECT_EQ(cal.addDays(saturday, -2), thursday);
    EXPECT_EQ(cal.addDays(local(kThursday, 12), 1), saturday);
    EXPECT_EQ(cal.addDays(local(kThursday, 12), 2), local(kSaturday, 12));
    EXPECT_EQ(cal.startOfWeek(local(kSaturday, 12)), cal.startOfDay(QDate(2011, 12, 25)));
}

TEST_F(SkippedDateTest, TheMinutesOnEitherSideOfTheGapStayOnTheirDays)
{
    const QList<HistoryRow> rows{acrossTheGap(), hourAtNoon(QDate(2012, 1, 2)), hourAtNoon(QDate(2011, 12, 28))};
    const Calendar& cal = calendar();
    const QDateTime today = cal.startOfDay(now());
    const Rows prepared(rows);

    EXPECT_DOUBLE_EQ(minutesIn(prepared, cal.startOfDay(kThursday), cal.startOfDay(kSkipped)), 120.0);

    // The last seven days, Tuesday 27 December to today: the skipped Friday has no time.
    const QList<DayTotal> days = dayTotals(rows, today, 7);
    const QList<double> expected{0, 60, 120, 0, 120, 0, 60};
    ASSERT_EQ(days.size(), 7);
    for (qsizetype i = 0; i < days.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(days[i].day.isValid());
        EXPECT_EQ(days[i].day, cal.startOfDay(QDate(2011, 12, 27).addDays(i)));
        EXPECT_DOUBLE_EQ(days[i].minutes, expected[i]);
    }
    EXPECT_DOUBLE_EQ(dayTotal(prepared, today, 4).minutes, 120.0);  // Thursday
    EXPECT_DOUBLE_EQ(dayTotal(prepared, today, 3).minutes, 0.0);    // the skipped Friday

    const WeekFigures week = weekFigures(rows);
    QStringList labels;
    for (const ChartBar& bar : week.bars)
        labels << bar.label;
    EXPECT_EQ(labels, (QStringList{"Tue", "Wed", "Thu", "Fri", "Sat", "Sun", "Mon"}));
    EXPECT_EQ(week.total, QStringLiteral("6 h"));

    // The insights' day chart goes on past the gap, one bucket per day that existed.
    const QList<Bucket> buckets = Metrics::buckets(rows, cal.startOfDay(QDate(2011, 12, 27)), today, Component::day);
    QList<QDateTime> starts;
    double total = 0;
    for (const Bucket& bucket : buckets) {
        starts << bucket.start;
        total += bucket.minutes;
    }
    EXPECT_EQ(starts, (QList<QDateTime>{cal.startOfDay(QDate(2011, 12, 27)), cal.startOfDay(QDate(2011, 12, 28)),
                                        cal.startOfDay(kThursday), cal.startOfDay(kSaturday),
                                        cal.startOfDay(QDate(2012, 1, 1))}));
    EXPECT_DOUBLE_EQ(total, 300.0);
    EXPECT_DOUBLE_EQ(buckets[2].minutes, 120.0);

    // The calendar's days: Thursday and Saturday two hours each, nothing out of time.
    const QMap<QDateTime, double> daily = dailyMinutes(prepared, today);
    EXPECT_EQ(daily, (QMap<QDateTime, double>{{cal.startOfDay(QDate(2011, 12, 28)), 60.0},
                                              {cal.startOfDay(kThursday), 120.0},
                                              {cal.startOfDay(kSaturday), 120.0},
                                              {today, 60.0}}));
    EXPECT_DOUBLE_EQ(DayDetailFigures(prepared, cal.startOfDay(kThursday), false).total, 120.0);
}

TEST_F(SkippedDateTest, TheCalendarHasNoSquareOutOfTime)
{
    HistoryModel model;
    model.setRows({acrossTheGap(), hourAtNoon(QDate(2012, 1, 2))});
    auto component = view(QStringLiteral("HistoryView.qml"));
    const QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(&model))}};
    ShownView shown(*component, properties, QSize(640, 900));
    ASSERT_TRUE(shown.root());

    QList<QQuickItem*> squares;
    collectSquares(shown.root(), squares);
    ASSERT_EQ(squares.size(), 26 * 7);
    const qint64 earliest = calendar().startOfDay(QDate(2011, 6, 1)).toMSecsSinceEpoch();
    qint64 previous = earliest;
    int missing = 0;
    for (QQuickItem* square : squares) {
        const qint64 ms = square->objectName().section(u':', 1).toLongLong();
        SCOPED_TRACE(square->objectName().toStdString());
        EXPECT_GE(ms, previous) << "squares in the order of their days, none before the calendar's first";
        previous = ms;
        EXPECT_FALSE(square->property("toolTip").toString().contains(QStringLiteral("1970")));
        if (square->objectName().startsWith(QStringLiteral("missing:"))) {
            // The Friday that never was: drawn empty, without a tooltip, where Saturday starts.
            ++missing;
            EXPECT_EQ(ms, calendar().startOfDay(kSaturday).toMSecsSinceEpoch());
            EXPECT_TRUE(square->property("future").toBool());
            EXPECT_TRUE(square->property("toolTip").toString().isEmpty());
        }
    }
    EXPECT_EQ(missing, 1);
    QQuickItem* thursday = shown.find(QStringLiteral("day:")
                                      + QString::number(calendar().startOfDay(kThursday).toMSecsSinceEpoch()));
    ASSERT_TRUE(thursday);
    EXPECT_EQ(thursday->property("toolTip").toString(), QStringLiteral("Dec 29: 2 h"));
    QQuickItem* saturday = shown.find(QStringLiteral("day:")
                                      + QString::number(calendar().startOfDay(kSaturday).toMSecsSinceEpoch()));
    ASSERT_TRUE(saturday);
    EXPECT_EQ(saturday->property("toolTip").toString(), QStringLiteral("Dec 31: 2 h"));

    for (const bool dark : {false, true})
        snapshot(*component, QStringLiteral("history-skipped-date"), dark, properties);
}

} // namespace mivo::test
