/*
 * Runs the league model against a fake service, a fake keyring and a clock that the tests set by
 * hand, and checks the account, leagues, standings and error it shows as well as the files and
 * requests it leaves behind. An account rests on two halves, a token in the keyring and a name and
 * id in a file, and many tests damage or remove one half to see what survives. Operations are
 * asynchronous: run() starts one and hands it a completion callback, while waitFor() is used where
 * a test must act in the middle of one. Keyring slot, data folder and clock are shared by the
 * process, so they have to be set up before the model that is to see them acts.
 */
#include "leaguefixture.h"

#include "platform/secretstore.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace mivo {

namespace {

using test::FakeLeagueService;

// Shown when the service refuses the account's current token. It is compared word for word, so it
// has to change together with the model's text.
const QString kGone = QStringLiteral(
    "Your League account isn't on the server any more. Start or join a league to set it up again.");

// One computer in a story with two users: its keyring and league files, swapped in and out of the
// process's keyring slot and data folder.
struct Device {
    // Not owned: the store must outlive the time it spends in the process's keyring slot.
    test::FakeSecretStore* keyring = nullptr;
    // File name to content. A name that is absent means this computer has no such file, which is
    // different from an empty one.
    QMap<QString, QByteArray> files;
};

class LeagueModelTest : public test::LeagueTest {
protected:
    // Moves the process from one computer to the other: the files on disk are stored in "from" and
    // deleted, those of "to" are written back, and the keyring slot follows. Models stay alive
    // across the swap and keep their accounts in memory, so the matching use() must come before a
    // model acts, or Ann's model would work with Ben's token and outbox.
    void use(Device& from, Device& to)
    {
        for (const char* name : {"league-account.json", "league-outbox.json"}) {
            const QString path = dataFilePath(QString::fromLatin1(name));
            QFile file(path);
            // Dropped before the file is read again: a file deleted since the last swap would
            // otherwise come back from the older snapshot.
            from.files.remove(QString::fromLatin1(name));
            if (file.open(QIODevice::ReadOnly))
                from.files.insert(QString::fromLatin1(name), file.readAll());
            file.close();
            QFile::remove(path);
            if (to.files.contains(QString::fromLatin1(name)))
                writeFile(path, to.files.value(QString::fromLatin1(name)));
        }
        // Setting the store also makes the process forget what it knew of the previous keyring, so
        // the token of the other computer does not linger.
        setSecretStore(to.keyring);
    }

    // Names in the order the model holds its rows, so comparing them checks the ranking as well as
    // the membership. No standings and standings without rows both give an empty list.
    QStringList rowNames(const LeagueModel& model)
    {
        QStringList names;
        if (model.standings())
            for (const auto& row : model.standings()->standings)
                names.append(row.name);
        return names;
    }
};

} // namespace

// Covers file without token, token without file, both together, and then an intact token beside
// damaged files.
TEST_F(LeagueModelTest, StartsWithAnAccountOnlyWhenTokenAndFileBothExist)
{
    saveAccount(LeagueAccount{QStringLiteral("u1"), QStringLiteral("Ann")});
    EXPECT_FALSE(LeagueModel().account());
    // The keyring answers asynchronously, so its calls have to finish before they can be counted:
    // starting a model costs one read.
    drainKeyringCalls();
    EXPECT_EQ(keyring.reads(), 1);
    saveAccount(std::nullopt);
    saveToken(QStringLiteral("t"));
    EXPECT_FALSE(LeagueModel().account());
    saveAccount(LeagueAccount{QStringLiteral("u1"), QStringLiteral("Ann")});
    EXPECT_EQ(LeagueModel().account(), (LeagueAccount{QStringLiteral("u1"), QStringLiteral("Ann")}));
    // An object that never closes, one without a name, and 300000 nested brackets that a careless
    // parser could choke on. The token is still stored, so the file alone decides that there is no
    // account.
    for (const QByteArray& damaged : {QByteArray("{"), QByteArray(R"({"id":"u1"})"), QByteArray(300000, '[')}) {
        writeFile(accountPath(), damaged);
        EXPECT_FALSE(LeagueModel().account());
    }
}

