#include "support/applogfile.h"
#include "support/faketime.h"
#include "support/fakeworkspace.h"

#include "core/appblocker.h"
#include "core/applog.h"
#include "platform/datadirectory.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

namespace mivo {

namespace {

using test::FakeWorkspace;

class AppBlockerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::clearAppLog();
        blocker.onTemptation = [this](const QString& name) { temptations << name; };
    }

    test::FakeTime time;
    FakeWorkspace workspace;
    AppBlocker blocker{workspace};
    QStringList temptations;
};

} // namespace

TEST_F(AppBlockerTest, MatchesTheBundleNameOrTheLocalizedNameInAnyLetterCase)
{
    RunningApplication renamed = FakeWorkspace::app(11, QStringLiteral("Telegram"));
    renamed.localizedName = QStringLiteral("Telegram Desktop");
    RunningApplication bundleless = FakeWorkspace::app(12, QStringLiteral("x"));
    bundleless.bundlePath.reset();
    bundleless.localizedName = QStringLiteral("Steam");

    struct Case {
        QString entry;
        RunningApplication app;
        bool blocked;
    };
    const std::vector<Case> cases{
        {QStringLiteral("SLACK"), FakeWorkspace::app(10, QStringLiteral("Slack")), true},
        {QStringLiteral("slack.app"), FakeWorkspace::app(10, QStringLiteral("Slack")), false},
        {QStringLiteral("slac"), FakeWorkspace::app(10, QStringLiteral("Slack")), false},
        {QStringLiteral(" slack"), FakeWorkspace::app(10, QStringLiteral("Slack")), false},
        {QStringLiteral("telegram"), renamed, true},
        {QStringLiteral("telegram desktop"), renamed, true},
        {QStringLiteral("steam"), bundleless, true},
    };
    for (const Case& c : cases) {
        blocker.start({c.entry}, {});
        EXPECT_EQ(blocker.isBlocked(c.app), c.blocked) << c.entry.toStdString();
        blocker.stop();
    }
    EXPECT_FALSE(blocker.isBlocked(FakeWorkspace::app(10, QStringLiteral("Slack")))); // idle
}

TEST_F(AppBlockerTest, NeverTouchesItselfOrApplicationsThatAreNotRegular)
{
    const qint32 self = qint32(QCoreApplication::applicationPid());
    workspace.add(FakeWorkspace::app(self, QStringLiteral("Slack")));
    workspace.add(FakeWorkspace::app(20, QStringLiteral("Slack"), ActivationPolicy::Accessory));
    workspace.add(FakeWorkspace::app(21, QStringLiteral("Slack"), ActivationPolicy::Prohibited));
    blocker.start({QStringLiteral("slack")}, {});
    time.advanceSeconds(11);
    EXPECT_TRUE(workspace.terminated.empty());
    EXPECT_TRUE(workspace.forceTerminated.empty());
    EXPECT_TRUE(blocker.quitPaths().isEmpty());
}

TEST_F(AppBlockerTest, AnEmptyListStartsNothing)
{
    workspace.add(FakeWorkspace::app(10, QStringLiteral("Slack")));
    blocker.start({}, {QStringLiteral("/Applications/Kept.app")});
    EXPECT_EQ(workspace.observerCount(), 0);
    EXPECT_EQ(time.activeTimers(), 0);
    EXPECT_EQ(workspace.runningQueries, 0);
    EXPECT_EQ(blocker.quitPaths(), QStringList{QStringLiteral("/Applications/Kept.app")});
    EXPECT_FALSE(blocker.isBlocking());
}

