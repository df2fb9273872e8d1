// The launch sequence: each gate's role, log lines and calls to the launch agent, as a table over
// the doubles of the agent, the other copies, the arguments and the bundle's place.
#include "appfixture.h"

#include "application/earlyicon.h"
#include "core/localfiles.h"
#include "platform/clock.h"
#include "platform/datadirectory.h"
#include "platform/instancelock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <sys/stat.h>

namespace mivo::test {
namespace {

using namespace std::chrono_literals;

struct LaunchCase {
    const char* name;
    QStringList arguments{};
    QString bundle = QStringLiteral("/Applications/Mivo.app");
    bool agentCopy = false;
    int otherCopies = 0;
    // The other copies quit after this many wait slices; -1: never.
    int othersQuitAfter = -1;
    AgentStatus agentStatus = AgentStatus::enabled;
    AgentStatus loginItem = AgentStatus::notRegistered;
    std::optional<QString> registerError{};
    AgentStatus statusAfterRegister = AgentStatus::enabled;
    std::vector<bool> kickstarts{true};

    AppDelegate::Role role = AppDelegate::Role::running;
    QStringList logLines{};      // in this order, among others
    QStringList agentCalls{};    // exactly
    int waitSlices = 0;
};

class LaunchGates : public AppTest, public ::testing::WithParamInterface<LaunchCase> {};

TEST_P(LaunchGates, RoleLogAndAgent)
{
    const LaunchCase& c = GetParam();
    setBundlePathOverride(c.bundle);
    if (c.agentCopy)
        qputenv("MIVO_AGENT", "1");
    agent.agentStatus = c.agentStatus;
    agent.loginItem = c.loginItem;
    agent.registerError = c.registerError;
    agent.statusAfterRegister = c.statusAfterRegister;
    agent.kickstartResults = c.kickstarts;
    for (int i = 0; i < c.otherCopies; ++i)
        workspace.add(mivoCopy(40000 + i));
    workspace.add(mivoCopy(qint32(QCoreApplication::applicationPid()))); // this copy: not another
    // The copy handed over to (the running one, or the agent copy just started) listens.
    channel.otherCopyListens = c.role == AppDelegate::Role::handOver;
    onWaitSlice = [this, &c] {
        if (c.othersQuitAfter >= 0 && waitSlices >= c.othersQuitAfter)
            for (int i = 0; i < c.otherCopies; ++i)
                workspace.remove(40000 + i);
    };

    AppDelegate& d = launched(c.arguments);
    EXPECT_EQ(d.role(), c.role);
    EXPECT_EQ(agent.calls, c.agentCalls);
    EXPECT_EQ(waitSlices, c.waitSlices);

    const QStringList lines = log();
    qsizetype from = 0;
    for (const QString& expected : c.logLines) {
        const qsizetype at = lines.indexOf(expected, from);
        EXPECT_GE(at, 0) << "missing or out of order: " << expected.toStdString() << "\nlog:\n"
                         << lines.join(u'\n').toStdString();
        if (at >= 0)
            from = at + 1;
    }

    const bool running = c.role == AppDelegate::Role::running;
    EXPECT_EQ(d.statusItem() != nullptr, running);
    EXPECT_EQ(d.session().tickerRunning(), running);
    EXPECT_EQ(channel.listening, running);
    EXPECT_EQ(moveWindowShown, c.role == AppDelegate::Role::moveToApplications ? 1 : 0);
    EXPECT_EQ(updater.started, running ? 1 : 0);
    if (c.role != AppDelegate::Role::snapshot) {
        EXPECT_TRUE(snapshots.empty());
    }
    EXPECT_TRUE(exits.empty() || c.role == AppDelegate::Role::snapshot);

    if (c.role == AppDelegate::Role::handOver) {
        time.advance(1499ms);
        EXPECT_TRUE(channel.sent.isEmpty());
        EXPECT_EQ(terminations, 0);
        time.advance(1ms);
        EXPECT_EQ(channel.sent, QStringList{QStringLiteral("show")});
        EXPECT_EQ(terminations, 1);
    } else {
        time.advance(2s);
        EXPECT_TRUE(channel.sent.isEmpty());
        EXPECT_EQ(terminations, 0);
    }
}

const QString started = QStringLiteral("Mivo 1.4.2 started from /Applications/Mivo.app; key present=false");
const QString normalApp0 = QStringLiteral("background agent not enabled (0); running as a normal app");

INSTANTIATE_TEST_SUITE_P(
    Table, LaunchGates,
    ::testing::Values(
        LaunchCase{.name = "SnapshotWithPrefix", .arguments = {"--snapshot", "insights"}, .role = AppDelegate::Role::snapshot},
        LaunchCase{.name = "SnapshotWinsOverEverything", .arguments = {"--snapshot"}, .bundle = "/home/u/Downloads/Mivo.app",
                   .agentCopy = true, .otherCopies = 1, .role = AppDelegate::Role::snapshot},
        LaunchCase{.name = "OutsideApplications", .bundle = "/home/u/Downloads/Mivo.app", .otherCopies = 1,
                   .role = AppDelegate::Role::moveToApplications},
        LaunchCase{.name = "ApplicationsLookalike", .bundle = "/ApplicationsOld/Mivo.app",
                   .role = AppDelegate::Role::moveToApplications},
        LaunchCase{.name = "NoBundle", .bundle = "", .role = AppDelegate::Role::moveToApplications},
        LaunchCase{.name = "AgentCopyAlone", .agentCopy = true, .role = AppDelegate::Role::running,
                   .logLines = {started}},
        LaunchCase{.name = "AgentCopyWaitsForAQuittingCopy", .agentCopy = true, .otherCopies = 1, .othersQuitAfter = 3,
                   .role = AppDelegate::Role::running, .logLines = {started}, .waitSlices = 3},
        LaunchCase{.name = "AgentCopyGivesUpAfterFiveSeconds", .agentCopy = true, .otherCopies = 2,
                   .role = AppDelegate::Role::running, .logLines = {started}, .waitSlices = 25},
        LaunchCase{.name = "AgentCopyRegistersItselfAgain", .agentCopy = true, .agentStatus = AgentStatus::notRegistered,
                   .role = AppDelegate::Role::running,
                   .logLines = {started, "background agent registered (status 1)"}, .agentCalls = {"register"}},
        LaunchCase{.name = "HandOverToRunningCopy", .otherCopies = 1, .role = AppDelegate::Role::handOver,
                   .logLines = {"opened by hand; the always-running copy takes over (others running: 1)"}},
        LaunchCase{.name = "HandOverAfterStartingTheAgent", .role = AppDelegate::Role::handOver,
                   .logLines = {"opened by hand; the always-running copy takes over (others running: 0)"},
                   .agentCalls = {"kickstart"}},
        LaunchCase{.name = "FirstRegistration", .agentStatus = AgentStatus::notRegistered, .role = AppDelegate::Role::handOver,
                   .logLines = {"background agent registered (status 1)",
                                "opened by hand; the always-running copy takes over (others running: 0)"},
                   .agentCalls = {"register", "kickstart"}},
        LaunchCase{.name = "OldLoginItemRemoved", .otherCopies = 1, .loginItem = AgentStatus::enabled,
                   .role = AppDelegate::Role::handOver,
                   .logLines = {"old login item removed",
                                "opened by hand; the always-running copy takes over (others running: 1)"},
                   .agentCalls = {"unregisterLoginItem"}},
        LaunchCase{.name = "NoSystemdUserInstance", .agentStatus = AgentStatus::notFound,
                   .registerError = "no systemd user instance is running for this user",
                   .role = AppDelegate::Role::running,
                   .logLines = {"background agent: no systemd user instance is running for this user (status 3)",
                                "background agent not enabled (3); running as a normal app", started},
                   .agentCalls = {"register"}},
        LaunchCase{.name = "UnitFolderNotWritable", .agentStatus = AgentStatus::notRegistered,
                   .registerError = "cannot write /x/com.dorvanest.mivo.agent.service: Permission denied",
                   .role = AppDelegate::Role::running,
                   .logLines = {"background agent: cannot write /x/com.dorvanest.mivo.agent.service: Permission denied (status 0)",
                                normalApp0, started},
                   .agentCalls = {"register"}},
        LaunchCase{.name = "AwaitingApproval", .agentStatus = AgentStatus::notRegistered,
                   .statusAfterRegister = AgentStatus::requiresApproval, .role = AppDelegate::Role::running,
                   .logLines = {"background agent registered (status 2)",
                                "background agent not enabled (2); running as a normal app", started},
                   .agentCalls = {"register"}},
        LaunchCase{.name = "SecondStartWorks", .kickstarts = {false, true}, .role = AppDelegate::Role::handOver,
                   .logLines = {"background agent registered but not loaded; registering it again",
                                "opened by hand; the always-running copy takes over (others running: 0)"},
                   .agentCalls = {"kickstart", "unregister", "register", "kickstart"}},
        LaunchCase{.name = "AgentCannotBeStarted", .kickstarts = {false}, .role = AppDelegate::Role::running,
                   .logLines = {"background agent registered but not loaded; registering it again",
                                "background agent not enabled (1); running as a normal app", started},
                   .agentCalls = {"kickstart", "unregister", "register", "kickstart"}},
        LaunchCase{.name = "ReRegistrationFails", .registerError = "denied", .kickstarts = {false},
                   .role = AppDelegate::Role::running,
                   .logLines = {"background agent registered but not loaded; registering it again",
                                "background agent: denied", normalApp0, started},
                   .agentCalls = {"kickstart", "unregister", "register"}}),
    [](const ::testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

TEST_F(AppTest, SnapshotRunHandsItsPrefixAndTheSavedListAndExits)
{
    MivoPrefs prefs;
    prefs.sites = {QStringLiteral("news.example")};
    prefs.apps = {QStringLiteral("Slack")};
    savePrefs(prefs);
    launched({QStringLiteral("--snapshot"), QStringLiteral("insights"), QStringLiteral("--snapshot"), QStringLiteral("x")});
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].prefix, QStringLiteral("insights"));
    EXPECT_EQ(snapshots[0].sites, prefs.sites);
    EXPECT_EQ(snapshots[0].apps, prefs.apps);
    EXPECT_EQ(snapshots[0].live, nullptr);
    EXPECT_EQ(exits, std::vector<int>{0});

    delegate.reset();
    snapshots.clear();
    launched({QStringLiteral("--snapshot")});
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0].prefix, std::nullopt);

