/*
 * Checks the path of a finished session: it becomes an upload record with whole minutes per hour
 * and per day, waits in the outbox file, and leaves that file once a pass of LeagueModel has dealt
 * with it. The plain tests call the conversion functions directly. The Outbox tests run a real
 * LeagueModel against a fake service, a fake keyring and the fixture's clock, then compare the
 * file with the requests that arrived. Uploads need the event loop, so the tests wait with run,
 * waitFor or QTest::qWait, whereas the file is often checked straight after recordSession, before
 * the loop has run.
 */
#include "leaguefixture.h"

#include "core/history.h"
#include "support/localzone.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace mivo {

namespace {

using test::FakeLeagueService;
using test::FakeSecretStore;

// Adds two things to the base fixture: a start with an account and a filled outbox file, and a way
// to tell from the request bodies which sessions were sent.
class Outbox : public test::LeagueTest {
protected:
    // A model with an account, and n sessions queued (ids S1..Sn).
    std::unique_ptr<LeagueModel> modelWithQueued(int n)
    {
        signUp(QStringLiteral("Ann"));
        // Start times run backwards: S1 began one hour ago, S3 three hours ago. An upload order of
        // S1, S2, S3 therefore comes from the order in the file and not from sorting by start
        // time.
        QList<LeagueSession> sessions;
        for (int i = 1; i <= n; ++i)
            sessions.append(leagueSessionFromRecord(
                record(QStringLiteral("S%1-SESSION").arg(i), time.now().addSecs(-3600 * i), 1500),
                time.now(), QStringLiteral("key plugged back in")));
        // The file is written before the model exists, so these sessions look like leftovers of an
        // earlier run, and no recordSession call has asked for a pass yet. A test decides by
        // itself when the first pass starts.
        saveOutbox(sessions);
        return std::make_unique<LeagueModel>();
    }

