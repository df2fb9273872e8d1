#include "support/applogfile.h"
#include "support/fakeprocessrunner.h"

#include "core/applog.h"
#include "core/chromescripting.h"
#include "platform/datadirectory.h"

#include <QFile>

#include <gtest/gtest.h>

namespace mivo {

namespace {

using test::FakeProcessRunner;

const QString kListScript = QStringLiteral(
    "tell application id \"com.google.Chrome\"\n"
    "  set out to \"\"\n"
    "  repeat with w in windows\n"
    "    repeat with t in tabs of w\n"
    "      set out to out & (id of t) & \"|\" & (URL of t) & linefeed\n"
    "    end repeat\n"
    "  end repeat\n"
    "  return out\n"
    "end tell");

class ChromeScriptingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::clearAppLog();
    }
    // Answers every run with this status and output.
    void answer(qint32 status, const QByteArray& output)
    {
        runner.setOnRun([status, output](const QString&, const QStringList&) {
            return ProcessResult{status, output};
        });
    }

    FakeProcessRunner runner;
};

} // namespace

TEST_F(ChromeScriptingTest, RunsTheScriptRunnerWithTheWholeScriptAsOneArgument)
{
    answer(0, "out\n");
    const ScriptResult result = runOsascript(QStringLiteral("line 1\nline \"2\""));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, QStringLiteral("out\n"));
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].program, QStringLiteral("/usr/bin/osascript"));
    EXPECT_EQ(runner.calls()[0].arguments, (QStringList{QStringLiteral("-e"), QStringLiteral("line 1\nline \"2\"")}));
}

TEST_F(ChromeScriptingTest, AMissingRunnerGivesStatusMinusOneAndInvalidUtf8GivesEmptyOutput)
{
    EXPECT_EQ(runOsascript(QStringLiteral("x")).status, -1);
    answer(0, QByteArray("ok \xff\xfe", 5));
    const ScriptResult result = runOsascript(QStringLiteral("x"));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.output.isEmpty());
}

TEST_F(ChromeScriptingTest, ReadsTabsWithTheListScript)
{
    answer(0, "12|https://a.example/x?q=1|2\n"
              "\n"
              "13|https://b.example/\n");
    const auto tabs = readChromeTabs();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(*tabs, (std::vector<ChromeTab>{{QStringLiteral("12"), QStringLiteral("https://a.example/x?q=1|2")},
                                             {QStringLiteral("13"), QStringLiteral("https://b.example/")}}));
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].arguments.value(1), kListScript);
}

TEST_F(ChromeScriptingTest, SkipsMalformedLinesAndKeepsTheRest)
{
    answer(0, "abc|https://x.example/\n"       // identifier is not a number
              "|https://x.example/\n"          // no identifier
              "14|\n"                          // no URL
              "15\n"                           // no separator
              "1 6|https://x.example/\n"       // space in the identifier
              "-17|https://x.example/\n"       // sign
              "18|https://kept.example/\n"
              "garbage without anything\n");
    const auto tabs = readChromeTabs();
    ASSERT_TRUE(tabs);
    EXPECT_EQ(*tabs, (std::vector<ChromeTab>{{QStringLiteral("18"), QStringLiteral("https://kept.example/")}}));
}

TEST_F(ChromeScriptingTest, AnEmptyListIsAListAndAFailedScriptIsNone)
{
    answer(0, "");
    const auto empty = readChromeTabs();
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    answer(1, "12|https://a.example/\n");
    EXPECT_FALSE(readChromeTabs());
    runner.setOnRun(nullptr);
    EXPECT_FALSE(readChromeTabs());
}

TEST_F(ChromeScriptingTest, SetsTabsWithOneBlockPerTab)
{
    answer(0, "");
    EXPECT_TRUE(setChromeTabs({{QStringLiteral("7"), QStringLiteral("file:///blocked.html#https%3A%2F%2Fa")},
                               {QStringLiteral("9"), QStringLiteral("https://b.example/?x=1&y=2")}}));
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].arguments.value(1),
              QStringLiteral("tell application id \"com.google.Chrome\"\n"
                             "  repeat with w in windows\n"
                             "    repeat with t in tabs of w\n"
                             "      if (id of t) as text is \"7\" then set URL of t to \"file:///blocked.html#https%3A%2F%2Fa\"\n"
                             "    end repeat\n"
                             "  end repeat\n"
                             "  repeat with w in windows\n"
                             "    repeat with t in tabs of w\n"
                             "      if (id of t) as text is \"9\" then set URL of t to \"https://b.example/?x=1&y=2\"\n"
                             "    end repeat\n"
                             "  end repeat\n"
                             "end tell"));
}

