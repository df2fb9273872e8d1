// The history page on screen: rendered with a season of sessions and a running one in both
// appearances, and empty; a click on a calendar day shows that day in the detail.
#include "viewtest.h"

#include "mainwindow/historypage.h"
#include "support/printers.h"
#include "support/faketime.h"

#include <QRandomGenerator>
#include <QTest>

#include <ctime>

namespace mivo::test {
namespace {

const bool zoneSet = [] {
    qputenv("TZ", "America/New_York");
    qputenv("LC_ALL", "en_US.UTF-8");
    qputenv("LANG", "en_US.UTF-8");
    tzset();
    return true;
}();

QDateTime local(const QDate& day, int h, int mi = 0)
{
    return QDateTime(day, QTime(h, mi), Qt::LocalTime).toUTC();
}

// A finished session with its minutes spread over its clock hours.
HistoryRow finished(const QDateTime& start, int minutes, QMap<QString, qint64> tempted = {})
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = start;
    row.end = start.addSecs(qint64(minutes) * 60);
    row.minutes = minutes;
    row.endedBy = QStringLiteral("key plugged back in");
    for (QDateTime at = start; at < *row.end;) {
        const QDateTime hour = QDateTime(at.toLocalTime().date(), QTime(at.toLocalTime().time().hour(), 0),
                                         Qt::LocalTime).toUTC();
        const QDateTime next = std::min(hour.addSecs(3600), *row.end);
        row.hourly[hour] += double(at.secsTo(next)) / 60.0;
        at = next;
    }
    row.tempted = std::move(tempted);
    for (auto it = row.tempted.cbegin(); it != row.tempted.cend(); ++it)
        row.temptations += it.value();
    return row;
}

// Wednesday 22 May 2024, 15:00 in New York.
const QDate today(2024, 5, 22);

// A few months of sessions, newest first, with today's running session in front.
QList<HistoryRow> season()
{
    QRandomGenerator random(7);
    QList<HistoryRow> rows;
    for (int back = 150; back >= 2; --back) {
        const QDate day = today.addDays(-back);
        if (random.bounded(10) < 3)
            continue;
        const int sessions = 1 + int(random.bounded(3));
        for (int s = 0; s < sessions; ++s) {
            const int minutes = 10 + int(random.bounded(80));
            rows.prepend(finished(local(day, 8 + 4 * s, int(random.bounded(50))), minutes,
                                  {{QStringLiteral("reddit.com"), qint64(random.bounded(3))},
                                   {QStringLiteral("Slack"), qint64(random.bounded(2))}}));
        }
    }
    // Yesterday: an evening session that ran past midnight, and a morning one.
    rows.prepend(finished(local(today.addDays(-1), 9, 10), 95,
                          {{QStringLiteral("youtube.com"), 3}, {QStringLiteral("x.com"), 1}}));
    rows.prepend(finished(local(today.addDays(-1), 22, 40), 110, {{QStringLiteral("reddit.com"), 2}}));
    HistoryRow live = finished(local(today, 13, 5), 110);
    live.end = local(today, 15);
    live.endedBy = inProgressText();
    live.tempted.clear();
    live.temptations = 1;
    live.temptLog = {Temptation{local(today, 14, 2), QStringLiteral("youtube.com")}};
    rows.prepend(live);
    return rows;
}

class HistoryViewTest : public ViewTest {
protected:
    static QVariantMap with(HistoryModel& model)
    {
        return {{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(&model))}};
    }

    FakeTime time{local(today, 15)};
};

TEST_F(HistoryViewTest, RendersASeasonAndAnEmptyHistoryInBothAppearances)
{
    auto component = view(QStringLiteral("HistoryView.qml"));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark);
        HistoryModel model;
        model.setRows(season());
        const QImage image = snapshot(*component, QStringLiteral("history"), dark, with(model));
        ASSERT_EQ(image.width(), 640);
        EXPECT_GT(image.height(), 500);
        const QColor accent = Theme::accentColor(dark);
        EXPECT_GT(pixelsNear(image, accent, 3), 500); // full-strength days, hour bars, mark

        HistoryModel empty;
        const QImage emptyImage = snapshot(*component, QStringLiteral("history-empty"), dark, with(empty));
        EXPECT_LT(emptyImage.height(), image.height());
        EXPECT_LT(pixelsNear(emptyImage, accent, 3), pixelsNear(image, accent, 3));
    }
}