    QStringList sessionIds(const QList<FakeLeagueService::Request>& requests)
    {
        // A body that is no JSON object gives an empty id here instead of being left out, so the
        // list keeps one entry per request and a malformed body shows up as a mismatch.
        QStringList ids;
        for (const auto& request : requests)
            ids.append(QJsonDocument::fromJson(request.body).object().value(QStringLiteral("id")).toString());
        return ids;
    }
};

QDateTime local(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

} // namespace

TEST(OutboxMinutes, ByHourRoundsCapsAndDrops)
{
    // Seconds are rounded to the nearest minute, halves upwards: 30 gives 1, 90 gives 2, and 29.9
    // gives 0 and is left out. 3630 would round to 61 but an hour holds at most 60. Negative
    // values are dropped, and so are keys that are not a full date with a two-digit hour, such as
    // the last two.
    const QMap<QString, double> hours{{QStringLiteral("2024-03-05 09"), 30},
                                      {QStringLiteral("2024-03-05 10"), 29.9},
                                      {QStringLiteral("2024-03-05 11"), 90},
                                      {QStringLiteral("2024-03-05 12"), 3630},
                                      {QStringLiteral("2024-03-05 13"), 59},
                                      {QStringLiteral("2024-03-05 14"), -300},
                                      {QStringLiteral("2024-03-05"), 600},
                                      {QStringLiteral("2024-03-05 9"), 600}};
    EXPECT_EQ(minutesByHour(hours), (QMap<QString, qint64>{{QStringLiteral("2024-03-05 09"), 1},
                                                           {QStringLiteral("2024-03-05 11"), 2},
                                                           {QStringLiteral("2024-03-05 12"), 60},
                                                           {QStringLiteral("2024-03-05 13"), 1}}));
}

TEST(OutboxMinutes, ByDayGivesTheRemainderToTheBusiestDay)
{
    // Both days hold just under 30 minutes, which is 29 whole minutes each, 58 together. The
    // session total is 59, so one minute is left over and goes to 5 March, which leads by one
    // second: 30 and 29.
    const QMap<QString, double> hours{{QStringLiteral("2024-03-05 23"), 1799},
                                      {QStringLiteral("2024-03-06 00"), 1798}};
    EXPECT_EQ(minutesByDay(hours, 59), (QMap<QString, qint64>{{QStringLiteral("2024-03-05"), 30},
                                                              {QStringLiteral("2024-03-06"), 29}}));
    // The same seconds rounded hour by hour give 30 and 30, or 60 minutes. The hour map may thus
    // add up to more than the session total, while the day map is fitted to it.
    EXPECT_EQ(minutesByHour(hours), (QMap<QString, qint64>{{QStringLiteral("2024-03-05 23"), 30},
                                                           {QStringLiteral("2024-03-06 00"), 30}}));
    // A total without hours has no day to go to, so the map stays empty rather than inventing one.
    // A day that ends up with 0 minutes is left out as well.
    EXPECT_TRUE(minutesByDay({}, 45).isEmpty());
    EXPECT_TRUE(minutesByDay({{QStringLiteral("2024-03-05 09"), 59}}, 0).isEmpty());
    // 59 seconds are no whole minute, but the total of 1 leaves a remainder of 1, and the single
    // day receives it.
    EXPECT_EQ(minutesByDay({{QStringLiteral("2024-03-05 09"), 59}}, 1),
              (QMap<QString, qint64>{{QStringLiteral("2024-03-05"), 1}}));
    // Short keys are skipped; absurd numbers stay inside the range.
    EXPECT_TRUE(minutesByDay({{QStringLiteral("2024-03"), 6000}}, 0).isEmpty());
    // 1e300 seconds do not fit a qint64, and the lowest possible total makes the remainder extreme
    // too. Converting or subtracting without limits would be undefined behaviour in C++, so the
    // check is that both days come back at all, not which numbers they hold.
    const auto huge = minutesByDay({{QStringLiteral("2024-03-05 09"), 1e300},
                                    {QStringLiteral("2024-03-06 09"), 1e300}},
                                   std::numeric_limits<qint64>::min());
    EXPECT_EQ(huge.size(), 2);
}

TEST(OutboxMinutes, EndReasonsAreClassedByTheirBeginning)
{
    // The reason is free text that may carry a suffix, such as the device in brackets, so the
    // match is on how it begins. What starts with neither known phrase, the empty text included,
    // falls into "other".
    const std::pair<const char*, const char*> cases[] = {
        {"key plugged back in", "key"},
        {"emergency end", "emergency"},
        {"emergency end (iPhone)", "emergency"},
        {"backstop limit", "other"},
        {"backstop limit (while Mivo wasn't running)", "other"},
        {"ended on iPhone", "other"},
        {"", "other"},
    };
    for (const auto& [reason, expected] : cases)
        EXPECT_EQ(leagueEndedBy(QString::fromLatin1(reason)), QString::fromLatin1(expected)) << reason;
}

TEST(OutboxMinutes, AFinishedSessionBecomesAnUploadRecord)
{
    // The 700 milliseconds show that times are cut to whole seconds, not rounded up. The session
    // runs over midnight, so its day map needs two entries while startDay names the day it began.
    const QDateTime start = local(2024, 3, 5, 23, 0, 0).addMSecs(700);
    const auto session = leagueSessionFromRecord(
        test::LeagueTest::record(QStringLiteral("ABC"), start, 3597,
               {{QStringLiteral("2024-03-05 23"), 1799}, {QStringLiteral("2024-03-06 00"), 1798}}),
        start.addSecs(3600), QStringLiteral("emergency end"));
    EXPECT_EQ(session.id, QStringLiteral("ABC"));
    EXPECT_EQ(session.startedAt, start.toSecsSinceEpoch());
    EXPECT_EQ(session.endedAt, start.toSecsSinceEpoch() + 3600);
    // 3597 active seconds are 59.95 minutes and count as 59, although the session lasted 3600
    // seconds from start to end. Minutes come from the active time, not from the difference of the
    // two timestamps.
    EXPECT_EQ(session.minutes, 59);
    EXPECT_EQ(session.endedBy, QStringLiteral("emergency"));
    EXPECT_EQ(session.startDay, QStringLiteral("2024-03-05"));
    // Both days have 29 whole minutes; the one left over from 59 goes to 5 March, which has one
    // second more.
    EXPECT_EQ(session.byDay.value(QStringLiteral("2024-03-05")), 30);
    EXPECT_EQ(session.device, QStringLiteral("mac"));
    ASSERT_TRUE(session.byHour);
    // 59.9 active minutes count as 59; no hours still write an empty hour map.
    const auto bare = leagueSessionFromRecord(test::LeagueTest::record(QStringLiteral("X"), start, 59.9 * 60), start,
                                              QStringLiteral("key"));
    EXPECT_EQ(bare.minutes, 59);
    EXPECT_TRUE(bare.byDay.isEmpty());
    EXPECT_TRUE(bare.toJson().contains(QStringLiteral("by_hour")));
}

TEST_F(Outbox, TestSessionsAndSessionsWithoutAnAccountAreNotQueued)
{
    // This model records its session while no account exists. The sign-up that follows must not
    // bring that session back.
    LeagueModel model;
    model.recordSession(record(QStringLiteral("A"), time.now(), 600), time.now(), QStringLiteral("key"));
    signUp(QStringLiteral("Ann"));
    LeagueModel withAccount;
    // The last argument marks the record as a test session, which stays out of the outbox even
    // though this model has an account.
    withAccount.recordSession(record(QStringLiteral("B"), time.now(), 600, {}, true), time.now(),
                              QStringLiteral("key"));
    // Gives the event loop time to send something; without the wait, the check for no requests
    // would pass even if an upload had been scheduled.
    QTest::qWait(20);
    EXPECT_FALSE(QFile::exists(outboxPath()));
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(Outbox, ARecordedSessionIsQueuedAndUploaded)
{
    const LeagueAccount account = signUp(QStringLiteral("Ann"));
    LeagueModel model;
    model.recordSession(record(QStringLiteral("SESSION-1"), time.now().addSecs(-600), 3594),
                        time.now(), QStringLiteral("key plugged back in"));
    // Read before the event loop runs again: the session is on disk by the time recordSession
    // returns, so a program that ends right afterwards still has it.
    EXPECT_EQ(outboxIds(), QStringList({"SESSION-1"}));
    // The file goes away when its last session has been accepted; an empty outbox is no file at
    // all, not an empty list.
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(outboxPath()); }));
    EXPECT_EQ(service.uploadedSessions(), QStringList({"SESSION-1"}));
    const QJsonObject sent = service.session(account.id, QStringLiteral("SESSION-1"));
    // 3594 seconds are 59.9 minutes, sent as 59.
    EXPECT_EQ(sent.value(QStringLiteral("minutes")).toInt(), 59);
    EXPECT_EQ(sent.value(QStringLiteral("ended_by")).toString(), QStringLiteral("key"));
    EXPECT_EQ(sent.value(QStringLiteral("device")).toString(), QStringLiteral("mac"));
    // The standings were never loaded in this run: no standings request follows.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("GET"), QString()).isEmpty());
}

