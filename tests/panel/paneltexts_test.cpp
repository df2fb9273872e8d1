// The panel's texts with numbers, lists and dates in them, and the emergency phrase rule.
#include "panel/paneltexts.h"

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

QStringList sites(int n)
{
    QStringList list;
    for (int i = 1; i <= n; ++i)
        list << QStringLiteral("site%1.com").arg(i);
    return list;
}

TEST(PanelTexts, SitesLineShowsFourAndCountsTheRest)
{
    EXPECT_EQ(PanelTexts::sitesLine({}), QString());
    EXPECT_EQ(PanelTexts::sitesLine(sites(1)), QStringLiteral("site1.com"));
    EXPECT_EQ(PanelTexts::sitesLine(sites(4)), QStringLiteral("site1.com, site2.com, site3.com, site4.com"));
    EXPECT_EQ(PanelTexts::sitesLine(sites(5)), QStringLiteral("site1.com, site2.com, site3.com, site4.com +1 more"));
    EXPECT_EQ(PanelTexts::sitesLine(sites(7)), QStringLiteral("site1.com, site2.com, site3.com, site4.com +3 more"));
    // Names are shown as they are, also when they look like placeholders.
    EXPECT_EQ(PanelTexts::sitesLine({"%1.com", "<b>x</b>"}), QStringLiteral("%1.com, <b>x</b>"));
}

TEST(PanelTexts, AppIconsForSevenAndACountForTheRest)
{
    EXPECT_TRUE(PanelTexts::iconApps({}).isEmpty());
    EXPECT_EQ(PanelTexts::iconApps(sites(7)).size(), 7);
    EXPECT_EQ(PanelTexts::moreAppsText(sites(7)), QString());
    EXPECT_EQ(PanelTexts::iconApps(sites(8)), sites(7));
    EXPECT_EQ(PanelTexts::moreAppsText(sites(8)), QStringLiteral("+1"));
    EXPECT_EQ(PanelTexts::moreAppsText(sites(12)), QStringLiteral("+5"));
}

TEST(PanelTexts, CountsWithTheirWordings)
{
    struct Case {
        int n;
        const char* temptations;
        const char* left;
        const char* count;
    };
    const Case cases[] = {
        {0, "0 temptations resisted", "0 emergency ends left", "0 of 5 emergency ends left this month"},
        {1, "1 temptation resisted", "1 emergency end left", "1 of 5 emergency ends left this month"},
        {2, "2 temptations resisted", "2 emergency ends left", "2 of 5 emergency ends left this month"},
        {5, "5 temptations resisted", "5 emergency ends left", "5 of 5 emergency ends left this month"},
        {-1, "-1 temptations resisted", "-1 emergency ends left", "-1 of 5 emergency ends left this month"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(PanelTexts::temptationsText(c.n), QString::fromUtf8(c.temptations));
        EXPECT_EQ(PanelTexts::emergencyLeftText(c.n), QString::fromUtf8(c.left));
        EXPECT_EQ(PanelTexts::emergencyCountText(c.n), QString::fromUtf8(c.count));
    }
    EXPECT_EQ(PanelTexts::blockListText(sites(1), sites(1)), QStringLiteral("1 sites · 1 apps"));
    EXPECT_EQ(PanelTexts::blockListText({}, sites(3)), QStringLiteral("0 sites · 3 apps"));
    EXPECT_EQ(PanelTexts::emergencyExplanation(4, QStringLiteral("quit the focus")),
              QStringLiteral("Uses 1 of your 4 emergency ends this month. Type “quit the focus” to confirm."));
}

TEST(PanelTexts, KeyAndStatusLines)
{
    EXPECT_EQ(PanelTexts::keyLine(QVariant()), QStringLiteral("No key paired yet: the first key you plug in becomes yours"));
    EXPECT_EQ(PanelTexts::keyLine(QStringLiteral("3816")), QStringLiteral("Your key: Mivo ··3816"));
    EXPECT_EQ(PanelTexts::keyLine(QStringLiteral("")), QStringLiteral("Your key: Mivo ··"));
    EXPECT_EQ(PanelTexts::idleSubtitle(QVariant()),
              QStringLiteral("First plug in your Mivo key once to pair it. It's the only way to end a session."));
    EXPECT_EQ(PanelTexts::idleSubtitle(QStringLiteral("3816")),
              QStringLiteral("Start whenever you like. Only your key ends a session."));

    const QDateTime started(QDate(2026, 12, 17), QTime(14, 5, 37), Qt::LocalTime);
    // Hours and minutes in the locale's short style, never the seconds.
    const QString english = PanelTexts::statusLine(true, started, QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_TRUE(english.startsWith(QStringLiteral("focused · started 2:05"))) << english.toStdString();
    EXPECT_TRUE(english.endsWith(QStringLiteral("PM"))) << english.toStdString();
    EXPECT_FALSE(english.contains(QStringLiteral("37")));
    EXPECT_EQ(PanelTexts::statusLine(true, started, QLocale(QLocale::German)), QStringLiteral("focused · started 14:05"));
    EXPECT_EQ(PanelTexts::statusLine(true, QVariant(), QLocale::c()), QStringLiteral("focused · started "));
    EXPECT_EQ(PanelTexts::statusLine(false, started, QLocale::c()),
              QStringLiteral("clock paused while you're away · still blocking"));
}

TEST(PanelTexts, ResetDateIsTheMonthAndDayInTheLocalesOrder)
{
    const QDateTime first(QDate(2027, 1, 1), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(PanelTexts::resetDateText(first, QLocale(QLocale::English, QLocale::UnitedStates)), QStringLiteral("January 1"));
    EXPECT_EQ(PanelTexts::resetDateText(first, QLocale(QLocale::German, QLocale::Germany)), QStringLiteral("1. Januar"));
    EXPECT_EQ(PanelTexts::resetDateText(first, QLocale(QLocale::French, QLocale::France)), QStringLiteral("1 janvier"));
    EXPECT_EQ(PanelTexts::resetDateText(QDateTime(), QLocale::c()), QString());
    const QString text = PanelTexts::resetDateText(first);
    EXPECT_EQ(PanelTexts::emergencyCountToolTip(first),
              QStringLiteral("For a lost or forgotten key. Back to 5 on ") + text + u'.');
    EXPECT_EQ(PanelTexts::emergencyControlToolTip(first), QStringLiteral("Back to 5 on ") + text + u'.');
}

TEST(PanelTexts, ThePhraseMatchesOnlyAsTyped)
{
    const QString phrase = PanelTexts::confirmationPhrase();
    EXPECT_EQ(phrase, QStringLiteral("quit the focus"));
    struct Case {
        const char* typed;
        bool matches;
    };
    const Case cases[] = {
        {"quit the focus", true},
        {"QUIT THE FOCUS", true},
        {"Quit The Focus", true},
        {"  quit the focus  ", true},
        {"\tquit the focus\t", true},
        {" \t quit the focus \t ", true},
        {"quit the focu", false},
        {"qit the focus", false},
        {"quit  the focus", false},
        {"quit\tthe focus", false},
        {"quit the focus now", false},
        {"please quit the focus", false},
        {"quit the focus\n", false},
        {"\nquit the focus", false},
        {"", false},
        {"   ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PanelTexts::matches(QString::fromUtf8(c.typed), phrase), c.matches) << '"' << c.typed << '"';
}

} // namespace
} // namespace mivo::test