TEST_F(ChromeScriptingTest, NeverWritesAnIdentifierOrUrlThatCouldEscapeItsString)
{
    answer(0, "");
    const std::vector<ChromeTab> unsafe{
        {QStringLiteral("1\" then do shell script \"rm"), QStringLiteral("https://a.example/")},
        {QStringLiteral("1 or true"), QStringLiteral("https://a.example/")},
        {QStringLiteral("x"), QStringLiteral("https://a.example/")},
        {QStringLiteral("2"), QStringLiteral("https://a.example/\" & (do shell script \"id\") & \"")},
        {QStringLiteral("3"), QStringLiteral("https://a.example/\\")},
        {QStringLiteral("4"), QStringLiteral("https://a.example/\nend tell")},
    };
    EXPECT_TRUE(setChromeTabs(unsafe));
    ASSERT_EQ(runner.calls().size(), 1u);
    // The script still runs, doing nothing.
    EXPECT_EQ(runner.calls()[0].arguments.value(1),
              QStringLiteral("tell application id \"com.google.Chrome\"\nend tell"));
}

TEST_F(ChromeScriptingTest, SettingReportsWhetherTheScriptSucceeded)
{
    answer(1, "");
    EXPECT_FALSE(setChromeTabs({{QStringLiteral("7"), QStringLiteral("https://a.example/")}}));
    runner.setOnRun(nullptr);
    EXPECT_FALSE(setChromeTabs({}));
}

TEST_F(ChromeScriptingTest, RestartsTheBrowsersNetworkProcessesOnly)
{
    answer(0, "  101 /Applications/Google Chrome.app/Contents/Frameworks/Google Chrome Framework.framework/Helpers/"
              "Google Chrome Helper.app/Contents/MacOS/Google Chrome Helper --type=utility "
              "--utility-sub-type=network.mojom.NetworkService --lang=en\n"
              "102 /Applications/Brave Browser.app/Contents/MacOS/Brave Browser Helper "
              "--utility-sub-type=network.mojom.NetworkService\n"
              "\t103 /Applications/Microsoft Edge.app/x --utility-sub-type=network.mojom.NetworkService  \n"
              "104 /System/Library/Frameworks/WebKit.framework/Versions/A/XPCServices/"
              "com.apple.WebKit.Networking.xpc/Contents/MacOS/com.apple.WebKit.Networking\n"
              "105 /Applications/Other.app/helper --utility-sub-type=network.mojom.NetworkService\n"
              "106 /Applications/Google Chrome.app/Contents/MacOS/Google Chrome\n"
              "107 /opt/google/chrome/chrome --type=utility --utility-sub-type=network.mojom.NetworkService\n"
              "108 /usr/bin/something network.mojom.networkservice Google Chrome\n"
              "109 /usr/lib/chromium/chromium --type=utility --utility-sub-type=network.mojom.NetworkService\n"
              "110 /usr/lib/chromium/chromium --type=renderer\n");
    restartNetworkProcesses();
    EXPECT_EQ(runner.signalled(), (std::vector<qint64>{101, 102, 103, 104, 107, 109}));
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].program, QStringLiteral("/bin/ps"));
    EXPECT_EQ(runner.calls()[0].arguments,
              (QStringList{QStringLiteral("-x"), QStringLiteral("-o"), QStringLiteral("pid=,command=")}));
    EXPECT_EQ(test::appLogMessages(), QStringList{QStringLiteral("browser network processes restarted: 6")});
}

TEST_F(ChromeScriptingTest, SkipsJunkLinesOfTheProcessListAndCountsOnlyDeliveredSignals)
{
    const QByteArray service = " com.apple.WebKit.Networking";
    answer(0, "PID COMMAND\n"
              "com.apple.WebKit.Networking\n"          // no number
              "0" + service + "\n"                     // would signal the whole group
              "-1" + service + "\n"                    // would signal everything
              "+5" + service + "\n"
              "4294967297" + service + "\n"            // does not fit
              "2147483648" + service + "\n"
              "12a" + service + "\n"
              "\xd9\xa1\xd9\xa2" + service + "\n"      // Arabic-Indic digits
              "201" + service + "\n"
              "202" + service + "\n");
    runner.failSignalsTo(202);
    restartNetworkProcesses();
    EXPECT_EQ(runner.signalled(), std::vector<qint64>{201});
    EXPECT_EQ(test::appLogMessages(), QStringList{QStringLiteral("browser network processes restarted: 1")});
}

TEST_F(ChromeScriptingTest, NothingIsLoggedWhenTheProcessListCannotBeRead)
{
    restartNetworkProcesses();
    EXPECT_TRUE(runner.signalled().empty());
    EXPECT_TRUE(test::appLogMessages().isEmpty());
    answer(0, "");
    restartNetworkProcesses();
    EXPECT_EQ(test::appLogMessages(), QStringList{QStringLiteral("browser network processes restarted: 0")});
}

} // namespace mivo