// Two models live in one process and take turns through use(). Device a borrows the fixture's
// keyring and b one local to this test. Minutes decide the order of the board, which turns over as
// sessions arrive: 0 and 0, then Ben's 30 against 0, then Ann's 45 against 30.
TEST_F(LeagueModelTest, TwoUsersOneLeagueAWholeWeekOfStory)
{
    test::FakeSecretStore keyringB;
    Device a{&keyring, {}};
    Device b{&keyringB, {}};
    setSecretStore(&keyring);

    // Ann starts a league.
    LeagueModel ann;
    QSignalSpy busy(&ann, &LeagueModel::busyChanged);
    run([&](auto done) { ann.startLeague(QStringLiteral("Ann"), QStringLiteral("Desk crew"), done); });
    EXPECT_FALSE(ann.error());
    EXPECT_FALSE(ann.busy());
    // One change to busy and one back, although the operation sends several requests: account,
    // league and standings. A flicker between them would raise the count.
    EXPECT_EQ(busy.count(), 2);
    ASSERT_TRUE(ann.account());
    EXPECT_EQ(ann.account()->name, QStringLiteral("Ann"));
    EXPECT_EQ(readAccountFile(), ann.account());
    ASSERT_TRUE(readToken());
    const auto users = service.requestsTo(QStringLiteral("POST"), QStringLiteral("users"));
    ASSERT_EQ(users.size(), 1);
    // The request that creates the account is sent before there is a token to carry.
    EXPECT_FALSE(users[0].headers.contains("authorization"));
    ASSERT_EQ(ann.leagues().size(), 1);
    // A copy, because Ann's own list is emptied when she erases her account while the id and code
    // are needed until then.
    const LeagueSummary league = ann.leagues().first();
    EXPECT_EQ(ann.selected(), league.id);
    EXPECT_EQ(rowNames(ann), QStringList({"Ann"}));
    EXPECT_TRUE(ann.lastLoaded());
    const auto standingsRequests = service.requestsTo(QStringLiteral("GET"), QStringLiteral("leagues/"));
    ASSERT_EQ(standingsRequests.size(), 1);
    // Wednesday 11 March 2026: the week began on Monday the 9th.
    EXPECT_EQ(standingsRequests[0].path,
              QStringLiteral("leagues/") + league.id + QStringLiteral("?week=2026-03-09&today=2026-03-11"));
    // The whole log is compared, so an added line fails here too. Nothing is queued from earlier
    // because this computer has no session history; the league appears by its id, not its name.
    EXPECT_EQ(test::appLogMessages(),
              QStringList({"league: account created", "league: 0 earlier session(s) this week queued",
                           "league: created " + league.id}));

    // Ben follows the invite link on his own computer.
    use(a, b);
    LeagueModel ben;
    ben.setPendingCode(league.code);
    run([&](auto done) { ben.join(QStringLiteral("Ben"), league.code, done); });
    EXPECT_FALSE(ben.error());
    EXPECT_FALSE(ben.pendingCode());
    EXPECT_EQ(ben.selected(), league.id);
    EXPECT_EQ(rowNames(ben), QStringList({"Ann", "Ben"}));
    // 1800 seconds in the hour starting at 09 make the 30 minutes awaited below.
    ben.recordSession(record(QStringLiteral("BEN-1"), time.now().addSecs(-1800), 1800,
                             {{QStringLiteral("2026-03-11 09"), 1800}}),
                      time.now(), QStringLiteral("key plugged back in"));
    // Ben's standings were loaded in this run, so the upload is followed by a refresh.
    ASSERT_TRUE(waitFor([&] { return ben.standings() && ben.standings()->standings.first().minutes == 30; }));
    EXPECT_EQ(rowNames(ben), QStringList({"Ben", "Ann"}));

    // Ann's session, then her page is shown again.
    use(b, a);
    // 2700 seconds are 45 minutes, enough to pass Ben's 30. The reason "emergency end" is what the
    // service's emergency count picks up.
    ann.recordSession(record(QStringLiteral("ANN-1"), time.now().addSecs(-2700), 2700,
                             {{QStringLiteral("2026-03-11 09"), 2700}}),
                      time.now(), QStringLiteral("emergency end"));
    // Once the reload is done the session has been uploaded and the standings fetched after it
    // already include it.
    run([&](auto done) { ann.reload(done); });
    EXPECT_EQ(service.uploadedSessions(), QStringList({"BEN-1", "ANN-1"}));
    ASSERT_TRUE(ann.standings());
    EXPECT_EQ(rowNames(ann), QStringList({"Ann", "Ben"}));
    EXPECT_EQ(ann.standings()->standings[0].minutes, 45);
    EXPECT_EQ(ann.standings()->standings[0].emergencyEnds, 1);
    EXPECT_TRUE(ann.standings()->standings[0].you);
    // An outbox that has been emptied is removed from disk rather than kept as an empty file.
    EXPECT_FALSE(QFile::exists(outboxPath()));

    // Ann renames herself.
    run([&](auto done) { ann.rename(QStringLiteral("Annie"), done); });
    EXPECT_EQ(ann.account()->name, QStringLiteral("Annie"));
    EXPECT_EQ(readAccountFile()->name, QStringLiteral("Annie"));
    EXPECT_EQ(rowNames(ann), QStringList({"Annie", "Ben"}));

    // Ben leaves.
    use(a, b);
    // Desk crew was Ben's only league, so leaving it must also clear the selection and the
    // standings that belonged to it.
    run([&](auto done) { ben.leave(league.id, done); });
    EXPECT_FALSE(ben.error());
    EXPECT_TRUE(ben.leagues().isEmpty());
    EXPECT_FALSE(ben.selected());
    EXPECT_FALSE(ben.standings());
    EXPECT_EQ(service.members(league.id), QStringList({ann.account()->id}));

    // Ann erases her account.
    use(b, a);
    // Taken before the erase, after which account() is empty and could not be dereferenced.
    const QString annId = ann.account()->id;
    run([&](auto done) { ann.eraseAccount(done); });
    EXPECT_FALSE(ann.error());
    EXPECT_FALSE(ann.account());
    EXPECT_FALSE(readToken());
    EXPECT_FALSE(QFile::exists(accountPath()));
    EXPECT_FALSE(service.userExists(annId));
    EXPECT_TRUE(ann.leagues().isEmpty());

    // The service forgets Ben: his next reload says so and forgets him here too.
    use(a, b);
    // After the swap readToken() gives Ben's token, so it is his that the service stops accepting.
    service.rejectToken(*readToken());
    run([&](auto done) { ben.reload(done); });
    EXPECT_EQ(ben.error(), kGone);
    EXPECT_FALSE(ben.account());
    EXPECT_FALSE(readToken());
    EXPECT_FALSE(QFile::exists(accountPath()));
    // keyringB is a local of this test; the process's slot must not point to it once the test
    // returns.
    setSecretStore(&keyring);
}

