// The launch sequence: each gate's role, log lines and calls to the launch agent, as a table over
// the doubles of the agent, the other copies, the arguments and the bundle's place.
#include "appfixture.h"

#include "platform/datadirectory.h"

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
    QFile marker(dataFilePath(QStringLiteral("onboarded")));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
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
    delegate->checkReplacedOnDisk(path, qint64(before.st_ino) + 0);
    struct stat after{};
    ::stat(QFile::encodeName(path).constData(), &after);
    if (after.st_ino == before.st_ino)
        GTEST_SKIP() << "the file system reused the file number";
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_THAT(log(), ::testing::Contains(QStringLiteral("Mivo was replaced on disk; restarting to run the new copy")));

    // A missing file is tried again later, silently.
    exits.clear();
    delegate->checkReplacedOnDisk(dataFilePath(QStringLiteral("missing")), 1);
    EXPECT_TRUE(exits.empty());
}

TEST_F(AppTest, OnlyTheAgentCopyChecksItsExecutableEveryFiveSeconds)
{
    launched(); // opened by hand, hands over
    const int handOverTimers = time.activeTimers();
    delegate.reset();
    agent.agentStatus = AgentStatus::requiresApproval;
    agent.statusAfterRegister = AgentStatus::requiresApproval;
    launched(); // a normal app
    const int normalTimers = time.activeTimers();
    delegate.reset();
    qputenv("MIVO_AGENT", "1");
    launched();
    EXPECT_EQ(time.activeTimers(), normalTimers + 1);
    EXPECT_EQ(handOverTimers, 1);
}

TEST_F(AppTest, TheAgentCopyLooksAtItsExecutableEveryFiveSecondsAndEndsOnceItIsReplaced)
{
    const QString path = dataFilePath(QStringLiteral("program"));
    QFile(path).open(QIODevice::WriteOnly);
    qputenv("MIVO_AGENT", "1");
    make().executablePath = [path] { return path; };
    delegate->launch();
    settle();
    ASSERT_TRUE(delegate->launchedExecutable());
    EXPECT_EQ(delegate->launchedExecutable()->path, path);

    time.advance(5s); // the first look: the same file
    EXPECT_TRUE(exits.empty());
    // A new program in its place (the old file is kept, so that its file number is not reused).
    ASSERT_TRUE(QFile::rename(path, path + QStringLiteral(".old")));
    QFile(path).open(QIODevice::WriteOnly);
    time.advance(4999ms);
    EXPECT_TRUE(exits.empty()); // not looked at yet
    time.advance(1ms);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_THAT(log(), ::testing::Contains(QStringLiteral("Mivo was replaced on disk; restarting to run the new copy")));
}

TEST_F(AppTest, HandOverForwardsTheURLItWasOpenedWith)
{
    workspace.add(mivoCopy(40000));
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

} // namespace
} // namespace mivo::test
