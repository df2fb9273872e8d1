#include "phonesync_fixture.h"

#include "leagues/leagueaccountstorage.h"

#include <QTimeZone>

namespace mivo::test {
namespace {

using MivoCloud::Name;

class PhoneSyncTest : public CloudTest {
protected:
    FakePhone::State mac() const { return phone.read("mac"); }
    FakePhone::State phoneRecord() const { return phone.read("phone"); }

    static double pendingEnd() { return QSettings().value(PhoneSync::pendingEndKey).toDouble(); }

    bool logged(const QString& message) const { return messages().contains(message); }
    bool loggedLike(const QString& start, const QString& end) const
    {
        const QStringList all = messages();
        return std::any_of(all.begin(), all.end(), [&](const QString& m) { return m.startsWith(start) && m.endsWith(end); });
    }
    int loggedCount(const QString& message) const { return int(messages().count(message)); }

    bool eventShown(const QString& title) const
    {
        return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.first == title; });
    }

    // A session started here from the block list, for the Mac and the phone when everywhere.
    void startHere(bool everywhere)
    {
        controller->start({QStringLiteral("news.example")}, {}, 0, true, std::nullopt, false, everywhere);
        quiesce();
    }

    static constexpr char kPhoneId[] = "0A1B2C3D-PHONE-4000-8000-000000000001";
};

TEST_F(PhoneSyncTest, ASessionThePhoneStartsForEverywhereStartsHereAtTheNextPoll)
{
    launchWithSync();
    ASSERT_EQ(controller->phase(), Phase::idle);
    phone.startEverywhere(kPhoneId, time.now());
    pollTick();
    ASSERT_EQ(controller->phase(), Phase::active);
    EXPECT_EQ(controller->current()->id, kPhoneId);
    EXPECT_TRUE(eventShown("Focusing everywhere"));
    EXPECT_TRUE(logged("iPhone sync: session 0A1B2C3D started on the iPhone for everywhere; starting it here"));
    ASSERT_FALSE(phoneStatus.empty());
    EXPECT_EQ(phoneStatus.back(), std::optional<bool>(true));
    // The start comes back through sessionStarted; the records already show it: nothing changes.
    EXPECT_TRUE(mac().active);
    EXPECT_EQ(mac().changedBy, "phone");
    // Later polls leave the running session alone.
    pollTick();
    EXPECT_EQ(controller->current()->id, kPhoneId);
    EXPECT_EQ(started.size(), 1u);
}

TEST_F(PhoneSyncTest, TheMacsStartGoesToBothRecordsWhenEverywhere)
{
    launchWithSync();
    startHere(true);
    const QString id = controller->current()->id;
    EXPECT_TRUE(mac().active);
    EXPECT_EQ(mac().sessionID, id);
    EXPECT_EQ(mac().startedBy, "mac");
    EXPECT_EQ(mac().startedAt, controller->current()->startedAt);
    EXPECT_TRUE(phoneRecord().active);
    EXPECT_EQ(phoneRecord().sessionID, id);

    controller->end(QStringLiteral("backstop limit"));
    quiesce();
    startHere(false);
    EXPECT_EQ(mac().sessionID, controller->current()->id);
    EXPECT_FALSE(phoneRecord().active) << "a session for this computer only leaves the phone alone";
}

TEST_F(PhoneSyncTest, AnEndOnThePhoneEndsTheSessionHere)
{
    for (const auto& [endedBy, reason] : std::vector<std::pair<QString, QString>>{
             {"other", "ended on iPhone"}, {"emergency", "emergency end (iPhone)"}}) {
        launchWithSync();
        startHere(true);
        phone.endEverywhere(time.now(), endedBy);
        pollTick();
        EXPECT_EQ(controller->phase(), Phase::idle) << endedBy.toStdString();
        ASSERT_FALSE(finished.empty());
        EXPECT_EQ(finished.back().reason, reason);
        EXPECT_TRUE(logged("iPhone sync: session ended on the iPhone (" + endedBy + ")"));
        EXPECT_EQ(pendingEnd(), 0) << "an end that came from the phone is not written back";
        EXPECT_EQ(mac().changedBy, "phone");
        sync.reset();
        controller.reset();
        finished.clear();
    }
}

