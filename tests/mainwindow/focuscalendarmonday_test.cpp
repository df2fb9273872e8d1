// The focus calendar where weeks start on Monday (British English, London): its own program,
// because the calendar of the main window is taken once per process.
#include "mainwindow/historypage.h"

#include "support/printers.h"
#include "support/faketime.h"

#include <gtest/gtest.h>

#include <ctime>

namespace mivo {

namespace {

const bool zoneSet = [] {
    qputenv("TZ", "Europe/London");
    qputenv("LC_ALL", "en_GB.UTF-8");
    qputenv("LANG", "en_GB.UTF-8");
    tzset();
    return true;
}();

QDateTime local(int y, int mo, int d, int h = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, 0), Qt::LocalTime).toUTC();
}

TEST(FocusCalendarMonday, ColumnsStartOnMondayAndTheLabelsFollow)
{
    test::FakeTime time{local(2024, 5, 22, 15)}; // a Wednesday
    ASSERT_EQ(Metrics::calendar().firstDayOfWeek(), Qt::Monday);
    const QDateTime today = Metrics::calendar().startOfDay(time.now());
    const FocusCalendarLayout layout = FocusCalendarLayout::make({}, today, today);
    ASSERT_EQ(layout.columns.size(), 26u);
    EXPECT_EQ(layout.columns.back().start, local(2024, 5, 20));
    EXPECT_EQ(layout.first, local(2023, 11, 27));
    // Thursday to Sunday lie ahead.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(layout.columns.back().days[size_t(i)].future, i > 2) << i;
    EXPECT_EQ(layout.weekdayLabels, (std::array<QString, 7>{QString(), QStringLiteral("Tue"), QString(),
                                                            QStringLiteral("Thu"), QString(), QStringLiteral("Sat"),
                                                            QString()}));
    // The British order of day and month.
    EXPECT_EQ(layout.columns.back().days[0].toolTip, QStringLiteral("20 May: no focus"));
}

TEST(FocusCalendarMonday, WeeksKeepTheirStartAcrossTheClockChange)
{
    test::FakeTime time{local(2024, 4, 10, 9)};
    const QDateTime today = Metrics::calendar().startOfDay(time.now());
    const FocusCalendarLayout layout = FocusCalendarLayout::make({}, today, today);
    for (const auto& column : layout.columns) {
        EXPECT_EQ(Metrics::calendar().weekday(column.start), 2); // Monday
        EXPECT_EQ(Metrics::calendar().local(column.start).time(), QTime(0, 0));
    }
}

} // namespace
} // namespace mivo