TEST_F(AppBlockerTest, QuitsRunningApplicationsAtStartAndRecordsEachPathOnce)
{
    workspace.add(FakeWorkspace::app(10, QStringLiteral("Slack")));
    workspace.add(FakeWorkspace::app(11, QStringLiteral("Slack"))); // a second copy
    workspace.add(FakeWorkspace::app(12, QStringLiteral("Notes")));
    workspace.add(FakeWorkspace::app(13, QStringLiteral("Discord")));
    // A resumed session already quit Discord and Music.
    blocker.start({QStringLiteral("Slack"), QStringLiteral("discord")},
                  {QStringLiteral("/Applications/Discord.app"), QStringLiteral("/Applications/Music.app")});
    EXPECT_EQ(workspace.terminated, (std::vector<qint32>{10, 11, 13}));
    EXPECT_EQ(blocker.quitPaths(),
              (QStringList{QStringLiteral("/Applications/Discord.app"), QStringLiteral("/Applications/Music.app"),
                           QStringLiteral("/Applications/Slack.app")}));
    EXPECT_EQ(test::appLogMessages(), (QStringList{QStringLiteral("app Slack: quit (session start)"),
                                       QStringLiteral("app Slack: quit (session start)"),
                                       QStringLiteral("app Discord: quit (session start)")}));
    EXPECT_EQ(workspace.observerCount(), 1);
    EXPECT_EQ(time.activeTimers(), 1);
    EXPECT_TRUE(temptations.isEmpty());
}

TEST_F(AppBlockerTest, ALaunchDuringTheSessionIsQuitAndReportedOncePerLaunch)
{
    blocker.start({QStringLiteral("slack")}, {});
    workspace.launch(FakeWorkspace::app(30, QStringLiteral("Slack")));
    workspace.launch(FakeWorkspace::app(31, QStringLiteral("Slack")));
    workspace.launch(FakeWorkspace::app(32, QStringLiteral("Notes")));
    workspace.launchWithoutApplication();
    EXPECT_EQ(temptations, (QStringList{QStringLiteral("Slack"), QStringLiteral("Slack")}));
    EXPECT_EQ(workspace.terminated, (std::vector<qint32>{30, 31}));
    EXPECT_TRUE(blocker.quitPaths().isEmpty());
    EXPECT_EQ(test::appLogMessages().value(0), QStringLiteral("app Slack: quit (reopened during session)"));
}

TEST_F(AppBlockerTest, AnApplicationThatIgnoresQuitIsForceQuitFourSecondsAfterTheFirstRequest)
{
    workspace.add(FakeWorkspace::app(10, QStringLiteral("Slack")));
    workspace.ignoresQuit.insert(10);
    blocker.start({QStringLiteral("slack")}, {});
    time.advanceSeconds(3.9);
    // A relaunch notice of the same process before 4 s asks again but keeps the first time.
    workspace.launch(*workspace.runningApplication(10));
    EXPECT_TRUE(workspace.forceTerminated.empty());
    time.advanceSeconds(1.1); // the sweep at 5 s
    EXPECT_EQ(workspace.forceTerminated, std::vector<qint32>{10});
    EXPECT_EQ(test::appLogMessages(), (QStringList{QStringLiteral("app Slack: quit (session start)"),
                                       QStringLiteral("app Slack: quit (reopened during session)"),
                                       QStringLiteral("app Slack: force quit (ignored quit for 5 s)")}));
    EXPECT_FALSE(workspace.runningApplication(10));
}

TEST_F(AppBlockerTest, ForceQuitsAtExactlyFourSeconds)
{
    blocker.start({QStringLiteral("slack")}, {});
    workspace.ignoresQuit.insert(40);
    workspace.launch(FakeWorkspace::app(40, QStringLiteral("Slack")));
    time.advanceSeconds(4.0);
    workspace.launch(*workspace.runningApplication(40));
    EXPECT_EQ(workspace.forceTerminated, std::vector<qint32>{40});
    EXPECT_EQ(test::appLogMessages().value(1), QStringLiteral("app Slack: force quit (ignored quit for 4 s)"));
}

TEST_F(AppBlockerTest, ForgetsRequestsToProcessesThatHaveEnded)
{
    blocker.start({QStringLiteral("slack"), QStringLiteral("discord")}, {});
    workspace.ignoresQuit.insert(50);
    workspace.launch(FakeWorkspace::app(50, QStringLiteral("Slack")));
    // It ends on its own; the next request prunes its entry.
    workspace.remove(50);
    time.advanceSeconds(1);
    workspace.launch(FakeWorkspace::app(51, QStringLiteral("Discord")));
    // A new process that reuses the identifier later is asked politely first.
    time.advanceSeconds(3.5);
    workspace.launch(FakeWorkspace::app(50, QStringLiteral("Slack")));
    EXPECT_TRUE(workspace.forceTerminated.empty());
    EXPECT_EQ(workspace.terminated, (std::vector<qint32>{50, 51, 50}));
}