TEST_F(PhoneSyncTest, AnEndHereEndsTheSessionThePhoneStarted)
{
    launchWithSync();
    phone.startEverywhere(kPhoneId, time.now());
    pollTick();
    ASSERT_EQ(controller->phase(), Phase::active);
    time.advanceSeconds(600);
    controller->end(QStringLiteral("key plugged back in"));
    quiesce();
    EXPECT_FALSE(mac().active);
    EXPECT_EQ(mac().endedBy, "key");
    EXPECT_EQ(mac().changedBy, "mac");
    EXPECT_FALSE(phoneRecord().active);
    EXPECT_EQ(phoneRecord().endedBy, "key");
    EXPECT_EQ(pendingEnd(), 0);
    EXPECT_TRUE(logged("iPhone sync: ended the iPhone's session (key)"));
    EXPECT_TRUE(eventShown("iPhone session ended"));
    // The ended session is not started again by later polls.
    pollTick();
    EXPECT_EQ(controller->phase(), Phase::idle);
}

TEST_F(PhoneSyncTest, TheKeyWithoutASessionEndsOnlyAPhoneSessionThatStartedBefore)
{
    launchWithSync();
    phone.startOwn("EARLIER", time.now().addSecs(-60));
    sync->queueEnd(QStringLiteral("key"));
    quiesce();
    EXPECT_FALSE(phoneRecord().active);
    EXPECT_TRUE(logged("iPhone sync: ended the iPhone's session (key)"));
    ASSERT_TRUE(eventShown("iPhone session ended"));
    EXPECT_EQ(std::find_if(events.begin(), events.end(), [](auto& e) { return e.first == "iPhone session ended"; })->second,
              "Your iPhone's Mivo session is over.");

    events.clear();
    clearAppLog();
    phone.startOwn("LATER", time.now().addSecs(2));
    sync->queueEnd(QStringLiteral("key"));
    quiesce();
    EXPECT_TRUE(phoneRecord().active);
    EXPECT_FALSE(logged("iPhone sync: ended the iPhone's session (key)"));
    EXPECT_FALSE(eventShown("iPhone session ended"));
}

TEST_F(PhoneSyncTest, AnEndWrittenWhileTheServiceIsDownStaysPendingAcrossARestart)
{
    launchWithSync();
    startHere(true);
    const QString id = controller->current()->id;
    service.failEveryCall = 500;
    time.advanceSeconds(30);
    controller->end(QStringLiteral("key plugged back in"));
    quiesce();
    const double pending = pendingEnd();
    EXPECT_GT(pending, 0);
    EXPECT_EQ(QSettings().value(PhoneSync::pendingHowKey).toString(), "key");
    pollTick();
    EXPECT_EQ(pendingEnd(), pending);

    // Restart while the service is still down.
    sync.reset();
    controller.reset();
    launch();
    makeSync();
    sync->firstSync();
    quiesce();
    EXPECT_EQ(pendingEnd(), pending);
    EXPECT_TRUE(mac().active);

    // The service comes back; the next pass writes the end.
    service.failEveryCall = 0;
    pollTick();
    EXPECT_EQ(pendingEnd(), 0);
    EXPECT_FALSE(mac().active);
    EXPECT_EQ(mac().sessionID, id);
    EXPECT_EQ(mac().endedBy, "key");
    EXPECT_FALSE(phoneRecord().active);
    EXPECT_EQ(controller->phase(), Phase::idle) << "the old session is not started again";
}