    // A prefix no screen's name begins with: nothing written, and the run fails.
    delegate.reset();
    exits.clear();
    snapshotFolder.reset();
    launched({QStringLiteral("--snapshot"), QStringLiteral("nothing")});
    EXPECT_EQ(exits, std::vector<int>{1});
}

TEST_F(AppTest, FirstRunWithoutKeyShowsSetupAndDoesNotActivateTheFilter)
{
    qputenv("MIVO_AGENT", "1");
    launched();
    EXPECT_EQ(onboardingShown, 1);
    EXPECT_TRUE(delegate->session().quietLaunch);
    EXPECT_EQ(extensions.requests.size(), 0u);
}

TEST_F(AppTest, FirstRunWithAPairedKeyActivatesTheFilterWithoutSetup)
{
    savePairedKey(QLatin1String(kKeySerial));
    qputenv("MIVO_AGENT", "1");
    launched();
    EXPECT_EQ(onboardingShown, 0);
    EXPECT_FALSE(delegate->session().quietLaunch);
    EXPECT_EQ(extensions.requests.size(), 1u);
}

TEST_F(AppTest, OnboardedMarkerActivatesTheFilterWithoutSetup)
{
    markOnboarded();
    qputenv("MIVO_AGENT", "1");
    launched();
    EXPECT_EQ(onboardingShown, 0);
    EXPECT_FALSE(delegate->session().quietLaunch);
    EXPECT_EQ(extensions.requests.size(), 1u);
}

