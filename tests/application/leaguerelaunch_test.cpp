// A session whose backstop passed while Mivo was closed, ended by the launch of the running copy
// (the real delegate with the application's own league wiring) while the keyring has not answered
// yet: the league outbox keeps it, and it reaches the league service once the keyring answers,
// also when the program quits before that and starts again, or when the keyring did not answer
// within its limit at launch; when the keyring then says there is no token and the user chooses to
// make an account in its place, the league counts the session once.
#include "appfixture.h"

#include "core/history.h"
#include "leagues/leagueaccountstorage.h"
#include "leagues/leagueapi.h"
#include "leagues/leaguemodel.h"
#include "leagues/leagueoutbox.h"
#include "platform/secretstore.h"
#include "support/fakeleagueservice.h"

#include <QTest>

#include <tuple>

namespace mivo::test {
namespace {

class LeagueRelaunch : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        ASSERT_TRUE(LeagueAPI::setApiBaseURL(service.baseUrl()));
    }

    void TearDown() override
    {
        quit();
        process.reset();
        AppTest::TearDown();
        LeagueAPI::setApiBaseURL({});
    }

    // A running copy as the program wires it, but for the phone, the snapshots and the setup.
    AppDelegate& launchRunningCopy()
    {
        qputenv("MIVO_AGENT", "1");
        AppDelegate& d = make();
        const auto kept = std::make_tuple(d.renderSnapshots, d.showOnboarding);
        wireSubsystems(d);
        std::tie(d.renderSnapshots, d.showOnboarding) = kept;
        d.phone = {};
        d.launch();
        settle();
        return d;
    }

    // The program ends: the delegate and the process's league model go, and with the process
    // what it knew of the keyring. The keyring itself keeps the token.
    void quit()
    {
        delegate.reset();
        delete &LeagueModel::shared();
        settle();
        if (process)
            process->setStalled(false);
        process.reset();
        process = std::make_unique<FakeSecretStore>();
        if (!token.isEmpty())
            process->put(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount), token.toUtf8());
    }

    // A keyed session whose year-long backstop passed while the program was closed.
    SessionRecord savedWhileClosed(const QString& id)
    {
        SessionRecord saved;
        saved.id = id;
        saved.startedAt = now().addDays(-400);
        saved.endsAt = now().addDays(-35);
        saved.minutes = 525600;
        saved.sites = {QStringLiteral("news.example")};
        saved.domains = saved.sites;
        saved.activeSeconds = 3000;
        saveCurrentSession(saved);
        return saved;
    }

    static QStringList outboxIds()
    {
        QStringList ids;
        for (const LeagueSession& session : readOutbox())
            ids.append(session.id);
        return ids;
    }

    FakeLeagueService service;
    QString token;
    // The keyring as this run of the program reaches it.
    std::unique_ptr<FakeSecretStore> process;
};

TEST_F(LeagueRelaunch, ASessionEndedAtLaunchBeforeTheKeyringAnswersReachesTheLeague)
{
    for (const bool quitsFirst : {false, true}) {
        SCOPED_TRACE(quitsFirst ? "quits before the keyring answers" : "keyring answers");
        clearDataFolder();
        markOnboarded();
        QString userId;
        token = service.createUser(QStringLiteral("Ann"), &userId);
        quit();
        saveAccount(LeagueAccount{userId, QStringLiteral("Ann")});
        const SessionRecord saved = savedWhileClosed(quitsFirst ? QStringLiteral("B4C857A0-0000-4000-8000-000000000002")
                                                                : QStringLiteral("B4C857A0-0000-4000-8000-000000000001"));
        // A keyring that waits to be unlocked: the token is not known at launch.
        process->setStalled(true);

        launchRunningCopy();
        EXPECT_EQ(delegate->role(), Role::running);
        ASSERT_EQ(readHistory().size(), 1u);
        EXPECT_EQ(readHistory()[0].value(3), QStringLiteral("backstop limit (while Mivo wasn't running)"));
        EXPECT_EQ(outboxIds(), QStringList{saved.id});
        EXPECT_FALSE(LeagueModel::shared().account());
        EXPECT_TRUE(service.requests().isEmpty());

        if (quitsFirst) {
            quit();
            EXPECT_EQ(outboxIds(), QStringList{saved.id});
            launchRunningCopy();
        } else {
            process->setStalled(false);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(dataFilePath(kLeagueOutboxFileName)); }, 20000));
        EXPECT_EQ(LeagueModel::shared().account(), (LeagueAccount{userId, QStringLiteral("Ann")}));
        EXPECT_EQ(service.uploadedSessions().count(saved.id), 1);
        const QJsonObject sent = service.session(userId, saved.id);
        EXPECT_EQ(sent.value(QStringLiteral("minutes")).toInt(), 50);
        EXPECT_EQ(sent.value(QStringLiteral("ended_by")).toString(), QStringLiteral("other"));
        quit();
        service.clearRequests();
    }
}

