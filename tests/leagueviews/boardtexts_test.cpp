// The board's texts and day arithmetic against hand-made standings, and the preview's sample week.
#include "viewsfixture.h"

#include "leagues/leagueapi.h"
#include "leagues/leagueboardtexts.h"
#include "leagues/leaguemodel.h"
#include "leagues/leaguepreview.h"

#include <gtest/gtest.h>

#include <memory>

namespace mivo::test {
namespace {

// The same dash joins scores and date ranges and also stands alone as the placeholder for a future
// day's label or a bar with no minutes, so a change here shifts all of those expectations
// together.
const QString kDash = QStringLiteral("\u2013");

// The result is a local time, so the instant it names depends on the process's time zone. A test
// that switches zones has to create its ScopedTimeZone before it calls this.
QDateTime at(int y, int m, int d, int h = 10, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::LocalTime);
}

// Only the two bounds are filled in, and the strings are taken unchecked. Rows and day entries are
// left for the test to add.
LeagueStandings standingsWithWeek(const QString& start, const QString& end)
{
    LeagueStandings s;
    s.week.start = start;
    s.week.end = end;
    return s;
}

class BoardTexts : public ::testing::Test {
protected:
    // Google Test builds a new fixture object for each test, so this member lives exactly as long
    // as one test body. The expected month and weekday names below are the English ones.
    EnglishLocale english;
};

// A row without a count of won days is scored as 0, and so is an absent second row: 2 against
// nothing reads as a lead of 2 to 0. Level scores are a tie only above zero; 0 against 0 means
// that nobody has won a day yet. The reader's own row turns "leads" into "You lead", whatever name
// it carries.
TEST_F(BoardTexts, LeaderLineCoversLeadTieAndNoDays)
{
    struct Case {
        QList<LeagueStandings::Row> rows;
        QString expected;
    };
    const Case cases[] = {
        {{row("a", "Dovi", true, 3), row("b", "Orvik", false, 1)}, "You lead 3" + kDash + "1"},
        {{row("a", "Nuvi", false, 2), row("b", "Vask", false, std::nullopt)}, "Nuvi leads 2" + kDash + "0"},
        {{row("a", "Nuvi", false, 2)}, "Nuvi leads 2" + kDash + "0"},
        {{row("a", "Nuvi", false, 2), row("b", "Dovi", true, 2)}, "Tied 2" + kDash + "2"},
        {{row("a", "You", true, 1), row("b", "Orvik", false, 1)}, "Tied 1" + kDash + "1"},
        {{row("a", "Nuvi", false, 0), row("b", "Vask", false, 0)}, "No days won yet this week"},
        {{row("a", "Nuvi", false, std::nullopt)}, "No days won yet this week"},
        {{}, "No days won yet this week"},
    };
    for (const Case& c : cases) {
        LeagueStandings s;
        s.standings = c.rows;
        EXPECT_EQ(leaderLine(s), c.expected);
    }
}

TEST_F(BoardTexts, WeekTitleWritesShortDatesAcrossAMonthBoundary)
{
    LeagueStandings::Week week;
    week.start = "2026-03-02";
    week.end = "2026-03-08";
    EXPECT_EQ(weekTitle(week), "This week \u00B7 Mar 2 " + kDash + " Mar 8");
    week.start = "2026-03-30";
    week.end = "2026-04-05";
    EXPECT_EQ(weekTitle(week), "This week \u00B7 Mar 30 " + kDash + " Apr 5");
    // The start is still valid here. One date without zero padding is enough to drop the whole
    // range from the title, not just its own half.
    week.end = "2026-4-5";
    EXPECT_EQ(weekTitle(week), "This week");
    // The mirrored case: a good end can't make up for an empty start.
    week.start = "";
    week.end = "2026-04-05";
    EXPECT_EQ(weekTitle(week), "This week");
}

TEST_F(BoardTexts, TodayIndexCountsCalendarDaysAndIsNoneOutsideTheWeek)
{
    LeagueStandings::Week week;
    // The end stays empty throughout, so the valid range of 0 to 6 has to follow from the start
    // alone.
    week.start = "2026-03-30";
    EXPECT_EQ(todayIndex(week, at(2026, 3, 30, 0, 0)), 0);
    // Whole calendar days count, not elapsed hours: 30 March to 1 April is 2, even one minute
    // before midnight.
    EXPECT_EQ(todayIndex(week, at(2026, 4, 1, 23, 59)), 2);
    EXPECT_EQ(todayIndex(week, at(2026, 4, 5, 12)), 6);
    // Midnight after the seventh day would be index 7, so there is no index. The next line covers
    // the other edge, one minute before the week begins.
    EXPECT_EQ(todayIndex(week, at(2026, 4, 6, 0, 0)), std::nullopt);
    EXPECT_EQ(todayIndex(week, at(2026, 3, 29, 23, 59)), std::nullopt);
    week.start = "not a day";
    EXPECT_EQ(todayIndex(week, at(2026, 4, 1)), std::nullopt);
}

// One fixed instant and one set of standings are read under two time zones. Since nothing else
// changes, each difference between the two blocks comes from turning the instant into a local day.
TEST_F(BoardTexts, DayKeysFollowTheLocalTimeZone)
{
    // 23:30 UTC on Tuesday 31 March is already Wednesday 1 April in Tokyo.
    const QDateTime instant(QDate(2026, 3, 31), QTime(23, 30), Qt::UTC);
    LeagueStandings s = standingsWithWeek("2026-03-30", "2026-04-05");
    s.standings = {row("a", "Orvik", false, 0)};
    // The entry for 31 March has a leader and the one for 1 April has none, so the banner and the
    // cells reveal which of the two was taken as today.
    s.week.days = QList<LeagueStandings::Day>{day("2026-03-31", false, {"a"}), day("2026-04-01", false, {})};
    {
        // The zone holds until the end of this block, so expectations that depend on it must stay
        // inside. The first zone object is gone before the next one is made.
        ScopedTimeZone zone("UTC");
        EXPECT_EQ(dayKey(instant), "2026-03-31");
        EXPECT_EQ(todayIndex(s.week, instant), 1);
        EXPECT_EQ(todayBanner(s, instant), "Today: Orvik is ahead so far");
        EXPECT_EQ(dayCells(s.week, namesMap(s), instant)[1].label, "Orvik");
        EXPECT_TRUE(dayCells(s.week, namesMap(s), instant)[1].today);
    }
    {
        ScopedTimeZone zone("Asia/Tokyo");
        EXPECT_EQ(dayKey(instant), "2026-04-01");
        EXPECT_EQ(todayIndex(s.week, instant), 2);
        // Today is now index 2, whose entry has no winners, so the banner is empty although the
        // day before has a leader.
        EXPECT_EQ(todayBanner(s, instant), "");
        const auto cells = dayCells(s.week, namesMap(s), instant);
        EXPECT_TRUE(cells[2].today);
        EXPECT_EQ(cells[2].label, "No one yet");
        // Yesterday's entry is not final and was never made final: not decided, name still shown.
        EXPECT_FALSE(cells[1].decided);
        EXPECT_EQ(cells[1].label, "Orvik");
    }
}

// A banner needs an entry dated today that isn't final and has at least one winner. An absent
// final flag counts as not final. A single winner is named only if a row has that id; an unknown
// id gives the same text as several winners.
TEST_F(BoardTexts, BannerFollowsTodaysEntry)
{
    const QDateTime now = at(2026, 3, 11); // Wednesday, index 2
    LeagueStandings s = standingsWithWeek("2026-03-09", "2026-03-15");
    s.standings = {row("me", "Dovi", true, 1), row("o", "Orvik", false, 1)};
    struct Case {
        std::optional<QList<LeagueStandings::Day>> days;
        QString expected;
    };
    const Case cases[] = {
        {std::nullopt, ""},
        {QList<LeagueStandings::Day>{}, ""},
        {QList<LeagueStandings::Day>{day("2026-03-10", false, {"o"})}, ""},
        {QList<LeagueStandings::Day>{day("2026-03-11", true, {"o"})}, ""},
        {QList<LeagueStandings::Day>{day("2026-03-11", false, {})}, ""},
        {QList<LeagueStandings::Day>{day("2026-03-11", std::nullopt, {"me"})}, "Today: you're ahead so far"},
        {QList<LeagueStandings::Day>{day("2026-03-11", false, {"o"})}, "Today: Orvik is ahead so far"},
        {QList<LeagueStandings::Day>{day("2026-03-11", false, {"o", "me"})}, "Today: tied so far"},
        {QList<LeagueStandings::Day>{day("2026-03-11", false, {"stranger"})}, "Today: tied so far"},
    };
    for (const Case& c : cases) {
        s.week.days = c.days;
        EXPECT_EQ(todayBanner(s, now), c.expected);
    }
    // Today outside the week: no banner.
    s.week.days = QList<LeagueStandings::Day>{day("2026-03-18", false, {"o"})};
    EXPECT_EQ(todayBanner(s, at(2026, 3, 18)), "");
}

TEST_F(BoardTexts, WeekSummaryAndFeedLines)
{
    // The last two arguments are the week's minutes and the emergency ends. Zero minutes gives its
    // own sentence, zero ends drops the second part, and exactly one end takes the singular. 90
    // minutes is written as 1 h 30 min.
    EXPECT_EQ(weekSummary(row("a", "A", false, 0, 0, 0)), "No focus yet this week");
    EXPECT_EQ(weekSummary(row("a", "A", false, 0, 90, 1)), "1 h 30 min focused this week \u00B7 1 emergency end");
    EXPECT_EQ(weekSummary(row("a", "A", false, 0, 45, 3)), "45 min focused this week \u00B7 3 emergency ends");
    EXPECT_EQ(weekSummary(row("a", "A", false, 0, 0, 2)), "No focus yet this week \u00B7 2 emergency ends");

    EXPECT_EQ(feedLine(event("joined", "Vask", std::nullopt)), "Vask joined");
    // An event without a name is credited to "Someone". Further down, absent minutes read as
    // "under a minute", and a kind the code doesn't know falls back to the wording of a focus
    // session. Markup in a name passes through unchanged.
    EXPECT_EQ(feedLine(event("session", std::nullopt, 25)), "Someone focused for 25 min");
    EXPECT_EQ(feedLine(event("emergency_end", "Vask", 120)), "Vask used an emergency end after 2 h");
    EXPECT_EQ(feedLine(event("emergency_end", "Vask", std::nullopt)), "Vask used an emergency end after under a minute");
    EXPECT_EQ(feedLine(event("something_new", "<b>Vask</b>", 61)), "<b>Vask</b> focused for 1 h 1 min");
}

TEST_F(BoardTexts, RelativeTimesOfTheFeed)
{
    const QDateTime now = at(2026, 3, 11, 10, 0);
    const qint64 t = now.toSecsSinceEpoch();
    EXPECT_EQ(relativeTime(t - 20, now), "now");
    EXPECT_EQ(relativeTime(t - 2400, now), "40 minutes ago");
    EXPECT_EQ(relativeTime(t - 60, now), "1 minute ago");
    EXPECT_EQ(relativeTime(t - 10800, now), "3 hours ago");
    // 72000 s is 20 hours, which leads from 10:00 back to 14:00 the day before. The next line goes
    // back 30 hours to 04:00 on that same day, so both are "yesterday" on either side of the
    // 24-hour mark.
    EXPECT_EQ(relativeTime(t - 72000, now), "yesterday");
    EXPECT_EQ(relativeTime(t - 108000, now), "yesterday");
    EXPECT_EQ(relativeTime(t - 3 * 86400, now), "3 days ago");
    EXPECT_EQ(relativeTime(t + 7200, now), "in 2 hours");
}

// The map turns the reader's own row into "You", and a repeated id doesn't overwrite the earlier
// name. Three rows therefore leave two entries.
TEST_F(BoardTexts, NamesMapKeepsTheFirstRowOfARepeatedId)
{
    LeagueStandings s;
    s.standings = {row("me", "Dovi", true, 0), row("x", "First", false, 0), row("x", "Second", false, 0)};
    const auto names = namesMap(s);
    EXPECT_EQ(names.value("me"), "You");
    EXPECT_EQ(names.value("x"), "First");
    EXPECT_EQ(names.size(), 2);
}

TEST_F(BoardTexts, DayCellsFromPastTodayAndFuture)
{
    const QDateTime now = at(2026, 3, 11); // Wednesday
    LeagueStandings s = standingsWithWeek("2026-03-09", "2026-03-15");
    s.standings = {row("me", "Dovi", true, 1), row("o", "Orvik", false, 1)};
    s.week.days = QList<LeagueStandings::Day>{
        day("2026-03-09", std::nullopt, {"o"}), // past, final absent: decided
        day("2026-03-10", false, {"me"}),       // past, final false: not decided
        day("2026-03-11", true, {"o", "me"}),   // today, two winners
        day("2026-03-12", false, {"o"}),        // future
    };
    const auto cells = dayCells(s.week, namesMap(s), now);
    // Seven cells come out of four entries. The check has to stop the test on a mismatch, because
    // the lines below index up to cell 6.
    ASSERT_EQ(cells.size(), 7);
    EXPECT_EQ(cells[0].weekday, "Mon");
    EXPECT_EQ(cells[0].label, "Orvik");
    EXPECT_TRUE(cells[0].decided);
    EXPECT_EQ(cells[1].label, "You");
    EXPECT_FALSE(cells[1].decided);
    // Having a winner and being decided are separate facts: an entry that isn't final still names
    // its leader.
    EXPECT_TRUE(cells[1].hasWinner);
    EXPECT_EQ(cells[2].label, "Tie");
    EXPECT_TRUE(cells[2].today);
    EXPECT_TRUE(cells[2].decided);
    // The entry for this day does list a winner, but a future day shows the dash regardless.
    EXPECT_EQ(cells[3].label, kDash);
    EXPECT_TRUE(cells[3].future);
    EXPECT_FALSE(cells[3].decided);
    EXPECT_EQ(cells[6].weekday, "Sun");

    // No entry: "No one" in the past, "No one yet" today; a winner nobody knows: "?".
    s.week.days = QList<LeagueStandings::Day>{day("2026-03-10", true, {"ghost"})};
    // With an empty name map no id can be resolved, which is what brings out the "?" for the one
    // day that has an entry.
    const auto bare = dayCells(s.week, {}, now);
    EXPECT_EQ(bare[0].label, "No one");
    EXPECT_FALSE(bare[0].hasWinner);
    EXPECT_EQ(bare[1].label, "?");
    EXPECT_EQ(bare[2].label, "No one yet");

    // A start that does not read: the week is laid out from today.
    s.week.start = "garbage";
    // Cell 0 is then today itself, a Wednesday, so no cell lies in the past.
    const auto fromToday = dayCells(s.week, {}, now);
    EXPECT_TRUE(fromToday[0].today);
    EXPECT_EQ(fromToday[0].weekday, "Wed");
    EXPECT_TRUE(fromToday[1].future);
}

TEST_F(BoardTexts, AWeekAcrossAMonthBoundary)
{
    const QDateTime now = at(2026, 4, 2); // Thursday
    LeagueStandings s = standingsWithWeek("2026-03-30", "2026-04-05");
    s.standings = {row("me", "Dovi", true, 1)};
    s.week.days = QList<LeagueStandings::Day>{day("2026-03-31", true, {"me"}), day("2026-04-01", true, {"me"})};
    const auto cells = dayCells(s.week, namesMap(s), now);
    EXPECT_EQ(cells[1].label, "You");
    EXPECT_TRUE(cells[1].decided);
    EXPECT_EQ(cells[2].label, "You");
    EXPECT_TRUE(cells[3].today);
    EXPECT_TRUE(cells[4].future);
    // 30 March plus 3 days is 2 April. The headers below count the same way: index 2 is 1 April
    // and index 1 is still in March.
    EXPECT_EQ(todayIndex(s.week, now), 3);
    EXPECT_EQ(dayBars(s, 2, now).header, "Wednesday, Apr 1");
    EXPECT_EQ(dayBars(s, 1, now).header, "Tuesday, Mar 31");
}

TEST_F(BoardTexts, DayBarsSortTiesAndZeros)
{
    const QDateTime now = at(2026, 3, 11);
    LeagueStandings s = standingsWithWeek("2026-03-09", "2026-03-15");
    // The row is taken by value, so the caller gets back a changed copy.
    auto withDays = [](LeagueStandings::Row r, QList<qint64> minutes) {
        r.dayMinutes = minutes;
        return r;
    };
    // Read by column, the minutes of Ana, Dovi, Cas and Dan are 1, 600, 0 and none on Monday, then
    // 30, 45, 45 and none on Tuesday. On Wednesday nobody has any, as Cas's list ends after two
    // days.
    s.standings = {withDays(row("a", "Ana", false, 0), {1, 30, 0}), withDays(row("me", "Dovi", true, 0), {600, 45, 0}),
                   withDays(row("c", "Cas", false, 0), {0, 45}), row("d", "Dan", false, 0)};

    const DayBarsData monday = dayBars(s, 0, now);
    EXPECT_EQ(monday.header, "Monday, Mar 9");
    ASSERT_EQ(monday.bars.size(), 4);
    EXPECT_EQ(monday.bars[0].name, "You");
    EXPECT_TRUE(monday.bars[0].top);
    // The fraction is relative to the day's highest value, here 600 of 600. Cas and Dan both have
    // 0 and keep their standings order behind Ana.
    EXPECT_DOUBLE_EQ(monday.bars[0].fraction, 1.0);
    EXPECT_EQ(monday.bars[0].time, "10 h");
    EXPECT_EQ(monday.bars[1].name, "Ana");
    EXPECT_EQ(monday.bars[1].minutes, 1);
    EXPECT_FALSE(monday.bars[1].top);
    EXPECT_EQ(monday.bars[2].time, kDash);
    EXPECT_EQ(monday.bars[3].name, "Dan"); // no day minutes at all: 0
    EXPECT_EQ(monday.closing, "");

    // Two level on top: both full, in standings order.
    const DayBarsData tuesday = dayBars(s, 1, now);
    EXPECT_EQ(tuesday.bars[0].name, "You");
    EXPECT_EQ(tuesday.bars[1].name, "Cas");
    EXPECT_TRUE(tuesday.bars[0].top);
    EXPECT_TRUE(tuesday.bars[1].top);
    EXPECT_FALSE(tuesday.bars[2].top);

    // Nobody today.
    const DayBarsData today = dayBars(s, 2, now);
    EXPECT_EQ(today.header, "Wednesday, Mar 11 \u00B7 so far");
    EXPECT_EQ(today.closing, "No one has focused yet today.");
    for (const DayBar& bar : today.bars) {
        EXPECT_EQ(bar.time, kDash);
        EXPECT_FALSE(bar.top);
    }
    // Index 5 is a Saturday still to come, yet it gets the same closing line as a past day; only
    // today has its own wording.
    EXPECT_EQ(dayBars(s, 5, now).closing, "No one focused this day.");
    s.standings.clear();
    EXPECT_EQ(dayBars(s, 0, now).closing, "No one focused this day.");
}

// An index beyond a row's list, a negative index and a row with no list at all each give 0
// minutes, and the rows keep their order.
TEST_F(BoardTexts, DayMinutesRowsTakeZeroWhereTheyHaveNothing)
{
    auto r = row("a", "A", false, 0);
    r.dayMinutes = QList<qint64>{5, 6};
    const QList<LeagueStandings::Row> rows{r, row("b", "B", false, 0)};
    EXPECT_EQ(dayMinutesRows(rows, 1)[0].minutes, 6);
    EXPECT_EQ(dayMinutesRows(rows, 2)[0].minutes, 0);
    EXPECT_EQ(dayMinutesRows(rows, -1)[0].minutes, 0);
    EXPECT_EQ(dayMinutesRows(rows, 0)[1].minutes, 0);
}

TEST_F(BoardTexts, InviteTextByteForByte)
{
    EXPECT_EQ(inviteText("R3VT-B6NJ").toUtf8(),
              QByteArray("Join my Mivo league: https://") + LeagueAPI::kInviteHost + "/join?c=R3VT-B6NJ");
    // The expectation above is built from the constant itself and would follow any change to it.
    // This line pins its actual value.
    EXPECT_EQ(QByteArray(LeagueAPI::kInviteHost), QByteArray("mivo.dorvanest.com"));
    // The code goes in as it is.
    EXPECT_EQ(inviteLink("a b&c"), QString("https://mivo.dorvanest.com/join?c=a b&c"));
}

// The sample week.

struct RowFacts {
    const char* name;
    qint64 rank;
    qint64 daysWon;
    qint64 minutes;
};

// Facts are matched to rows by position, so the order of the list is checked as well. ASSERT
// macros need a function returning void, and a failed one leaves only this helper: the calling
// test carries on.
void expectRows(const LeagueStandings& s, std::initializer_list<RowFacts> facts)
{
    ASSERT_EQ(s.standings.size(), qsizetype(facts.size()));
    int i = 0;
    for (const RowFacts& f : facts) {
        const auto& r = s.standings[i++];
        EXPECT_EQ(r.name, f.name);
        EXPECT_EQ(r.rank, f.rank) << f.name;
        EXPECT_EQ(r.daysWon, f.daysWon) << f.name;
        EXPECT_EQ(r.minutes, f.minutes) << f.name;
        // The loop must stop here if the list is absent, since the next line dereferences it.
        ASSERT_TRUE(r.dayMinutes);
        EXPECT_EQ(r.dayMinutes->size(), 7);
    }
}

TEST(PreviewStandings, OnASunday)
{
    const auto s = previewStandings(at(2026, 3, 15, 18));
    EXPECT_EQ(s.week.start, "2026-03-09");
    EXPECT_EQ(s.week.end, "2026-03-15");
    // Days won rank before minutes: Telmaro with 196 minutes and one day stands above Nuvi with
    // 197 and none. Minutes only separate equals, as with Orvik's 443 against Telmaro's 196.
    expectRows(s, {{"Dovi", 1, 3, 457}, {"Orvik", 2, 1, 443}, {"Telmaro", 3, 1, 196}, {"Nuvi", 4, 0, 197},
                   {"Vask", 5, 0, 20}});
    EXPECT_EQ(s.standings[0].focusedDays, 4);
    EXPECT_EQ(s.standings[0].sessions, 5);
    EXPECT_EQ(s.standings[1].focusedDays, 3);
    EXPECT_EQ(s.standings[4].sessions, 1);
    // Counting the ids gives the days won above: "u_me" appears three times, "u_o" and "u_t" once
    // each. The last two days, today included, have no winner.
    const QStringList winners[] = {{"u_o"}, {"u_me"}, {"u_t"}, {"u_me"}, {"u_me"}, {}, {}};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(s.week.days->at(i).winners, winners[i]) << i;
    EXPECT_TRUE(s.league.owner);
    EXPECT_EQ(s.league.id, "l_1");
}

TEST(PreviewStandings, OnAMonday)
{
    const auto s = previewStandings(at(2026, 3, 9, 8));
    // On the first day nothing is final, so everyone has won 0 days and minutes alone set the
    // order. Orvik leads today's entry without being credited for it.
    expectRows(s, {{"Orvik", 1, 0, 120}, {"Dovi", 2, 0, 60}, {"Nuvi", 3, 0, 45}, {"Telmaro", 4, 0, 10},
                   {"Vask", 5, 0, 0}});
    EXPECT_EQ(s.week.days->at(0).winners, QStringList{"u_o"});
    EXPECT_EQ(s.week.days->at(0).final, false);
    EXPECT_EQ(todayBanner(s, at(2026, 3, 9, 8)), "Today: Orvik is ahead so far");
}

TEST(PreviewStandings, OnAWednesdayAndItsFeed)
{
    const QDateTime now = at(2026, 3, 11, 10);
    const auto s = previewStandings(now);
    const auto& days = *s.week.days;
    EXPECT_EQ(days[0].winners, QStringList{"u_o"});
    EXPECT_EQ(days[1].winners, QStringList{"u_me"});
    EXPECT_EQ(days[2].winners, QStringList{"u_t"});
    EXPECT_EQ(days[0].final, true);
    EXPECT_EQ(days[1].final, true);
    EXPECT_EQ(days[2].final, false);
    // Days after today must be blank both in the week's entries and in each row's own minutes,
    // checked in the loop below.
    for (int i = 3; i < 7; ++i) {
        EXPECT_EQ(days[i].topMinutes, 0);
        EXPECT_TRUE(days[i].winners.isEmpty());
    }
    for (const auto& r : s.standings) {
        for (int i = 3; i < 7; ++i)
            EXPECT_EQ(r.dayMinutes->at(i), 0);
        if (r.id == "u_t") {
            EXPECT_EQ(r.daysWon, 0); // today's leader has not won today yet
        }
    }
    const qint64 t = now.toSecsSinceEpoch();
    ASSERT_EQ(s.feed.size(), 4);
    // The feed is placed relative to the given time, newest first: 40 minutes, 3 hours, 20 hours
    // and 30 hours back.
    EXPECT_EQ(s.feed[0].at, t - 2400);
    EXPECT_EQ(s.feed[1].at, t - 10800);
    EXPECT_EQ(s.feed[2].at, t - 72000);
    EXPECT_EQ(s.feed[3].at, t - 108000);
    EXPECT_EQ(s.feed[3].minutes, std::nullopt);
    EXPECT_EQ(s.feed[1].kind, "emergency_end");
}

TEST(PreviewStandings, WeekKeysInADaylightSavingWeek)
{
    // This has to come before the call to at(), which reads the local zone.
    ScopedTimeZone zone("Europe/Berlin");
    // Summer time starts on Sunday 29 March 2026.
    const auto s = previewStandings(at(2026, 3, 29, 12));
    EXPECT_EQ(s.week.start, "2026-03-23");
    EXPECT_EQ(s.week.end, "2026-03-29");
    // 29 March has only 23 hours here, so the keys need steps of calendar days. Going back 24
    // hours from midnight on 30 March would land at 23:00 on 28 March and skip a day.
    EXPECT_EQ(s.week.days->at(6).day, "2026-03-29");
    EXPECT_EQ(s.week.days->at(5).day, "2026-03-28");
}

TEST(PreviewModel, WithAndWithoutALeague)
{
    const QDateTime now = at(2026, 3, 11, 10);
    // The function returns a plain pointer, and the unique_ptr takes over deleting the model.
    std::unique_ptr<LeagueModel> intro(makePreviewModel(false, std::nullopt, now));
    EXPECT_TRUE(intro->previewing());
    EXPECT_FALSE(intro->account());
    EXPECT_TRUE(intro->leagues().isEmpty());
    EXPECT_FALSE(intro->pendingCode());
    EXPECT_FALSE(intro->lastLoaded());

    // A pending code by itself brings no account with it, so this state is still the one before
    // joining.
    std::unique_ptr<LeagueModel> join(makePreviewModel(false, QString("R3VT-B6NJ"), now));
    EXPECT_EQ(join->pendingCode(), QString("R3VT-B6NJ"));
    EXPECT_FALSE(join->account());

    std::unique_ptr<LeagueModel> board(makePreviewModel(true, std::nullopt, now));
    // The extra parentheses keep the macro from splitting the braced value at its comma.
    EXPECT_EQ(board->account(), (LeagueAccount{"u_me", "Dovi"}));
    ASSERT_EQ(board->leagues().size(), 2);
    EXPECT_EQ(board->leagues()[1], (LeagueSummary{"l_2", "Family", "C6JN-8PLV", 3}));
    EXPECT_EQ(board->selected(), QString("l_1"));
    ASSERT_TRUE(board->standings());
    EXPECT_EQ(board->standings()->league.id, "l_1");
    EXPECT_FALSE(board->busy());
    EXPECT_FALSE(board->error());
    EXPECT_EQ(board->lastLoaded(), now);

    // No time is passed in here, so only the presence of standings is checked, not their dates.
    std::unique_ptr<LeagueModel> live(LeagueModel::previewModel(true, std::nullopt));
    EXPECT_TRUE(live->previewing());
    EXPECT_TRUE(live->standings());
}

} // namespace
} // namespace mivo::test
