// The league account on a real desktop keyring: a GNOME Keyring daemon of this test alone, whose
// login keyring holds the account's token, locked with no way to show its unlock prompt (no
// prompter on this bus). The account stays: the token is not known rather than missing, a session
// that ends meanwhile is queued, no account is made in its place, and once the keyring is unlocked
// the account is there and the session reaches the league. The scenario runs in a child of this
// test under dbus-run-session, on a session bus that goes away with the child.
#include "leaguefixture.h"

#include "platform/linux/keychainsecretstore.h"
#include "support/keyringdaemon.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

namespace mivo {

namespace {

constexpr char kChildVariable[] = "MIVO_LEAGUE_KEYRING_CHILD";

class LeagueKeyring : public test::LeagueTest {};

} // namespace

TEST_F(LeagueKeyring, Child)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "runs only as the child of LeagueKeyring.ALockedKeyringWhosePromptCannotShowKeepsTheAccount";
    test::KeyringDaemon daemon;
    ASSERT_TRUE(daemon.ready()) << daemon.log().right(3000).toStdString();
    KeychainSecretStore store(std::chrono::seconds(20));
    setSecretStore(&store);

    QString userId;
    const QString token = service.createUser(QStringLiteral("Ann"), &userId);
    ASSERT_EQ(store.add(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount),
                        QLatin1String(kLeagueTokenLabel), token.toUtf8()),
              SecretOk);
    const LeagueAccount ann{userId, QStringLiteral("Ann")};
    saveAccount(ann);
    ASSERT_TRUE(test::KeyringDaemon::lockDefaultCollection()) << daemon.log().right(3000).toStdString();

    // The next run of the program.
    setSecretStore(&store);
    LeagueModel model;
    ASSERT_TRUE(waitFor([] { return tokenLoaded() || tokenFailure() != SecretOk; }, 60000));
    EXPECT_FALSE(tokenLoaded());
    EXPECT_FALSE(model.account());
    EXPECT_EQ(model.keyringWait(), QString::fromUtf8(kKeyringWaitMessage));
    EXPECT_FALSE(model.replaceWarning());

    // A session ends: it waits in the outbox.
    const SessionRecord ended = record(QStringLiteral("5E551011-0000-4000-8000-00000000100C"),
                                       now().addSecs(-3600), 1800, {{now().addSecs(-3600).toString(QStringLiteral("yyyy-MM-dd HH")), 1800}});
    model.recordSession(ended, now(), QStringLiteral("key plugged back in"));
    EXPECT_EQ(outboxIds(), QStringList{ended.id});

    // Starting a league makes no account in place of Ann's.
    run([&](auto done) { model.startLeague(QStringLiteral("Bob"), QStringLiteral("Club"), done); });
    EXPECT_EQ(model.error(), QString::fromUtf8(kKeyringWaitMessage));
    EXPECT_TRUE(service.requestsTo(QStringLiteral("POST"), QStringLiteral("users")).isEmpty());
    EXPECT_EQ(readAccountFile(), ann);

    // Unlocked, the next upload pass finds the token, and the session reaches the league.
    ASSERT_TRUE(test::KeyringDaemon::unlockDefaultCollection()) << daemon.log().right(3000).toStdString();
    run([&](auto done) { model.flushOutbox(done); });
    EXPECT_EQ(model.account(), ann);
    EXPECT_FALSE(model.keyringWait());
    EXPECT_EQ(service.uploadedSessions(), QStringList{ended.id});
    EXPECT_TRUE(outboxIds().isEmpty());
    EXPECT_EQ(store.read(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount)), token.toUtf8());
    drainKeyringCalls();
    QTest::qWait(0);
    setSecretStore(&keyring);
}

TEST_F(LeagueKeyring, ALockedKeyringWhosePromptCannotShowKeepsTheAccount)
{
    if (!test::privateBusKeyringAvailable())
        GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon here";
    test::runOnAPrivateBus(kChildVariable, QStringLiteral("LeagueKeyring.Child"));
}

} // namespace mivo
