// A German user (Berlin, de_DE): the texts are English, so the dates are English too, written in
// the German order of day and month with the 24-hour clock; weeks start on Monday. Its own
// program, because the calendar of the main window is taken once per process.
#include "viewtest.h"

#include "leagues/leagueboardtexts.h"
#include "mainwindow/historypage.h"
#include "mainwindow/insights.h"
#include "support/printers.h"
#include "panel/paneltexts.h"
#include "support/faketime.h"

#include <QTest>

#include <ctime>
#include <functional>

namespace mivo::test {
namespace {

// This runs during static initialisation, before the tests start, so Qt and the C library find the
// Berlin zone and German locale when they first look. LC_ALL overrides the other locale variables.
// tzset() makes the C library read TZ again.
const bool zoneSet = [] {
    qputenv("TZ", "Europe/Berlin");
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    tzset();
    return true;
}();

// Takes Berlin wall-clock time and gives the UTC instant: 15:00 on 17 December becomes 14:00 UTC.
QDateTime local(const QDate& day, int h, int mi = 0)
{
    return QDateTime(day, QTime(h, mi), Qt::LocalTime).toUTC();
}

// Thursday 17 December 2026, 15:00 in Berlin.
const QDate today(2026, 12, 17);

HistoryRow finished(const QDateTime& start, int minutes)
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = start;
    row.end = start.addSecs(qint64(minutes) * 60);
    row.minutes = minutes;
    row.endedBy = QStringLiteral("key plugged back in");
    return row;
}

// Sessions on most days of the last half year.
QList<HistoryRow> halfYear()
{
    // Steps from 180 days ago to today and leaves out every third day (178, 175, ... 1 day ago).
    // Prepending puts the newest row first. Lengths run from 20 to 109 minutes; today's session
    // takes 14:05 to 14:25, so it is over by the fixture's 15:00.
    QList<HistoryRow> rows;
    for (int back = 180; back >= 0; --back) {
        if (back % 3 == 1)
            continue;
        rows.prepend(finished(local(today.addDays(-back), 14, 5), 20 + back % 90));
    }
    return rows;
}

class GermanLocale : public ViewTest {
protected:
    FakeTime time{local(today, 15)};
};

TEST_F(GermanLocale, DatesAreEnglishInTheUsersOrder)
{
    // If the German locale did not take effect, the checks below would say nothing about it, so
    // the test stops here.
    ASSERT_EQ(QLocale::system().language(), QLocale::German);
    EXPECT_EQ(Metrics::calendar().firstDayOfWeek(), Qt::Monday);

    const Metrics::Rows rows(halfYear());
    const DayDetailFigures detail(rows, Metrics::calendar().startOfDay(now()), true);
    EXPECT_EQ(detail.headerText(), QStringLiteral("Thursday, 17 December"));
    // 23:10 plus 95 minutes is 00:45 on the 17th. Seen from the 16th, only the end needs a date.
    const QList<HistoryRow> one{finished(local(today.addDays(-1), 23, 10), 95)};
    const Metrics::Rows oneRows(one);
    const DayDetailFigures yesterday(oneRows, Metrics::calendar().startOfDay(local(today.addDays(-1), 12)), false);
    EXPECT_EQ(yesterday.sessionRangeText(one.first()), QStringLiteral("23:10 \u2013 17 Dec, 00:45"));

    const QDateTime today0 = Metrics::calendar().startOfDay(now());
    const FocusCalendarLayout layout = FocusCalendarLayout::make({}, today0, today0);
    EXPECT_EQ(layout.columns.back().start, local(QDate(2026, 12, 14), 0)); // a Monday
    EXPECT_EQ(layout.columns.back().days[0].toolTip, QStringLiteral("14 Dec: no focus"));
    EXPECT_EQ(layout.weekdayLabels[1], QStringLiteral("Tue"));
    QStringList months;
    for (const auto& column : layout.columns)
        if (!column.monthLabel.isEmpty())
            months << column.monthLabel;
    // The leftmost column starts on 22 June and the next one, from 29 June, already holds 1 July.
    // June therefore gets no label and the list begins with July.
    EXPECT_EQ(months, (QStringList{"Jul", "Aug", "Sept", "Oct", "Nov", "Dec"}));

    const WeekFigures week = weekFigures(halfYear());
    ASSERT_EQ(week.bars.size(), 7);
    // The seven bars end with today, a Thursday. A row that followed the calendar week from Monday
    // would end with Sunday.
    EXPECT_EQ(week.bars.last().label, QStringLiteral("Thu"));

    const TimeWindow month = rangeWindow(InsightRange::month, rows);
    const FocusChart chart = focusChart(month.start, month.end, rows, InsightRange::month);
    QStringList dayLabels;
    for (const ChartBar& bar : chart.bars)
        if (!bar.label.isEmpty())
            dayLabels << bar.label;
    // first() must not be called on an empty list, so this has to stop the test.
    ASSERT_FALSE(dayLabels.isEmpty());
    EXPECT_TRUE(dayLabels.first().endsWith(QStringLiteral(" Nov"))) << dayLabels.first().toStdString();

    // The league board writes its dates the same way.
    LeagueStandings standings;
    standings.week.start = QStringLiteral("2026-12-14");
    standings.week.end = QStringLiteral("2026-12-20");
    EXPECT_EQ(weekTitle(standings.week), QStringLiteral("This week \u00B7 14 Dec \u2013 20 Dec"));
    EXPECT_EQ(dayCells(standings.week, {}, now()).first().weekday, QStringLiteral("Mon"));
    // Day 3 counts from Monday as 0, which is Thursday the 17th, the day still running at 15:00.
    EXPECT_EQ(dayBars(standings, 3, now()).header, QStringLiteral("Thursday, 17 Dec \u00B7 so far"));

    // So does the panel.
    EXPECT_EQ(PanelTexts::statusLine(true, local(today, 14, 5)), QStringLiteral("focused \u00B7 started 14:05"));
    // Midnight in Berlin is 23:00 UTC on 31 December, so a date formatted in UTC would name the
    // wrong day.
    EXPECT_EQ(PanelTexts::resetDateText(local(QDate(2027, 1, 1), 0)), QStringLiteral("1 January"));
}

TEST_F(GermanLocale, HistoryPageRendersWithSeparateMonthLabels)
{
    auto component = view(QStringLiteral("HistoryView.qml"));
    for (const bool dark : {false, true}) {
        HistoryModel model;
        model.setRows(halfYear());
        const QImage image = snapshot(*component, QStringLiteral("history-german"), dark,
                                      {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(&model))}});
        ASSERT_EQ(image.width(), 640);
    }
    // On screen, every month label ends before the next one begins.
    HistoryModel model;
    model.setRows(halfYear());
    std::unique_ptr<QObject> object(component->createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(&model))}}));
    auto* page = qobject_cast<QQuickItem*>(object.get());
    ASSERT_TRUE(page);
    QQuickWindow window;
    // This sets only the visual parent; the unique_ptr still owns the page.
    page->setParentItem(window.contentItem());
    page->setWidth(640);
    window.resize(640, 1200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QList<QQuickItem*> labels;
    // The lambda calls itself, which needs a named std::function. It walks childItems(), the
    // visual tree, and skips columns whose month text is empty.
    const std::function<void(QQuickItem*)> find = [&](QQuickItem* item) {
        if (item->objectName() == QLatin1String("month") && !item->property("text").toString().isEmpty())
            labels << item;
        for (QQuickItem* child : item->childItems())
            find(child);
    };
    find(page);
    ASSERT_GE(labels.size(), 6);
    // The walk gives tree order, so the labels are sorted by their x position in the page before
    // neighbours are compared.
    std::sort(labels.begin(), labels.end(), [page](QQuickItem* a, QQuickItem* b) {
        return a->mapToItem(page, QPointF()).x() < b->mapToItem(page, QPointF()).x();
    });
    for (qsizetype i = 0; i + 1 < labels.size(); ++i) {
        // implicitWidth is the room the text itself needs, so text running out of a narrower item
        // still counts. More than 2 pixels must remain before the next label.
        const double end = labels[i]->mapToItem(page, QPointF(labels[i]->implicitWidth(), 0)).x();
        const double next = labels[i + 1]->mapToItem(page, QPointF()).x();
        EXPECT_LT(end + 2, next) << labels[i]->property("text").toString().toStdString();
    }
    // The window was declared after the page and would be destroyed first, so the page is deleted
    // here while its parent item still exists.
    object.reset();
}

} // namespace
} // namespace mivo::test