TEST_F(PhoneSyncTest, APendingEndHoldsBackEveryPollUntilItIsWritten)
{
    launchWithSync();
    startHere(false);
    service.recordErrorFor.insert("phone", "INTERNAL_ERROR");
    controller->end(QStringLiteral("emergency end"));
    quiesce();
    EXPECT_GT(pendingEnd(), 0);
    EXPECT_TRUE(loggedLike("iPhone sync: couldn't save the end to iCloud (", "); will retry"));
    // The phone starts a new session meanwhile: not followed while the end is pending.
    time.advanceSeconds(5);
    phone.startEverywhere(kPhoneId, time.now());
    pollTick();
    EXPECT_EQ(controller->phase(), Phase::idle);
    service.recordErrorFor.clear();
    pollTick();
    EXPECT_EQ(pendingEnd(), 0);
    EXPECT_EQ(controller->phase(), Phase::active) << "followed once the end is written";
    EXPECT_EQ(controller->current()->id, kPhoneId);
    EXPECT_TRUE(phoneRecord().active) << "a phone session that started after the end keeps running";
}

TEST_F(PhoneSyncTest, TwoQueuedEndsBeforeTheFirstFlushFinishesAreBothWritten)
{
    launchWithSync();
    phone.startOwn("P1", time.now().addSecs(-10));
    service.holdCalls = true;
    sync->queueEnd(QStringLiteral("key"));
    ASSERT_TRUE(waitFor([&] { return service.heldCalls() > 0; }));
    time.advanceSeconds(30);
    phone.startOwn("P2", time.now().addSecs(-1));
    sync->queueEnd(QStringLiteral("other"));
    const double second = pendingEnd();
    service.holdCalls = false;
    service.releaseHeld();
    quiesce();
    EXPECT_EQ(pendingEnd(), 0);
    EXPECT_FALSE(phoneRecord().active);
    EXPECT_EQ(phoneRecord().sessionID, "P2");
    EXPECT_EQ(phoneRecord().endedBy, "other");
    EXPECT_GT(second, 0);
}

TEST_F(PhoneSyncTest, EmergencyEndsOnBothSidesMergeIntoOneCount)
{
    launchWithSync();
    const auto macEmergency = [&] {
        startHere(false);
        ASSERT_TRUE(controller->emergencyEnd());
        quiesce();
    };
    phone.useEmergencyEnd(time.now());
    pollTick();
    EXPECT_EQ(emergencyEndsThisMonth(), 1);
    EXPECT_TRUE(logged("iPhone sync: emergency ends this month now 1 (shared with the iPhone)"));
    macEmergency();
    EXPECT_EQ(phone.read("state").emergencyUsed, 2);
    phone.useEmergencyEnd(time.now());
    pollTick();
    macEmergency();
    pollTick();
    EXPECT_EQ(emergencyEndsThisMonth(), 4);
    EXPECT_EQ(phone.read("state").emergencyUsed, 4);
    EXPECT_EQ(phone.read("state").emergencyMonth, MivoCloud::monthKey(time.now()));
    EXPECT_EQ(phone.read("state").changedBy, "mac");
    EXPECT_EQ(mac().endedBy, "emergency");
}

TEST_F(PhoneSyncTest, CountMergeRules)
{
    struct Case {
        const char* what;
        QString month;   // of the cloud count; empty: this month
        qint64 cloud;
        int localThisMonth;
        int localLastYear;
        int expectedLocal;
        qint64 expectedCloud;
    };
    const std::vector<Case> cases{
        {"older month in the cloud", "2025-11", 4, 2, 0, 2, 2},
        {"cloud ahead", "", 3, 1, 0, 3, 3},
        {"seven here, five in the cloud", "", 5, 7, 0, 7, 5},
        {"last year's do not count", "", 0, 1, 3, 1, 1},
        {"a wild count adds only up to the allowance", "", 1000000000000LL, 0, 0, 5, 1000000000000LL},
    };
    for (const Case& c : cases) {
        launch();
        makeSync();
        QList<QDateTime> dates;
        for (int i = 0; i < c.localThisMonth; ++i)
            dates.append(time.now().addSecs(-60 * (i + 1)));
        for (int i = 0; i < c.localLastYear; ++i)
            dates.append(time.now().addYears(-1));
        writeEmergencyEnds(dates);
        FakePhone::State state;
        state.emergencyMonth = c.month.isEmpty() ? MivoCloud::monthKey(time.now()) : c.month;
        state.emergencyUsed = c.cloud;
        state.changedBy = "phone";
        phone.write("state", state);
        await([this](auto done) { sync->poll(done); });
        quiesce();
        EXPECT_EQ(emergencyEndsThisMonth(), c.expectedLocal) << c.what;
        EXPECT_EQ(phone.read("state").emergencyUsed, c.expectedCloud) << c.what;
        sync.reset();
        controller.reset();
    }
}