TEST_F(AppTest, ASingleKeyPairedByBeginDoesNotChangeTheSetupDecision)
{
    plugKey();
    qputenv("MIVO_AGENT", "1");
    launched();
    EXPECT_TRUE(delegate->session().pairedSerial().has_value());
    EXPECT_EQ(onboardingShown, 1);
    EXPECT_EQ(extensions.requests.size(), 0u);
    EXPECT_THAT(log(), ::testing::Contains(QStringLiteral(
                           "Mivo 1.4.2 started from /Applications/Mivo.app; key present=true")));
}

TEST_F(AppTest, AgentCopyEndsWhenItsExecutableIsReplaced)
{
    qputenv("MIVO_AGENT", "1");
    launched();
    const auto& launchedExecutable = delegate->launchedExecutable();
    ASSERT_TRUE(launchedExecutable);
    EXPECT_EQ(launchedExecutable->path, QCoreApplication::applicationFilePath());

    // A file standing in for the executable, replaced by a new file (a new file number).
    const QString path = dataFilePath(QStringLiteral("program"));
    QFile(path).open(QIODevice::WriteOnly);
    struct stat before{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    delegate->checkReplacedOnDisk(path, qint64(before.st_ino));
    EXPECT_TRUE(exits.empty());
    const QString other = dataFilePath(QStringLiteral("program.new"));
    QFile(other).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));
    // A session with temptations noted since the last tick: the process ends at once, and the
    // session's file has them by then.
    delegate->session().start({QStringLiteral("news.example")}, {}, 5, false, std::nullopt, false, false);
    for (int i = 0; i < 3; ++i)
        delegate->session().noteTemptation(QStringLiteral("news.example"));
    delegate->checkReplacedOnDisk(path, qint64(before.st_ino) + 0);
    struct stat after{};
    ::stat(QFile::encodeName(path).constData(), &after);
    if (after.st_ino == before.st_ino)
        GTEST_SKIP() << "the file system reused the file number";
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_THAT(log(), ::testing::Contains(QStringLiteral("Mivo was replaced on disk; restarting to run the new copy")));
    const std::optional<SessionRecord> saved = loadCurrentSession();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->temptationCount(), 3);

    // A missing file is tried again later, silently.
    exits.clear();
    delegate->checkReplacedOnDisk(dataFilePath(QStringLiteral("missing")), 1);
    EXPECT_TRUE(exits.empty());
}