TEST_F(Outbox, SessionsSurviveAServiceThatIsDownHangsOrFailsAndGoOutInOrderAfterwards)
{
    auto model = modelWithQueued(0);
    const QDateTime now = time.now();
    auto recordOne = [&](int n) {
        model->recordSession(record(QStringLiteral("S%1").arg(n), now.addSecs(-600), 600), now,
                             QStringLiteral("key"));
    };

    // A refused connection ends the pass but still calls its callback; run would otherwise never
    // finish. The session stays queued.
    service.setFault(FakeLeagueService::Fault::Refuse);
    recordOne(1);
    run([&](auto done) { model->flushOutbox(done); });
    EXPECT_EQ(outboxIds(), QStringList({"S1"}));

    service.setFault(FakeLeagueService::Fault::Hang);
    recordOne(2);
    // The callback may belong to a later pass than the one now hanging, since recordSession asks
    // for uploads too. The loop below therefore ends on this flag and not after a fixed number of
    // timeouts.
    bool passDone = false;
    model->flushOutbox([&] { passDone = true; });
    // A pass asked for earlier may still run: each one hangs on the first session until its
    // request times out.
    const auto sent = [&] {
        return int(service.requestsTo(QStringLiteral("POST"), QStringLiteral("sessions")).size());
    };
    int seen = 0;
    for (int i = 0; i < 5 && !passDone; ++i) {
        // The clock may move only once a new request is open. Advancing earlier would let the time
        // pass before the request's timeout is running, and that request would then hang on.
        ASSERT_TRUE(waitFor([&] { return sent() > seen; }));
        seen = sent();
        time.advanceSeconds(15);
        // The result is ignored on purpose: if the callback has not come within this short wait,
        // another pass has started and the next round times it out as well.
        waitFor([&] { return passDone; }, 300);
    }
    ASSERT_TRUE(passDone);
    EXPECT_EQ(outboxIds(), QStringList({"S1", "S2"}));  // the timed-out session stays first

    service.setFault(FakeLeagueService::Fault::ServerError);
    recordOne(3);
    run([&](auto done) { model->flushOutbox(done); });
    EXPECT_EQ(outboxIds(), QStringList({"S1", "S2", "S3"}));
    EXPECT_TRUE(service.uploadedSessions().isEmpty());
    // Every failed pass stopped at the first session.
    for (const QString& id : sessionIds(service.requestsTo(QStringLiteral("POST"), QStringLiteral("sessions"))))
        EXPECT_EQ(id, QStringLiteral("S1"));

    service.setFault(FakeLeagueService::Fault::None);
    // Once the service works again, a single pass sends the whole queue in order and removes the
    // file.
    run([&](auto done) { model->flushOutbox(done); });
    EXPECT_EQ(service.uploadedSessions(), QStringList({"S1", "S2", "S3"}));
    EXPECT_FALSE(QFile::exists(outboxPath()));
}