TEST_F(PhoneSyncTest, HistoryGoesUpInChunksWithNothingLostOrDoubled)
{
    // 650 finished sessions in the history before the first launch.
    const QDateTime first(QDate(2026, 1, 2), QTime(9, 0), Qt::LocalTime);
    SessionRecord record = savedKeyedRecord(first, first.addDays(365));
    for (int i = 0; i < 650; ++i) {
        record.startedAt = first.addSecs(3600LL * i);
        appendHistory(record, record.startedAt.addSecs(1500), i % 3 == 0 ? "emergency end" : "key plugged back in");
    }
    service.createZone("Mivo");
    launchWithSync();
    std::vector<int> sizes;
    for (const auto& call : service.calls) {
        if (call.operation == "records/modify")
            sizes.push_back(call.body.value("operations").toArray().size());
    }
    EXPECT_EQ(sizes, (std::vector<int>{200, 100, 200, 100, 50}));
    const QList<CloudRecord> summaries = phone.summaries();
    ASSERT_EQ(summaries.size(), 650);
    EXPECT_EQ(loggedCount("iPhone sync: sent 650 session summaries to iCloud"), 1);
    const double mark = QSettings().value(PhoneSync::historyUploadedThroughKey).toDouble();
    EXPECT_EQ(mark, double(first.addSecs(3600LL * 649 + 1500).toSecsSinceEpoch()));
    const CloudRecord& one = summaries.front();
    EXPECT_EQ(one.recordName, "mac-" + std::get<QString>(one.fields.value("sessionID")));
    EXPECT_EQ(std::get<qint64>(one.fields.value("minutes")), 21);

    // Nothing new: no upload, no log line.
    service.calls.clear();
    await([this](auto done) { sync->uploadHistory(done); });
    EXPECT_EQ(service.callCount("records/modify"), 0);

    // One session more.
    startHere(false);
    time.advanceSeconds(120);
    controller->end(QStringLiteral("backstop limit"));
    quiesce();
    EXPECT_EQ(phone.summaries().size(), 651);
    EXPECT_EQ(loggedCount("iPhone sync: sent 1 session summary to iCloud"), 1);
}