TEST_F(AppBlockerTest, TheSweepQuitsWhatIsStillRunningWithoutTemptations)
{
    blocker.start({QStringLiteral("slack")}, {});
    workspace.add(FakeWorkspace::app(60, QStringLiteral("Slack"))); // started unseen
    time.advanceSeconds(5);
    EXPECT_EQ(workspace.terminated, std::vector<qint32>{60});
    EXPECT_EQ(test::appLogMessages(), QStringList{QStringLiteral("app Slack: quit (still running)")});
    EXPECT_TRUE(temptations.isEmpty());
    EXPECT_TRUE(blocker.quitPaths().isEmpty());
}

TEST_F(AppBlockerTest, StopEndsBlockingAndClearsEverything)
{
    workspace.add(FakeWorkspace::app(10, QStringLiteral("Slack")));
    workspace.ignoresQuit.insert(10);
    blocker.start({QStringLiteral("slack")}, {});
    blocker.stop();
    EXPECT_EQ(workspace.observerCount(), 0);
    EXPECT_EQ(time.activeTimers(), 0);
    EXPECT_TRUE(blocker.quitPaths().isEmpty());
    workspace.launch(FakeWorkspace::app(11, QStringLiteral("Slack")));
    time.advanceSeconds(10);
    EXPECT_EQ(workspace.terminated, std::vector<qint32>{10});
    // A new session asks the survivor politely again: the old request was forgotten.
    blocker.start({QStringLiteral("slack")}, {});
    EXPECT_TRUE(workspace.forceTerminated.empty());
    blocker.stop();
    blocker.stop(); // safe when idle
}

TEST_F(AppBlockerTest, RelaunchOpensEachPathInTheBackgroundAndLogsTheOutcome)
{
    workspace.openErrors[QStringLiteral("/Applications/Gone.app")] = QStringLiteral("The file doesn't exist.");
    blocker.relaunch({QStringLiteral("/Applications/Slack.app"), QStringLiteral("/Applications/Gone.app")});
    QCoreApplication::processEvents();
    EXPECT_EQ(workspace.opened,
              (QStringList{QStringLiteral("/Applications/Slack.app"), QStringLiteral("/Applications/Gone.app")}));
    EXPECT_EQ(test::appLogMessages(),
              (QStringList{QStringLiteral("app Slack.app: relaunched"),
                           QStringLiteral("app Gone.app: relaunched (error: The file doesn't exist.)")}));
    blocker.relaunch({});
    EXPECT_EQ(workspace.opened.size(), 2);
}

TEST_F(AppBlockerTest, AnApplicationWithoutBundleIsQuitUnderItsLocalizedNameButNotRecorded)
{
    RunningApplication app = FakeWorkspace::app(70, QStringLiteral("ignored"));
    app.bundlePath.reset();
    app.localizedName = QStringLiteral("Steam");
    workspace.add(app);
    blocker.start({QStringLiteral("steam")}, {});
    EXPECT_EQ(workspace.terminated, std::vector<qint32>{70});
    EXPECT_TRUE(blocker.quitPaths().isEmpty());
    EXPECT_EQ(test::appLogMessages(), QStringList{QStringLiteral("app Steam: quit (session start)")});
}

TEST_F(AppBlockerTest, DisplayNameComesFromTheBundleFileThenTheLocalizedName)
{
    RunningApplication app;
    EXPECT_EQ(AppBlocker::appDisplayName(app), QString());
    app.localizedName = QStringLiteral("Visual Studio Code");
    EXPECT_EQ(AppBlocker::appDisplayName(app), QStringLiteral("Visual Studio Code"));
    app.bundlePath = QStringLiteral("/usr/share/applications/code.url-handler.desktop");
    EXPECT_EQ(AppBlocker::appDisplayName(app), QStringLiteral("code.url-handler"));
}

} // namespace mivo