TEST_F(AppTest, NoCopyWakesUpOnATimerWhileIdle)
{
    // The agent copy watches its executable through the file system: no copy has a timer
    // running once it has started, and no session runs.
    for (const bool agentCopy : {false, true}) {
        SCOPED_TRACE(agentCopy);
        if (agentCopy)
            qputenv("MIVO_AGENT", "1");
        agent.agentStatus = AgentStatus::requiresApproval;
        agent.statusAfterRegister = AgentStatus::requiresApproval;
        launched();
        EXPECT_EQ(delegate->role(), Role::running);
        EXPECT_EQ(time.activeTimers(), 0);
        delegate.reset();
    }
}

// Waits (for at most 5 s of real time) until the file system's notice of a change was handled.
bool handledWithin5s(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

TEST_F(AppTest, TheAgentCopyEndsOnceItsExecutableIsReplaced)
{
    // As an installed bundle is replaced: a new program file in place of the old one, or the
    // whole bundle folder moved away and a new one moved in.
    const struct Case {
        const char* name;
        bool wholeBundle;
    } cases[] = {{"new file", false}, {"new bundle folder", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bundle = dataFilePath(QStringLiteral("Mivo.app"));
        const QString folder = bundle + QStringLiteral("/Contents/MacOS");
        const QString path = folder + QStringLiteral("/Mivo");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile(path).open(QIODevice::WriteOnly);
        qputenv("MIVO_AGENT", "1");
        make().executablePath = [path] { return path; };
        delegate->launch();
        settle();
        ASSERT_TRUE(delegate->launchedExecutable());
        EXPECT_EQ(delegate->launchedExecutable()->path, path);
        EXPECT_EQ(time.activeTimers(), 0);

        // A change that leaves the program as it is (a file next to it) ends nothing: its notice
        // comes first, and only the replacement's notice ends the copy.
        QFile(folder + QStringLiteral("/other")).open(QIODevice::WriteOnly);
        QCoreApplication::processEvents();
        EXPECT_TRUE(exits.empty());

        // The new program (the old file is kept, so that its file number is not reused).
        if (c.wholeBundle) {
            ASSERT_TRUE(QDir().rename(bundle, bundle + QStringLiteral(".old")));
            ASSERT_TRUE(QDir().mkpath(folder));
        } else {
            ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".old")));
        }
        QFile(path).open(QIODevice::WriteOnly);
        EXPECT_TRUE(handledWithin5s([&] { return !exits.empty(); }));
        // (The program ends at the first; here every further notice of the change asks again.)
        EXPECT_THAT(exits, ::testing::Each(0));
        EXPECT_THAT(log(), ::testing::Contains(QStringLiteral("Mivo was replaced on disk; restarting to run the new copy")));

        delegate.reset();
        exits.clear();
        ASSERT_TRUE(QDir(bundle).removeRecursively());
        QDir(bundle + QStringLiteral(".old")).removeRecursively();
    }
}