TEST_F(PhoneSyncTest, HistoryRowsBecomeSummariesByTheirCells)
{
    const QByteArray csv = historyHeader().toUtf8() + "\n"
        "2026-03-01 10:00:00,2026-03-01 11:25:00,85,key plugged back in\n"
        "2026-03-02 10:00:00,2026-03-02 10:30:00, 30,backstop limit,,,,,2026-03-02 10=1800\n"
        "2026-03-03 10:00:00,2026-03-03 10:30:00,85.0,emergency end (iPhone),,,,,x\n"
        "not a date,2026-03-04 10:30:00,5,key\n"
        "2026-03-05 10:00:00,garbage,5,key\n";
    writeFile("sessions.csv", csv);
    launchWithSync();
    QMap<QString, CloudRecord> byName;
    for (const CloudRecord& r : phone.summaries())
        byName.insert(r.recordName, r);
    ASSERT_EQ(byName.size(), 3);
    const QDateTime start(QDate(2026, 3, 1), QTime(10, 0), Qt::LocalTime);
    const CloudRecord first = byName.value("mac-" + QString::number(start.toSecsSinceEpoch()));
    EXPECT_EQ(std::get<qint64>(first.fields.value("minutes")), 85);
    EXPECT_EQ(std::get<QString>(first.fields.value("endedBy")), "key");
    EXPECT_EQ(std::get<QString>(first.fields.value("hourly")), "");
    EXPECT_EQ(std::get<QDateTime>(first.fields.value("startedAt")), start);
    const auto second = byName.value("mac-" + QString::number(start.addDays(1).toSecsSinceEpoch()));
    EXPECT_EQ(std::get<qint64>(second.fields.value("minutes")), 0);
    EXPECT_EQ(std::get<QString>(second.fields.value("endedBy")), "other");
    EXPECT_EQ(std::get<QString>(second.fields.value("hourly")), "2026-03-02 10=1800");
    const auto third = byName.value("mac-" + QString::number(start.addDays(2).toSecsSinceEpoch()));
    EXPECT_EQ(std::get<qint64>(third.fields.value("minutes")), 0);
    EXPECT_EQ(std::get<QString>(third.fields.value("endedBy")), "emergency");
    EXPECT_TRUE(logged("iPhone sync: sent 3 session summaries to iCloud"));
}

TEST_F(PhoneSyncTest, AFailedHistoryUploadIsSentAgainLater)
{
    writeFile("sessions.csv", historyHeader().toUtf8() + "\n2026-03-01 10:00:00,2026-03-01 11:25:00,85,key\n");
    service.createZone("Mivo");
    service.recordErrorFor.insert("mac-" + QString::number(QDateTime(QDate(2026, 3, 1), QTime(10, 0), Qt::LocalTime).toSecsSinceEpoch()), "QUOTA_EXCEEDED");
    launchWithSync();
    EXPECT_EQ(QSettings().value(PhoneSync::historyUploadedThroughKey).toDouble(), 0);
    EXPECT_TRUE(loggedLike("iPhone sync: couldn't send session summaries (", "); will retry"));
    service.recordErrorFor.clear();
    pollTick();  // the mark is still 0: every poll sends
    EXPECT_EQ(phone.summaries().size(), 1);
    EXPECT_GT(QSettings().value(PhoneSync::historyUploadedThroughKey).toDouble(), 0);
}

TEST_F(PhoneSyncTest, ADuplicatedHistoryRowGoesUpOnceAndDoesNotBlockSharing)
{
    const QByteArray row = "2026-03-01 10:00:00,2026-03-01 11:25:00,85,key\n";
    writeFile("sessions.csv", historyHeader().toUtf8() + "\n" + row + row + "2026-03-02 10:00:00,2026-03-02 10:30:00,30,key\n");
    service.createZone("Mivo");
    launchWithSync();
    EXPECT_EQ(phone.summaries().size(), 2);
    EXPECT_GT(QSettings().value(PhoneSync::historyUploadedThroughKey).toDouble(), 0);
}

TEST_F(PhoneSyncTest, SummariesTheServiceDidNotConfirmAreNotMarkedSent)
{
    writeFile("sessions.csv", historyHeader().toUtf8() + "\n2026-03-01 10:00:00,2026-03-01 11:25:00,85,key\n");
    service.createZone("Mivo");
    service.dropSaveResults = true;
    launchWithSync();
    EXPECT_EQ(QSettings().value(PhoneSync::historyUploadedThroughKey).toDouble(), 0);
    EXPECT_TRUE(loggedLike("iPhone sync: couldn't send session summaries (", "); will retry"));
    service.dropSaveResults = false;
    pollTick();
    EXPECT_GT(QSettings().value(PhoneSync::historyUploadedThroughKey).toDouble(), 0);
}