TEST_F(Outbox, ASessionRefusedWith400IsLoggedAndDropped)
{
    auto model = modelWithQueued(3);
    // A 400 is final for that one session: sending it again would give the same answer and block
    // those behind it. So S2 leaves the queue and the pass goes on to S3, unlike the failures that
    // stop a pass.
    service.refuseSession(QStringLiteral("S2-SESSION"));
    run([&](auto done) { model->flushOutbox(done); });
    EXPECT_EQ(service.uploadedSessions(), QStringList({"S1-SESSION", "S3-SESSION"}));
    EXPECT_FALSE(QFile::exists(outboxPath()));
    // The log line carries the first eight characters of the id, S2-SESSI for S2-SESSION, along
    // with the server's message.
    EXPECT_EQ(test::appLogMessages(),
              QStringList({"league: server refused session S2-SESSI: Session rejected."}));
}

TEST_F(Outbox, A401OrWrongReplyStopsThePassAndForgetsNothing)
{
    auto model = modelWithQueued(2);
    // A refused token says nothing about the sessions, so both stay queued. The account and the
    // token are kept as well; a 401 during an upload does not sign the user out.
    service.rejectToken(*readToken());
    run([&](auto done) { model->flushOutbox(done); });
    EXPECT_EQ(outboxIds(), QStringList({"S1-SESSION", "S2-SESSION"}));
    EXPECT_TRUE(model->account());
    EXPECT_TRUE(readToken());
    // A success status alone does not count as an upload. With an empty body the reply cannot be
    // read, and the pass stops as it does for a failure.
    service.answerNext(200, "");
    run([&](auto done) { model->flushOutbox(done); });
    EXPECT_EQ(outboxIds(), QStringList({"S1-SESSION", "S2-SESSION"}));
}

TEST_F(Outbox, WithoutATokenNothingIsSentAndAnEmptyFileIsRemovedByTheNextPass)
{
    auto model = modelWithQueued(2);
    // The account file is still there, only the token is gone. The pass ends without a request but
    // still calls its callback, and the sessions wait for a token.
    saveToken(std::nullopt);
    run([&](auto done) { model->flushOutbox(done); });
    EXPECT_EQ(outboxIds().size(), 2);
    EXPECT_TRUE(service.requests().isEmpty());

    saveToken(service.createUser(QStringLiteral("Other")));
    // An empty list is a readable outbox with nothing to send. A pass with a token tidies the file
    // away without contacting the service.
    writeFile(outboxPath(), "[]");
    run([&](auto done) { model->flushOutbox(done); });
    EXPECT_FALSE(QFile::exists(outboxPath()));
    EXPECT_TRUE(service.requests().isEmpty());
}

