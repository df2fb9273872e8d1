/*
 * Checks how league replies and the local files turn into records and back, and how days and weeks
 * are derived from a time. The record tests feed JSON text to the readers, then compare fields,
 * write the record out and read it again. Failure shows as an empty optional for the whole record,
 * so an optional field that is absent must stay distinct from a record that could not be read. The
 * date tests set a time zone of their own, since their results depend on local time.
 */
#include "leagues/leagueapi.h"
#include "leagues/leaguerecords.h"
#include "support/fuzzseeds.h"
#include "support/localzone.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdlib>

namespace mivo {

namespace {

// The text must be valid JSON: the result of parseJson is dereferenced without a check, so this is
// for literals in the tests and not for input that is expected to fail.
QJsonValue json(const char* text)
{
    return *parseJson(QByteArray(text));
}

QStringList keys(const QJsonObject& object)
{
    QStringList list = object.keys();
    list.sort();
    return list;
}

// Left without its closing brace, so that a test can end the row at once or add optional keys
// first.
const char* kRow =
    R"({"id":"u1","name":"Ann","you":true,"focused_days":3,"minutes":240,"sessions":4,)"
    R"("emergency_ends":1,"streak":2,"rank":1)";

} // namespace

// Each seed of the league replies' fuzz corpus reads as the reply or file it stands for, so that
// fuzzing starts on the readers' success paths and their round trips.
TEST(LeagueRecords, EachFuzzSeedReadsAsWhatItStandsFor)
{
    test::expectEachSeedReads("leaguereplies", {
        {QStringLiteral("created"), [](const QByteArray& b) { return LeagueAPI::readCreated(b).has_value(); }},
        {QStringLiteral("summary"), [](const QByteArray& b) { return LeagueAPI::readSummary(b).has_value(); }},
        {QStringLiteral("list"), [](const QByteArray& b) { return LeagueAPI::readLeagueList(b).has_value(); }},
        {QStringLiteral("standings"),
         [](const QByteArray& b) {
             // The result has two levels. An empty outer optional means the reply could not be
             // read; an empty inner one means the reply was a valid null, which the "null" seed
             // covers.
             const auto standings = LeagueAPI::readStandings(b);
             return standings && *standings && (*standings)->league.owner;
         }},
        {QStringLiteral("null"),
         [](const QByteArray& b) {
             const auto standings = LeagueAPI::readStandings(b);
             return standings && !*standings;
         }},
        {QStringLiteral("outbox"), [](const QByteArray& b) { return decodeSessions(b).has_value(); }},
    });
}

TEST(LeagueRecords, RowWithoutOrWithNullOptionalKeysReadsThemAbsentAndWritesThemNot)
{
    // Both tails must give the same record: a null in an optional field reads as if the key were
    // missing, and writing leaves the key out instead of writing null.
    for (const QByteArray& tail : {QByteArray("}"), QByteArray(R"(,"days_won":null,"won":null,"day_minutes":null})")}) {
        const QByteArray text = QByteArray(R"({"league":{"id":"L1","name":"Desk","code":"AB-12","owner":true},)"
                                           R"("week":{"start":"2024-03-04","end":"2024-03-10","goal_minutes":300},)"
                                           R"("standings":[)") + kRow + tail + R"(],"feed":[]})";
        const auto standings = LeagueStandings::fromJson(*parseJson(text));
        ASSERT_TRUE(standings) << text.constData();
        const auto& row = standings->standings.at(0);
        EXPECT_EQ(row.daysWon, std::nullopt);
        EXPECT_EQ(row.won, std::nullopt);
        EXPECT_EQ(row.dayMinutes, std::nullopt);
        const QJsonObject written = standings->toJson();
        EXPECT_EQ(keys(written[QStringLiteral("standings")].toArray().at(0).toObject()),
                  QStringList({"emergency_ends", "focused_days", "id", "minutes", "name", "rank",
                               "sessions", "streak", "you"}));
        EXPECT_FALSE(written[QStringLiteral("week")].toObject().contains(QStringLiteral("format")));
        // Reading back what was written must give an equal record, so a required key that toJson
        // forgot would fail here.
        EXPECT_EQ(LeagueStandings::fromJson(written), standings);
    }
}

TEST(LeagueRecords, FullStandingsRoundTrip)
{
    // Fills the optional fields but leaves a few out on purpose, such as "final" on the second day
    // and "name" in the first feed entry. The unknown key "extra" must be ignored.
    const auto standings = LeagueStandings::fromJson(json(
        R"({"league":{"id":"L1","name":"Desk","code":"AB-12","owner":false},)"
        R"("week":{"start":"2024-03-04","end":"2024-03-10","goal_minutes":300,"format":"Best of 7",)"
        R"("days":[{"day":"2024-03-04","final":true,"top_minutes":50,"winners":["u1","u2"]},)"
        R"({"day":"2024-03-05","top_minutes":0,"winners":[]}]},)"
        R"("standings":[{"id":"u1","name":"Ann","you":false,"focused_days":3,"minutes":240,"sessions":4,)"
        R"("emergency_ends":1,"streak":2,"rank":1,"days_won":1,"won":[true,false],"day_minutes":[50,0]}],)"
        R"("feed":[{"at":90,"user_id":"u7","kind":"joined"},{"at":100,"user_id":"u1","name":"Ann","kind":"session","minutes":25}],)"
        R"("extra":"ignored"})"));
    ASSERT_TRUE(standings);
    EXPECT_EQ(standings->week.format, QStringLiteral("Best of 7"));
    ASSERT_TRUE(standings->week.days);
    EXPECT_EQ(standings->week.days->at(0).final, true);
    // Absent is not the same as false: the second day says nothing about being final, and that
    // must survive the round trip.
    EXPECT_EQ(standings->week.days->at(1).final, std::nullopt);
    EXPECT_EQ(standings->standings.at(0).won, QList<bool>({true, false}));
    // The identity joins user, time and kind, here u7, 90 and joined. It does not need the name,
    // which this entry lacks.
    EXPECT_EQ(standings->feed.at(0).identity(), QStringLiteral("u7-90-joined"));
    EXPECT_EQ(standings->feed.at(0).name, std::nullopt);
    EXPECT_EQ(LeagueStandings::fromJson(standings->toJson()), standings);
}

TEST(LeagueRecords, WrongTypesMissingKeysAndNullsInRequiredFieldsFailTheWholeRecord)
{
    // One faulty required field is enough to lose the record; nothing is filled in or converted.
    // The text "2" is not taken as a number, and 2.5 is not cut to 2.
    const char* bad[] = {
        R"({"id":"L1","name":"Desk","members":2})",                      // no code
        R"({"id":"L1","name":"Desk","code":null,"members":2})",          // null code
        R"({"id":"L1","name":"Desk","code":"X","members":"2"})",         // string number
        R"({"id":"L1","name":"Desk","code":"X","members":2.5})",         // fraction
        R"({"id":7,"name":"Desk","code":"X","members":2})",              // number id
        R"(["L1"])",
        R"("L1")",
    };
    for (const char* text : bad)
        EXPECT_EQ(LeagueSummary::fromJson(json(text)), std::nullopt) << text;
    // The counterpart to the list above: an unknown key does no harm, whatever its type.
    EXPECT_TRUE(LeagueSummary::fromJson(json(R"({"id":"L1","name":"D","code":"X","members":2,"z":[]})")));
    // A bad element fails the list that holds it.
    EXPECT_EQ(decodeSessions(R"([{"id":"a","started_at":1,"ended_at":2,"minutes":0,"ended_by":"key","start_day":"2024-03-05","by_day":{}},{"id":"b"}])"),
              std::nullopt);
    EXPECT_EQ(decodeSessions(R"({"id":"a"})"), std::nullopt);
    EXPECT_EQ(decodeSessions("garbage"), std::nullopt);
    // Wrong optional types fail too.
    EXPECT_EQ(LeagueSession::fromJson(json(R"({"id":"a","started_at":1,"ended_at":2,"minutes":0,"ended_by":"key","start_day":"d","by_day":{},"device":5})")),
              std::nullopt);
    // The minutes inside the day map are held to the same rule as the plain fields: whole numbers
    // only.
    EXPECT_EQ(LeagueSession::fromJson(json(R"({"id":"a","started_at":1,"ended_at":2,"minutes":0,"ended_by":"key","start_day":"d","by_day":{"x":1.5}})")),
              std::nullopt);
}

TEST(LeagueRecords, SessionWithoutHoursAndDeviceWritesExactlySevenKeys)
{
    // The two empty optionals at the end are the hour map and the device. An hour map that is
    // absent writes no key, whereas one that is present but empty does write "by_hour".
    LeagueSession session{QStringLiteral("S1"), 10, 20, 0, QStringLiteral("key"),
                          QStringLiteral("2024-03-05"), {}, std::nullopt, std::nullopt};
    EXPECT_EQ(keys(session.toJson()), QStringList({"by_day", "ended_at", "ended_by", "id",
                                                   "minutes", "start_day", "started_at"}));
    session.byHour = QMap<QString, qint64>{{QStringLiteral("2024-03-05 09"), 20}};
    session.device = QStringLiteral("mac");
    const auto back = decodeSessions(encodeSessions({session}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->at(0), session);
}

TEST(LeagueRecords, ParseJsonTakesAnyOneValueAndNothingElse)
{
    // A null is a successful result that holds a null value, which differs from the empty optional
    // returned for bad text.
    EXPECT_TRUE(parseJson("null")->isNull());
    EXPECT_EQ(parseJson(" 42 ")->toInt(), 42);
    EXPECT_TRUE(parseJson("{}")->isObject());
    EXPECT_EQ(parseJson(""), std::nullopt);
    // These texts would slip through if a single value were read by putting brackets around it
    // without further checks: "1,2" would become a list of two values.
    EXPECT_EQ(parseJson("1] [2"), std::nullopt);
    EXPECT_EQ(parseJson("1,2"), std::nullopt);
    EXPECT_EQ(parseJson("1,"), std::nullopt);
    EXPECT_EQ(parseJson("{\"a\":1,}"), std::nullopt);
    EXPECT_EQ(parseJson("{} x"), std::nullopt);
    // The brackets balance, so this is valid JSON; it is refused for its depth, which keeps deeply
    // nested input from using up the stack.
    EXPECT_EQ(parseJson(QByteArray(5000, '[') + QByteArray(5000, ']')), std::nullopt);
}

TEST(LeagueRecords, AccountWritesExactlyIdAndName)
{
    const LeagueAccount account{QStringLiteral("u1"), QStringLiteral("Zoë")};
    // Read with Qt's own parser instead of decode, so the test sees the keys as they are written.
    // A token must not turn up among them.
    const QJsonObject written = QJsonDocument::fromJson(account.encode()).object();
    EXPECT_EQ(keys(written), QStringList({"id", "name"}));
    EXPECT_EQ(LeagueAccount::decode(account.encode()), account);
    EXPECT_EQ(LeagueAccount::decode(R"({"id":"u1"})"), std::nullopt);
    // A reply that creates an account is useless without its token, so the token is required here,
    // although the account record has no such field.
    EXPECT_EQ(LeagueCreated::fromJson(json(R"({"id":"u1","name":"A"})")).has_value(), false);
    EXPECT_EQ(LeagueCreated::fromJson(json(R"({"id":"u1","name":"A","token":"t"})"))->token,
              QStringLiteral("t"));
}

TEST(LeagueRecords, DayKeyIsTheLocalGregorianDateInWesternDigits)
{
    test::LocalZone zone("America/Los_Angeles");
    // This default locale writes numbers with Arabic-Indic digits. A day key that followed the
    // locale would no longer match the keys in stored files and replies.
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    // 23:30 on 5 March in Los Angeles is already 6 March in UTC.
    const QDateTime late(QDate(2024, 3, 5), QTime(23, 30), Qt::LocalTime);
    EXPECT_EQ(late.toUTC().date(), QDate(2024, 3, 6));
    EXPECT_EQ(dayKey(late), QStringLiteral("2024-03-05"));
    // The same moment given in UTC must yield the same key, so the time is converted to local time
    // before its date is taken.
    EXPECT_EQ(dayKey(late.toUTC()), QStringLiteral("2024-03-05"));
    // The default locale is global to the process and would otherwise carry over into the tests
    // that follow.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(dateFromDayKey(QStringLiteral("2024-03-05")), QDate(2024, 3, 5));
    // The bad keys are a one-digit month, a day that February does not have, full-width digits,
    // the wrong separator and an empty text. The form is strict, because day keys are compared as
    // text.
    for (const char* bad : {"2024-3-05", "2024-02-30", "２０２４-03-05", "2024/03/05", ""})
        EXPECT_EQ(dateFromDayKey(QString::fromUtf8(bad)), std::nullopt) << bad;
}

TEST(LeagueRecords, WeekStartIsMondayMidnightLocalTime)
{
    test::LocalZone zone("Europe/Berlin");
    const QDateTime sunday(QDate(2024, 3, 10), QTime(23, 59, 30), Qt::LocalTime);
    const QDateTime monday(QDate(2024, 3, 4), QTime(0, 0), Qt::LocalTime);
    // Sunday closes the week, so half a minute before midnight on 10 March still belongs to Monday
    // 4 March. Monday 00:00 is its own week's start, and one millisecond earlier falls into the
    // week of 26 February.
    EXPECT_EQ(weekStart(sunday), monday);
    EXPECT_EQ(weekStart(monday), monday);
    EXPECT_EQ(weekStart(monday.addMSecs(-1)), QDateTime(QDate(2024, 2, 26), QTime(0, 0), Qt::LocalTime));
    // Across the spring change of clocks (31 March 2024): still Monday 00:00.
    EXPECT_EQ(weekStart(QDateTime(QDate(2024, 3, 31), QTime(12, 0), Qt::LocalTime)),
              QDateTime(QDate(2024, 3, 25), QTime(0, 0), Qt::LocalTime));
}

} // namespace mivo