TEST_F(PhoneSyncTest, SavesThatKeepFailingWhileReadsWorkAreTriedOncePerPoll)
{
    launchWithSync();
    // The cloud is full: every save fails, reads go on working.
    service.failSavesWith = "QUOTA_EXCEEDED";
    startHere(false);
    const int saves = service.callCount("records/modify");
    const auto failures = [&] {
        const QStringList all = messages();
        return std::count_if(all.begin(), all.end(), [](const QString& m) {
            return m.startsWith("iPhone sync: couldn't save the session start to iCloud (");
        });
    };
    const auto lines = failures();
    EXPECT_GE(lines, 1);
    for (int i = 0; i < 3; ++i)
        pollTick();
    EXPECT_LE(service.callCount("records/modify") - saves, 3) << "one try per poll";
    EXPECT_LE(failures() - lines, 3);
    EXPECT_FALSE(mac().active);
    // Space again: the next poll saves the start.
    service.failSavesWith.clear();
    pollTick();
    EXPECT_TRUE(mac().active);
    EXPECT_EQ(mac().sessionID, controller->current()->id);
}

TEST_F(PhoneSyncTest, TheLeagueAccountIsSharedBothWays)
{
    adopted.clear();
    // An account made on the phone: adopted here on the first poll.
    phone.shareLeague("phone-token", "U-PHONE", "Ann");
    launchWithSync();
    EXPECT_EQ(readToken(), std::optional<QString>("phone-token"));
    ASSERT_TRUE(readAccountFile());
    EXPECT_EQ(readAccountFile()->id, "U-PHONE");
    EXPECT_EQ(readAccountFile()->name, "Ann");
    EXPECT_EQ(QSettings().value(PhoneSync::leagueSharedUserKey).toString(), "U-PHONE");
    ASSERT_EQ(adopted.size(), 1u);
    EXPECT_EQ(adopted.front().id, "U-PHONE");
    EXPECT_TRUE(logged("iPhone sync: using the Leagues account made on the iPhone"));

    // Six polls later: they agree, nothing is written or logged.
    clearAppLog();
    service.calls.clear();
    for (int i = 0; i < 6; ++i)
        pollTick();
    EXPECT_EQ(service.callCount("records/modify"), 0);
    EXPECT_TRUE(messages().isEmpty());

    // Renamed here: the link follows.
    LeagueAccount renamed{"U-PHONE", "Ann B."};
    saveAccount(renamed);
    for (int i = 0; i < 6; ++i)
        pollTick();
    EXPECT_EQ(phone.read("league").changedBy, "Ann B.");
    EXPECT_TRUE(logged("iPhone sync: Leagues account shared with the iPhone"));

    // The account is given up here (token gone, file left): the link is cleared.
    saveToken(std::nullopt);
    for (int i = 0; i < 6; ++i)
        pollTick();
    EXPECT_FALSE(phone.read("league").active);
    EXPECT_FALSE(QSettings().contains(PhoneSync::leagueSharedUserKey));
    EXPECT_EQ(adopted.size(), 1u);

    // A new account of another user on the phone is adopted again.
    phone.shareLeague("token-2", "U-TWO", "Bo");
    for (int i = 0; i < 6; ++i)
        pollTick();
    EXPECT_EQ(readToken(), std::optional<QString>("token-2"));
    EXPECT_EQ(adopted.size(), 2u);

    // The phone replaces the link while this computer has its own: this computer's goes back.
    phone.shareLeague("token-3", "U-THREE", "Cy");
    for (int i = 0; i < 6; ++i)
        pollTick();
    EXPECT_EQ(phone.read("league").sessionID, "token-2");
    EXPECT_EQ(phone.read("league").startedBy, "U-TWO");
}