TEST_F(Outbox, PassesNeverOverlapAndEverySessionGoesOnce)
{
    // Holding the replies keeps the first pass open, so the calls that follow are certain to
    // arrive while it is sending.
    auto model = modelWithQueued(2);
    service.setFault(FakeLeagueService::Fault::Hold);
    std::vector<int> resumed;
    model->flushOutbox([&] { resumed.push_back(1); });
    ASSERT_TRUE(waitFor([&] { return service.heldCount() == 1; }));
    // Asked for while the first pass sends: one further pass, for all of them.
    model->flushOutbox([&] { resumed.push_back(2); });
    model->flushOutbox([&] { resumed.push_back(3); });
    // LATE is recorded while the first pass is still working on the two sessions it found. When
    // that pass updates the file it must keep LATE, or the session would be lost.
    model->recordSession(record(QStringLiteral("LATE"), time.now(), 600), time.now(), QStringLiteral("key"));
    for (int i = 0; i < 20 && !(resumed.size() == 3 && service.heldCount() == 0); ++i) {
        if (!waitFor([&] { return service.heldCount() == 1 || resumed.size() == 3; }))
            break;
        // A short wait gives a second, overlapping request the chance to appear before the held
        // ones are counted. Releasing at once would hide it.
        QTest::qWait(5);
        EXPECT_LE(service.heldCount(), 1);
        service.releaseHeld();
    }
    ASSERT_TRUE(waitFor([&] { return resumed.size() == 3 && !QFile::exists(outboxPath()); }));
    EXPECT_EQ(resumed[0], 1);
    EXPECT_EQ(service.mostOpenAtOnce(), 1);
    QStringList uploaded = service.uploadedSessions();
    // Sorted because the test is about each id occurring exactly once; a session sent twice would
    // make the list longer than three.
    uploaded.sort();
    EXPECT_EQ(uploaded, QStringList({"LATE", "S1-SESSION", "S2-SESSION"}));
}

TEST_F(Outbox, TheFileSurvivesARestartBetweenAnyTwoUploads)
{
    modelWithQueued(3);
    const QList<LeagueSession> queued = readOutbox();
    service.setFault(FakeLeagueService::Fault::Hold);
    // Each round is one run of the program that ends after one, two or three uploads. The third
    // round may leave no file, which the final pass has to cope with too.
    for (int uploads = 1; uploads <= 3; ++uploads) {
        auto model = std::make_unique<LeagueModel>();
        model->flushOutbox();
        for (int i = 0; i < uploads; ++i) {
            ASSERT_TRUE(waitFor([&] { return service.heldCount() == 1; }));
            service.releaseHeld();
        }
        if (uploads < 3) {
            // Waiting for the next held request proves that the reply before it has been handled.
            // The model then dies between two uploads and not in the middle of a reply.
            ASSERT_TRUE(waitFor([&] { return service.heldCount() == 1; }));
        }
        model.reset();  // the program ends here
        if (uploads < 3) {
            // The file still lists all three sessions, even those already accepted: sessions sent
            // in an unfinished pass are not taken out one by one. The next run sends them again
            // under the same ids, so the service must treat an id it knows as the same session.
            EXPECT_EQ(readOutbox(), queued);
        } else {
            // After the last release the model may or may not have handled the reply before it is
            // destroyed. Both outcomes are allowed, the full list or no file, but not a list with
            // a part missing.
            EXPECT_TRUE(readOutbox() == queued || !QFile::exists(outboxPath()));
        }
    }
    service.setFault(FakeLeagueService::Fault::None);
    LeagueModel last;
    run([&](auto done) { last.flushOutbox(done); });
    EXPECT_FALSE(QFile::exists(outboxPath()));
    for (const LeagueSession& session : queued)
        EXPECT_TRUE(service.uploadedSessions().contains(session.id)) << session.id.toStdString();
}

TEST_F(Outbox, ForgettingTheAccountEndsARunningPass)
{
    auto model = modelWithQueued(3);
    service.setFault(FakeLeagueService::Fault::Hold);
    bool resumed = false;
    model->flushOutbox([&] { resumed = true; });
    ASSERT_TRUE(waitFor([&] { return service.heldCount() == 1; }));
    // The account goes while a request is open. The pass must notice when the reply comes in: it
    // sends nothing more, does not write the remaining sessions back, and still calls its
    // callback.
    model->clearLocal();
    service.releaseHeld();
    ASSERT_TRUE(waitFor([&] { return resumed; }));
    QTest::qWait(20);
    EXPECT_EQ(service.requestsTo(QStringLiteral("POST"), QStringLiteral("sessions")).size(), 1);
    EXPECT_FALSE(QFile::exists(outboxPath()));
}

