#include "phonesync_fixture.h"

#include <QTimeZone>

namespace mivo::test {
namespace {

using MivoCloud::Name;

class MivoCloudTest : public CloudTest {
protected:
    MivoCloud::Fetched fetch(Name name)
    {
        MivoCloud::Fetched result;
        std::optional<CloudError> error;
        bool finished = false;
        MivoCloud::fetch(name, [&](const std::optional<CloudError>& e, const MivoCloud::Fetched& f) {
            error = e;
            result = f;
            finished = true;
        });
        EXPECT_TRUE(waitFor([&] { return finished; }));
        EXPECT_FALSE(error) << (error ? error->description.toStdString() : "");
        return result;
    }

    std::pair<std::optional<CloudError>, MivoState> update(Name name, MivoCloud::Mutation mutation)
    {
        std::pair<std::optional<CloudError>, MivoState> result;
        bool finished = false;
        MivoCloud::update(name, std::move(mutation), [&](const std::optional<CloudError>& e, const MivoState& s) {
            result = {e, s};
            finished = true;
        });
        EXPECT_TRUE(waitFor([&] { return finished; }));
        return result;
    }

    std::optional<CloudError> run(const std::function<void(MivoCloud::ErrorCompletion)>& operation)
    {
        std::optional<CloudError> error;
        bool finished = false;
        operation([&](const std::optional<CloudError>& e) {
            error = e;
            finished = true;
        });
        EXPECT_TRUE(waitFor([&] { return finished; }));
        return error;
    }

    std::optional<CloudError> runState(const std::function<void(MivoCloud::StateCompletion)>& operation)
    {
        return run([&](MivoCloud::ErrorCompletion done) {
            operation([done](const std::optional<CloudError>& e, const MivoState&) { done(e); });
        });
    }

    static CloudRecord stateRecord(const QMap<QString, CloudValue>& fields)
    {
        CloudRecord record;
        record.recordName = QStringLiteral("mac");
        record.recordType = QStringLiteral("MivoState");
        record.fields = fields;
        return record;
    }

    // The phone's record as it is now in the service.
    MivoState stored(Name name)
    {
        const auto record = service.record(QStringLiteral("Mivo"), MivoCloud::rawValue(name));
        return record ? MivoCloud::readState(*record) : MivoState{};
    }

    static MivoCloud::SessionSummary summary(int i)
    {
        const QDateTime start = QDateTime(QDate(2026, 1, 1), QTime(8, 0), QTimeZone::utc()).addSecs(3600LL * i);
        return {QStringLiteral("mac"), QString::number(start.toSecsSinceEpoch()), start, start.addSecs(1800), 30,
                QStringLiteral("2026-01-01 08=1800"), QStringLiteral("key")};
    }

