// The league model while the keyring's answer about the token is not in yet, or changes: what a
// refusal by the service forgets, and when the keyring is asked again.
#include "leaguefixture.h"

#include "platform/secretstore.h"

namespace mivo {

namespace {

using test::FakeLeagueService;

const QString kGone = QStringLiteral(
    "Your League account isn't on the server any more. Start or join a league to set it up again.");

class LeagueModelKeyringTest : public test::LeagueTest {};

} // namespace

// A request that went without the token because the keyring had not answered says nothing about
// the account when the service refuses it: nothing on this computer is forgotten.
TEST_F(LeagueModelKeyringTest, ARefusalOfARequestWithoutATokenTheKeyringHadNotToldOfForgetsNothing)
{
    const LeagueAccount account = signUp(QStringLiteral("Ann"));
    drainKeyringCalls();
    const int removes = keyring.removes();
    setSecretStore(&keyring); // the next run of the program: nothing known of the keyring yet
    keyring.setFailStatus(SecretTimedOut);
    LeagueModel model;
    ASSERT_TRUE(waitFor([] { return tokenFailure() == SecretTimedOut; }));
    model.adoptAccount(account);
    ASSERT_TRUE(waitFor([&] { return !service.requestsTo("GET", "leagues").isEmpty() && !model.busy(); }));
    EXPECT_EQ(model.account(), account);
    EXPECT_EQ(model.error(), QString::fromUtf8(kKeyringWaitMessage));
    EXPECT_EQ(readAccountFile(), account);
    EXPECT_TRUE(keyring.item(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount)));
    EXPECT_EQ(keyring.removes(), removes);
}

// The refusal of a request that did not carry the token that is current when it arrives, held by
// the service until then: one sent before the keyring answered (the phone's account taken while
// the keyring's save had not answered), whose 401 lands after a later ask of the keyring got the
// token; and one sent with a token that was replaced meanwhile. Neither forgets the token, the
// account file or the outbox. A refusal of the current token still does.
TEST_F(LeagueModelKeyringTest, OnlyARefusalOfTheCurrentTokenForgetsTheAccount)
{
    enum class Sent { beforeTheKeyringAnswered, withAReplacedToken, withTheCurrentToken };
    for (const Sent sent : {Sent::beforeTheKeyringAnswered, Sent::withAReplacedToken, Sent::withTheCurrentToken}) {
        SCOPED_TRACE(int(sent));
        QDir(dataDirectory()).removeRecursively();
        QDir().mkpath(dataDirectory());
        service.setFault(FakeLeagueService::Fault::None);
        QString annId;
        const QString annToken = service.createUser(QStringLiteral("Ann"), &annId);
        keyring.put(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount), annToken.toUtf8());
        LeagueAccount expected{annId, QStringLiteral("Ann")};
        saveAccount(expected);
        QString expectedToken = annToken;
        // The next run of the program: nothing known of the keyring yet.
        setSecretStore(&keyring);
        if (sent == Sent::beforeTheKeyringAnswered)
            keyring.setFailStatus(SecretTimedOut);
        LeagueModel model;
        ASSERT_TRUE(waitFor([&] { return sent == Sent::beforeTheKeyringAnswered ? tokenFailure() == SecretTimedOut
                                                                                : model.account().has_value(); }));
        service.setFault(FakeLeagueService::Fault::Hold, QStringLiteral("leagues"));
        if (sent == Sent::beforeTheKeyringAnswered)
            model.adoptAccount(expected);
        else
            model.reload();
        ASSERT_TRUE(waitFor([&] { return service.heldCount() == 1; }));
        const LeagueSession waiting = leagueSessionFromRecord(
            record(QStringLiteral("S-1"), now().addSecs(-3600), 1800), now(), QStringLiteral("key plugged back in"));
        saveOutbox({waiting});
        if (sent == Sent::beforeTheKeyringAnswered) {
            keyring.setFailStatus(SecretOk);
            run([&](auto done) { model.askKeyring(done); });
            ASSERT_EQ(readToken(), annToken);
        } else if (sent == Sent::withAReplacedToken) {
            // The phone's account is taken meanwhile.
            QString phoneId;
            expectedToken = service.createUser(QStringLiteral("Phone"), &phoneId);
            expected = LeagueAccount{phoneId, QStringLiteral("Phone")};
            saveToken(expectedToken);
            saveAccount(expected);
            model.adoptAccount(expected);
            // Its reload sends the waiting session with the new token, and waits for its list.
            ASSERT_TRUE(waitFor([&] { return service.heldCount() == 2; }));
            ASSERT_TRUE(service.uploadedSessions().contains(waiting.id));
        }
        service.rejectToken(annToken);
        service.setFault(FakeLeagueService::Fault::None);
        service.releaseHeld();
        ASSERT_TRUE(waitFor([&] { return !model.busy() && service.heldCount() == 0; }));
        drainKeyringCalls();
        QTest::qWait(0);
        const auto item = keyring.item(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount));
        if (sent == Sent::withTheCurrentToken) {
            EXPECT_FALSE(model.account());
            EXPECT_EQ(model.error(), kGone);
            EXPECT_FALSE(item);
            EXPECT_FALSE(QFile::exists(accountPath()));
            EXPECT_TRUE(outboxIds().isEmpty());
            continue;
        }
        EXPECT_EQ(model.account(), expected);
        EXPECT_NE(model.error(), kGone);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->secret, expectedToken.toUtf8());
        EXPECT_EQ(readToken(), expectedToken);
        EXPECT_EQ(readAccountFile(), expected);
        if (sent == Sent::beforeTheKeyringAnswered) {
            EXPECT_EQ(outboxIds(), QStringList{waiting.id});
        }
    }
}

