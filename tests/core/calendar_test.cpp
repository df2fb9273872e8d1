#include "core/calendar.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>

namespace mivo {

namespace {

// Each test runs in its own process, so the zone set here holds for the whole test.
void useZone(const char* zone)
{
    qputenv("TZ", zone);
    tzset();
}

QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}

} // namespace

TEST(Calendar, SameMonthUsesTheLocalZone)
{
    useZone("America/New_York");
    // 23:59 local on 31 January is already February in UTC; the local month decides.
    EXPECT_FALSE(isSameMonth(local(2026, 1, 31, 23, 59), local(2026, 2, 1, 0, 0)));
    EXPECT_TRUE(isSameMonth(local(2026, 1, 31, 23, 59).toUTC(), local(2026, 1, 1, 0, 0).toUTC()));
    EXPECT_TRUE(isSameMonth(local(2026, 3, 1), local(2026, 3, 31, 23, 59, 59)));
    EXPECT_FALSE(isSameMonth(local(2025, 3, 10), local(2026, 3, 10)));
    EXPECT_FALSE(isSameMonth(QDateTime(), local(2026, 3, 10)));
}

TEST(Calendar, StartOfNextMonthIsLocalMidnightOfTheFirst)
{
    useZone("Europe/Berlin");
    const QDateTime expected = local(2026, 1, 1);
    for (const QDateTime& date : {local(2025, 12, 1), local(2025, 12, 15, 13, 30),
                                  local(2025, 12, 31, 23, 59, 59, 999)})
        EXPECT_EQ(startOfNextMonth(date), expected) << date.toString(Qt::ISODate).toStdString();
    // Across a clock change (last Sunday of March) and from a UTC instant of the same local month.
    EXPECT_EQ(startOfNextMonth(local(2026, 3, 29, 12)), local(2026, 4, 1));
    EXPECT_EQ(startOfNextMonth(QDateTime(QDate(2026, 4, 30), QTime(22, 30), QTimeZone::utc())),
              local(2026, 6, 1));  // 00:30 on 1 May in Berlin
    EXPECT_FALSE(startOfNextMonth(QDateTime()).isValid());
}

TEST(Calendar, StartOfNextMonthWhereMidnightDoesNotExist)
{
    // Asuncion moved its clocks forward at midnight on 1 October 2023: the month began at 01:00.
    useZone("America/Asuncion");
    const QDateTime start = startOfNextMonth(local(2023, 9, 20));
    ASSERT_TRUE(start.isValid());
    EXPECT_EQ(start, QDateTime(QDate(2023, 10, 1), QTime(4, 0), QTimeZone::utc()));
    EXPECT_EQ(start.toLocalTime().time(), QTime(1, 0));
}

TEST(Calendar, HourKeysFormatAndParseInLocalTime)
{
    useZone("Asia/Kolkata");
    const HourKeyFormatter& formatter = hourKeyFormatter();
    EXPECT_EQ(&formatter, &hourKeyFormatter());
    EXPECT_EQ(formatter.string(local(2026, 3, 7, 9, 59, 59)), QStringLiteral("2026-03-07 09"));
    // A UTC instant is keyed by its local hour (UTC+5:30).
    EXPECT_EQ(formatter.string(QDateTime(QDate(2026, 3, 7), QTime(18, 45), QTimeZone::utc())),
              QStringLiteral("2026-03-08 00"));
    EXPECT_EQ(formatter.date(QStringLiteral("2026-03-07 09")), local(2026, 3, 7, 9));
    for (const char* bad : {"", "2026-03-07", "2026-03-07 25", "yesterday", "2026-13-01 00"})
        EXPECT_FALSE(formatter.date(QString::fromLatin1(bad)).has_value()) << bad;
    EXPECT_TRUE(formatter.string(QDateTime()).isEmpty());
}

} // namespace mivo
