// The leagues page as a user meets it: the intro's form rules and buttons, a pending invite code,
// the board's copy button, its add-league and account sections against the league service on
// 127.0.0.1, and pages with hostile data. Any QML warning fails the test that caused it.
#include "leaguesviewfixture.h"

#include "leagues/leagueboardtexts.h"
#include "leagues/leaguepreview.h"
#include "look/look.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace mivo::test {
namespace {

using namespace std::chrono_literals;

// Requests for the list of leagues (not for one league's standings).
int leagueListRequests(const FakeLeagueService& service)
{
    int n = 0;
    for (const auto& request : service.requestsTo("GET", "leagues"))
        n += request.path == QLatin1String("leagues") ? 1 : 0;
    return n;
}

QString bodyValue(const FakeLeagueService::Request& request, const char* key)
{
    return QJsonDocument::fromJson(request.body).object().value(QLatin1String(key)).toString();
}

class IntroTest : public LeaguesViewTest {};

TEST_F(IntroTest, StartsEmptyAndEnablesStartOnlyWithNameAndLeague)
{
    std::unique_ptr<LeagueModel> model(makePreviewModel(false, std::nullopt, mivo::now()));
    ViewWindow& w = show(model.get());
    LeagueIntroState* form = intro();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->mode(), 0);
    EXPECT_TRUE(visible("leagueField"));
    EXPECT_FALSE(visible("codeField"));
    EXPECT_FALSE(enabled("startButton"));

    w.type(w.find("leagueField"), "Roommates");
    EXPECT_EQ(form->league(), "Roommates");
    EXPECT_FALSE(enabled("startButton"));
    w.type(w.find("nameField"), "   ");
    EXPECT_FALSE(enabled("startButton")) << "a name of only spaces";
    w.type(w.find("nameField"), "Dovi");
    EXPECT_TRUE(enabled("startButton"));
    // Only spaces in the league name: disabled again.
    form->setLeague("  \t ");
    w.settle();
    EXPECT_FALSE(enabled("startButton"));
}

TEST_F(IntroTest, JoinNeedsEightCharactersAfterTrimmingAndSwitchingKeepsTheFields)
{
    std::unique_ptr<LeagueModel> model(makePreviewModel(false, std::nullopt, mivo::now()));
    ViewWindow& w = show(model.get());
    LeagueIntroState* form = intro();
    ASSERT_TRUE(form);
    w.type(w.find("leagueField"), "Study");
    ASSERT_TRUE(w.click("segment1"));
    EXPECT_EQ(form->mode(), 1);
    EXPECT_TRUE(visible("codeField"));
    EXPECT_FALSE(visible("leagueField"));
    EXPECT_TRUE(visible("joinButton"));
    EXPECT_FALSE(visible("startButton"));

    w.type(w.find("nameField"), "Dovi");
    w.type(w.find("codeField"), "  ABC-EFG  ");
    EXPECT_FALSE(enabled("joinButton")) << "seven characters after trimming";
    form->setCode(QStringLiteral("  ABC EFGH "));
    w.settle();
    EXPECT_TRUE(enabled("joinButton")) << "eight, the inner space counted";

    ASSERT_TRUE(w.click("segment0"));
    EXPECT_EQ(form->league(), "Study");
    EXPECT_EQ(form->code(), "  ABC EFGH ");
    EXPECT_EQ(form->name(), "Dovi");
    EXPECT_TRUE(enabled("startButton"));
}

TEST_F(IntroTest, APendingCodeOpensTheJoinFormAndANewOneReplacesTheTypedCode)
{
    std::unique_ptr<LeagueModel> model(makePreviewModel(false, QStringLiteral("R3VT-B6NJ"), mivo::now()));
    ViewWindow& w = show(model.get());
    LeagueIntroState* form = intro();
    ASSERT_TRUE(form);
    EXPECT_EQ(form->mode(), 1);
    EXPECT_EQ(form->code(), "R3VT-B6NJ");
    EXPECT_EQ(w.find("codeField")->property("text").toString(), "R3VT-B6NJ");

    ASSERT_TRUE(w.click("segment0"));
    form->setCode(QStringLiteral("typed"));
    model->setPendingCode(QStringLiteral("C6JN-8PLV"));
    w.settle();
    EXPECT_EQ(form->mode(), 1);
    EXPECT_EQ(form->code(), "C6JN-8PLV");
    EXPECT_EQ(w.find("codeField")->property("text").toString(), "C6JN-8PLV");

    model->setPendingCode(std::nullopt);
    w.settle();
    EXPECT_EQ(form->code(), "C6JN-8PLV");
    EXPECT_EQ(form->mode(), 1);
}