// A keyring that does not answer within its limit (a login keyring waiting for the user to unlock
// it) while the leagues page, or a session that ended, waits for the account: it is asked again a
// little later, and its answer then loads the page's leagues, or sends the session, without
// another page show or upload pass.
TEST_F(LeagueModelKeyringTest, AKeyringThatMissedItsLimitIsAskedAgainWhileThePageOrASessionWaits)
{
    for (const bool pageWaits : {true, false}) {
        SCOPED_TRACE(pageWaits ? "the page waits" : "a session waits");
        QDir(dataDirectory()).removeRecursively();
        QDir().mkpath(dataDirectory());
        service.clearRequests();
        const LeagueAccount account = signUp(QStringLiteral("Ann"));
        const QString token = *readToken();
        drainKeyringCalls();
        setSecretStore(&keyring); // the next run of the program
        keyring.setFailStatus(SecretTimedOut);
        LeagueModel model;
        ASSERT_TRUE(waitFor([] { return tokenFailure() == SecretTimedOut; }));
        const int reads = keyring.reads();
        const LeagueSession ended = leagueSessionFromRecord(
            record(QStringLiteral("S-LATE"), now().addSecs(-3600), 1800), now(), QStringLiteral("key plugged back in"));
        if (pageWaits)
            model.reloadOnceKnown();
        else
            model.recordSession(record(QStringLiteral("S-LATE"), now().addSecs(-3600), 1800), now(),
                                QStringLiteral("key plugged back in"));
        ASSERT_TRUE(waitFor([&] { return keyring.reads() > reads; }));
        drainKeyringCalls();
        QTest::qWait(0);
        EXPECT_FALSE(model.account());

        // The user unlocks the keyring; nothing else asks it.
        keyring.setFailStatus(SecretOk);
        time.advance(std::chrono::seconds(LeagueModel::kKeyringRetrySeconds));
        ASSERT_TRUE(waitFor([&] { return model.account() == account && !model.busy(); }));
        if (pageWaits) {
            ASSERT_TRUE(waitFor([&] { return model.lastLoaded().has_value(); }));
            ASSERT_FALSE(service.requestsTo(QStringLiteral("GET"), QStringLiteral("leagues")).isEmpty());
            EXPECT_EQ(service.requestsTo(QStringLiteral("GET"), QStringLiteral("leagues"))[0].headers.value("authorization"),
                      "Bearer " + token.toUtf8());
        } else {
            ASSERT_TRUE(waitFor([&] { return service.uploadedSessions().contains(ended.id); }));
            EXPECT_TRUE(waitFor([] { return readOutbox().isEmpty(); }));
        }
    }
}

// A rename sent with the token of the account then on this computer, whose reply (the renamed
// account) lands after the phone's account replaced it: the reply names an account that is no
// longer this computer's, and neither the shown account nor "league-account.json" take it.
TEST_F(LeagueModelKeyringTest, ARenameAnsweredAfterTheAccountWasReplacedKeepsTheNewAccount)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    ASSERT_TRUE(waitFor([&] { return model.account().has_value(); }));
    service.setFault(FakeLeagueService::Fault::Hold, QStringLiteral("me"));
    bool renamed = false;
    model.rename(QStringLiteral("Zed"), [&] { renamed = true; });
    ASSERT_TRUE(waitFor([&] { return service.heldCount() == 1; }));
    service.setFault(FakeLeagueService::Fault::None);
    // The phone's account is taken meanwhile.
    QString phoneId;
    const QString phoneToken = service.createUser(QStringLiteral("Phone"), &phoneId);
    const LeagueAccount phone{phoneId, QStringLiteral("Phone")};
    saveToken(phoneToken);
    saveAccount(phone);
    model.adoptAccount(phone);
    service.releaseHeld();
    ASSERT_TRUE(waitFor([&] { return renamed && !model.busy(); }));
    drainKeyringCalls();
    QTest::qWait(0);
    EXPECT_EQ(model.account(), phone);
    EXPECT_EQ(readAccountFile(), phone);
    EXPECT_EQ(readToken(), phoneToken);
}

// A reload sent with the token of the account then on this computer, whose list lands after the
// phone's account replaced it and loaded its own: the old account's leagues are not shown.
TEST_F(LeagueModelKeyringTest, ALeagueListAnsweredAfterTheAccountWasReplacedIsNotShown)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    ASSERT_TRUE(waitFor([&] { return model.account().has_value(); }));
    run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("Ann's"), done); });
    ASSERT_EQ(model.leagues().size(), 1);
    service.setFault(FakeLeagueService::Fault::Hold, QStringLiteral("leagues"));
    bool reloaded = false;
    model.reload([&] { reloaded = true; });
    ASSERT_TRUE(waitFor([&] { return service.heldCount() == 1; }));
    service.setFault(FakeLeagueService::Fault::None);
    // The phone's account, in no league, is taken meanwhile and its list loads.
    QString phoneId;
    const QString phoneToken = service.createUser(QStringLiteral("Phone"), &phoneId);
    const LeagueAccount phone{phoneId, QStringLiteral("Phone")};
    saveToken(phoneToken);
    saveAccount(phone);
    model.adoptAccount(phone);
    ASSERT_TRUE(waitFor([&] { return model.leagues().isEmpty() && !model.busy(); }));
    service.releaseHeld();
    ASSERT_TRUE(waitFor([&] { return reloaded && !model.busy(); }));
    QTest::qWait(0);
    EXPECT_EQ(model.account(), phone);
    EXPECT_TRUE(model.leagues().isEmpty());
    EXPECT_FALSE(model.selected());
}

} // namespace mivo
