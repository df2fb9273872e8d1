// The focus streak in time zones whose calendar days are not all 24 hours: a date that never
// existed (Samoa, Pacific/Apia, moved across the date line at the end of Thursday 29 December
// 2011, so that Saturday 31 December followed it), and, beside it, days of 23 and 25 hours and a
// day whose midnight is skipped. The streak is read where the user reads it, on the insights page.
// The calendar of the main window is taken once per process, so every zone runs in a process of
// its own, started with TZ set to it.
#include "viewtest.h"

#include "mainwindow/insightsmodel.h"
#include "mainwindow/metrics.h"
#include "support/faketime.h"
#include "support/finditem.h"
#include "support/testenvironment.h"

#include <QTimeZone>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

namespace mivo::test {

namespace {

struct StreakCase {
    const char* name;
    const char* zone;
    // A day that is not 24 hours long here, and its length in hours (0 for a date that never
    // existed): the premise that the zone's rules are the ones the case is about.
    QDate oddDay;
    int oddDayHours;
    // An hour of focus at noon on each of these dates.
    QList<QDate> focused;
    // The clock when the page is drawn: 18:00 on this date.
    QDate today;
    // The streak tile as the page shows it.
    const char* value;
    const char* label;
};

const QList<StreakCase>& cases()
{
    static const QList<StreakCase> table{
        {"AcrossTheMissingDate", "Pacific/Apia", QDate(2011, 12, 30), 0,
         {QDate(2011, 12, 27), QDate(2011, 12, 28), QDate(2011, 12, 29), QDate(2011, 12, 31), QDate(2012, 1, 1)},
         QDate(2012, 1, 1), "5 days", "streak"},
        // Today without focus: the run ends yesterday, and the date before today never existed.
        {"YesterdayNeverExisted", "Pacific/Apia", QDate(2011, 12, 30), 0,
         {QDate(2011, 12, 27), QDate(2011, 12, 28), QDate(2011, 12, 29)}, QDate(2011, 12, 31), "3 days", "streak"},
        {"BestRunAcrossTheMissingDate", "Pacific/Apia", QDate(2011, 12, 30), 0,
         {QDate(2011, 12, 28), QDate(2011, 12, 29), QDate(2011, 12, 31), QDate(2012, 1, 1), QDate(2012, 1, 3)},
         QDate(2012, 1, 3), "1 day", "streak (best 4)"},
        // A day of the week without focus still ends the run, next to the missing date too.
        {"ADayWithoutFocusBreaksTheRun", "Pacific/Apia", QDate(2011, 12, 30), 0,
         {QDate(2011, 12, 27), QDate(2011, 12, 28), QDate(2011, 12, 31), QDate(2012, 1, 1)}, QDate(2012, 1, 1),
         "2 days", "streak"},
        {"BerlinSpringForward", "Europe/Berlin", QDate(2023, 3, 26), 23,
         {QDate(2023, 3, 24), QDate(2023, 3, 25), QDate(2023, 3, 26), QDate(2023, 3, 27), QDate(2023, 3, 28)},
         QDate(2023, 3, 28), "5 days", "streak"},
        {"BerlinFallBack", "Europe/Berlin", QDate(2023, 10, 29), 25,
         {QDate(2023, 10, 26), QDate(2023, 10, 27), QDate(2023, 10, 28), QDate(2023, 10, 29), QDate(2023, 10, 31)},
         QDate(2023, 10, 31), "1 day", "streak (best 4)"},
        {"SantiagoSkipsMidnight", "America/Santiago", QDate(2023, 9, 3), 23,
         {QDate(2023, 9, 1), QDate(2023, 9, 2), QDate(2023, 9, 3), QDate(2023, 9, 4), QDate(2023, 9, 5)},
         QDate(2023, 9, 5), "5 days", "streak"},
    };
    return table;
}

QDateTime localTime(const QDate& day, int hour)
{
    return QDateTime(day, QTime(hour, 0), Qt::LocalTime).toUTC();
}

HistoryRow hourAtNoon(const QDate& day)
{
    HistoryRow row;
    row.id = QUuid::createUuid();
    row.start = localTime(day, 12);
    row.end = row.start->addSecs(3600);
    row.minutes = 60;
    row.endedBy = QStringLiteral("key plugged back in");
    return row;
}

const char kCaseVariable[] = "MIVO_STREAK_CASE";

class StreakInZone : public ViewTest {};

} // namespace

TEST(StreakZones, TheStreakStepsOverDatesThatNeverExisted)
{
    for (const StreakCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const ChildRun run = runTestInChild(QStringLiteral("StreakInZone.Child"),
                                            {{QStringLiteral("TZ"), QString::fromLatin1(c.zone)},
                                             {QString::fromLatin1(kCaseVariable), QString::fromLatin1(c.name)}});
        ASSERT_TRUE(run.finished) << run.output.toStdString();
        EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
        EXPECT_TRUE(run.output.contains("[       OK ] StreakInZone.Child")) << run.output.toStdString();
    }
}

// One row of the table above, in a process whose time zone is the row's.
TEST_F(StreakInZone, Child)
{
    if (!isTestChild())
        GTEST_SKIP() << "runs only as a child of StreakZones.TheStreakStepsOverDatesThatNeverExisted";
    const QString name = qEnvironmentVariable(kCaseVariable);
    const auto found = std::find_if(cases().begin(), cases().end(),
                                    [&name](const StreakCase& c) { return name == QLatin1String(c.name); });
    ASSERT_NE(found, cases().end()) << name.toStdString();
    const StreakCase& c = *found;

    // The premise: this process runs in the row's zone, whose rules make the odd day odd.
    const Metrics::Calendar& cal = Metrics::calendar();
    ASSERT_EQ(cal.timeZone().id(), QByteArray(c.zone));
    ASSERT_EQ(cal.startOfDay(c.oddDay).secsTo(cal.startOfDay(c.oddDay.addDays(1))), c.oddDayHours * 3600);

    FakeTime time(localTime(c.today, 18));
    QList<HistoryRow> rows;
    for (auto day = c.focused.crbegin(); day != c.focused.crend(); ++day)
        rows.append(hourAtNoon(*day));

    // The figures the page is given.
    InsightsModel model(InsightRange::week);
    model.setRows(rows);
    const QVariantMap streak{{QStringLiteral("value"), QString::fromUtf8(c.value)},
                             {QStringLiteral("label"), QString::fromUtf8(c.label)}};
    QStringList tiles;
    for (const QVariant& tile : model.tiles())
        tiles << tile.toMap().value(QStringLiteral("value")).toString() + u'/' + tile.toMap().value(QStringLiteral("label")).toString();
    EXPECT_TRUE(model.tiles().contains(streak)) << tiles.join(u'|').toStdString();

    // What the page shows: the tile's value right above its label.
    auto component = view(QStringLiteral("InsightsView.qml"));
    const QVariantMap properties{{QStringLiteral("model"), QVariant::fromValue(static_cast<QObject*>(&model))}};
    ShownView shown(*component, properties, QSize(640, 900));
    ASSERT_TRUE(shown.root());
    QStringList texts;
    visibleTexts(shown.root(), texts);
    const qsizetype label = texts.indexOf(QString::fromUtf8(c.label));
    ASSERT_GT(label, 0) << texts.join(u'|').toStdString();
    EXPECT_EQ(texts[label - 1], QString::fromUtf8(c.value)) << texts.join(u'|').toStdString();
}

} // namespace mivo::test