TEST_F(AppTest, HandOverForwardsTheURLItWasOpenedWith)
{
    workspace.add(mivoCopy(40000));
    channel.otherCopyListens = true;
    launched({QStringLiteral("mivo://join?c=abc")});
    ASSERT_EQ(delegate->role(), Role::handOver);
    time.advance(1500ms);
    EXPECT_EQ(channel.sent, (QStringList{QStringLiteral("show"), QStringLiteral("url mivo://join?c=abc")}));
}

TEST_F(AppTest, ARunningCopyOpenedWithAURLHandlesItAfterItsSetUp)
{
    qputenv("MIVO_AGENT", "1");
    launched({QStringLiteral("mivo://join?code=team-7")});
    EXPECT_EQ(pendingCode, QStringLiteral("TEAM-7"));
    EXPECT_EQ(delegate->status().section(), MivoSection::leagues);
}

// ----- The hand-over reaches a copy that is still starting -----

bool logMentions(const QString& text)
{
    const QStringList lines = appLogMessages();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.contains(text); });
}

TEST_F(AppTest, HandOverToAJustStartedAgentCopyIsDeliveredOnceItListens)
{
    // Opened with a URL, no copy running: the agent copy is started and listens only once its
    // own launch has waited for this copy (up to 5 s) and run its set-up.
    launched({QStringLiteral("mivo://join?c=abc")});
    ASSERT_EQ(delegate->role(), Role::handOver);
    time.advance(AppDelegate::handOverDelay);
    EXPECT_EQ(channel.dropped, QStringList{QStringLiteral("show")});
    EXPECT_EQ(terminations, 0);
    time.advance(5s);
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(channel.sent.isEmpty());

    channel.otherCopyListens = true;
    time.advance(AppDelegate::handOverRetry);
    EXPECT_EQ(channel.sent, (QStringList{QStringLiteral("show"), QStringLiteral("url mivo://join?c=abc")}));
    EXPECT_EQ(terminations, 1);
    // Nothing is sent twice, and nothing more is tried.
    time.advance(30s);
    EXPECT_EQ(channel.sent.size(), 2);
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(logMentions(QStringLiteral("hand-over:")));
}

TEST_F(AppTest, AHandOverNobodyAnswersEndsWithinItsBoundAndSaysWhatWasLost)
{
    struct Case {
        QStringList arguments;
        QString logLine;
    };
    for (const Case& c : {Case{{QStringLiteral("mivo://join?c=abc")},
                               QStringLiteral("hand-over: no running copy answered within 15 s; the show request and "
                                              "the URL were not delivered")},
                          Case{{}, QStringLiteral("hand-over: no running copy answered within 15 s; the show request "
                                                  "was not delivered")}}) {
        delegate.reset();
        exits.clear();
        channel.dropped.clear();
        launched(c.arguments);
        ASSERT_EQ(delegate->role(), Role::handOver);
        time.advance(AppDelegate::handOverDelay + AppDelegate::handOverTimeout - 1ms);
        EXPECT_TRUE(exits.empty());
        time.advance(AppDelegate::handOverRetry);
        // It ends with a failure status, not as a copy that did its work.
        EXPECT_EQ(exits, std::vector<int>{1});
        EXPECT_EQ(terminations, 0);
        EXPECT_THAT(log(), ::testing::Contains(c.logLine));
        const qsizetype tries = channel.dropped.count(QStringLiteral("show"));
        EXPECT_GT(tries, 1);
        time.advance(30s);
        EXPECT_EQ(channel.dropped.count(QStringLiteral("show")), tries);
        EXPECT_EQ(exits, std::vector<int>{1});
    }
}