TEST_F(Outbox, TheTimerUploadsAtOnceAndEvery1800Seconds)
{
    auto model = modelWithQueued(1);
    service.setFault(FakeLeagueService::Fault::ServerError);
    model->startTimer();
    // The second start must have no effect. A second timer would show up below as an extra request
    // and as two active timers.
    model->startTimer();
    ASSERT_TRUE(waitFor([&] { return service.requests().size() == 1; }));
    // 1799 seconds is one short of the period, so the failed first upload is not retried yet; the
    // one further second makes it 1800 and brings the second request.
    time.advanceSeconds(1799);
    QTest::qWait(20);
    EXPECT_EQ(service.requests().size(), 1);
    service.setFault(FakeLeagueService::Fault::None);
    time.advanceSeconds(1);
    ASSERT_TRUE(waitFor([&] { return !QFile::exists(outboxPath()); }));
    EXPECT_EQ(service.requests().size(), 2);
    EXPECT_EQ(time.activeTimers(), 1);
    // Neither the timer nor the first pass asks for standings.
    EXPECT_TRUE(service.requestsTo(QStringLiteral("GET"), QString()).isEmpty());
}

// At launch the token is read from the keyring off the main thread, and a session whose end
// passed while Mivo was closed is finished before the keyring has answered. It is queued at once
// (on disk, so that quitting first loses nothing) and sent once, when the token is known; no
// upload pass asks the keyring on the main thread meanwhile. A keyring that gives no token (it
// stays locked) leaves it waiting for the next launch; without an account file nothing is queued.
TEST_F(Outbox, ASessionEndedBeforeTheKeyringAnswersIsQueuedAndSentOnce)
{
    enum class Then { answers, quitsFirst, givesNoToken, hasNoAccountFile };
    for (const Then then : {Then::answers, Then::quitsFirst, Then::givesNoToken, Then::hasNoAccountFile}) {
        SCOPED_TRACE(int(then));
        // Each round begins with an empty data directory, so neither the account file nor the
        // outbox of the previous case can decide the result.
        QDir(dataDirectory()).removeRecursively();
        QDir().mkpath(dataDirectory());
        service.clearRequests();
        QString id;
        const QString token = service.createUser(QStringLiteral("Ann"), &id);
        // A keyring of its own for each launch, so that no token is known in memory yet.
        std::unique_ptr<FakeSecretStore> keyringOfThisRun;
        const auto launch = [&](bool withToken) {
            // The old store is destroyed before the new one is made. Assigning directly would
            // construct the new store first, and for a moment both would exist.
            keyringOfThisRun.reset();
            keyringOfThisRun = std::make_unique<FakeSecretStore>();
            if (withToken)
                keyringOfThisRun->put(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount),
                                      token.toUtf8());
            // Stalled before the model is made, so that the token read at launch finds no answer
            // until the test allows one.
            keyringOfThisRun->setStalled(true);
            auto model = std::make_unique<LeagueModel>();
            model->startTimer();
            return model;
        };
        if (then != Then::hasNoAccountFile)
            saveAccount(LeagueAccount{id, QStringLiteral("Ann")});

        auto model = launch(then != Then::givesNoToken);
        const QString sessionId = QStringLiteral("ENDED-%1").arg(int(then));
        // The session began 30 days ago and ended while the program was closed. Its 1800 active
        // seconds are the 30 minutes checked at the end.
        model->recordSession(record(sessionId, time.now().addDays(-30), 1800), time.now(),
                             QStringLiteral("backstop limit (while Mivo wasn't running)"));
        QTest::qWait(20);
        // Until the keyring answers the model reports no account, yet the session is already on
        // disk. The account file alone decides whether it is queued.
        EXPECT_FALSE(model->account());
        EXPECT_TRUE(service.requests().isEmpty());
        const QStringList queued = then == Then::hasNoAccountFile ? QStringList() : QStringList{sessionId};
        EXPECT_EQ(outboxIds(), queued);

        if (then == Then::quitsFirst) {
            model.reset();  // the program ends before the keyring answers
            model = launch(true);
        }
        if (then == Then::givesNoToken) {
            keyringOfThisRun->setStalled(false);
            // Lets the keyring's empty answer reach the model, so the checks below describe the
            // state after the answer and not the wait before it.
            drainKeyringCalls();
            QTest::qWait(20);
            EXPECT_FALSE(model->account());
            EXPECT_EQ(outboxIds(), queued);
            EXPECT_TRUE(service.requests().isEmpty());
            model.reset();
            model = launch(true);  // the next launch, with the keyring unlocked
        }
        keyringOfThisRun->setStalled(false);
        if (then == Then::hasNoAccountFile) {
            drainKeyringCalls();
            QTest::qWait(20);
            EXPECT_FALSE(model->account());
            EXPECT_FALSE(QFile::exists(outboxPath()));
            EXPECT_TRUE(service.requests().isEmpty());
        } else {
            ASSERT_TRUE(waitFor([&] { return !QFile::exists(outboxPath()); }));
            EXPECT_EQ(model->account(), (LeagueAccount{id, QStringLiteral("Ann")}));
            // The startup pass, the recorded session and the token's arrival could each trigger an
            // upload; together they must lead to one request.
            EXPECT_EQ(service.requestsTo(QStringLiteral("POST"), QStringLiteral("sessions")).size(), 1);
            EXPECT_EQ(service.session(id, sessionId).value(QStringLiteral("minutes")).toInt(), 30);
        }
        // The model goes before its keyring, so no store is destroyed while a model that may be
        // using it still exists.
        model.reset();
        keyringOfThisRun.reset();
    }
}