TEST_F(IntroTest, StartLeagueCallsTheModelOnceWithTrimmedFieldsAndTheBoardReplacesTheIntro)
{
    LeagueModel model;
    ViewWindow& w = show(&model);
    EXPECT_TRUE(service.requests().isEmpty()) << "no reload without an account";
    w.type(w.find("nameField"), "  Dovi ");
    w.type(w.find("leagueField"), " Roommates  ");
    // The service holds its answers, so that the busy state is there to be seen however fast
    // the reply would come.
    service.setFault(FakeLeagueService::Fault::Hold);
    ASSERT_TRUE(w.click("startButton"));
    EXPECT_FALSE(enabled("startButton")) << "disabled while busy";
    EXPECT_TRUE(visible("busyIndicator"));
    service.setFault(FakeLeagueService::Fault::None);
    service.releaseHeld();
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();

    const auto users = service.requestsTo("POST", "users");
    const auto leagues = service.requestsTo("POST", "leagues");
    ASSERT_EQ(users.size(), 1);
    ASSERT_EQ(leagues.size(), 1);
    EXPECT_EQ(bodyValue(users[0], "name"), "Dovi");
    EXPECT_EQ(bodyValue(leagues[0], "name"), "Roommates");
    EXPECT_FALSE(visible("intro"));
    ASSERT_TRUE(board());
    EXPECT_EQ(text("leagueName"), "Roommates");
    EXPECT_FALSE(visible("busyIndicator"));
    EXPECT_FALSE(visible("errorText"));
}

TEST_F(IntroTest, JoinPassesTheCodeAsTypedAndAFailedJoinShowsTheBoardWithTheError)
{
    LeagueModel model;
    ViewWindow& w = show(&model);
    ASSERT_TRUE(w.click("segment1"));
    w.type(w.find("nameField"), "Dovi");
    w.type(w.find("codeField"), "  r3vt-b6nj  ");
    ASSERT_TRUE(w.click("joinButton"));
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();

    const auto joins = service.requestsTo("POST", "join");
    ASSERT_EQ(joins.size(), 1);
    EXPECT_EQ(bodyValue(joins[0], "code"), "r3vt-b6nj");
    EXPECT_EQ(service.requestsTo("POST", "users").size(), 1);
    // The account was made, the league step failed: the board, with the red line above it.
    ASSERT_TRUE(model.account());
    ASSERT_TRUE(model.error());
    EXPECT_TRUE(visible("board"));
    EXPECT_EQ(text("errorText"), *model.error());
    EXPECT_TRUE(visible("noLeagueCard"));
}

TEST_F(IntroTest, AnUnreachableServiceKeepsTheIntroWithItsFields)
{
    LeagueModel model;
    ViewWindow& w = show(&model);
    service.setFault(FakeLeagueService::Fault::Refuse);
    w.type(w.find("nameField"), "Dovi");
    w.type(w.find("leagueField"), "Roommates");
    ASSERT_TRUE(w.click("startButton"));
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();
    EXPECT_TRUE(visible("intro"));
    EXPECT_EQ(text("errorText"), QString::fromLatin1(LeagueAPI::kUnreachableMessage));
    EXPECT_EQ(intro()->name(), "Dovi");
    EXPECT_EQ(intro()->league(), "Roommates");
}

// Without a keyring nobody can tell whether this computer holds a League account: the page says
// what is missing in place of the intro and nothing is sent; once a keyring answers (with no
// token) and the page shows again, the intro is offered.
TEST_F(IntroTest, WithoutAKeyringThePageSaysWhatIsMissingUntilItShowsAgain)
{
    keyring.setAvailable(false);
    LeagueModel model;
    ViewWindow& w = show(&model);
    EXPECT_FALSE(visible("intro"));
    EXPECT_FALSE(visible("nameField"));
    EXPECT_EQ(text("keyringWait"), QString::fromUtf8(kNoKeyringMessage));
    EXPECT_FALSE(visible("errorText"));
    EXPECT_TRUE(service.requests().isEmpty());
    for (bool dark : {false, true})
        snapshot(QStringLiteral("no-keyring"), dark);

    // Another section and back, with a keyring now: the intro.
    keyring.setAvailable(true);
    w.root()->setVisible(false);
    w.root()->setVisible(true);
    ASSERT_TRUE(waitFor([&] { return tokenLoaded(); }));
    w.settle();
    EXPECT_TRUE(visible("intro"));
    EXPECT_FALSE(visible("keyringWait"));
    EXPECT_FALSE(model.error());
}