TEST_F(HistoryViewTest, ShowsTheRunningSessionTodayWithItsFigures)
{
    HistoryModel model;
    model.setRows(season());
    auto component = view(QStringLiteral("HistoryView.qml"));
    ShownView shown(*component, with(model), QSize(640, 900));
    ASSERT_TRUE(shown.root());
    EXPECT_EQ(shown.find(QStringLiteral("header"))->property("text").toString(), QStringLiteral("Wednesday, May 22"));
    EXPECT_TRUE(shown.find(QStringLiteral("todayTag"))->isVisible());
    EXPECT_TRUE(shown.find(QStringLiteral("hourChart"))->isVisible());
    // Last night's session has its last half hour today and comes first.
    QStringList ranges;
    QStringList lengths;
    for (QQuickItem* item : shown.findAll(QStringLiteral("range")))
        ranges << item->property("text").toString();
    for (QQuickItem* item : shown.findAll(QStringLiteral("length")))
        lengths << item->property("text").toString();
    EXPECT_EQ(ranges, (QStringList{QStringLiteral("May 21, 10:40 PM \u2013 12:30 AM"),
                                   QStringLiteral("1:05 PM \u2013 now  \u00B7  in progress")}));
    EXPECT_EQ(lengths, (QStringList{QStringLiteral("1 h 50 min"), QStringLiteral("1 h 50 min")}));
    EXPECT_EQ(shown.findAll(QStringLiteral("tempting")).size(), 2); // youtube.com from the log, reddit.com
}

TEST_F(HistoryViewTest, ClickingADayShowsItAndMovesTheRing)
{
    HistoryModel model;
    model.setRows(season());
    auto component = view(QStringLiteral("HistoryView.qml"));
    ShownView shown(*component, with(model), QSize(640, 900));
    ASSERT_TRUE(shown.root());

    const QDateTime yesterday = local(today.addDays(-1), 0);
    QQuickItem* square = shown.find(QStringLiteral("day:") + QString::number(yesterday.toMSecsSinceEpoch()));
    ASSERT_TRUE(square);
    EXPECT_FALSE(ShownView::findIn(square, QStringLiteral("selectionRing"))->isVisible());
    QQuickItem* todaySquare = shown.find(QStringLiteral("day:") + QString::number(local(today, 0).toMSecsSinceEpoch()));
    ASSERT_TRUE(todaySquare);
    EXPECT_TRUE(ShownView::findIn(todaySquare, QStringLiteral("selectionRing"))->isVisible());
    EXPECT_FALSE(ShownView::findIn(todaySquare, QStringLiteral("todayRing"))->isVisible());

    QTest::mouseClick(&shown.window(), Qt::LeftButton, {},
                      square->mapToScene(QPointF(square->width() / 2, square->height() / 2)).toPoint());
    shown.settle();
    EXPECT_EQ(model.shown(), yesterday);
    EXPECT_EQ(shown.find(QStringLiteral("header"))->property("text").toString(), QStringLiteral("Tuesday, May 21"));
    EXPECT_FALSE(shown.find(QStringLiteral("todayTag"))->isVisible());
    // The squares were made anew with the new layout.
    square = shown.find(QStringLiteral("day:") + QString::number(yesterday.toMSecsSinceEpoch()));
    todaySquare = shown.find(QStringLiteral("day:") + QString::number(local(today, 0).toMSecsSinceEpoch()));
    EXPECT_TRUE(ShownView::findIn(square, QStringLiteral("selectionRing"))->isVisible());
    EXPECT_TRUE(ShownView::findIn(todaySquare, QStringLiteral("todayRing"))->isVisible());
    EXPECT_EQ(square->property("toolTip").toString(), QStringLiteral("May 21: 2 h 55 min"));

    // Yesterday's sessions: the morning one, then the one that ran past midnight.
    QStringList ranges;
    for (QQuickItem* item : shown.findAll(QStringLiteral("range")))
        ranges << item->property("text").toString();
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (QStringList{QStringLiteral("10:40 PM \u2013 May 22, 12:30 AM"),
                                   QStringLiteral("9:10 AM \u2013 10:45 AM")}));

    // A day ahead cannot be clicked.
    QQuickItem* ahead = shown.find(QStringLiteral("day:") + QString::number(local(today.addDays(2), 0).toMSecsSinceEpoch()));
    ASSERT_TRUE(ahead);
    QTest::mouseClick(&shown.window(), Qt::LeftButton, {},
                      ahead->mapToScene(QPointF(ahead->width() / 2, ahead->height() / 2)).toPoint());
    shown.settle();
    EXPECT_EQ(model.shown(), yesterday);
}

} // namespace
} // namespace mivo::test