TEST_F(Outbox, DamagedOutboxFilesReadAsEmptyAndAreReplaced)
{
    // The cases are cut-off JSON, an entry with missing keys, an object in place of the list,
    // nesting too deep to parse, bytes that are not UTF-8, and a number written as text. One bad
    // entry makes the whole file read as empty.
    for (const QByteArray& text : {QByteArray("{"), QByteArray(R"([{"id":"x"}])"), QByteArray("{}"),
                                   QByteArray(200000, '['), QByteArray("\xff\xfe"),
                                   QByteArray(R"([{"id":"a","started_at":"1"}])")}) {
        writeFile(outboxPath(), text);
        EXPECT_TRUE(readOutbox().isEmpty());
    }
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    // The last damaged text is still in the file at this point. Queuing replaces it instead of
    // failing or adding to it.
    model.recordSession(record(QStringLiteral("NEW"), time.now(), 60), time.now(), QStringLiteral("key"));
    EXPECT_EQ(outboxIds(), QStringList({"NEW"}));
}

TEST_F(Outbox, EarlierSessionsOfThisWeekAreQueuedFromTheHistory)
{
    // Without a history there is nothing to queue, and no outbox file is created, but the count of
    // 0 is still logged.
    queueEarlierSessionsThisWeek();
    EXPECT_FALSE(QFile::exists(outboxPath()));
    EXPECT_EQ(test::appLogMessages(), QStringList({"league: 0 earlier session(s) this week queued"}));
    test::clearAppLog();

    // The week began on Monday 9 March 2026, 00:00 local time.
    const QDateTime monday = local(2026, 3, 9, 0, 0);
    QFile file(dataFilePath(QStringLiteral("sessions.csv")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((historyHeader() + QLatin1Char('\n')).toUtf8());
    // Began one second before the week, so it is skipped although nearly all of it lies in the
    // week: the start decides.
    file.write("2026-03-08 23:59:59,2026-03-09 00:30:00,30,key plugged back in,,,,,,\n");
    file.write("2026-03-09 00:00:00,2026-03-09 01:00:00,60,emergency end,,,,,2026-03-09 00=3594,\n");
    // Tests lenient reading: a plus sign, a quoted comma, broken and empty hour entries, and one
    // hour given twice. The later value wins: 1300 seconds round to 22 minutes, while 1200 would
    // give 20 and the sum 42.
    file.write("2026-03-10 09:00:00,2026-03-10 10:00:00,+45,backstop limit,\"a,b\",,,,2026-03-10 09=1200;bad;2026-03-10 10=;;2026-03-10 09=1300,\n");
    // This row and the next have a start or an end that is no date. They are skipped and not
    // counted in the log line.
    file.write("not a date,2026-03-10 10:00:00,5,key,,,,,,\n");
    file.write("2026-03-10 11:00:00,later,5,key,,,,,,\n");
    // A short row with unreadable minutes still counts as a session, with 0 minutes and "other" as
    // its end, because both of its times can be read.
    file.write("2026-03-11 08:00:00,2026-03-11 08:10:00,ten\n");
    file.close();
    saveOutbox({leagueSessionFromRecord(record(QStringLiteral("QUEUED"), time.now(), 60), time.now(),
                                        QStringLiteral("key"))});
    queueEarlierSessionsThisWeek();

    const auto sessions = readOutbox();
    ASSERT_EQ(sessions.size(), 4);
    EXPECT_EQ(sessions[0].id, QStringLiteral("QUEUED"));
    // The history holds no session ids, so one is made from the start time in seconds. Reading the
    // same row again gives the same id.
    EXPECT_EQ(sessions[1].id, QStringLiteral("h-%1").arg(monday.toSecsSinceEpoch()));
    EXPECT_EQ(sessions[1].minutes, 60);
    EXPECT_EQ(sessions[1].endedBy, QStringLiteral("emergency"));
    // 3594 seconds hold 59 whole minutes; the row's total of 60 leaves one over, which goes to the
    // only day.
    EXPECT_EQ(sessions[1].byDay, (QMap<QString, qint64>{{QStringLiteral("2026-03-09"), 60}}));
    EXPECT_EQ(sessions[2].minutes, 45);
    EXPECT_EQ(sessions[2].endedBy, QStringLiteral("other"));
    EXPECT_EQ(sessions[2].byHour, (QMap<QString, qint64>{{QStringLiteral("2026-03-10 09"), 22}}));
    EXPECT_EQ(sessions[2].startDay, QStringLiteral("2026-03-10"));
    EXPECT_EQ(sessions[3].minutes, 0);
    EXPECT_EQ(sessions[3].endedBy, QStringLiteral("other"));
    EXPECT_EQ(sessions[3].device, QStringLiteral("mac"));
    EXPECT_EQ(test::appLogMessages(), QStringList({"league: 3 earlier session(s) this week queued"}));
}

// A session queued when it ended (the account's token was gone) is in the history too; when a new
// account is made (the user chose to replace the one whose token is gone), this week's history is
// queued but that session is not queued a second time, also where it started in the hour that the
// change back from summer time repeats (in Berlin, 02:00 to 03:00 on 25 October 2026 comes first
// in summer time, then in winter time): its 40 minutes count once.
TEST_F(Outbox, ASessionAlreadyQueuedIsNotQueuedAgainFromTheHistoryInTheRepeatedHour)
{
    test::LocalZone zone("Europe/Berlin");
    const auto utc = [](int h, int mi) { return QDateTime(QDate(2026, 10, 25), QTime(h, mi), QTimeZone::utc()); };
    const struct Case {
        // The starts are given in UTC because the local time 02:05 occurs twice that night: 00:05
        // UTC is the first occurrence and 01:05 UTC, an hour later, the second.
        const char* name;
        QDateTime start;
    } cases[] = {
        {"02:05 summer time", utc(0, 5)},
        {"02:05 winter time", utc(1, 5)},
        {"10:00, no clock change near", utc(9, 0)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(dataDirectory()).removeRecursively();
        QDir().mkpath(dataDirectory());
        // The service keeps its uploads from one case to the next, so the ones before this case
        // are counted and cut off when comparing.
        const qsizetype uploadedBefore = service.uploadedSessions().size();
        const QString id = QStringLiteral("AUTUMN-%1").arg(++n);
        const QDateTime end = c.start.addSecs(40 * 60);
        time.set(end);
        signUp(QStringLiteral("Old"));
        LeagueModel model;
        ASSERT_TRUE(model.account());
        // Removed after the model has loaded the account, so the session is queued but cannot be
        // sent, and it is still waiting when the new account is made.
        saveToken(std::nullopt);

        const QString hour = c.start.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH"));
        const SessionRecord session = record(id, c.start, 2400, {{hour, 2400}});
        const QString reason = QStringLiteral("key plugged back in");
        // The same session now stands in two places: in the history by its times alone, and in the
        // outbox under its id. Only the start time can show that they are one.
        appendHistory(session, end, reason);
        model.recordSession(session, end, reason);
        EXPECT_EQ(outboxIds(), QStringList{id});

        run([&](auto done) {
            model.startLeague(QStringLiteral("New"), QStringLiteral("Night owls"), done, /*replacing=*/true);
        });
        EXPECT_FALSE(model.error());
        ASSERT_TRUE(waitFor([&] { return !QFile::exists(outboxPath()); }));
        // Had the history row been queued too, a second id starting with "h-" would appear here
        // and the standings below would show 80 minutes instead of 40.
        EXPECT_EQ(service.uploadedSessions().mid(uploadedBefore), QStringList{id});
        ASSERT_TRUE(model.standings());
        ASSERT_EQ(model.standings()->standings.size(), 1);
        EXPECT_EQ(model.standings()->standings[0].minutes, 40);
    }
}

} // namespace mivo