// A keyring that does not answer within its limit at launch (a login keyring waiting to be
// unlocked): the session that ended at launch waits in the outbox, no account shows and nothing is
// sent or made. The timer's upload pass asks the keyring again; once it answers, the account it
// keeps is there and the session reaches the league once.
TEST_F(LeagueRelaunch, AKeyringThatAnswersAfterTheWaitKeepsTheAccountAndSendsTheSession)
{
    clearDataFolder();
    markOnboarded();
    QString userId;
    token = service.createUser(QStringLiteral("Ann"), &userId);
    quit();
    const LeagueAccount ann{userId, QStringLiteral("Ann")};
    saveAccount(ann);
    const SessionRecord saved = savedWhileClosed(QStringLiteral("B4C857A0-0000-4000-8000-000000000004"));
    process->setFailStatus(SecretTimedOut);

    launchRunningCopy();
    ASSERT_TRUE(QTest::qWaitFor([] { return tokenFailure() == SecretTimedOut; }, 20000));
    settle();
    LeagueModel& model = LeagueModel::shared();
    EXPECT_FALSE(model.account());
    EXPECT_EQ(model.keyringWait(), QString::fromUtf8(kKeyringWaitMessage));
    EXPECT_EQ(outboxIds(), QStringList{saved.id});
    EXPECT_TRUE(service.requests().isEmpty());

    process->setFailStatus(SecretOk);
    time.advance(std::chrono::seconds(LeagueModel::kUploadIntervalSeconds));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(dataFilePath(kLeagueOutboxFileName)); }, 20000));
    EXPECT_EQ(model.account(), ann);
    EXPECT_FALSE(model.keyringWait());
    EXPECT_EQ(service.uploadedSessions(), QStringList{saved.id});
    EXPECT_TRUE(service.requestsTo(QStringLiteral("POST"), QStringLiteral("users")).isEmpty());
    EXPECT_EQ(readAccountFile(), ann);
    EXPECT_EQ(process->item(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount))->secret,
              token.toUtf8());
}

// The account file is there but the keyring holds no token (it was lost): the session that ends at
// launch waits in the outbox. The user then makes an account, which queues this week's sessions
// of the history as well: the one waiting already is not queued again, and the league counts its
// 40 minutes once.
TEST_F(LeagueRelaunch, ASessionQueuedBeforeALaterAccountCountsOnce)
{
    clearDataFolder();
    markOnboarded();
    token.clear();
    quit();
    saveAccount(LeagueAccount{QStringLiteral("lost-user"), QStringLiteral("Ann")});
    // A keyed 40-minute session of this week whose end passed while the program was closed.
    SessionRecord saved;
    saved.id = QStringLiteral("B4C857A0-0000-4000-8000-000000000003");
    saved.startedAt = now().addSecs(-3600);
    saved.endsAt = saved.startedAt.addSecs(2400);
    saved.minutes = 40;
    saved.sites = {QStringLiteral("news.example")};
    saved.domains = saved.sites;
    saved.activeSeconds = 2400;
    saved.activeByHour = QMap<QString, double>{{saved.startedAt.toString(QStringLiteral("yyyy-MM-dd HH")), 2400}};
    ASSERT_EQ(saved.startedAt.time().hour(), saved.endsAt.addSecs(-1).time().hour());
    saveCurrentSession(saved);
    process->setStalled(true);

    launchRunningCopy();
    ASSERT_EQ(readHistory().size(), 1u);
    EXPECT_EQ(outboxIds(), QStringList{saved.id});
    process->setStalled(false);
    ASSERT_TRUE(QTest::qWaitFor([] { return tokenLoaded(); }, 20000));
    settle();
    LeagueModel& model = LeagueModel::shared();
    EXPECT_FALSE(model.account());
    EXPECT_EQ(outboxIds(), QStringList{saved.id});
    EXPECT_TRUE(service.requests().isEmpty());

    // The user starts a league from the leagues page, which says that a new account takes the
    // place of the one whose token is gone, and chooses to: an account is made.
    EXPECT_EQ(model.replaceWarning(), QString::fromUtf8(kReplaceAccountMessage).arg(QStringLiteral("Ann")));
    bool started = false;
    model.startLeague(QStringLiteral("Ann"), QStringLiteral("Desk crew"), [&] { started = true; }, true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 20000));
    EXPECT_FALSE(model.error());
    ASSERT_TRUE(model.account());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFile::exists(dataFilePath(kLeagueOutboxFileName)); }, 20000));
    EXPECT_EQ(service.uploadedSessions(), QStringList{saved.id});
    ASSERT_TRUE(model.standings());
    ASSERT_EQ(model.standings()->standings.size(), 1);
    EXPECT_EQ(model.standings()->standings[0].minutes, 40);
    EXPECT_EQ(model.standings()->standings[0].sessions, 1);
}

} // namespace
} // namespace mivo::test