// Without a name the join does not create an account, so the request goes out bare. Its 401 says
// nothing about an account, hence the service's own words instead of kGone, and the pending code
// stays for another try.
TEST_F(LeagueModelTest, A401WithoutAnAccountShowsTheServiceTextAndClearsNothing)
{
    LeagueModel model;
    model.setPendingCode(QStringLiteral("JOIN-9"));
    run([&](auto done) { model.join(std::nullopt, QStringLiteral("JOIN-9"), done); });
    const auto joins = service.requestsTo(QStringLiteral("POST"), QStringLiteral("join"));
    ASSERT_EQ(joins.size(), 1);
    EXPECT_FALSE(joins[0].headers.contains("authorization"));
    EXPECT_TRUE(service.requestsTo(QStringLiteral("POST"), QStringLiteral("users")).isEmpty());
    EXPECT_EQ(model.error(), QStringLiteral("Sign in again."));
    EXPECT_EQ(model.pendingCode(), QStringLiteral("JOIN-9"));
}

// A failed join keeps the code so that the user can correct it. The account already exists, so no
// name is needed and the stored token goes along.
TEST_F(LeagueModelTest, JoiningWithoutANameUsesTheStoredTokenAndAWrongCodeKeepsThePendingCode)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    model.setPendingCode(QStringLiteral("NOPE"));
    run([&](auto done) { model.join(std::nullopt, QStringLiteral("NOPE"), done); });
    EXPECT_EQ(model.error(), QStringLiteral("No league has that code."));
    EXPECT_EQ(model.pendingCode(), QStringLiteral("NOPE"));
    EXPECT_EQ(service.requestsTo(QStringLiteral("POST"), QStringLiteral("join"))[0].headers.value("authorization"),
              "Bearer " + readToken()->toUtf8());
}