// A keyring that does not answer within its time limit (a login keyring that waits to be
// unlocked) says nothing about the League account: the page says so instead of offering the
// join form of a join link, no account is made and uploads wait. Once the keyring answers, the
// first account is there, the link joins with it, and the session that waited is uploaded once.
TEST_F(IntroTest, AKeyringThatAnswersLateNeverCostsTheAccount)
{
    // Bob's league, whose invite link Ann follows.
    service.setCodePrefix(QStringLiteral("INVITE-"));
    const QString bobToken = service.createUser(QStringLiteral("Bob"));
    std::optional<LeagueSummary> bobs;
    LeagueAPI::request<LeagueSummary>(
        QStringLiteral("POST"), QStringLiteral("leagues"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Desk crew")}},
        bobToken, &engine, LeagueAPI::readSummary,
        [&](const std::optional<LeagueError>& failure, const LeagueSummary& summary) {
            ASSERT_FALSE(failure);
            bobs = summary;
        });
    ASSERT_TRUE(waitFor([&] { return bobs.has_value(); }));
    // Ann's account on this computer, and a keyring that takes longer than its limit.
    QString annId;
    const QString annToken = service.createUser(QStringLiteral("Ann"), &annId);
    keyring.put(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount), annToken.toUtf8());
    const LeagueAccount ann{annId, QStringLiteral("Ann")};
    saveAccount(ann);
    keyring.setFailStatus(SecretTimedOut);
    service.clearRequests();

    LeagueModel model;
    const QDateTime ended = mivo::now();
    model.recordSession(record(QStringLiteral("S-1"), ended.addSecs(-2400), 2400), ended,
                        QStringLiteral("key plugged back in"));
    model.setPendingCode(bobs->code);
    ViewWindow& w = show(&model);
    EXPECT_EQ(tokenFailure(), SecretTimedOut);
    EXPECT_FALSE(visible("intro"));
    EXPECT_FALSE(visible("nameField"));
    EXPECT_FALSE(visible("board"));
    EXPECT_EQ(text("keyringWait"), QString::fromUtf8(kKeyringWaitMessage));
    for (bool dark : {false, true})
        snapshot(QStringLiteral("keyring-wait"), dark);
    EXPECT_TRUE(test::appLogMessages().contains(
        QStringLiteral("league: the keyring didn't answer (8); the League account isn't known until it does")));

    // What the join form would do: the keyring is asked again, and without its answer no account
    // is made. An upload pass asks again too, and sends nothing.
    const int reads = keyring.reads();
    run([&](auto done) { model.join(QStringLiteral("Ann"), bobs->code, done); });
    EXPECT_EQ(model.error(), QString::fromUtf8(kKeyringWaitMessage));
    run([&](auto done) { model.flushOutbox(done); });
    EXPECT_GE(keyring.reads(), reads + 2);
    EXPECT_TRUE(service.requests().isEmpty());
    EXPECT_EQ(outboxIds(), QStringList{QStringLiteral("S-1")});

    // The keyring answers; the page is shown again: Ann's board, with the link's code to join.
    keyring.setFailStatus(SecretOk);
    w.root()->setVisible(false);
    w.root()->setVisible(true);
    ASSERT_TRUE(waitFor([&] { return board() != nullptr && !model.busy() && !QFile::exists(outboxPath()); }));
    w.settle();
    EXPECT_EQ(model.account(), ann);
    EXPECT_FALSE(visible("keyringWait"));
    EXPECT_TRUE(visible("joinForm"));
    EXPECT_EQ(board()->newCode(), bobs->code);
    ASSERT_TRUE(w.click("joinButton"));
    ASSERT_TRUE(waitFor([&] { return !model.busy() && !model.pendingCode(); }));
    w.settle();

    EXPECT_FALSE(model.error());
    EXPECT_TRUE(service.requestsTo("POST", "users").isEmpty());
    EXPECT_EQ(service.requestsTo("POST", "join").size(), 1);
    EXPECT_TRUE(service.members(bobs->id).contains(annId));
    EXPECT_EQ(model.account(), ann);
    EXPECT_EQ(readAccountFile(), ann);
    EXPECT_EQ(keyring.item(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount))->secret,
              annToken.toUtf8());
    EXPECT_EQ(service.uploadedSessions().count(QStringLiteral("S-1")), 1);
    EXPECT_EQ(service.session(annId, QStringLiteral("S-1")).value(QStringLiteral("minutes")).toInt(), 40);
}

