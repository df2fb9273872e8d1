// The built Mivo program started by an invite link while it is closed, for a user whose League
// account is on this computer: its token in a GNOME Keyring daemon of the test's own and
// "league-account.json" in the data folder. The link opens the leagues page before the keyring
// has answered; once it has, the page loads the user's leagues and the league's standings. The
// scenario runs in a child of this test under dbus-run-session, so that the program and the
// keyring share a session bus that goes away with the child.
#include "programfixture.h"

#include "leagues/leagueaccountstorage.h"
#include "leagues/leagueapi.h"
#include "leagues/leaguerecords.h"
#include "support/fakeleagueservice.h"
#include "support/keyringdaemon.h"

#include <QJsonDocument>

namespace mivo::test {
namespace {

constexpr char kChildVariable[] = "MIVO_PROGRAM_LEAGUE_CHILD";

class ProgramLeague : public Program {};

// A league of the user's, made through the service as the program would make it.
QString startLeague(FakeLeagueService& service, const QString& token, const QString& name)
{
    QString id;
    bool done = false;
    LeagueAPI::request<LeagueSummary>(
        QStringLiteral("POST"), QStringLiteral("leagues"), QJsonObject{{QStringLiteral("name"), name}}, token,
        &service, LeagueAPI::readSummary, [&](const std::optional<LeagueError>& failure, const LeagueSummary& made) {
            if (!failure)
                id = made.id;
            done = true;
        });
    waitUntil([&] { return done; }, 20000);
    return id;
}

} // namespace

TEST_F(ProgramLeague, Child)
{
    if (qEnvironmentVariableIsEmpty(kChildVariable))
        GTEST_SKIP() << "runs only as the child of ProgramLeague.AJoinLinkAtLaunchLoadsTheMembersLeagues";
    KeyringDaemon daemon;
    ASSERT_TRUE(daemon.ready()) << daemon.log().right(3000).toStdString();
    FakeLeagueService service;
    ASSERT_TRUE(LeagueAPI::setApiBaseURL(service.baseUrl()));
    QString userId;
    const QString token = service.createUser(QStringLiteral("Ann"), &userId);
    const QString leagueId = startLeague(service, token, QStringLiteral("Book club"));
    ASSERT_FALSE(leagueId.isEmpty());
    service.clearRequests();

    // The account on this computer, as an earlier run made it.
    KeychainSecretStore keyring(std::chrono::seconds(20));
    ASSERT_EQ(keyring.add(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount),
                          QLatin1String(kLeagueTokenLabel), token.toUtf8()),
              SecretOk);
    QDir().mkpath(dataFile(QString()));
    QFile account(dataFile(QLatin1String(kLeagueAccountFileName)));
    ASSERT_TRUE(account.open(QIODevice::WriteOnly));
    account.write(LeagueAccount{userId, QStringLiteral("Ann")}.encode());
    account.close();

    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    env.insert(QLatin1String(LeagueAPI::kBaseUrlVariable), service.baseUrl().toString());
    QProcess& mivo = start({QStringLiteral("mivo://join?c=JOIN-77")}, env);

    // The page asks for the user's leagues with the account's token, then for the league's week.
    const auto sentWithToken = [&](const QString& path) {
        for (const FakeLeagueService::Request& request : service.requestsTo(QStringLiteral("GET"), path))
            if (request.headers.value("authorization") == "Bearer " + token.toUtf8())
                return true;
        return false;
    };
    EXPECT_TRUE(waitUntil([&] { return sentWithToken(QStringLiteral("leagues/") + leagueId); }, 60000))
        << mivo.readAll().toStdString() << appLog().toStdString();
    EXPECT_TRUE(sentWithToken(QStringLiteral("leagues")));
    EXPECT_EQ(mivo.state(), QProcess::Running);
    mivo.kill();
    mivo.waitForFinished(5000);
    LeagueAPI::setApiBaseURL({});
}

TEST_F(ProgramLeague, AJoinLinkAtLaunchLoadsTheMembersLeagues)
{
    if (!privateBusKeyringAvailable())
        GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon here";
    runOnAPrivateBus(kChildVariable, QStringLiteral("ProgramLeague.Child"));
}

} // namespace mivo::test
