#include "platform/linux/qprocessrunner.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace mivo {

TEST(QProcessRunner, ReturnsTheExitStatusAndTheWholeStandardOutput)
{
    QProcessRunner runner;
    const ProcessResult echo = runner.run(QStringLiteral("/bin/echo"), {QStringLiteral("a b"), QStringLiteral("$HOME;")});
    EXPECT_EQ(echo.status, 0);
    EXPECT_EQ(echo.output, QByteArray("a b $HOME;\n")); // no shell: nothing is expanded

    const ProcessResult failing = runner.run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo err >&2; exit 3")});
    EXPECT_EQ(failing.status, 3);
    EXPECT_TRUE(failing.output.isEmpty());

    // More than a pipe holds: the runner must keep reading while it waits.
    const ProcessResult big = runner.run(QStringLiteral("/usr/bin/seq"), {QStringLiteral("1"), QStringLiteral("200000")});
    EXPECT_EQ(big.status, 0);
    EXPECT_TRUE(big.output.endsWith("\n199999\n200000\n"));
}

TEST(QProcessRunner, AProgramThatCannotBeLaunchedGivesMinusOne)
{
    QProcessRunner runner;
    EXPECT_EQ(runner.run(QStringLiteral("/usr/bin/osascript-does-not-exist"), {}).status, -1);
    EXPECT_EQ(runner.run(QStringLiteral("/etc/hostname"), {}).status, -1); // not executable
}

TEST(QProcessRunner, AChildKilledBySignalReportsAFailure)
{
    QProcessRunner runner;
    EXPECT_NE(runner.run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("kill -9 $$")}).status, 0);
}

TEST(QProcessRunner, TerminatesAProcessOfThisUser)
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted());
    QProcessRunner runner;
    EXPECT_TRUE(runner.terminateProcess(child.processId()));
    ASSERT_TRUE(child.waitForFinished(5000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(child.exitCode(), SIGTERM);
}

TEST(QProcessRunner, NeverSignalsGroupsOrProcessesThatDoNotExist)
{
    QProcessRunner runner;
    EXPECT_FALSE(runner.terminateProcess(0));
    EXPECT_FALSE(runner.terminateProcess(-1));
    EXPECT_FALSE(runner.terminateProcess(-QCoreApplication::applicationPid()));
    EXPECT_FALSE(runner.terminateProcess(0x7fffffffLL + 2));
}

} // namespace mivo