    int modifyCalls() const { return service.callCount(QStringLiteral("records/modify")); }
};

TEST_F(MivoCloudTest, StateFieldsReadByTheirRules)
{
    struct Case {
        const char* what;
        QMap<QString, CloudValue> fields;
        std::function<bool(const MivoState&)> check;
    };
    const QDateTime date(QDate(2026, 3, 1), QTime(10, 0), QTimeZone::utc());
    const std::vector<Case> cases{
        {"no keys", {}, [](const MivoState& s) { return s == MivoState{}; }},
        {"active 0", {{"active", qint64(0)}, {"sessionID", QStringLiteral("X")}},
         [](const MivoState& s) { return !s.active && s.sessionID == "X"; }},
        {"active 1", {{"active", qint64(1)}}, [](const MivoState& s) { return s.active; }},
        {"active 2", {{"active", qint64(2)}}, [](const MivoState& s) { return !s.active; }},
        {"active text", {{"active", QStringLiteral("1")}}, [](const MivoState& s) { return !s.active; }},
        {"active as date", {{"active", date}}, [](const MivoState& s) { return !s.active; }},
        {"emergencyUsed text", {{"emergencyUsed", QStringLiteral("3")}}, [](const MivoState& s) { return s.emergencyUsed == 0; }},
        {"emergencyUsed double", {{"emergencyUsed", 3.7}}, [](const MivoState& s) { return s.emergencyUsed == 3; }},
        {"sessionID number", {{"sessionID", qint64(42)}}, [](const MivoState& s) { return s.sessionID.isEmpty(); }},
        {"startedAt text", {{"startedAt", QStringLiteral("yesterday")}},
         [](const MivoState& s) { return s.startedAt == QDateTime::fromSecsSinceEpoch(0, Qt::UTC); }},
        {"dates", {{"startedAt", date}, {"endedAt", date.addSecs(60)}},
         [date](const MivoState& s) { return s.startedAt == date && s.endedAt == date.addSecs(60); }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.check(MivoCloud::readState(stateRecord(c.fields)))) << c.what;
}

TEST_F(MivoCloudTest, StatesSurviveTheWireUnchanged)
{
    MivoState full;
    full.active = true;
    full.sessionID = QStringLiteral("5A1E55ED-0000-4000-8000-00000000BEEF");
    full.startedAt = QDateTime(QDate(1, 1, 2), QTime(0, 0), QTimeZone::utc());       // far past
    full.startedBy = QStringLiteral("mac");
    full.endedAt = QDateTime(QDate(9999, 12, 30), QTime(0, 0), QTimeZone::utc());    // far future
    full.endedBy = QString(900 * 1024, QLatin1Char('x'));  // near the service's 1 MB record limit
    full.emergencyMonth = QStringLiteral("2026-03");
    full.emergencyUsed = 4;
    full.changedBy = QStringLiteral("mac \u00e9\u6f22");
    for (const MivoState& state : {MivoState{}, full}) {
        CloudRecord record = stateRecord({});
        MivoCloud::writeState(state, record);
        EXPECT_EQ(record.fields.size(), 9);
        service.putRecord(QStringLiteral("Mivo"), record);
        EXPECT_EQ(stored(Name::mac), state);
        EXPECT_EQ(fetch(Name::mac).state, state);
    }
}

TEST_F(MivoCloudTest, MonthKeyFollowsTheLocalTimeZone)
{
    qputenv("TZ", "America/New_York");
    tzset();
    const QDateTime lateDecember(QDate(2025, 12, 31), QTime(23, 30), Qt::LocalTime);
    const QDateTime newYear(QDate(2026, 1, 1), QTime(0, 0), Qt::LocalTime);
    EXPECT_EQ(MivoCloud::monthKey(lateDecember), "2025-12");
    EXPECT_EQ(MivoCloud::monthKey(newYear), "2026-01");
    EXPECT_EQ(MivoCloud::monthKey(lateDecember.toUTC()), "2025-12");
    qunsetenv("TZ");
    tzset();
}

TEST_F(MivoCloudTest, SummaryRecordIsNamedAfterDeviceAndSession)
{
    const CloudRecord record = MivoCloud::sessionRecord(summary(0));
    EXPECT_EQ(record.recordType, "MivoSession");
    EXPECT_EQ(record.recordName, "mac-" + summary(0).sessionID);
    EXPECT_EQ(record.fields.size(), 7);
    EXPECT_EQ(MivoCloud::sessionRecord(summary(0)).recordName, record.recordName);
}

TEST_F(MivoCloudTest, FetchOfARecordNeverWrittenMakesTheZoneAndGivesTheEmptyState)
{
    ASSERT_FALSE(service.zoneExists("Mivo"));
    const auto fetched = fetch(Name::phone);
    EXPECT_EQ(fetched.state, MivoState{});
    EXPECT_FALSE(fetched.record);
    EXPECT_TRUE(service.zoneExists("Mivo"));
    const auto again = fetch(Name::phone);
    EXPECT_FALSE(again.record);
}

TEST_F(MivoCloudTest, FetchAllReadsTheOthersWhenOneRecordFails)
{
    phone.startEverywhere("ABC", time.now());
    phone.useEmergencyEnd(time.now());
    service.recordErrorFor.insert("phone", "ACCESS_DENIED");
    std::map<Name, MivoState> states;
    bool finished = false;
    MivoCloud::fetchAll([&](const std::optional<CloudError>& error, const std::map<Name, MivoState>& s) {
        EXPECT_FALSE(error);
        states = s;
        finished = true;
    });
    ASSERT_TRUE(waitFor([&] { return finished; }));
    ASSERT_EQ(states.size(), 3u);
    EXPECT_TRUE(states[Name::mac].active);
    EXPECT_EQ(states[Name::phone], MivoState{});
    EXPECT_EQ(states[Name::state].emergencyUsed, 1);
    EXPECT_EQ(service.callCount("records/lookup"), 1) << "one request for the three records";
}

TEST_F(MivoCloudTest, UpdateThatChangesNothingOnAMissingRecordStillCreatesIt)
{
    auto [error, state] = update(Name::state, [](MivoState&) { return false; });
    EXPECT_FALSE(error);
    EXPECT_EQ(state, MivoState{});
    ASSERT_TRUE(service.record("Mivo", "state"));
    EXPECT_EQ(service.record("Mivo", "state")->fields.size(), 9);
    const int saves = modifyCalls();
    update(Name::state, [](MivoState&) { return false; });
    EXPECT_EQ(modifyCalls(), saves) << "no save for no change on an existing record";
}

TEST_F(MivoCloudTest, UpdateRetriesConflictsAtMostFourSaves)
{
    phone.startOwn("P", time.now());
    const auto mutation = [](MivoState& s) {
        s.changedBy = QStringLiteral("mac");
        return true;
    };
    service.conflictsFor.insert("phone", 4);
    auto [error, state] = update(Name::phone, mutation);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CloudError::serverRecordChanged);
    EXPECT_EQ(modifyCalls(), 4);
    EXPECT_EQ(stored(Name::phone).changedBy, "phone");

    service.calls.clear();
    service.conflictsFor.insert("phone", 2);
    std::tie(error, state) = update(Name::phone, mutation);
    EXPECT_FALSE(error);
    EXPECT_EQ(modifyCalls(), 3);
    EXPECT_EQ(state.changedBy, "mac");
    EXPECT_EQ(stored(Name::phone), state);
}

TEST_F(MivoCloudTest, ConflictWithAWriteOfThePhoneKeepsThePhonesChange)
{
    phone.startOwn("P", time.now());
    int attempts = 0;
    auto [error, state] = update(Name::phone, [&](MivoState& s) {
        if (++attempts == 1) {
            // The phone saves its own record meanwhile.
            FakePhone::State p = phone.read("phone");
            p.endedBy = QStringLiteral("phone-change");
            phone.write("phone", p);
        }
        s.changedBy = QStringLiteral("mac");
        return true;
    });
    EXPECT_FALSE(error);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(stored(Name::phone).endedBy, "phone-change");
    EXPECT_EQ(stored(Name::phone).changedBy, "mac");
}

TEST_F(MivoCloudTest, UpdateMeetingAMissingZoneEverySaveStopsAfterFourSaves)
{
    service.createZone("Mivo");
    service.dropZoneBeforeCalls = 1000;
    auto [error, state] = update(Name::mac, [](MivoState& s) {
        s.active = true;
        return true;
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CloudError::zoneNotFound);
    EXPECT_EQ(modifyCalls(), 4);
    EXPECT_GE(service.callCount("zones/modify"), 4);
}

TEST_F(MivoCloudTest, EmergencyCountOperations)
{
    const QString month = MivoCloud::monthKey(time.now());
    struct Case {
        const char* what;
        QString month;
        qint64 held;
        bool record;  // recordEmergencyUse rather than syncEmergencyUsed
        qint64 count;
        qint64 expected;
        bool saves;
    };
    const std::vector<Case> cases{
        {"sync equal", month, 2, false, 2, 2, false},
        {"sync higher", month, 2, false, 3, 3, true},
        {"sync older month", "2025-11", 5, false, 1, 1, true},
        {"record on top", month, 2, true, 2, 3, true},
        {"record older month", "2025-11", 4, true, 2, 2, true},
    };
    for (const Case& c : cases) {
        FakePhone::State s;
        s.emergencyMonth = c.month;
        s.emergencyUsed = c.held;
        s.changedBy = QStringLiteral("phone");
        phone.write("state", s);
        service.calls.clear();
        const auto error = runState([&](MivoCloud::StateCompletion done) {
            if (c.record)
                MivoCloud::recordEmergencyUse(Name::state, c.count, QStringLiteral("mac"), done);
            else
                MivoCloud::syncEmergencyUsed(Name::state, c.count, done);
        });
        EXPECT_FALSE(error) << c.what;
        EXPECT_EQ(modifyCalls(), c.saves ? 1 : 0) << c.what;
        EXPECT_EQ(stored(Name::state).emergencyUsed, c.expected) << c.what;
        if (c.saves) {
            EXPECT_EQ(stored(Name::state).emergencyMonth, month) << c.what;
            EXPECT_EQ(stored(Name::state).changedBy, "mac") << c.what;
        }
    }
}

TEST_F(MivoCloudTest, LeagueLinkWritesOnlyWhatDiffers)
{
    phone.shareLeague("T", "U1", "Ann");
    service.calls.clear();
    runState([](auto done) { MivoCloud::writeLeagueLink(Name::league, MivoCloud::LeagueLink{"T", "U2", "Ann"}, done); });
    EXPECT_EQ(modifyCalls(), 0);
    runState([](auto done) { MivoCloud::writeLeagueLink(Name::league, std::nullopt, done); });
    EXPECT_EQ(modifyCalls(), 1);
    EXPECT_FALSE(stored(Name::league).active);
    EXPECT_EQ(stored(Name::league).startedBy, "U1") << "clearing keeps the user and the name";
    runState([](auto done) { MivoCloud::writeLeagueLink(Name::league, std::nullopt, done); });
    EXPECT_EQ(modifyCalls(), 1);

    // A link with an empty token is none.
    phone.shareLeague("", "U1", "Ann");
    std::optional<MivoCloud::LeagueLink> link{MivoCloud::LeagueLink{}};
    run([&](auto done) {
        MivoCloud::fetchLeagueLink([&, done](const std::optional<CloudError>& e, const std::optional<MivoCloud::LeagueLink>& l) {
            link = l;
            done(e);
        });
    });
    EXPECT_FALSE(link);
}

TEST_F(MivoCloudTest, EndSessionEndsOnlySessionsThatStartedByThen)
{
    const QDateTime start = time.now();
    phone.startEverywhere("S", start);
    // 1.5 s before the start: both keep running.
    EXPECT_FALSE(run([&](auto done) { MivoCloud::endSession(start.addMSecs(-1500), "key", "mac", done); }));
    EXPECT_TRUE(stored(Name::mac).active);
    EXPECT_TRUE(stored(Name::phone).active);
    // 0.7 s before: both end, at the current date.
    time.advanceSeconds(5);
    EXPECT_FALSE(run([&](auto done) { MivoCloud::endSession(start.addMSecs(-700), "key", "mac", done); }));
    EXPECT_FALSE(stored(Name::mac).active);
    EXPECT_EQ(stored(Name::mac).endedAt, time.now());
    EXPECT_EQ(stored(Name::mac).endedBy, "key");
    EXPECT_FALSE(stored(Name::phone).active);
    // Exactly 1.0 s before still ends; an ended record is left alone.
    phone.startEverywhere("S2", start);
    service.calls.clear();
    service.recordErrorFor.insert("mac", "INTERNAL_ERROR");
    const auto error = run([&](auto done) { MivoCloud::endSession(start.addMSecs(-1000), "other", "mac", done); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(stored(Name::phone).active) << "the phone record is not tried after the mac record failed";
    service.recordErrorFor.clear();
    EXPECT_FALSE(run([&](auto done) { MivoCloud::endSession(start.addMSecs(-1000), "other", "mac", done); }));
    EXPECT_FALSE(stored(Name::mac).active);
    EXPECT_FALSE(stored(Name::phone).active);
}

TEST_F(MivoCloudTest, UploadsGoInChunksWithinTheServiceLimit)
{
    service.createZone("Mivo");
    for (int total : {0, 301, 650}) {
        service.calls.clear();
        QList<MivoCloud::SessionSummary> summaries;
        for (int i = 0; i < total; ++i)
            summaries.append(summary(i));
        EXPECT_FALSE(run([&](auto done) { MivoCloud::uploadSessions(summaries, done); })) << total;
        std::vector<int> sizes;
        for (const auto& call : service.calls) {
            if (call.operation == "records/modify")
                sizes.push_back(call.body.value("operations").toArray().size());
        }
        if (total == 0) {
            EXPECT_TRUE(sizes.empty());
        }
        if (total == 301) {
            EXPECT_EQ(sizes, (std::vector<int>{200, 100, 1}));
        }
        if (total == 650) {
            EXPECT_EQ(sizes, (std::vector<int>{200, 100, 200, 100, 50}));
        }
        EXPECT_EQ(phone.summaries().size(), total == 0 ? 0 : std::max(total, 301));
    }
    // Sending again replaces the records of the same name.
    EXPECT_EQ(phone.summaries().size(), 650);
}

TEST_F(MivoCloudTest, UploadStopsAtAFailedRecordAndResendsAChunkAfterMakingTheZone)
{
    QList<MivoCloud::SessionSummary> summaries;
    for (int i = 0; i < 700; ++i)
        summaries.append(summary(i));
    service.recordErrorFor.insert(MivoCloud::sessionRecord(summary(450)).recordName, "QUOTA_EXCEEDED");
    const auto error = run([&](auto done) { MivoCloud::uploadSessions(summaries, done); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, CloudError::quotaExceeded);
    EXPECT_EQ(phone.summaries().size(), 599) << "the first chunk and the rest of the failed one stay saved";

    service.recordErrorFor.clear();
    service.dropZone("Mivo");
    EXPECT_FALSE(run([&](auto done) { MivoCloud::uploadSessions(summaries, done); }));
    EXPECT_EQ(phone.summaries().size(), 700);
}

TEST_F(MivoCloudTest, RepliesThatCannotBeReadAreErrors)
{
    service.createZone("Mivo");
    for (const QByteArray& body : {QByteArray("<html>not json</html>"), QByteArray("[1,2]"),
                                   QByteArray("{\"records\": 5}"), QByteArray("")}) {
        service.rawNextCalls = 1;
        service.rawBody = body;
        std::optional<CloudError> error;
        bool finished = false;
        MivoCloud::fetchAll([&](const std::optional<CloudError>& e, const std::map<Name, MivoState>&) {
            error = e;
            finished = true;
        });
        ASSERT_TRUE(waitFor([&] { return finished; }));
        ASSERT_TRUE(error) << body.constData();
        EXPECT_NE(error->code, CloudError::zoneNotFound);
    }
    // A records reply with entries of the wrong shape: they are skipped, the rest reads.
    service.rawNextCalls = 1;
    service.rawBody = R"({"records":[7,"x",{"recordName":"mac","fields":{"active":{"value":"1","type":"INT64"},)"
                      R"("sessionID":{"value":{"a":1},"type":"STRING"},"startedAt":{"value":1e300,"type":"TIMESTAMP"}}}]})";
    const auto fetched = fetch(Name::mac);
    EXPECT_TRUE(fetched.record);
    EXPECT_EQ(fetched.state, MivoState{});
}

TEST_F(MivoCloudTest, AccountAvailableIsFalseOnEveryFailure)
{
    for (int status : {401, 421, 403, 500, 503}) {
        service.failEveryCall = status;
        std::optional<bool> available;
        MivoCloud::accountAvailable([&](bool a) { available = a; });
        ASSERT_TRUE(waitFor([&] { return available.has_value(); }));
        EXPECT_FALSE(*available) << status;
    }
}

} // namespace
} // namespace mivo::test
