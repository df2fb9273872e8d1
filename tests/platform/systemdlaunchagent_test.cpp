// The launch agent as a systemd user unit, with systemctl played by the test: the unit it writes,
// its status as systemd reports it, registration in a unit folder that cannot be written, no user
// instance at all, starting it with the display handed over, and the older login item.
#include "platform/linux/systemdlaunchagent.h"

#include "support/fakeprocessrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

class SystemdAgent : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(SystemdLaunchAgent::unitFolder()).removeRecursively();
        QFile::remove(SystemdLaunchAgent::loginItemPath());
        runner.setOnRun([this](const QString& program, const QStringList& arguments) {
            EXPECT_EQ(program, QStringLiteral("/bin/systemctl"));
            EXPECT_EQ(arguments.value(0), QStringLiteral("--user"));
            const QString verb = arguments.value(1);
            if (!userManager)
                return ProcessResult{1, "Failed to connect to bus\n"};
            if (verb == QStringLiteral("is-enabled"))
                return ProcessResult{enabledState == "enabled" ? 0 : 1, enabledState + "\n"};
            if (verb == QStringLiteral("enable"))
                return ProcessResult{enableStatus, {}};
            if (verb == QStringLiteral("start"))
                return ProcessResult{startStatus, {}};
            return ProcessResult{0, {}};
        });
    }
    void TearDown() override
    {
        QFile::setPermissions(QFileInfo(SystemdLaunchAgent::unitFolder()).path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QStringList verbs() const
    {
        QStringList list;
        for (const auto& call : runner.calls())
            list << call.arguments.mid(1).join(u' ');
        return list;
    }

    FakeProcessRunner runner;
    SystemdLaunchAgent agent{QStringLiteral("/Applications/Mivo.app/Contents/MacOS/Mivo")};
    bool userManager = true;
    QByteArray enabledState = "disabled";
    int enableStatus = 0;
    int startStatus = 0;
};

TEST_F(SystemdAgent, UnitStartsTheProgramAsTheAgentCopyAndRestartsIt)
{
    const QString unit = SystemdLaunchAgent::unitText(QStringLiteral("/Applications/Mivo.app/Contents/MacOS/Mivo"));
    EXPECT_TRUE(unit.contains(QStringLiteral("ExecStart=\"/Applications/Mivo.app/Contents/MacOS/Mivo\"\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("Environment=MIVO_AGENT=1\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("Restart=always\n")));
    EXPECT_TRUE(unit.contains(QStringLiteral("WantedBy=graphical-session.target\n")));
    // Paths are one word, with systemd's specifiers and variables taken literally.
    EXPECT_EQ(SystemdLaunchAgent::quoteExecArgument(QStringLiteral("/opt/My \"Apps\"/50%/$HOME\\x")),
              QStringLiteral("\"/opt/My \\\"Apps\\\"/50%%/$$HOME\\\\x\""));
}

TEST_F(SystemdAgent, StatusFollowsSystemd)
{
    EXPECT_EQ(agent.status(), AgentStatus::notRegistered); // no unit file
    ASSERT_EQ(agent.registerAgent(), std::nullopt);
    ASSERT_TRUE(QFileInfo::exists(SystemdLaunchAgent::unitPath()));
    enabledState = "enabled";
    EXPECT_EQ(agent.status(), AgentStatus::enabled);
    enabledState = "disabled";
    EXPECT_EQ(agent.status(), AgentStatus::notRegistered);
    enabledState = "masked";
    EXPECT_EQ(agent.status(), AgentStatus::requiresApproval);
    userManager = false;
    EXPECT_EQ(agent.status(), AgentStatus::notFound);
}

TEST_F(SystemdAgent, RegisteringWritesTheUnitReloadsAndEnables)
{
    ASSERT_EQ(agent.registerAgent(), std::nullopt);
    QFile unit(SystemdLaunchAgent::unitPath());
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(unit.readAll()),
              SystemdLaunchAgent::unitText(QStringLiteral("/Applications/Mivo.app/Contents/MacOS/Mivo")));
    EXPECT_EQ(verbs(), (QStringList{"show-environment", "daemon-reload", "enable com.dorvanest.mivo.agent.service"}));
    EXPECT_TRUE(SystemdLaunchAgent::unitPath().startsWith(
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/systemd/user/")));
}

TEST_F(SystemdAgent, FailuresAreReportedNotHidden)
{
    enableStatus = 1;
    EXPECT_EQ(agent.registerAgent(), QStringLiteral("systemctl enable failed (exit status 1)"));

    userManager = false;
    EXPECT_EQ(agent.registerAgent(), QStringLiteral("no systemd user instance is running for this user"));
    EXPECT_FALSE(agent.kickstart());
}

TEST_F(SystemdAgent, AUnitFolderThatCannotBeWrittenIsAnError)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes anywhere";
    const QString parent = QFileInfo(SystemdLaunchAgent::unitFolder()).path();
    QDir().mkpath(parent);
    ASSERT_TRUE(QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner));
    const auto error = agent.registerAgent();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(QStringLiteral("cannot "))) << error->toStdString();
}

TEST_F(SystemdAgent, AFileInThePlaceOfTheUnitFolderIsAnError)
{
    const QString folder = SystemdLaunchAgent::unitFolder();
    QDir().mkpath(QFileInfo(folder).path());
    QFile blocker(folder);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto error = agent.registerAgent();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(QStringLiteral("cannot "))) << error->toStdString();
    QFile::remove(folder);
}

TEST_F(SystemdAgent, KickstartHandsTheDisplayToTheUserManagerAndStarts)
{
    qputenv("DISPLAY", ":7");
    EXPECT_TRUE(agent.kickstart());
    const QStringList calls = verbs();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0].startsWith(QStringLiteral("import-environment")));
    EXPECT_TRUE(calls[0].contains(QStringLiteral("DISPLAY")));
    EXPECT_EQ(calls[1], QStringLiteral("start com.dorvanest.mivo.agent.service"));
    startStatus = 5;
    EXPECT_FALSE(agent.kickstart());
    qunsetenv("DISPLAY");
}

TEST_F(SystemdAgent, UnregisteringDisablesAndRemovesTheUnit)
{
    ASSERT_EQ(agent.registerAgent(), std::nullopt);
    EXPECT_EQ(agent.unregisterAgent(), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(SystemdLaunchAgent::unitPath()));
}

TEST_F(SystemdAgent, TheOlderLoginItemIsAnAutostartEntry)
{
    EXPECT_EQ(agent.loginItemStatus(), AgentStatus::notRegistered);
    QDir().mkpath(QFileInfo(SystemdLaunchAgent::loginItemPath()).path());
    QFile item(SystemdLaunchAgent::loginItemPath());
    ASSERT_TRUE(item.open(QIODevice::WriteOnly));
    item.close();
    EXPECT_EQ(agent.loginItemStatus(), AgentStatus::enabled);
    EXPECT_EQ(agent.unregisterLoginItem(), std::nullopt);
    EXPECT_EQ(agent.loginItemStatus(), AgentStatus::notRegistered);
}

} // namespace
} // namespace mivo::test