// A keyring that does not answer in time says nothing about the league token: while it has not
// told, the account is neither shared nor taken from the iPhone, and the iPhone's link stays.
TEST_F(PhoneSyncTest, ALeagueTokenTheKeyringHasNotToldOfIsNeitherSharedNorReplaced)
{
    adopted.clear();
    phone.shareLeague("phone-token", "U-PHONE", "Ann");
    launchWithSync();
    ASSERT_EQ(adopted.size(), 1u);
    ASSERT_EQ(QSettings().value(PhoneSync::leagueSharedUserKey).toString(), "U-PHONE");

    // The next run of the program: the keyring does not answer within its limit.
    setSecretStore(&secrets);
    secrets.setFailStatus(SecretTimedOut);
    for (int i = 0; i < 6; ++i)
        pollTick();
    EXPECT_FALSE(tokenLoaded());
    EXPECT_TRUE(phone.read("league").active);
    EXPECT_EQ(phone.read("league").sessionID, "phone-token");
    EXPECT_EQ(QSettings().value(PhoneSync::leagueSharedUserKey).toString(), "U-PHONE");
    EXPECT_EQ(adopted.size(), 1u);

    // It answers: the two agree, nothing changes.
    secrets.setFailStatus(SecretOk);
    for (int i = 0; i < 6; ++i)
        pollTick();
    EXPECT_TRUE(tokenLoaded());
    EXPECT_EQ(readToken(), std::optional<QString>("phone-token"));
    EXPECT_TRUE(phone.read("league").active);
    EXPECT_EQ(adopted.size(), 1u);
}

TEST_F(PhoneSyncTest, AMissingAccountLogsOnceAndReportsNoPhone)
{
    service.signedIn = false;
    launchWithSync();
    pollTick();
    pollTick();
    EXPECT_EQ(loggedCount("iPhone sync: not signed in to iCloud; the iPhone app won't follow this computer"), 1);
    EXPECT_EQ(phoneStatus, (std::vector<std::optional<bool>>{std::nullopt}));
    EXPECT_EQ(service.callCount("records/lookup"), 0);
    client->signIn(service.signIn());
    pollTick();
    pollTick();
    EXPECT_EQ(loggedCount("iPhone sync: iCloud available"), 1);
    EXPECT_GE(service.callCount("records/lookup"), 2);
    // A phone record that was never written reports "not known".
    EXPECT_EQ(phoneStatus.back(), std::nullopt);
    phone.startOwn("P", time.now());
    pollTick();
    EXPECT_EQ(phoneStatus.back(), std::optional<bool>(true));
}

// Only an answer that says the user is not signed in changes what the poller knows of the
// account; an answer that says nothing either way (the service busy, throttled, refusing the
// call or failing) leaves it, and is logged once.
TEST_F(PhoneSyncTest, AnAccountCheckTheServiceCannotAnswerChangesNothing)
{
    launchWithSync();
    std::vector<bool> reported;
    sync->onAccount = [&](bool available) { reported.push_back(available); };
    const std::vector<std::optional<bool>> phoneBefore = phoneStatus;
    struct Answer {
        int status;
        const char* code;
    };
    for (const Answer& answer : {Answer{503, "TRY_AGAIN_LATER"}, Answer{429, "THROTTLED"}, Answer{500, "INTERNAL_ERROR"},
                                 Answer{403, "ACCESS_DENIED"}}) {
        SCOPED_TRACE(answer.code);
        service.failNextStatus = answer.status;
        service.failNextCode = QString::fromLatin1(answer.code);
        const int lookups = service.callCount("records/lookup");
        pollTick();
        EXPECT_EQ(service.callCount("records/lookup"), lookups);
        EXPECT_EQ(sync->available, std::optional<bool>(true));
        pollTick();
        EXPECT_GT(service.callCount("records/lookup"), lookups);
    }
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(phoneStatus.size(), phoneBefore.size() + 4);
    EXPECT_EQ(loggedCount("iPhone sync: couldn't check the iCloud account; will retry"), 4);
    EXPECT_EQ(loggedCount("iPhone sync: not signed in to iCloud; the iPhone app won't follow this computer"), 0);

    service.signedIn = false;
    pollTick();
    EXPECT_EQ(reported, std::vector<bool>{false});
    EXPECT_EQ(sync->available, std::optional<bool>(false));
    EXPECT_EQ(loggedCount("iPhone sync: not signed in to iCloud; the iPhone app won't follow this computer"), 1);
}