// The account keeps the name the service stored, not the one that was sent.
TEST_F(LeagueModelTest, ANewAccountTakesTheNameTheServiceReturned)
{
    service.setStoredName(QStringLiteral("Ann W."));
    LeagueModel model;
    run([&](auto done) { model.startLeague(QStringLiteral("  ann  "), QStringLiteral("Desk crew"), done); });
    EXPECT_FALSE(model.error());
    ASSERT_TRUE(model.account());
    EXPECT_EQ(model.account()->name, QStringLiteral("Ann W."));
    EXPECT_EQ(readAccountFile(), model.account());
    // The name is sent exactly as typed, spaces included: tidying it is left to the service, whose
    // reply is then the name that counts.
    EXPECT_EQ(service.requestsTo(QStringLiteral("POST"), QStringLiteral("users"))[0].body, R"({"name":"  ann  "})");
}

// Without a keyring the token of a new account could not be kept: no account is made, and the
// page says what is missing. A keyring that answers but refuses the token leaves no account here
// either, and nothing is sent without a token.
TEST_F(LeagueModelTest, WithoutAKeyringNoAccountIsMade)
{
    const QString noKeyring = QString::fromUtf8(kNoKeyringMessage);
    keyring.setAvailable(false);
    LeagueModel model;
    // Two rounds show that the first failure is not final: each operation asks the keyring again.
    // Two rounds of two operations give the four reads expected below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("Desk crew"), done); });
        EXPECT_EQ(model.error(), noKeyring);
        run([&](auto done) { model.join(QStringLiteral("Ann"), QStringLiteral("ABCD-EFGH"), done); });
        EXPECT_EQ(model.error(), noKeyring);
    }
    EXPECT_FALSE(model.account());
    EXPECT_TRUE(service.requests().isEmpty());
    // Each attempt asked the keyring again for the token it had not told of.
    EXPECT_GE(keyring.reads(), 4);
    EXPECT_TRUE(test::appLogMessages().contains(
        QStringLiteral("league: the keyring didn't answer (5); the League account isn't known until it does")));

    // Now the keyring answers but refuses to store. The account request has already gone out by
    // then, and the operation stops before the league request. The attempts above sent nothing, so
    // the count of one covers the whole test.
    keyring.setAvailable(true);
    keyring.setAddStatus(SecretAccessDenied);
    run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("Desk crew"), done); });
    EXPECT_EQ(model.error(), noKeyring);
    EXPECT_FALSE(model.account());
    EXPECT_FALSE(QFile::exists(accountPath()));
    EXPECT_EQ(service.requests().size(), 1); // the account only; no league without a token
    EXPECT_EQ(service.requests()[0].path, QStringLiteral("users"));
}