// A running copy that turned the request away (too many open connections), or a program of
// another user on the channel, would do no better later: the copy says so and ends at once with
// a failure status, instead of trying for the whole hand-over time.
TEST_F(AppTest, AHandOverThatIsTurnedAwayFailsAtOnceAndSaysWhy)
{
    struct Case {
        Delivery answer;
        bool showTaken; // the show request reached the running copy, the URL did not
        QString logLine;
    };
    const QString full = QStringLiteral("hand-over: the running copy turned it away (it has too many open connections); ");
    const QString otherUser = QStringLiteral("hand-over: a program of another user holds the channel; ");
    const Case cases[] = {
        {Delivery::refused, false, full + QStringLiteral("the show request and the URL were not delivered")},
        {Delivery::refused, true, full + QStringLiteral("the URL was not delivered")},
        {Delivery::otherUser, false, otherUser + QStringLiteral("the show request and the URL were not delivered")},
        {Delivery::tooLong, true, QStringLiteral("hand-over: it is too long to send; the URL was not delivered")},
    };
    // Without a systemd user instance: another copy of the user holds the data folder.
    agent.agentStatus = AgentStatus::notFound;
    agent.statusAfterRegister = AgentStatus::notFound;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logLine.toStdString());
        delegate.reset();
        exits.clear();
        terminations = 0;
        channel.sent.clear();
        channel.dropped.clear();
        InstanceLock otherCopy(dataDirectory());
        ASSERT_EQ(otherCopy.tryLock(), InstanceLock::Claim::held);
        channel.otherCopyListens = c.showTaken;
        // Either every request is turned away, or only the URL (which follows the show request).
        (c.showTaken ? channel.urlUndelivered : channel.undelivered) = c.answer;
        launched({QStringLiteral("mivo://join?c=abc")});
        channel.undelivered.reset();
        channel.urlUndelivered.reset();
        EXPECT_EQ(delegate->role(), Role::handOver);
        EXPECT_EQ(exits, std::vector<int>{1});
        EXPECT_EQ(terminations, 0);
        EXPECT_THAT(log(), ::testing::Contains(c.logLine));
        // Tried once, not again.
        const qsizetype tries = channel.sent.size() + channel.dropped.size();
        time.advance(AppDelegate::handOverTimeout + 1s);
        EXPECT_EQ(channel.sent.size() + channel.dropped.size(), tries);
        EXPECT_EQ(exits, std::vector<int>{1});
    }
}

// ----- One running copy per user -----

// A session of another copy in "session.json": a test session, which a copy that began would end.
SessionRecord runningTestSession()
{
    SessionRecord record;
    record.id = QStringLiteral("0F8A3C2E-7B1D-4E5F-9A6B-1C2D3E4F5A6B");
    record.startedAt = now().addSecs(-30);
    record.endsAt = record.startedAt.addSecs(120);
    record.minutes = 2;
    record.sites = {QStringLiteral("youtube.com")};
    record.domains = record.sites;
    record.test = true;
    return record;
}

TEST_F(AppTest, ACopyThatFindsAnotherRunningHandsOverAndQuitsWithoutTouchingTheSession)
{
    // Without a systemd user instance, a copy opened by hand runs as a normal application, unless
    // another copy runs: it answers on the channel, or it holds the data folder.
    agent.agentStatus = AgentStatus::notFound;
    agent.statusAfterRegister = AgentStatus::notFound;
    agent.registerError = QStringLiteral("no systemd user instance is running for this user");
    enum class Other { answers, holdsTheDataFolder };
    for (const Other other : {Other::answers, Other::holdsTheDataFolder}) {
        SCOPED_TRACE(int(other));
        delegate.reset();
        terminations = 0;
        channel.sent.clear();
        saveCurrentSession(runningTestSession());
        const std::optional<QByteArray> saved = readDataFile(QStringLiteral("session.json"));
        ASSERT_TRUE(saved);
        channel.otherCopyListens = other == Other::answers;
        InstanceLock otherCopy(dataDirectory());
        if (other == Other::holdsTheDataFolder) {
            ASSERT_EQ(otherCopy.tryLock(), InstanceLock::Claim::held);
        }

        AppDelegate& d = launched({QStringLiteral("mivo://join?c=abc")});
        EXPECT_EQ(d.role(), Role::handOver);
        EXPECT_THAT(log(), ::testing::Contains(QStringLiteral(
                               "another copy of Mivo is running; this one hands over to it and quits")));
        EXPECT_EQ(d.statusItem(), nullptr);
        EXPECT_FALSE(d.session().tickerRunning());
        EXPECT_FALSE(channel.listening);
        EXPECT_EQ(readDataFile(QStringLiteral("session.json")), saved);
        EXPECT_FALSE(logMentions(QStringLiteral("relaunch")));
        if (other == Other::answers) {
            EXPECT_EQ(channel.sent, (QStringList{QStringLiteral("show"), QStringLiteral("url mivo://join?c=abc")}));
            EXPECT_EQ(terminations, 1);
            // It gave the data folder back at once.
            EXPECT_EQ(otherCopy.tryLock(), InstanceLock::Claim::held);
        } else {
            time.advance(AppDelegate::handOverTimeout);
            EXPECT_EQ(exits, std::vector<int>{1});
            exits.clear();
        }
        EXPECT_EQ(readDataFile(QStringLiteral("session.json")), saved);
    }
}

