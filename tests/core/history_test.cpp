#include "core/history.h"

#include "platform/datadirectory.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <limits>

namespace mivo {

namespace {

const QString kHeader =
    QStringLiteral("started,ended,minutes,ended_by,sites,apps,wall_min,temptations,hourly,tempted");

QString historyPath()
{
    return dataFilePath(QStringLiteral("sessions.csv"));
}

QString fileText()
{
    QFile file(historyPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void writeFile(const QByteArray& data)
{
    QFile file(historyPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QDateTime local(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

SessionRecord record()
{
    SessionRecord r;
    r.id = QStringLiteral("0F8A3C2E-7B1D-4E5F-9A6B-1C2D3E4F5A6B");
    r.startedAt = local(2026, 3, 7, 9, 5, 3);
    r.endsAt = r.startedAt.addDays(365);
    r.minutes = 525600;
    return r;
}

Temptation tempted(const char16_t* what)
{
    return Temptation{local(2026, 3, 7, 9, 30), QString::fromUtf16(what)};
}

} // namespace

TEST(History, FirstEndCreatesTheFileWithHeaderAndRow)
{
    SessionRecord r = record();
    r.sites = {QStringLiteral("a.example"), QStringLiteral("b.example")};
    r.apps = {QStringLiteral("Mail"), QStringLiteral("Notes")};
    r.activeSeconds = 1799.5;
    r.temptations = QList<Temptation>{tempted(u"a.example"), tempted(u"Mail")};
    r.activeByHour = QMap<QString, double>{{QStringLiteral("2026-03-07 10"), 1799.5},
                                           {QStringLiteral("2026-03-07 09"), 600.4}};
    appendHistory(r, local(2026, 3, 7, 10, 35, 3), QStringLiteral("key"));
    EXPECT_EQ(fileText(),
              kHeader + QStringLiteral("\n2026-03-07 09:05:03,2026-03-07 10:35:03,30,key,"
                                       "\"a.example b.example\",\"Mail; Notes\",90,2,"
                                       "\"2026-03-07 09=600;2026-03-07 10=1800\","
                                       "\"Mail=1;a.example=1\"\n"));

    appendHistory(record(), local(2026, 3, 7, 11, 0), QStringLiteral("emergency"));
    const QStringList lines = fileText().split(u'\n');
    ASSERT_EQ(lines.size(), 4);  // header, two rows, nothing after the last line feed
    EXPECT_EQ(lines.at(2), QStringLiteral("2026-03-07 09:05:03,2026-03-07 11:00:00,0,emergency,"
                                          "\"\",\"\",115,0,\"\",\"\""));
}

TEST(History, MinutesAndWallMinutesRoundHalvesAwayFromZero)
{
    struct Case {
        std::optional<double> active;
        int wallSeconds;
        const char* minutes;
        const char* wall;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{89, 89, "1", "1"}, Case{90, 90, "2", "2"}, Case{std::nullopt, 29, "0", "0"},
                          Case{29.99, 30, "0", "1"}, Case{0, -90, "0", "-2"},
                          Case{inf, 0, "9223372036854775807", "0"},
                          Case{std::numeric_limits<double>::quiet_NaN(), 0, "0", "0"}}) {
        SessionRecord r = record();
        r.activeSeconds = c.active;
        const QStringList cells = historyCells(r, r.startedAt.addSecs(c.wallSeconds), QStringLiteral("key"));
        ASSERT_EQ(cells.size(), 10);
        EXPECT_EQ(cells.at(2), QLatin1String(c.minutes)) << c.active.value_or(-1);
        EXPECT_EQ(cells.at(6), QLatin1String(c.wall)) << c.wallSeconds;
    }
}

TEST(History, QuotesDoubleTheQuoteMarkAndRoundTrip)
{
    SessionRecord r = record();
    r.apps = {QStringLiteral("Say \"Hi\", there"), QStringLiteral("Notes")};
    r.temptations = QList<Temptation>{tempted(u"Say \"Hi\", there")};
    appendHistory(r, r.startedAt.addSecs(60), QStringLiteral("key"));
    EXPECT_TRUE(fileText().contains(QStringLiteral(",\"Say \"\"Hi\"\", there; Notes\",")));
    const QList<QStringList> rows = readHistory();
    ASSERT_EQ(rows.size(), 1);
    ASSERT_EQ(rows.at(0).size(), 10);
    EXPECT_EQ(rows.at(0).at(5), QStringLiteral("Say \"Hi\", there; Notes"));
    EXPECT_EQ(rows.at(0).at(9), QStringLiteral("Say \"Hi\", there=1"));
    EXPECT_EQ(rows.at(0), historyCells(r, r.startedAt.addSecs(60), QStringLiteral("key")));
}

TEST(History, LineBreaksInsideCellsDoNotTearTheRow)
{
    SessionRecord r = record();
    r.apps = {QStringLiteral("Two\nLines\r\nApp")};
    appendHistory(r, r.startedAt.addSecs(60), QStringLiteral("key"));
    const QList<QStringList> rows = readHistory();
    ASSERT_EQ(rows.size(), 1);
    ASSERT_EQ(rows.at(0).size(), 10);
    EXPECT_EQ(rows.at(0).at(5), QStringLiteral("Two Lines  App"));
}

TEST(History, HourlyCell)
{
    EXPECT_EQ(hourlyCell(std::nullopt), QString());
    EXPECT_EQ(hourlyCell(QMap<QString, double>{}), QString());
    EXPECT_EQ(hourlyCell(QMap<QString, double>{{QStringLiteral("2026-03-07 10"), 1799.5},
                                               {QStringLiteral("2026-03-07 09"), 600.4},
                                               {QStringLiteral("2025-12-31 23"), 2.5},
                                               {QStringLiteral("2026-03-08 00"), -0.4}}),
              QStringLiteral("2025-12-31 23=3;2026-03-07 09=600;2026-03-07 10=1800;2026-03-08 00=0"));
    // Code point order: a non-BMP key sorts after U+FFFD although its UTF-16 units are smaller.
    EXPECT_EQ(hourlyCell(QMap<QString, double>{{QString::fromUcs4(U"\U0001F600"), 1},
                                               {QStringLiteral("\uFFFD"), 2}}),
              QStringLiteral("\uFFFD=2;") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("=1"));
}

TEST(History, TemptedCellCountsSortsAndEscapes)
{
    EXPECT_EQ(temptedCell(std::nullopt), QString());
    EXPECT_EQ(temptedCell(QList<Temptation>{}), QString());
    EXPECT_EQ(temptedCell(QList<Temptation>{tempted(u"a.example"), tempted(u"Odd;Name=App"),
                                            tempted(u"a.example"), tempted(u"a.example")}),
              QStringLiteral("a.example=3;Odd,Name-App=1"));
    // Equal counts in text order; canonically equal names are one name.
    EXPECT_EQ(temptedCell(QList<Temptation>{tempted(u"b"), tempted(u"caf\u00e9"), tempted(u"a"),
                                            tempted(u"cafe\u0301"), tempted(u"b"), tempted(u"Z")}),
              QStringLiteral("b=2;caf\u00e9=2;Z=1;a=1"));
}

// A session that counted temptations past its list: its row counts them all, per name too.
TEST(History, TheRowCountsTheTemptationsPastTheListToo)
{
    SessionRecord r = record();
    r.temptations = QList<Temptation>{tempted(u"a.example"), tempted(u"Slack"), tempted(u"a.example")};
    r.unlistedTemptations = UnlistedTemptations{40'006, {{QStringLiteral("Slack"), 40'000}, {QStringLiteral("cafe\u0301"), 5}}};
    const QStringList cells = historyCells(r, r.startedAt.addSecs(3600), QStringLiteral("key"));
    EXPECT_EQ(cells.at(7), QStringLiteral("40009"));
    // One of the counted ones had a name past the counted names: it is in the total only.
    EXPECT_EQ(cells.at(9), QStringLiteral("Slack=40001;cafe\u0301=5;a.example=2"));
    EXPECT_EQ(temptedCell(std::nullopt, {{QStringLiteral("Mail"), 3}}), QStringLiteral("Mail=3"));
}

TEST(History, TestSessionsWriteNothing)
{
    SessionRecord r = record();
    r.test = true;
    appendHistory(r, r.startedAt.addSecs(60), QStringLiteral("test"));
    EXPECT_FALSE(QFile::exists(historyPath()));
}

TEST(History, AnExistingEmptyFileGetsNoHeader)
{
    writeFile({});
    appendHistory(record(), record().startedAt.addSecs(60), QStringLiteral("key"));
    EXPECT_FALSE(fileText().startsWith(kHeader));
    EXPECT_TRUE(readHistory().isEmpty());  // its one row is taken for the header
}

TEST(History, RowIsDroppedWhenTheFileCannotBeCreated)
{
    // A folder in the file's place: neither the header nor the row can be written.
    QDir().mkpath(historyPath());
    appendHistory(record(), record().startedAt.addSecs(60), QStringLiteral("key"));
    EXPECT_TRUE(QFileInfo(historyPath()).isDir());
    EXPECT_TRUE(readHistory().isEmpty());
}

TEST(History, ReadHistory)
{
    struct Case {
        QByteArray data;
        QList<QStringList> rows;
    };
    const QList<Case> cases = {
        {kHeader.toUtf8() + "\n", {}},
        {"", {}},
        {"header\n\n\na,b\n\nc\n", {{QStringLiteral("a"), QStringLiteral("b")}, {QStringLiteral("c")}}},
        // Without the header the first row is lost.
        {"1,2\n3,4", {{QStringLiteral("3"), QStringLiteral("4")}}},
        // A carriage return with its line feed does not end a line.
        {"header\r\na,b\r\nc\nd", {{QStringLiteral("d")}}},
        {"header\n\"open,quote\nnext", {{QStringLiteral("open,quote")}, {QStringLiteral("next")}}},
        {"header\n\xe2\x82\xac,\xf0\x9f\x98\x80", {{QStringLiteral("\u20ac"), QString::fromUcs4(U"\U0001F600")}}},
        // Not UTF-8 at all: an empty history.
        {"header\na,\xff\xfe\n", {}},
        {"header\na,\xc3\n", {}},
    };
    for (const Case& c : cases) {
        writeFile(c.data);
        EXPECT_EQ(readHistory(), c.rows) << c.data.toHex().constData();
    }
    QFile::remove(historyPath());
    EXPECT_TRUE(readHistory().isEmpty());
}

TEST(History, ParseCSVLine)
{
    struct Case {
        const char16_t* line;
        QStringList cells;
    };
    const QList<Case> cases = {
        {u"a,\"b,c\",d", {QStringLiteral("a"), QStringLiteral("b,c"), QStringLiteral("d")}},
        {u"a,", {QStringLiteral("a"), QString()}},
        {u"", {QString()}},
        {u",,", {QString(), QString(), QString()}},
        {u"\"\"", {QString()}},
        {u"\"a\"\"b\"", {QStringLiteral("a\"b")}},
        {u"\"\"\"\"", {QStringLiteral("\"")}},
        {u"x\"y,z\"w,v", {QStringLiteral("xy,zw"), QStringLiteral("v")}},
        {u"\"open,never closed", {QStringLiteral("open,never closed")}},
        {u"\"a\"b\"c\"", {QStringLiteral("abc")}},
        {u"caf\u00e9,\u20ac\U0001F600", {QStringLiteral("caf\u00e9"), QString::fromUtf16(u"\u20ac\U0001F600")}},
        {u" a , b ", {QStringLiteral(" a "), QStringLiteral(" b ")}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseCSVLine(QString::fromUtf16(c.line)), c.cells) << QString::fromUtf16(c.line).toStdString();
}

TEST(History, DurationText)
{
    struct Case {
        double seconds;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : {Case{59.9, "under a minute"}, Case{0, "under a minute"}, Case{-30, "under a minute"},
                          Case{-3600, "under a minute"}, Case{60, "1 min"}, Case{3599, "59 min"},
                          Case{3600, "1 h"}, Case{3660, "1 h 1 min"}, Case{7199, "1 h 59 min"},
                          Case{7500, "2 h 5 min"}, Case{10800, "3 h"}, Case{525600.0 * 60, "8760 h"},
                          Case{inf, "under a minute"}, Case{-inf, "under a minute"},
                          Case{std::numeric_limits<double>::quiet_NaN(), "under a minute"},
                          Case{1e300, "153722867280912930 h 7 min"}}) {
        EXPECT_EQ(durationText(c.seconds), QLatin1String(c.text)) << c.seconds;
    }
}

} // namespace mivo