// An error left by an operation that began earlier goes once a later one succeeds: the page
// never shows a failed reload's text over a join that worked.
TEST_F(LeagueModelTest, ALaterSuccessClearsAnEarlierOperationsError)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    // Ben's league, made on his own computer.
    const QString ben = service.createUser(QStringLiteral("Ben"));
    // Filled by the callback below, so it must stay in scope until that has run.
    std::optional<LeagueSummary> bens;
    // Sent directly with Ben's token as an argument, so the account of this computer remains
    // Ann's.
    LeagueAPI::request<LeagueSummary>(
        QStringLiteral("POST"), QStringLiteral("leagues"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Ben's")}},
        ben, &model, LeagueAPI::readSummary, [&](const std::optional<LeagueError>& error, const LeagueSummary& summary) {
            if (!error)
                bens = summary;
        });
    ASSERT_TRUE(waitFor([&] { return bens.has_value(); }));

    // A reload whose list request gets no answer, and a join of Ben's league while it waits.
    service.setFault(FakeLeagueService::Fault::Hang, QStringLiteral("leagues"));
    // The request must have reached the service before the fault is changed for the join;
    // otherwise the reload could meet the wrong fault.
    model.reload();
    ASSERT_TRUE(waitFor([&] { return service.requestsTo(QStringLiteral("GET"), QStringLiteral("leagues")).size() == 1; }));
    // The ten seconds put the reload ahead of the join. With the six added later the reload has
    // waited 16 seconds and gives up, while the join has waited 6 and is still open.
    time.advanceSeconds(10);
    service.setFault(FakeLeagueService::Fault::Hold, QStringLiteral("join"));
    bool joined = false;
    model.join(std::nullopt, bens->code, [&] { joined = true; });
    ASSERT_TRUE(waitFor([&] { return service.heldCount() == 1; }));
    // The reload gives up and says why ...
    time.advanceSeconds(6);
    ASSERT_TRUE(waitFor([&] { return model.error().has_value(); }));
    EXPECT_EQ(model.error(), QString::fromLatin1(LeagueAPI::kUnreachableMessage));
    // ... and the join that then succeeds takes that text away.
    service.releaseHeld();
    ASSERT_TRUE(waitFor([&] { return joined; }));
    EXPECT_FALSE(model.error());
    EXPECT_EQ(model.selected(), bens->id);

    // A later failure still shows.
    service.setFault(FakeLeagueService::Fault::ServerError, QStringLiteral("leagues"));
    run([&](auto done) { model.reload(done); });
    EXPECT_EQ(model.error(), QStringLiteral("Something went wrong (500)."));
}

TEST_F(LeagueModelTest, AnAccountWithoutItsTokenIsReplacedOnlyAsTheUserChoosesAndThisWeeksHistoryQueued)
{
    signUp(QStringLiteral("Old"));
    LeagueModel model;
    ASSERT_TRUE(model.account());
    // The token goes and the account file stays, which is the state that calls for the user's
    // decision.
    saveToken(std::nullopt);
    QFile history(dataFilePath(QStringLiteral("sessions.csv")));
    ASSERT_TRUE(history.open(QIODevice::WriteOnly));
    // A session on Tuesday 10 March, inside the week that began on Monday the 9th. Its hour holds
    // 2400 seconds, the 40 minutes the standings show at the end.
    history.write("started,ended,minutes,ended_by,sites,apps,wall_min,temptations,hourly,tempted\n"
                  "2026-03-10 09:00:00,2026-03-10 09:40:00,40,key plugged back in,,,,,2026-03-10 09=2400,\n");
    // Closing writes the buffered text to disk, so the history is complete when the model reads
    // it.
    history.close();
    // Not without the user's word: the page says what a new account replaces.
    const QString warning = QString::fromUtf8(kReplaceAccountMessage).arg(QStringLiteral("Old"));
    run([&](auto done) { model.startLeague(QStringLiteral("New"), QStringLiteral("Book club"), done); });
    EXPECT_EQ(model.error(), warning);
    EXPECT_EQ(model.replaceWarning(), warning);
    EXPECT_TRUE(service.requestsTo(QStringLiteral("POST"), QStringLiteral("users")).isEmpty());
    EXPECT_EQ(readAccountFile()->name, QStringLiteral("Old"));
    run([&](auto done) { model.join(QStringLiteral("New"), QStringLiteral("JOIN-1234"), done); });
    EXPECT_EQ(model.error(), warning);
    EXPECT_TRUE(service.requests().isEmpty());

    // The last argument is the user's consent to replace the old account. With it the same call
    // that was refused above goes through, and the warning disappears.
    run([&](auto done) { model.startLeague(QStringLiteral("New"), QStringLiteral("Book club"), done, true); });
    EXPECT_FALSE(model.error());
    EXPECT_FALSE(model.replaceWarning());
    EXPECT_EQ(model.account()->name, QStringLiteral("New"));
    EXPECT_EQ(readAccountFile()->name, QStringLiteral("New"));
    EXPECT_EQ(service.requestsTo(QStringLiteral("POST"), QStringLiteral("users")).size(), 1);
    // The history session was uploaded by the pass after the league was made.
    ASSERT_EQ(service.uploadedSessions().size(), 1);
    // Sessions taken from the history file get ids that start with "h-", which tells them apart
    // from a session recorded directly.
    EXPECT_TRUE(service.uploadedSessions()[0].startsWith(QStringLiteral("h-")));
    EXPECT_EQ(model.standings()->standings[0].minutes, 40);
}