TEST_F(AppTest, AnAgentCopyStandsByWhileAnotherCopyRunsThenTakesOver)
{
    // The launch service starts the agent copy again whenever it ends: it waits instead.
    qputenv("MIVO_AGENT", "1");
    channel.otherCopyListens = true;
    AppDelegate& d = launched();
    EXPECT_EQ(d.role(), Role::standby);
    EXPECT_THAT(log(), ::testing::Contains(QStringLiteral(
                           "another copy of Mivo is running; this one takes over when it ends")));
    EXPECT_EQ(d.statusItem(), nullptr);
    EXPECT_FALSE(d.session().tickerRunning());
    time.advance(10s);
    EXPECT_EQ(d.role(), Role::standby);
    EXPECT_EQ(terminations, 0);
    EXPECT_TRUE(channel.sent.isEmpty());

    channel.otherCopyListens = false; // the other copy quit
    time.advance(AppDelegate::standbyInterval);
    EXPECT_EQ(d.role(), Role::running);
    EXPECT_NE(d.statusItem(), nullptr);
    EXPECT_TRUE(d.session().tickerRunning());
    EXPECT_TRUE(channel.listening);
    // The data folder is this copy's now.
    InstanceLock another(dataDirectory());
    EXPECT_EQ(another.tryLock(), InstanceLock::Claim::heldByAnother);
    // Show requests reach it.
    channel.deliverShow();
    settle();
    ASSERT_NE(d.mainWindow().window(), nullptr);
    EXPECT_TRUE(d.mainWindow().window()->isVisible());
}

TEST_F(AppTest, ARunningCopyWhoseChannelFailedListensOnceItCan)
{
    qputenv("MIVO_AGENT", "1");
    channel.listenFails = true;
    AppDelegate& d = launched();
    EXPECT_EQ(d.role(), Role::running);
    EXPECT_FALSE(channel.listening);
    EXPECT_THAT(log(), ::testing::Contains(QStringLiteral("instance channel: cannot listen; trying again every 5 s")));
    const int tries = channel.listenCalls;
    time.advance(AppDelegate::listenRetryInterval);
    EXPECT_EQ(channel.listenCalls, tries + 1);
    EXPECT_FALSE(channel.listening);

    channel.listenFails = false; // the older copy that held the socket quit
    time.advance(AppDelegate::listenRetryInterval);
    EXPECT_TRUE(channel.listening);
    EXPECT_THAT(log(), ::testing::Contains(QStringLiteral("instance channel: listening")));
    const int calls = channel.listenCalls;
    time.advance(AppDelegate::listenRetryInterval * 3);
    EXPECT_EQ(channel.listenCalls, calls);
    channel.deliverURL(QStringLiteral("mivo://join?code=later"));
    EXPECT_EQ(pendingCode, QStringLiteral("LATER"));
}

// ----- The end of the set-up waits for the tray to show the icon -----

TEST_F(AppTest, TheSetUpFinishesOnceTheTrayShowsTheIconThenAnswersWhatCameMeanwhile)
{
    markOnboarded();
    qputenv("MIVO_AGENT", "1");
    bar.shownAtOnce = false;
    AppDelegate& d = launched();
    // The copy holds the channel and has asked for its icon; nothing else has started.
    EXPECT_EQ(d.role(), Role::running);
    EXPECT_TRUE(channel.listening);
    ASSERT_NE(bar.item, nullptr);
    EXPECT_EQ(extensions.requests.size(), 0u);
    EXPECT_FALSE(logMentions(QStringLiteral(" started from ")));
    // A command URL and a show request from other copies wait for the set-up.
    channel.deliverURL(QStringLiteral("mivo://join?code=early"));
    channel.deliverShow();
    settle();
    EXPECT_FALSE(pendingCode.has_value());
    EXPECT_TRUE(d.mainWindow().window() == nullptr || !d.mainWindow().window()->isVisible());

    bar.item->show();
    settle();
    EXPECT_EQ(extensions.requests.size(), 1u);
    EXPECT_TRUE(logMentions(QStringLiteral(" started from ")));
    EXPECT_EQ(pendingCode, QStringLiteral("EARLY"));
    ASSERT_NE(d.mainWindow().window(), nullptr);
    EXPECT_TRUE(d.mainWindow().window()->isVisible());

    // A tray that restarts takes the icon in again; the set-up does not run twice.
    bar.item->show();
    settle();
    time.advance(AppDelegate::trayWait);
    EXPECT_EQ(extensions.requests.size(), 1u);
    EXPECT_EQ(log().filter(QStringLiteral(" started from ")).size(), 1);
    EXPECT_FALSE(logMentions(QStringLiteral("status icon: the tray has not shown it")));
}