TEST_F(PhoneSyncTest, PollsDoNotOverlapWhileTheServiceIsSlow)
{
    launchWithSync();
    service.holdCalls = true;
    sync->schedulePoll();
    ASSERT_TRUE(waitFor([&] { return service.heldCalls() == 1; }));
    sync->schedulePoll();
    time.advance(PhoneSync::pollInterval);
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    QTest::qWait(50);
    EXPECT_EQ(service.heldCalls(), 1) << "a poll while one runs returns at once";
    service.holdCalls = false;
    service.releaseHeld();
    quiesce();
    EXPECT_FALSE(sync->polling);
}

TEST_F(PhoneSyncTest, AnHourOfServerErrorsCostsOneCallPerPollAndLosesNothing)
{
    launchWithSync();
    startHere(true);
    service.failEveryCall = 500;
    controller->end(QStringLiteral("key plugged back in"));
    quiesce();
    const double pending = pendingEnd();
    ASSERT_GT(pending, 0);
    service.calls.clear();
    for (int i = 0; i < 180; ++i)
        pollTick();
    EXPECT_LE(service.calls.size(), 180u * 2);
    EXPECT_EQ(pendingEnd(), pending);
    service.failEveryCall = 0;
    pollTick();
    EXPECT_EQ(pendingEnd(), 0);
    EXPECT_FALSE(mac().active);
}

TEST_F(PhoneSyncTest, BadRecordsFallBackToEmptyValues)
{
    launchWithSync();
    // A "mac" record whose fields are of the wrong types: it reads as inactive.
    CloudRecord bad;
    bad.recordName = "mac";
    bad.recordType = "MivoState";
    bad.fields.insert("active", QStringLiteral("1"));
    bad.fields.insert("sessionID", qint64(7));
    bad.fields.insert("startedAt", QStringLiteral("tomorrow"));
    service.putRecord("Mivo", bad);
    pollTick();
    EXPECT_EQ(controller->phase(), Phase::idle);

    // An active record with no identifier, an end text near the service's 1 MB record limit and
    // far-off dates.
    FakePhone::State odd;
    odd.active = true;
    odd.startedAt = QDateTime(QDate(9000, 1, 1), QTime(0, 0), QTimeZone::utc());
    odd.endedBy = QString(900 * 1024, QLatin1Char('e'));
    odd.changedBy = "phone";
    phone.write("mac", odd);
    pollTick();
    ASSERT_EQ(controller->phase(), Phase::active);
    EXPECT_FALSE(controller->current()->id.isEmpty()) << "a session needs an identifier";
    EXPECT_EQ(mac().sessionID, controller->current()->id) << "and the record learns it";
    for (const QString& line : messages())
        EXPECT_LT(line.size(), 300);

    // The phone ends it with the long text.
    FakePhone::State end = mac();
    end.active = false;
    end.changedBy = "phone";
    end.endedBy = QString(900 * 1024, QLatin1Char('e'));
    phone.write("mac", end);
    pollTick();
    EXPECT_EQ(controller->phase(), Phase::idle);
    EXPECT_EQ(finished.back().reason, "ended on iPhone");
    for (const QString& line : messages())
        EXPECT_LT(line.size(), 300);
}

TEST_F(PhoneSyncTest, UnreadableRepliesEndThePollQuietly)
{
    launchWithSync();
    phone.startEverywhere(kPhoneId, time.now());
    for (const QByteArray& body : {QByteArray("not json"), QByteArray("{\"zones\":[]}"), QByteArray("[]")}) {
        service.rawNextCalls = 3;
        service.rawBody = body;
        pollTick();
        EXPECT_EQ(controller->phase(), Phase::idle) << body.constData();
    }
    service.rawNextCalls = 0;
    pollTick();
    EXPECT_EQ(controller->phase(), Phase::active);
}

} // namespace
} // namespace mivo::test