// A refresh has two steps, the list and then the standings of the selected league. When the second
// fails, what the first brought is kept and the standings stay as they were.
TEST_F(LeagueModelTest, ARefreshWhoseStandingsFailKeepsTheNewListAndTheOldStandings)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("One"), done); });
    const auto oldStandings = model.standings();
    const auto loaded = model.lastLoaded();
    ASSERT_TRUE(oldStandings);
    // A second league made elsewhere; the selected one disappears from the list.
    const QString first = model.selected().value();
    run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("Two"), done); });
    ASSERT_EQ(model.leagues().size(), 2);
    // An id that is not in the list makes the refresh choose again, which shows that the new list
    // was applied before the standings failed.
    model.setSelected(QStringLiteral("L-gone"));
    // The clock stands still unless moved. Without this minute a load time wrongly updated by the
    // failed refresh would equal the old one and go unnoticed.
    time.advanceSeconds(60);
    // The slash aims the fault at the request for one league, "leagues/" and its id; the list
    // request, plain "leagues", still succeeds.
    service.setFault(FakeLeagueService::Fault::ServerError, QStringLiteral("leagues/"));
    const auto before = model.standings();
    const auto lastBefore = model.lastLoaded();
    run([&](auto done) { model.reloadStandings(done); });
    EXPECT_EQ(model.error(), QStringLiteral("Something went wrong (500)."));
    EXPECT_EQ(model.selected(), first);  // the list's first league
    EXPECT_EQ(model.standings(), before);
    EXPECT_EQ(model.lastLoaded(), lastBefore);
    EXPECT_TRUE(loaded);
}

TEST_F(LeagueModelTest, NullStandingsAndAnEmptyListLeaveNoStandings)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    run([&](auto done) { model.reload(done); });
    EXPECT_FALSE(model.selected());
    EXPECT_FALSE(model.standings());
    // Belonging to no league is a successful answer, so it counts as a load and sets the time.
    EXPECT_EQ(model.lastLoaded(), time.now());
    EXPECT_FALSE(model.error());
    run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("Quiet"), done); });
    ASSERT_TRUE(model.standings());
    // The service answers without an error but has no standings to give. Old rows must go in that
    // case, unlike after a failure, and the league stays selected.
    service.setNullStandings(true);
    run([&](auto done) { model.reloadStandings(done); });
    EXPECT_FALSE(model.error());
    EXPECT_FALSE(model.standings());
    EXPECT_TRUE(model.selected());
}

// A 401 to the erase means that the service no longer knows the account, which is the result the
// user asked for. The local half is cleared as after a normal erase, while the pending code and
// the load time are not part of the account and stay.
TEST_F(LeagueModelTest, Erasing401IsSuccessAndClearLocalKeepsPendingCodeAndLastLoaded)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("One"), done); });
    model.setPendingCode(QStringLiteral("ABC"));
    const auto loaded = model.lastLoaded();
    // Written straight to the outbox, without the model, so that a session is certainly waiting
    // when the erase has to clear it.
    saveOutbox({leagueSessionFromRecord(record(QStringLiteral("X"), time.now(), 60), time.now(),
                                        QStringLiteral("key"))});
    service.rejectToken(*readToken());
    run([&](auto done) { model.eraseAccount(done); });
    EXPECT_FALSE(model.error());
    EXPECT_FALSE(model.account());
    EXPECT_FALSE(readToken());
    EXPECT_FALSE(QFile::exists(accountPath()));
    EXPECT_FALSE(QFile::exists(outboxPath()));
    EXPECT_TRUE(model.leagues().isEmpty());
    EXPECT_FALSE(model.selected());
    EXPECT_EQ(model.pendingCode(), QStringLiteral("ABC"));
    EXPECT_EQ(model.lastLoaded(), loaded);
    EXPECT_TRUE(test::appLogMessages().contains(QStringLiteral("league: account deleted")));
}