TEST_F(AppTest, TheAlwaysRunningCopyNeedsNoQmlEngineUntilAViewIsShown)
{
    markOnboarded();
    qputenv("MIVO_AGENT", "1");
    AppDelegate& d = launched();
    ASSERT_EQ(d.role(), Role::running);
    EXPECT_TRUE(logMentions(QStringLiteral(" started from ")));
    EXPECT_EQ(engineUses, 0);
    // The first click on the icon opens the panel, made in the engine.
    bar.click();
    settle();
    EXPECT_GT(engineUses, 0);
    EXPECT_TRUE(d.popover().isShown());
}

TEST_F(AppTest, ATrayThatDoesNotShowTheIconHoldsTheSetUpTwoSecondsAtMost)
{
    qputenv("MIVO_AGENT", "1");
    bar.shownAtOnce = false;
    launched();
    time.advance(AppDelegate::trayWait - 1ms);
    EXPECT_FALSE(logMentions(QStringLiteral(" started from ")));
    time.advance(1ms);
    EXPECT_TRUE(logMentions(QStringLiteral(" started from ")));
    EXPECT_TRUE(logMentions(QStringLiteral("status icon: the tray has not shown it within 2 s; going on without waiting")));
    // From then on requests are answered at once.
    channel.deliverURL(QStringLiteral("mivo://join?code=now"));
    EXPECT_EQ(pendingCode, QStringLiteral("NOW"));
    // The icon that comes late changes nothing.
    bar.item->show();
    settle();
    EXPECT_EQ(log().filter(QStringLiteral(" started from ")).size(), 1);
}

// ----- The tray icon the program shows before it loads the rest -----

struct EarlyIconCase {
    const char* name;
    bool agent = true;
    QStringList arguments = {};
    QString bundle = QStringLiteral("/Applications/Mivo.app");
    bool folderHeld = false; // another copy holds the data folder
    bool tray = true;
    bool shown = true;
};

class EarlyIcon : public AppTest, public ::testing::WithParamInterface<EarlyIconCase> {};

TEST_P(EarlyIcon, OnlyTheCopyThatWillRunShowsItsIconEarly)
{
    const EarlyIconCase& c = GetParam();
    if (c.agent)
        qputenv("MIVO_AGENT", "1");
    setBundlePathOverride(c.bundle);
    bar.available = c.tray;
    InstanceLock other(dataDirectory());
    if (c.folderHeld) {
        ASSERT_EQ(other.tryLock(), InstanceLock::Claim::held);
    }
    const std::unique_ptr<StatusItem> icon = showEarlyIcon(c.arguments);
    EXPECT_EQ(icon != nullptr, c.shown);
    if (icon) {
        EXPECT_FALSE(bar.item->image.isNull());
        EXPECT_TRUE(bar.item->isTemplate);
        EXPECT_EQ(bar.item->toolTip, QStringLiteral("Mivo"));
    }
    // The early look leaves the data folder free for the copy's own claim.
    if (!c.folderHeld) {
        InstanceLock claim(dataDirectory());
        EXPECT_EQ(claim.tryLock(), InstanceLock::Claim::held);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyIcon,
    ::testing::Values(EarlyIconCase{.name = "AgentCopy"},
                      EarlyIconCase{.name = "OpenedByHand", .agent = false, .shown = false},
                      EarlyIconCase{.name = "WithAURL", .arguments = {QStringLiteral("mivo://test")}, .shown = false},
                      EarlyIconCase{.name = "Snapshot", .arguments = {QStringLiteral("--snapshot")}, .shown = false},
                      EarlyIconCase{.name = "OutsideApplications", .bundle = QStringLiteral("/home/u/Downloads/Mivo.app"),
                                    .shown = false},
                      EarlyIconCase{.name = "AnotherCopyRuns", .folderHeld = true, .shown = false},
                      EarlyIconCase{.name = "NoTray", .tray = false, .shown = false}),
    [](const ::testing::TestParamInfo<EarlyIconCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace mivo::test
