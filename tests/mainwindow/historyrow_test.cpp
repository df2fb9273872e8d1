// History rows: the row parser with its cell fallbacks, the two compound cells, and the live row
// of a running session.
#include "mainwindow/historyrow.h"

#include "core/calendar.h"
#include "core/history.h"
#include "panel/statusmodel.h"
#include "support/faketime.h"

#include <QTimeZone>

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace mivo {

namespace {

// The whole program runs in one zone with clock changes (set before anything reads the time).
const bool zoneSet = [] {
    qputenv("TZ", "Europe/Berlin");
    tzset();
    return true;
}();

QDateTime local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime).toUTC();
}

QStringList cells(std::initializer_list<const char*> texts)
{
    QStringList list;
    for (const char* text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

} // namespace

TEST(HistoryRowParse, AFullRowFillsEveryField)
{
    const QStringList row = parseCSVLine(QStringLiteral(
        "2024-03-01 09:15:00,2024-03-01 10:45:30,75,key plugged back in,\"a.example b.example\","
        "\"Mail; Notes\",91,4,\"2024-03-01 09=2700;2024-03-01 10=1800\",\"a.example=3;Mail=1\""));
    const HistoryRow parsed = HistoryRow::parse(row, RowDateFormatter());
    ASSERT_TRUE(parsed.start && parsed.end);
    EXPECT_EQ(*parsed.start, local(2024, 3, 1, 9, 15));
    EXPECT_EQ(*parsed.end, local(2024, 3, 1, 10, 45, 30));
    EXPECT_EQ(parsed.minutes, 75);
    EXPECT_EQ(parsed.endedBy, QStringLiteral("key plugged back in"));
    EXPECT_EQ(parsed.sites, QStringLiteral("a.example b.example"));
    EXPECT_EQ(parsed.wallMinutes, 91);
    EXPECT_EQ(parsed.temptations, 4);
    const QMap<QDateTime, double> hourly{{local(2024, 3, 1, 9), 45.0}, {local(2024, 3, 1, 10), 30.0}};
    EXPECT_EQ(parsed.hourly, hourly);
    const QMap<QString, qint64> tempted{{QStringLiteral("a.example"), 3}, {QStringLiteral("Mail"), 1}};
    EXPECT_EQ(parsed.tempted, tempted);
    EXPECT_TRUE(parsed.temptLog.isEmpty());
    EXPECT_FALSE(parsed.id.isNull());
}

TEST(HistoryRowParse, EveryRowGetsANewIdentity)
{
    const QStringList row = cells({"2024-03-01 09:15:00", "2024-03-01 10:45:30"});
    EXPECT_NE(HistoryRow::parse(row, RowDateFormatter()).id, HistoryRow::parse(row, RowDateFormatter()).id);
}

TEST(HistoryRowParse, MissingCellsTakeTheirFallbacks)
{
    struct Case {
        const char* name;
        QStringList cells;
    };
    const Case cases[] = {
        {"no cells", {}},
        {"only the dates", cells({"2024-03-01 09:15:00", "2024-03-01 10:45:30"})},
        {"every cell empty", cells({"", "", "", "", "", "", "", "", "", ""})},
        {"every cell broken", cells({"yesterday", "2024-13-01 09:00:00", "many", "", "", "x", "1.5",
                                     "-", "nonsense", "==;;"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HistoryRow row = HistoryRow::parse(c.cells, RowDateFormatter());
        if (c.cells.size() >= 2 && !c.cells[0].isEmpty() && c.cells[0] != QStringLiteral("yesterday")) {
            EXPECT_TRUE(row.start);
        } else {
            EXPECT_FALSE(row.start);
        }
        EXPECT_EQ(row.minutes, 0);
        EXPECT_TRUE(row.endedBy.isEmpty());
        EXPECT_TRUE(row.sites.isEmpty());
        EXPECT_FALSE(row.wallMinutes);
        EXPECT_EQ(row.temptations, 0);
        EXPECT_TRUE(row.hourly.isEmpty());
        EXPECT_TRUE(row.tempted.isEmpty());
    }
    // "2024-13-01" is no date: the ended cell of the broken row is absent.
    EXPECT_FALSE(HistoryRow::parse(cases[3].cells, RowDateFormatter()).end);
}

TEST(HistoryRowParse, CellsAfterTheTenthAreIgnored)
{
    QStringList row = cells({"2024-03-01 09:15:00", "2024-03-01 10:45:30", "75", "emergency end", "", "",
                             "91", "0", "", "", "extra", "2024-03-01 11=3600"});
    const HistoryRow parsed = HistoryRow::parse(row, RowDateFormatter());
    EXPECT_EQ(parsed.minutes, 75);
    EXPECT_EQ(parsed.endedBy, QStringLiteral("emergency end"));
    EXPECT_TRUE(parsed.hourly.isEmpty());
}

TEST(HistoryRowParse, IntegerCells)
{
    struct Case {
        const char* text;
        std::optional<qint64> value;
    };
    const Case cases[] = {
        {"25", 25},
        {"+25", 25},
        {"-25", -25},
        {"0", 0},
        {"007", 7},
        {" 25", std::nullopt},
        {"25 ", std::nullopt},
        {"25.0", std::nullopt},
        {"2.5e1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"1,000", std::nullopt},
        {"0x19", std::nullopt},
        {"٢٥", std::nullopt}, // digits of another script
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(parseIntegerText(text), c.value);
        // The same rule holds in the three integer cells of a row.
        const HistoryRow row = HistoryRow::parse(
            cells({"2024-03-01 09:15:00", "2024-03-01 10:45:30", c.text, "", "", "", c.text, c.text}),
            RowDateFormatter());
        EXPECT_EQ(row.minutes, c.value.value_or(0));
        EXPECT_EQ(row.wallMinutes, c.value);
        EXPECT_EQ(row.temptations, c.value.value_or(0));
    }
}

TEST(HistoryRowParse, DateCells)
{
    struct Case {
        const char* text;
        std::optional<QDateTime> date;
    };
    const Case cases[] = {
        {"2024-03-01 09:15:00", local(2024, 3, 1, 9, 15)},
        {"1999-12-31 23:59:59", local(1999, 12, 31, 23, 59, 59)},
        {"2024-02-29 00:00:00", local(2024, 2, 29)},
        {"2023-02-29 00:00:00", std::nullopt},
        {"2024-03-01 24:00:00", std::nullopt},
        {"2024-03-01T09:15:00", std::nullopt},
        {"2024-03-01 09:15", std::nullopt},
        {"", std::nullopt},
        {"now", std::nullopt},
        // Summer time: 1 hour ahead of winter time in this zone.
        {"2024-07-01 12:00:00", QDateTime(QDate(2024, 7, 1), QTime(10, 0), QTimeZone::utc())},
        {"2024-01-01 12:00:00", QDateTime(QDate(2024, 1, 1), QTime(11, 0), QTimeZone::utc())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(RowDateFormatter().date(QString::fromUtf8(c.text)), c.date);
    }
}

// The quick reading of the common shape agrees with the locale's own parser: every quarter hour
// of the days of both clock changes, and four times a day all year round.
TEST(HistoryRowParse, DatesAgreeWithTheLocaleParserAroundClockChanges)
{
    const QLocale locale = QLocale::system();
    const RowDateFormatter formatter(locale);
    QList<QString> texts;
    const auto add = [&texts](const QDate& day, int minutes) {
        texts.append(day.toString(QStringLiteral("yyyy-MM-dd")) +
                     QStringLiteral(" %1:%2:07").arg(minutes / 60, 2, 10, QChar(u'0')).arg(minutes % 60, 2, 10, QChar(u'0')));
    };
    for (const QDate day : {QDate(2024, 3, 30), QDate(2024, 3, 31), QDate(2024, 4, 1), QDate(2024, 10, 26),
                            QDate(2024, 10, 27), QDate(2024, 10, 28), QDate(2024, 6, 1)}) {
        for (int minutes = 0; minutes < 24 * 60; minutes += 15)
            add(day, minutes);
    }
    for (QDate day(2024, 1, 1); day.year() == 2024; day = day.addDays(1)) {
        for (int minutes = 90; minutes < 24 * 60; minutes += 6 * 60)
            add(day, minutes);
    }
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QDateTime slow = locale.toDateTime(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        const std::optional<QDateTime> fast = formatter.date(text);
        ASSERT_EQ(fast.has_value(), slow.isValid());
        if (fast) {
            EXPECT_EQ(*fast, slow);
        }
        const QString key = text.left(13);
        const std::optional<QDateTime> keyDate = hourKeyFormatter().date(key);
        const QMap<QDateTime, double> hourly = hourlyByDate({{key, 60.0}});
        ASSERT_EQ(hourly.size(), keyDate ? 1 : 0);
        if (keyDate) {
            EXPECT_EQ(hourly.firstKey(), *keyDate);
        }
    }
}

TEST(HistoryRowParse, HourlyCells)
{
    using Hours = QMap<QDateTime, double>;
    struct Case {
        const char* text;
        Hours hours;
    };
    const QDateTime nine = local(2024, 3, 1, 9);
    const QDateTime ten = local(2024, 3, 1, 10);
    const Case cases[] = {
        {"2024-03-01 09=1800;2024-03-01 10=600", {{nine, 30.0}, {ten, 10.0}}},
        {"", {}},
        {";;;", {}},
        {"2024-03-01 09=1800;;2024-03-01 10=600;", {{nine, 30.0}, {ten, 10.0}}},
        // Not an hour key, nothing after "=", not a number, no "=", no key.
        {"yesterday=60;2024-03-01 09=1800", {{nine, 30.0}}},
        {"2024-03-01 09=;2024-03-01 10=600", {{ten, 10.0}}},
        {"2024-03-01 09=lots;2024-03-01 10=600", {{ten, 10.0}}},
        {"2024-03-01 09;2024-03-01 10=600", {{ten, 10.0}}},
        {"=600;2024-03-01 10=600", {{ten, 10.0}}},
        // "=" at the start of a piece is dropped; the value is all after the first "=".
        {"==2024-03-01 09=1800", {{nine, 30.0}}},
        {"2024-03-01 09=18=00", {}},
        // The same key twice: the later value holds.
        {"2024-03-01 09=1800;2024-03-01 09=600", {{nine, 10.0}}},
        // Real numbers, signs and exponents read; spaces, infinities and non-numbers do not.
        {"2024-03-01 09=90.5", {{nine, 90.5 / 60}}},
        {"2024-03-01 09=-600", {{nine, -10.0}}},
        {"2024-03-01 09=1.8e3", {{nine, 30.0}}},
        {"2024-03-01 09= 600", {}},
        {"2024-03-01 09=600 ", {}},
        {"2024-03-01 09=inf", {}},
        {"2024-03-01 09=nan", {}},
        {"2024-03-01 09=1e999", {}},
        // A key with the hour missing, or in another shape, is not an hour key.
        {"2024-03-01=600", {}},
        {"2024-03-01 09:00=600", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseHourly(QString::fromUtf8(c.text)), c.hours);
    }
}

// Short and long cells (read with and without the map of texts) follow the same rules.
TEST(HistoryRowParse, LongHourlyCellsFollowTheSameRules)
{
    for (const int count : {3, 47, 48, 49, 120}) {
        SCOPED_TRACE(count);
        QStringList pieces;
        QMap<QString, double> seconds;
        for (int i = 0; i < count; ++i) {
            // Every fifth piece repeats an earlier hour with a new value; some pieces are broken.
            const QString key = QDate(2024, 2, 1).addDays(i / 24).toString(QStringLiteral("yyyy-MM-dd")) +
                                QStringLiteral(" %1").arg((i % 5 == 4 ? i - 3 : i) % 24, 2, 10, QChar(u'0'));
            const QString value = i % 7 == 6 ? QStringLiteral("x") : QString::number(60 * i + 7);
            pieces.append(key + u'=' + value);
            if (value != QStringLiteral("x"))
                seconds.insert(key, value.toDouble());
        }
        EXPECT_EQ(parseHourly(pieces.join(u';')), hourlyByDate(seconds));
    }
}

TEST(HistoryRowParse, HourKeysOfOneInstantAddUp)
{
    // Around the repeated hour at the end of summer time distinct keys stay distinct hours.
    const QMap<QDateTime, double> hours =
        hourlyByDate({{QStringLiteral("2024-10-27 01"), 600}, {QStringLiteral("2024-10-27 02"), 1200},
                      {QStringLiteral("2024-10-27 03"), 60}});
    ASSERT_EQ(hours.size(), 3);
    EXPECT_DOUBLE_EQ(hours.value(*hourKeyFormatter().date(QStringLiteral("2024-10-27 02"))), 20.0);
    // A skipped hour (02:00 on 31 March) reads as whatever the locale parser makes of it; keys
    // that land on the same instant add up.
    const auto skipped = hourKeyFormatter().date(QStringLiteral("2024-03-31 02"));
    const auto after = hourKeyFormatter().date(QStringLiteral("2024-03-31 03"));
    const QMap<QDateTime, double> spring =
        hourlyByDate({{QStringLiteral("2024-03-31 02"), 600}, {QStringLiteral("2024-03-31 03"), 1200}});
    if (skipped && after && *skipped == *after) {
        ASSERT_EQ(spring.size(), 1);
        EXPECT_DOUBLE_EQ(spring.first(), 30.0);
    } else {
        EXPECT_EQ(spring.size(), (skipped ? 1 : 0) + (after ? 1 : 0));
    }
}

TEST(HistoryRowParse, TemptedCells)
{
    using Counts = QMap<QString, qint64>;
    struct Case {
        const char* text;
        Counts counts;
    };
    const Case cases[] = {
        {"Mail=2;Mail=3", {{"Mail", 5}}},
        {"", {}},
        {"youtube.com=3;Notes, Work-Plan=1", {{"youtube.com", 3}, {"Notes, Work-Plan", 1}}},
        {"a=1.5;b=2", {{"b", 2}}},
        {"a= 1;b=+2;c=-1", {{"b", 2}, {"c", -1}}},
        {"a=;=4;b;;c=1", {{"c", 1}}},
        {"=a=4", {{"a", 4}}},
        {"a=4=5", {}},
        {"Mail=9223372036854775807;Mail=1", {{"Mail", std::numeric_limits<qint64>::max()}}},
        {"Mail=-9223372036854775808;Mail=-1", {{"Mail", std::numeric_limits<qint64>::min()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseTempted(QString::fromUtf8(c.text)), c.counts);
    }
}

TEST(HistoryRowParse, RowsWrittenByTheHistoryReadBack)
{
    SessionRecord record;
    record.startedAt = local(2024, 10, 26, 23, 40, 12);
    record.activeSeconds = 2 * 3600 + 30; // 120.5 minutes: 121 in the file
    record.sites = QStringList{QStringLiteral("a.example"), QStringLiteral("b.example")};
    record.apps = QStringList{QStringLiteral("Mail")};
    record.activeByHour = QMap<QString, double>{{QStringLiteral("2024-10-26 23"), 1188},
                                                {QStringLiteral("2024-10-27 00"), 3600},
                                                {QStringLiteral("2024-10-27 01"), 2442}};
    record.temptations = QList<Temptation>{{local(2024, 10, 27, 0, 5), QStringLiteral("a.example")},
                                           {local(2024, 10, 27, 0, 6), QStringLiteral("we;ird=name")}};
    const QDateTime ended = local(2024, 10, 27, 2, 10);
    const QStringList written = historyCells(record, ended, QStringLiteral("key plugged back in"));
    const HistoryRow row = HistoryRow::parse(written, RowDateFormatter());
    EXPECT_EQ(row.start, record.startedAt);
    EXPECT_EQ(row.end, ended);
    EXPECT_EQ(row.minutes, 121);
    EXPECT_EQ(row.wallMinutes, qint64(std::lround(record.startedAt.secsTo(ended) / 60.0)));
    EXPECT_EQ(row.temptations, 2);
    EXPECT_EQ(row.hourly.size(), 3);
    EXPECT_DOUBLE_EQ(row.hourly.value(local(2024, 10, 27, 0)), 60.0);
    const QMap<QString, qint64> tempted{{QStringLiteral("a.example"), 1}, {QStringLiteral("we,ird-name"), 1}};
    EXPECT_EQ(row.tempted, tempted);
}

// --- the live row ---

namespace {

LiveSession runningSession()
{
    LiveSession s;
    s.phase = SessionController::Phase::active;
    s.startedAt = local(2026, 3, 7, 8, 30);
    s.activeSeconds = 119.9;
    s.sites = QStringList{QStringLiteral("a.example"), QStringLiteral("b.example")};
    s.temptations = 3;
    s.activeByHour = QMap<QString, double>{{QStringLiteral("2026-03-07 08"), 1500},
                                           {QStringLiteral("2026-03-07 09"), 120},
                                           {QStringLiteral("not a key"), 99}};
    const Temptation t{local(2026, 3, 7, 8, 40), QStringLiteral("a.example")};
    s.temptationLog = QList<Temptation>{t, t, t};
    return s;
}

QList<HistoryRow> parsedRows()
{
    QList<HistoryRow> rows;
    for (int i = 0; i < 3; ++i) {
        HistoryRow row;
        row.id = QUuid::createUuid();
        row.minutes = 10 + i;
        rows.append(row);
    }
    return rows;
}

} // namespace

TEST(LiveRow, ARunningKeyedSessionComesFirst)
{
    test::FakeTime time(local(2026, 3, 7, 9, 5, 3));
    const QList<HistoryRow> rows = parsedRows();
    const QList<HistoryRow> shown = rowsWithLive(rows, runningSession());
    ASSERT_EQ(shown.size(), 4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(shown[i + 1].id, rows[i].id);

    const HistoryRow& live = shown[0];
    EXPECT_EQ(live.start, local(2026, 3, 7, 8, 30));
    EXPECT_EQ(live.end, local(2026, 3, 7, 9, 5, 3));
    EXPECT_EQ(live.minutes, 1); // 119.9 s, cut toward zero
    EXPECT_EQ(live.endedBy, QStringLiteral("in progress"));
    EXPECT_EQ(live.sites, QStringLiteral("a.example b.example"));
    EXPECT_FALSE(live.wallMinutes);
    EXPECT_EQ(live.temptations, 3);
    const QMap<QDateTime, double> hourly{{local(2026, 3, 7, 8), 25.0}, {local(2026, 3, 7, 9), 2.0}};
    EXPECT_EQ(live.hourly, hourly);
    EXPECT_EQ(live.tempted, (QMap<QString, qint64>{{QStringLiteral("a.example"), 3}}));
    EXPECT_EQ(live.temptLog.size(), 3);

    // Each build is a new row: the end follows the clock and the identity changes.
    time.advanceSeconds(30);
    const QList<HistoryRow> again = rowsWithLive(rows, runningSession());
    EXPECT_EQ(again[0].end, local(2026, 3, 7, 9, 5, 33));
    EXPECT_NE(again[0].id, live.id);
}

TEST(LiveRow, MinutesAreCutTowardZero)
{
    test::FakeTime time;
    for (const auto& [seconds, minutes] : {std::pair{59.0, 0}, {60.0, 1}, {119.9, 1}, {120.0, 2},
                                           {0.0, 0}, {std::numeric_limits<double>::quiet_NaN(), 0}}) {
        LiveSession s = runningSession();
        s.activeSeconds = seconds;
        EXPECT_EQ(liveRow(s).minutes, minutes) << seconds;
    }
}

TEST(LiveRow, NoLiveRowUnlessAKeyedSessionRuns)
{
    test::FakeTime time;
    const QList<HistoryRow> rows = parsedRows();
    struct Case {
        const char* name;
        void (*change)(LiveSession&);
    };
    const Case cases[] = {
        {"idle", [](LiveSession& s) { s.phase = SessionController::Phase::idle; }},
        {"ended", [](LiveSession& s) { s.phase = SessionController::Phase::ended; }},
        {"test session", [](LiveSession& s) { s.test = true; }},
        {"no start", [](LiveSession& s) { s.startedAt.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSession s = runningSession();
        c.change(s);
        const QList<HistoryRow> shown = rowsWithLive(rows, s);
        ASSERT_EQ(shown.size(), rows.size());
        for (qsizetype i = 0; i < rows.size(); ++i)
            EXPECT_EQ(shown[i].id, rows[i].id);
    }
    EXPECT_EQ(rowsWithLive({}, runningSession()).size(), 1);
}

TEST(LiveRow, BuiltFromTheStatusModel)
{
    test::FakeTime time(local(2026, 3, 7, 9, 5, 3));
    StatusModel model;
    const QList<HistoryRow> rows = parsedRows();
    EXPECT_EQ(rowsWithLive(rows, model).size(), 3); // idle

    const LiveSession running = runningSession();
    model.setPhase(running.phase);
    model.setStartedAt(running.startedAt);
    model.setActiveSeconds(running.activeSeconds);
    model.setSites(running.sites);
    model.setTemptations(int(running.temptations));
    model.setActiveByHour(running.activeByHour);
    model.setTemptationLog(running.temptationLog);
    const QList<HistoryRow> shown = rowsWithLive(rows, model);
    ASSERT_EQ(shown.size(), 4);
    const HistoryRow expected = liveRow(running);
    EXPECT_EQ(shown[0].start, expected.start);
    EXPECT_EQ(shown[0].end, expected.end);
    EXPECT_EQ(shown[0].minutes, expected.minutes);
    EXPECT_EQ(shown[0].endedBy, expected.endedBy);
    EXPECT_EQ(shown[0].sites, expected.sites);
    EXPECT_EQ(shown[0].temptations, expected.temptations);
    EXPECT_EQ(shown[0].hourly, expected.hourly);
    EXPECT_EQ(shown[0].tempted, expected.tempted);
    EXPECT_EQ(shown[0].temptLog, expected.temptLog);

    model.setTest(true);
    EXPECT_EQ(rowsWithLive(rows, model).size(), 3);
}

} // namespace mivo