// Local data goes only after the service has answered. If it were dropped first, an unreachable
// service would leave an account there that the user has no token left to erase.
TEST_F(LeagueModelTest, AFailedEraseChangesNothingHere)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    service.setFault(FakeLeagueService::Fault::Refuse);
    run([&](auto done) { model.eraseAccount(done); });
    EXPECT_EQ(model.error(), QStringLiteral("Couldn't reach Mivo's server. Check your internet connection and try again."));
    EXPECT_TRUE(model.account());
    EXPECT_TRUE(readToken());
    EXPECT_TRUE(QFile::exists(accountPath()));
}

TEST_F(LeagueModelTest, AdoptingAnAccountReloadsExceptInThePreview)
{
    const LeagueAccount account = signUp(QStringLiteral("Phone"));
    // A stored account exists at this point, and the preview still starts without it.
    LeagueModel preview(true, nullptr);
    EXPECT_TRUE(preview.previewing());
    EXPECT_FALSE(preview.account());
    preview.adoptAccount(account);
    // Proving that nothing is sent needs some time in the event loop, in which a reload started by
    // mistake would show up.
    QTest::qWait(30);
    EXPECT_EQ(preview.account(), account);
    EXPECT_TRUE(service.requests().isEmpty());

    // Only the file is removed. The token stays, so the adopted account can load its leagues at
    // once, and the single list request counted below is that of the fresh model.
    saveAccount(std::nullopt);
    LeagueModel fresh;
    EXPECT_FALSE(fresh.account());
    fresh.adoptAccount(account);
    EXPECT_EQ(fresh.account(), account);
    ASSERT_TRUE(waitFor([&] { return fresh.lastLoaded().has_value(); }));
    EXPECT_EQ(service.requestsTo(QStringLiteral("GET"), QStringLiteral("leagues")).size(), 1);
}

TEST_F(LeagueModelTest, BadRepliesShowAnErrorAndThousandsOfMembersLoad)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("Big"), done); });
    service.addMembers(model.selected().value(), 3000);
    run([&](auto done) { model.reloadStandings(done); });
    EXPECT_FALSE(model.error());
    ASSERT_TRUE(model.standings());
    // The 3000 added members and Ann herself.
    EXPECT_EQ(model.standings()->standings.size(), 3001);
    EXPECT_EQ(model.standings()->standings.first().minutes, 89);

    // Both replies arrive but cannot be used. They give the same reading error and cost neither
    // the account nor the 3001 rows already loaded.
    for (auto fault : {FakeLeagueService::Fault::WrongShape, FakeLeagueService::Fault::Huge}) {
        service.setFault(fault);
        run([&](auto done) { model.reload(done); });
        ASSERT_TRUE(model.error());
        EXPECT_EQ(*model.error(), LeagueError::reading().message);
        EXPECT_TRUE(model.account());
        EXPECT_EQ(model.standings()->standings.size(), 3001);
    }
}

// A list of leagues far longer than any user has is not read (each league would be a choice on
// the board): the page shows the reply as unreadable and keeps what it had.
TEST_F(LeagueModelTest, AHugeListOfLeaguesIsNotRead)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("Desk crew"), done); });
    const auto leagues = model.leagues();
    const auto standings = model.standings();
    QByteArray body = R"({"leagues":[)";
    for (int i = 0; i < 20000; ++i)
        body += (i ? "," : "") + QByteArray(R"({"id":"l_)") + QByteArray::number(i) + R"(","name":"L","code":"ABCD-EFGH","members":2})";
    body += "]}";
    // No session waits in the outbox, so the next request is the one for the list and gets this
    // reply.
    service.answerNext(200, body);
    run([&](auto done) { model.reload(done); });
    EXPECT_EQ(model.error(), LeagueError::reading().message);
    EXPECT_EQ(model.leagues(), leagues);
    EXPECT_EQ(model.standings(), standings);
}

