// Date texts: English like the program's texts, in the order of day and month (and the clock) of
// the user's locale.
#include "core/datetext.h"

#include <gtest/gtest.h>

namespace mivo {
namespace {

TEST(DateText, TheLanguageOfTheTextsWithTheUsersOrder)
{
    const struct {
        const char* user;
        const char* locale;
        const char* longDay;
        const char* shortDay;
        const char* time;
    } cases[] = {
        {"en_US", "en_US", "Thursday, December 17", "Dec 17", "2:05 PM"},
        {"en_GB", "en_GB", "Thursday, 17 December", "17 Dec", "14:05"},
        {"de_DE", "en_DE", "Thursday, 17 December", "17 Dec", "14:05"},
        {"de_AT", "en_AT", "Thursday, 17 December", "17 Dec", "14:05"},
        {"fr_FR", "en_GB", "Thursday, 17 December", "17 Dec", "14:05"}, // no English for France in Qt
        {"es_CL", "en_GB", "Thursday, 17 December", "17 Dec", "14:05"},
        {"ja_JP", "en_US", "Thursday, December 17", "Dec 17", "2:05 PM"}, // the month first
        {"C", "en_US", "Thursday, December 17", "Dec 17", "2:05 PM"},
    };
    const QDate day(2026, 12, 17);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        const QLocale locale = dateTextLocale(QLocale(QLatin1String(c.user)));
        EXPECT_EQ(locale.name(), QLatin1String(c.locale));
        EXPECT_EQ(dateText(day, DateStyle::longWeekdayMonthDay, locale), QString::fromUtf8(c.longDay));
        EXPECT_EQ(dateText(day, DateStyle::monthDay, locale), QString::fromUtf8(c.shortDay));
        EXPECT_EQ(timeText(QTime(14, 5), locale), QString::fromUtf8(c.time));
        EXPECT_EQ(dateText(day, DateStyle::weekday, locale), QStringLiteral("Thu"));
        EXPECT_EQ(dateText(day, DateStyle::month, locale), QStringLiteral("Dec"));
        EXPECT_EQ(weekdayText(4, QLocale::LongFormat, locale), QStringLiteral("Thursday"));
    }
}

TEST(DateText, EveryStyleInBothOrders)
{
    const QDate day(2024, 3, 4);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale uk(QLocale::English, QLocale::UnitedKingdom);
    const struct {
        DateStyle style;
        const char* us;
        const char* uk;
    } cases[] = {
        {DateStyle::weekday, "Mon", "Mon"},
        {DateStyle::month, "Mar", "Mar"},
        {DateStyle::monthDay, "Mar 4", "4 Mar"},
        {DateStyle::weekdayMonthDay, "Mon, Mar 4", "Mon, 4 Mar"},
        {DateStyle::fullWeekdayMonthDay, "Monday, Mar 4", "Monday, 4 Mar"},
        {DateStyle::longWeekdayMonthDay, "Monday, March 4", "Monday, 4 March"},
        {DateStyle::longMonthDay, "March 4", "4 March"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.style));
        EXPECT_EQ(dateText(day, c.style, us), QString::fromUtf8(c.us));
        EXPECT_EQ(dateText(day, c.style, uk), QString::fromUtf8(c.uk));
    }
    EXPECT_EQ(dateText(QDate(), DateStyle::monthDay, us), QString());
    EXPECT_EQ(timeText(QTime(), us), QString());
    EXPECT_EQ(hourText(QTime(6, 0), us), QStringLiteral("6 AM"));
    EXPECT_EQ(hourText(QTime(18, 30), us), QStringLiteral("6 PM"));
    EXPECT_EQ(hourText(QTime(6, 0), QLocale(QLocale::English, QLocale::Germany)), QStringLiteral("06"));
    EXPECT_EQ(hourText(QTime(), us), QString());
    EXPECT_EQ(weekdayText(0, QLocale::ShortFormat, us), QString());
}

} // namespace
} // namespace mivo