// The page shown while the keyring has not answered yet (it waits for the user to unlock it), for
// Ann, who is in a league: once the keyring answers, the page loads her league by itself.
TEST_F(IntroTest, APageShownBeforeTheKeyringAnswersLoadsTheLeaguesOnceItDoes)
{
    QString annId;
    const QString annToken = service.createUser(QStringLiteral("Ann"), &annId);
    std::optional<LeagueSummary> league;
    LeagueAPI::request<LeagueSummary>(
        QStringLiteral("POST"), QStringLiteral("leagues"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Desk crew")}},
        annToken, &engine, LeagueAPI::readSummary,
        [&](const std::optional<LeagueError>& failure, const LeagueSummary& summary) {
            ASSERT_FALSE(failure);
            league = summary;
        });
    ASSERT_TRUE(waitFor([&] { return league.has_value(); }));
    keyring.put(QLatin1String(kLeagueTokenService), QLatin1String(kLeagueTokenAccount), annToken.toUtf8());
    saveAccount(LeagueAccount{annId, QStringLiteral("Ann")});
    keyring.setStalled(true);
    service.clearRequests();

    LeagueModel model;
    ViewWindow& w = showNow(&model);
    EXPECT_EQ(text("keyringWait"), QString::fromUtf8(kKeyringWaitMessage));
    EXPECT_TRUE(service.requests().isEmpty());
    keyring.setStalled(false);
    ASSERT_TRUE(waitFor([&] { return board() != nullptr && model.standings().has_value() && !model.busy(); }));
    w.settle();
    EXPECT_EQ(text("leagueName"), "Desk crew");
    EXPECT_EQ(leagueListRequests(service), 1);
    EXPECT_FALSE(visible("keyringWait"));
}

// "league-account.json" names Old's account, but the keyring says it holds no token for it: the
// intro says what a new account replaces, and its button says that it replaces it. Pressing it
// makes the new account.
TEST_F(IntroTest, AnAccountWhoseTokenTheKeyringLacksIsReplacedOnlyByTheButtonThatSaysSo)
{
    saveAccount(LeagueAccount{QStringLiteral("u-old"), QStringLiteral("Old")});
    LeagueModel model;
    ViewWindow& w = show(&model);
    ASSERT_TRUE(waitFor([&] { return model.replaceWarning().has_value(); }));
    w.settle();
    EXPECT_TRUE(visible("intro"));
    EXPECT_EQ(text("replaceWarning"), QString::fromUtf8(kReplaceAccountMessage).arg(QStringLiteral("Old")));
    EXPECT_EQ(text("startButton"), QStringLiteral("Replace account and start league"));
    for (bool dark : {false, true})
        snapshot(QStringLiteral("replace-account"), dark);
    ASSERT_TRUE(w.click("segment1"));
    EXPECT_EQ(text("joinButton"), QStringLiteral("Replace account and join league"));
    ASSERT_TRUE(w.click("segment0"));

    w.type(w.find("nameField"), "New");
    w.type(w.find("leagueField"), "Book club");
    ASSERT_TRUE(w.click("startButton"));
    ASSERT_TRUE(waitFor([&] { return board() != nullptr && !model.busy(); }));
    w.settle();
    EXPECT_EQ(service.requestsTo("POST", "users").size(), 1);
    EXPECT_EQ(model.account()->name, QStringLiteral("New"));
    EXPECT_EQ(readAccountFile()->name, QStringLiteral("New"));
    EXPECT_FALSE(model.replaceWarning());
    EXPECT_FALSE(visible("errorText"));
}

class BoardTest : public LeaguesViewTest {
protected:
    // A live account with one league, made through the service.
    void startLeague(LeagueModel& model, const QString& league = QStringLiteral("Roommates"))
    {
        run([&](LeagueModel::Done done) { model.startLeague(QStringLiteral("Dovi"), league, std::move(done)); });
        ASSERT_TRUE(model.standings());
    }
};

TEST_F(BoardTest, EachAppearanceOfThePageReloadsALiveModelButNeverAPreview)
{
    LeagueModel model;
    startLeague(model);
    service.clearRequests();
    ViewWindow& w = show(&model);
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_EQ(leagueListRequests(service), 1);
    w.root()->setVisible(false);
    w.root()->setVisible(true);
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    EXPECT_EQ(leagueListRequests(service), 2);

    service.clearRequests();
    std::unique_ptr<LeagueModel> preview(makePreviewModel(true, std::nullopt, mivo::now()));
    show(preview.get());
    QCoreApplication::processEvents();
    EXPECT_FALSE(preview->busy());
    EXPECT_TRUE(service.requests().isEmpty());
}

// The board is worked out once per change of the model, not once per field that changed: the
// league picker's choice (selection, standings and busy flag at once) and the reply (standings
// and busy flag) are one rebuild each.
TEST_F(BoardTest, TheBoardIsRebuiltOncePerChange)
{
    LeagueModel model;
    startLeague(model, QStringLiteral("One"));
    startLeague(model, QStringLiteral("Two"));
    ViewWindow& w = show(&model);
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();
    ASSERT_TRUE(board());
    ASSERT_EQ(board()->choices().size(), 2);
    const QString other = model.leagues().first().id == model.selected() ? model.leagues().last().id
                                                                           : model.leagues().first().id;
    QSignalSpy rebuilt(board(), &LeagueBoardState::contentChanged);
    board()->chooseLeague(other);
    w.settle();
    EXPECT_EQ(rebuilt.count(), 1);
    ASSERT_TRUE(waitFor([&] { return !model.busy() && model.standings(); }));
    w.settle();
    EXPECT_EQ(rebuilt.count(), 2);
    EXPECT_EQ(board()->leagueName(), model.standings()->league.name);
}

TEST_F(BoardTest, CopyPutsTheInviteTextOnTheClipboardAndSaysCopiedForTwoSeconds)
{
    std::unique_ptr<LeagueModel> model(makePreviewModel(true, std::nullopt, mivo::now()));
    ViewWindow& w = show(model.get());
    QGuiApplication::clipboard()->setText(QStringLiteral("something else"));
    EXPECT_EQ(text("copyButton"), "Copy invite link");
    ASSERT_TRUE(w.click("copyButton"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toUtf8(),
              QByteArray("Join my Mivo league: https://mivo.dorvanest.com/join?c=R3VT-B6NJ"));
    EXPECT_EQ(text("copyButton"), "Copied");
    time.advance(1999ms);
    EXPECT_EQ(text("copyButton"), "Copied");
    time.advance(1ms);
    EXPECT_EQ(text("copyButton"), "Copy invite link");

    // A second click 1.5 s after the first: the first click's reset ends "Copied" early.
    ASSERT_TRUE(w.click("copyButton"));
    time.advance(1500ms);
    ASSERT_TRUE(w.click("copyButton"));
    EXPECT_EQ(text("copyButton"), "Copied");
    time.advance(500ms);
    EXPECT_EQ(text("copyButton"), "Copy invite link");
}

TEST_F(BoardTest, PreviewBoardShowsTheSampleWeek)
{
    std::unique_ptr<LeagueModel> model(makePreviewModel(true, std::nullopt, mivo::now()));
    ViewWindow& w = show(model.get(), true);
    LeagueBoardState* b = board();
    ASSERT_TRUE(b);
    // Wednesday: Orvik won Monday, Dovi Tuesday; Telmaro leads today.
    EXPECT_EQ(text("leaderLine"), "Tied 1\u20131");
    EXPECT_EQ(text("banner"), "Today: Telmaro is ahead so far");
    EXPECT_EQ(text("weekTitle"), "This week \u00B7 Mar 9 \u2013 Mar 15");
    EXPECT_EQ(b->dayShown(), 2);
    EXPECT_TRUE(visible("leagueChooser"));
    EXPECT_TRUE(visible("runningNote"));
    EXPECT_TRUE(visible("feedSection"));
    EXPECT_EQ(b->cells()[1].toMap().value("label").toString(), "You");
    EXPECT_EQ(text("dayBarsHeader"), "Wednesday, Mar 11 \u00B7 so far");

    // A click on Monday shows Monday's bars; a future day does nothing.
    ASSERT_TRUE(w.click("dayCell0"));
    EXPECT_EQ(b->pickedDay(), 0);
    EXPECT_EQ(text("dayBarsHeader"), "Monday, Mar 9");
    ASSERT_TRUE(w.click("dayCell5"));
    EXPECT_EQ(b->pickedDay(), 0);
}

TEST_F(BoardTest, AddLeagueFormsOpenCloseAndSwap)
{
    std::unique_ptr<LeagueModel> model(makePreviewModel(true, std::nullopt, mivo::now()));
    ViewWindow& w = show(model.get());
    LeagueBoardState* b = board();
    ASSERT_TRUE(b);
    EXPECT_FALSE(visible("startForm"));
    ASSERT_TRUE(w.click("startAnotherButton"));
    EXPECT_TRUE(visible("startForm"));
    EXPECT_FALSE(enabled("startForm") && enabled("startButton") && b->startEnabled());
    w.type(w.find("newNameField"), "   ");
    EXPECT_FALSE(b->startEnabled()) << "only spaces";
    w.type(w.find("newNameField"), "Book club");
    EXPECT_TRUE(b->startEnabled());
    ASSERT_TRUE(w.click("startAnotherButton"));
    EXPECT_FALSE(visible("startForm"));
    ASSERT_TRUE(w.click("startAnotherButton"));
    EXPECT_EQ(b->newName(), "");
    EXPECT_EQ(w.find("newNameField")->property("text").toString(), "");

    // Join replaces the start form; the kinds follow.
    ASSERT_TRUE(w.click("joinCodeButton"));
    EXPECT_FALSE(visible("startForm"));
    EXPECT_TRUE(visible("joinForm"));
    EXPECT_EQ(w.find("joinCodeButton")->property("kind").toInt(), int(MivoButtonStyle::Primary));
    EXPECT_EQ(w.find("startAnotherButton")->property("kind").toInt(), int(MivoButtonStyle::Secondary));
    w.type(w.find("newCodeField"), " ABC-EFG ");
    EXPECT_FALSE(b->joinEnabled());
    w.type(w.find("newCodeField"), "H");
    EXPECT_TRUE(b->joinEnabled());
    ASSERT_TRUE(w.click("joinCodeButton"));
    EXPECT_FALSE(visible("joinForm"));
    ASSERT_TRUE(w.click("joinCodeButton"));
    EXPECT_EQ(b->newCode(), " ABC-EFG H") << "the code is kept";

    // A pending code opens the join form with it.
    ASSERT_TRUE(w.click("startAnotherButton"));
    model->setPendingCode(QStringLiteral("C6JN-8PLV"));
    w.settle();
    EXPECT_TRUE(visible("joinForm"));
    EXPECT_EQ(w.find("newCodeField")->property("text").toString(), "C6JN-8PLV");
}

TEST_F(BoardTest, ConfirmationsNeverShowTogether)
{
    std::unique_ptr<LeagueModel> model(makePreviewModel(true, std::nullopt, mivo::now()));
    ViewWindow& w = show(model.get());
    EXPECT_TRUE(visible("leaveButton"));
    EXPECT_TRUE(visible("deleteButton"));
    ASSERT_TRUE(w.click("deleteButton"));
    EXPECT_TRUE(visible("deleteQuestion"));
    EXPECT_TRUE(visible("eraseButton"));
    ASSERT_TRUE(w.click("leaveButton"));
    EXPECT_EQ(text("leaveQuestion"), "Leave Tarsel crew?");
    EXPECT_FALSE(visible("deleteQuestion"));
    EXPECT_FALSE(visible("deleteButton"));
    EXPECT_FALSE(visible("eraseButton"));
    ASSERT_TRUE(w.click("cancelLeaveButton"));
    EXPECT_TRUE(visible("leaveButton"));
    EXPECT_TRUE(visible("deleteButton"));
    EXPECT_FALSE(visible("deleteQuestion"));

    // "Change" then "Cancel", and "Change" again starts from the stored name.
    ASSERT_TRUE(w.click("changeNameButton"));
    EXPECT_EQ(w.find("nameDraftField")->property("text").toString(), "Dovi");
    w.type(w.find("nameDraftField"), "x");
    ASSERT_TRUE(w.click("cancelNameButton"));
    EXPECT_EQ(text("accountName"), "Dovi");
    ASSERT_TRUE(w.click("changeNameButton"));
    EXPECT_EQ(board()->nameDraft(), "Dovi");

    // Without standings only the delete control shows.
    model->setStandings(std::nullopt);
    w.settle();
    EXPECT_FALSE(visible("leaveButton"));
    EXPECT_TRUE(visible("deleteButton"));
    EXPECT_FALSE(visible("weekSection"));
    EXPECT_FALSE(visible("noLeagueCard")) << "leagues are listed: the standings are on their way";
}

TEST_F(BoardTest, RenameLeaveAndEraseAgainstTheService)
{
    LeagueModel model;
    startLeague(model, QStringLiteral("First"));
    startLeague(model, QStringLiteral("Second"));
    ViewWindow& w = show(&model);
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();
    LeagueBoardState* b = board();
    ASSERT_TRUE(b);
    EXPECT_TRUE(visible("leagueChooser"));

    // Save with spaces around the name: the model is asked without them; the editor closes.
    ASSERT_TRUE(w.click("changeNameButton"));
    b->setNameDraft(QStringLiteral("  Dovi B \t"));
    ASSERT_TRUE(w.click("saveNameButton"));
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();
    const auto renames = service.requestsTo("PATCH", "me");
    ASSERT_EQ(renames.size(), 1);
    EXPECT_EQ(bodyValue(renames[0], "name"), "Dovi B");
    EXPECT_FALSE(b->editingName());
    EXPECT_EQ(text("accountName"), "Dovi B");

    // A join the service refuses keeps the form open with the code.
    ASSERT_TRUE(w.click("joinCodeButton"));
    w.type(w.find("newCodeField"), "NOPE-NOPE");
    ASSERT_TRUE(w.click("joinButton"));
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();
    EXPECT_TRUE(visible("joinForm"));
    EXPECT_EQ(b->newCode(), "NOPE-NOPE");
    EXPECT_TRUE(visible("errorText"));

    // Leave the league on show.
    const QString shownId = model.standings()->league.id;
    ASSERT_TRUE(w.click("leaveButton"));
    ASSERT_TRUE(w.click("confirmLeaveButton"));
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();
    ASSERT_EQ(service.requestsTo("POST", "leagues/" + shownId + "/leave").size(), 1);
    EXPECT_FALSE(b->confirmLeave());
    EXPECT_FALSE(visible("leagueChooser")) << "one league left";

    // Erase: the intro comes back.
    ASSERT_TRUE(w.click("deleteButton"));
    ASSERT_TRUE(w.click("eraseButton"));
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();
    EXPECT_EQ(service.requestsTo("DELETE", "me").size(), 1);
    EXPECT_FALSE(model.account());
    EXPECT_TRUE(visible("intro"));
    EXPECT_FALSE(visible("board"));
}

TEST_F(BoardTest, ChoosingAnotherLeagueBlanksTheWeekUntilItsStandingsArrive)
{
    LeagueModel model;
    startLeague(model, QStringLiteral("First"));
    startLeague(model, QStringLiteral("Second"));
    ViewWindow& w = show(&model);
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();
    ASSERT_TRUE(w.click("dayCell1"));
    const QString before = text("leagueName");
    const int other = model.leagues()[0].name == before ? 1 : 0;
    service.setFault(FakeLeagueService::Fault::Hold);
    ASSERT_TRUE(w.click(other == 0 ? "segment0" : "segment1"));
    EXPECT_FALSE(visible("weekSection"));
    EXPECT_FALSE(visible("noLeagueCard"));
    service.setFault(FakeLeagueService::Fault::None);
    service.releaseHeld();
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();
    EXPECT_TRUE(visible("weekSection"));
    EXPECT_EQ(text("leagueName"), model.leagues()[other].name);
    EXPECT_EQ(board()->pickedDay(), 1) << "a picked day stays picked";
}

// Hostile and large data: the page draws without a crash and without a QML warning.
LeagueStandings hostileStandings(const QDateTime& now, int members)
{
    LeagueStandings s = previewStandings(now);
    s.league.name = QString(1000, QLatin1Char('L'));
    s.league.code = QStringLiteral("<b>CODE</b>");
    const QString names[] = {QString(1000, QChar(0x05D0)), QStringLiteral("<i>markup</i> & <br/>"),
                             QStringLiteral("\u0645\u0631\u062D\u0628\u0627 Dovi"), QString(1000, QLatin1Char('W'))};
    QList<LeagueStandings::Row> rows;
    for (int i = 0; i < members; ++i) {
        LeagueStandings::Row r = s.standings[i % s.standings.size()];
        r.id = QStringLiteral("m%1").arg(i);
        r.name = names[i % 4];
        r.you = i == 1;
        r.rank = i + 1;
        if (i % 3 == 0) {
            r.won.reset();
            r.dayMinutes.reset();
            r.daysWon.reset();
        }
        rows.append(r);
    }
    s.standings = rows;
    s.feed = {event("from_the_future", names[1], 12, now.toSecsSinceEpoch() - 100),
              event("joined", names[0], std::nullopt, now.toSecsSinceEpoch() - 4000),
              event("emergency_end", std::nullopt, -5, now.toSecsSinceEpoch() + 100000)};
    return s;
}

TEST_F(BoardTest, HostileAndLargeStandingsDrawWithoutWarnings)
{
    std::unique_ptr<LeagueModel> model(makePreviewModel(true, std::nullopt, mivo::now()));
    model->setPreviewState(LeagueAccount{"m1", QString(1000, QLatin1Char('N'))}, previewLeagues(), QStringLiteral("l_1"),
                           hostileStandings(mivo::now(), 500), mivo::now());
    // In a window of the main window's height, as the scrolling page shows it.
    ViewWindow& w = show(model.get(), false, 688, 900);
    EXPECT_EQ(board()->rows().size(), 500);
    EXPECT_EQ(text("leagueName"), QString(1000, QLatin1Char('L')));
    // Names are shown as written, never as markup.
    EXPECT_EQ(w.find("inviteCode")->property("text").toString(), "<b>CODE</b>");
    EXPECT_LE(w.root()->width(), 688);

    // Small, hostile and with an empty feed: drawn for people to look at. (A page of its own: the
    // software renderer of the offscreen platform takes minutes to drop 500 rows one by one.)
    shown.reset();
    LeagueStandings small = hostileStandings(mivo::now(), 5);
    small.feed.clear();
    model->setStandings(small);
    ViewWindow& w2 = show(model.get());
    w2.settle();
    EXPECT_FALSE(visible("feedSection"));
    snapshot(QStringLiteral("board-hostile"), false);
    snapshot(QStringLiteral("board-hostile"), true);

    LeagueStandings feedOnly = hostileStandings(mivo::now(), 5);
    feedOnly.standings.clear();
    feedOnly.week.days.reset();
    feedOnly.week.start = QStringLiteral("nonsense");
    model->setStandings(feedOnly);
    w2.settle();
    EXPECT_EQ(text("leaderLine"), "No days won yet this week");
    EXPECT_EQ(text("weekTitle"), "This week");
    EXPECT_TRUE(visible("feedSection"));
}

// The pages as snapshot mode draws them, and the board with an error and while busy.
class RenderTest : public LeaguesViewTest {};

TEST_F(RenderTest, PreviewPagesInLightAndDark)
{
    struct Page {
        const char* name;
        bool withLeague;
        std::optional<QString> code;
        const char* expectVisible;
    };
    const Page pages[] = {{"intro", false, std::nullopt, "leagueField"},
                          {"intro-join", false, QStringLiteral("R3VT-B6NJ"), "codeField"},
                          {"board", true, std::nullopt, "weekSection"}};
    for (const Page& page : pages) {
        std::unique_ptr<LeagueModel> model(LeagueModel::previewModel(page.withLeague, page.code));
        show(model.get(), page.withLeague);
        EXPECT_TRUE(visible(page.expectVisible)) << page.name;
        for (bool dark : {false, true})
            snapshot(QString::fromLatin1(page.name), dark);
        shown.reset();
    }
}

TEST_F(RenderTest, ThePageLoadsFromItsModuleAddress)
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Mivo/Leagues/LeaguesView.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<LeagueModel> model(LeagueModel::previewModel(true, std::nullopt));
    std::unique_ptr<QObject> page(component.createWithInitialProperties(
        {{QStringLiteral("model"), QVariant::fromValue(model.get())}, {QStringLiteral("sessionRunning"), false}}));
    ASSERT_TRUE(page);
    const QImage image = renderToImage(component, false, {{QStringLiteral("model"), QVariant::fromValue(model.get())}});
    EXPECT_GE(image.width(), 600);
    EXPECT_GE(image.height(), 900);
}

TEST_F(RenderTest, BoardWithAnErrorAndWhileBusy)
{
    LeagueModel model;
    run([&](LeagueModel::Done done) { model.startLeague("Dovi", "Tarsel crew", std::move(done)); });
    service.setFault(FakeLeagueService::Fault::ServerError, "leagues");
    run([&](LeagueModel::Done done) { model.reload(std::move(done)); });
    service.setFault(FakeLeagueService::Fault::None);
    ASSERT_TRUE(model.error());
    // Shown while a reload is held: busy, with the last error still up until it ends.
    service.setFault(FakeLeagueService::Fault::Hold);
    ViewWindow& w = show(&model);
    ASSERT_TRUE(model.busy());
    EXPECT_TRUE(visible("busyIndicator"));
    for (bool dark : {false, true})
        snapshot(QStringLiteral("board-busy"), dark);
    service.setFault(FakeLeagueService::Fault::ServerError, "leagues");
    service.releaseHeld();
    ASSERT_TRUE(waitFor([&] { return !model.busy(); }));
    w.settle();
    EXPECT_TRUE(visible("errorText"));
    EXPECT_FALSE(visible("busyIndicator"));
    for (bool dark : {false, true})
        snapshot(QStringLiteral("board-error"), dark);
}

} // namespace
} // namespace mivo::test