// The views reach the model through Qt properties, where an empty optional reads as a null
// QVariant and writing an invalid QVariant empties it again. Setting an equal value must stay
// silent, so the second "AB-12" adds no signal, while setting and clearing the selection gives
// two.
TEST_F(LeagueModelTest, PropertiesForTheViewsAnnounceOnlyRealChanges)
{
    LeagueModel model;
    QSignalSpy pending(&model, &LeagueModel::pendingCodeChanged);
    QSignalSpy selected(&model, &LeagueModel::selectedChanged);
    EXPECT_TRUE(model.property("pendingCode").isNull());
    model.setProperty("pendingCode", QStringLiteral("AB-12"));
    model.setProperty("pendingCode", QStringLiteral("AB-12"));
    EXPECT_EQ(pending.count(), 1);
    EXPECT_EQ(model.pendingCode(), QStringLiteral("AB-12"));
    model.setProperty("selected", QStringLiteral("L1"));
    EXPECT_EQ(model.selected(), QStringLiteral("L1"));
    model.setProperty("selected", QVariant());
    EXPECT_FALSE(model.selected());
    EXPECT_EQ(selected.count(), 2);
    EXPECT_TRUE(model.property("account").isNull());
    EXPECT_TRUE(model.property("standings").isNull());
    EXPECT_TRUE(model.property("error").isNull());
    EXPECT_FALSE(model.property("busy").toBool());
    EXPECT_FALSE(model.property("previewing").toBool());
    // With no leagues the property is an empty list, so a view can go through it without testing
    // for null.
    EXPECT_TRUE(model.property("leagues").toList().isEmpty());
}

// Goes through the properties in the order the picker needs: select, clear, reload. Clearing keeps
// the rows of Two from standing under the name of One while the new standings are on their way.
TEST_F(LeagueModelTest, ThePickerSelectsALeagueAndClearsTheStandingsBeforeReloading)
{
    signUp(QStringLiteral("Ann"));
    LeagueModel model;
    run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("One"), done); });
    // The league created last becomes the selected one, so the standings start out as those of
    // Two.
    run([&](auto done) { model.startLeague(QStringLiteral("Ann"), QStringLiteral("Two"), done); });
    const QVariantList leagues = model.property("leagues").toList();
    ASSERT_EQ(leagues.size(), 2);
    const QString one = leagues[0].toMap().value(QStringLiteral("id")).toString();
    EXPECT_EQ(leagues[0].toMap().value(QStringLiteral("name")).toString(), QStringLiteral("One"));
    const QVariantMap shown = model.property("standings").toMap();
    EXPECT_EQ(shown.value(QStringLiteral("league")).toMap().value(QStringLiteral("name")).toString(),
              QStringLiteral("Two"));
    EXPECT_TRUE(model.setProperty("standings", shown));  // its own JSON form reads back
    EXPECT_TRUE(model.standings());
    model.setProperty("selected", one);
    model.setProperty("standings", QVariant());
    EXPECT_FALSE(model.standings());
    // The selection made by the picker is still in the list, so the refresh keeps it and loads
    // One.
    run([&](auto done) { model.reloadStandings(done); });
    EXPECT_EQ(model.selected(), one);
    EXPECT_EQ(model.standings()->league.name, QStringLiteral("One"));
    EXPECT_EQ(model.property("account").toMap().value(QStringLiteral("name")).toString(),
              QStringLiteral("Ann"));
}

// Comparing addresses shows that both calls return the same object, and that it is a working
// model, not a preview.
TEST_F(LeagueModelTest, TheSharedModelIsOneInstance)
{
    EXPECT_EQ(&LeagueModel::shared(), &LeagueModel::shared());
    EXPECT_FALSE(LeagueModel::shared().previewing());
}

} // namespace mivo
