#include "support/applogfile.h"
#include "support/faketime.h"
#include "support/fakeprocessrunner.h"
#include "support/fakeworkspace.h"
#include "support/testenvironment.h"

#include "core/applog.h"
#include "core/browserguard.h"
#include "platform/bundle.h"
#include "platform/datadirectory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace mivo {

namespace {

using test::FakeChrome;
using test::FakeWorkspace;

const QString kPrefix = QStringLiteral("file:///Applications/Mivo.app/Contents/Resources/blocked.html#");

RunningApplication chromeApp()
{
    RunningApplication chrome = FakeWorkspace::app(500, QStringLiteral("Google Chrome"));
    chrome.bundleIdentifier = QStringLiteral("com.google.Chrome");
    return chrome;
}

class BrowserGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::clearAppLog();
        workspace.add(chromeApp());
        guard.onTemptation = [this](const QString& host) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            temptations << host;
        };
    }
    // Lets the queued scans finish and delivers their replies on this (main) thread.
    void settle()
    {
        guard.drain();
        QCoreApplication::processEvents();
    }
    void tickOnce()
    {
        time.advanceSeconds(1);
        settle();
    }
    QString tabUrl(const QString& id) const
    {
        for (const auto& tab : chrome.tabs())
            if (tab.id == id)
                return tab.url;
        return {};
    }

    test::FakeTime time;
    FakeWorkspace workspace;
    test::FakeProcessRunner runner;
    FakeChrome chrome{runner};
    BrowserGuard guard{workspace};
    QStringList temptations;
};

} // namespace

TEST_F(BrowserGuardTest, NoScriptRunsWithoutDomainsOrWithoutChrome)
{
    chrome.setTabs({{QStringLiteral("1"), QStringLiteral("https://example.com/")}});
    guard.start({});
    tickOnce();
    tickOnce();
    EXPECT_EQ(chrome.listRuns(), 0);

    workspace.remove(500);
    guard.start({QStringLiteral("example.com")});
    tickOnce();
    guard.restore();
    settle();
    EXPECT_TRUE(runner.calls().empty());
    EXPECT_EQ(time.activeTimers(), 1); // start replaced the first timer
}

TEST_F(BrowserGuardTest, SendsBlockedTabsAndTheirSubdomainsToTheBlockedPage)
{
    chrome.setTabs({{QStringLiteral("1"), QStringLiteral("https://www.example.com/watch?v=1&t=2#top")},
                    {QStringLiteral("2"), QStringLiteral("https://m.EXAMPLE.com/")},
                    {QStringLiteral("3"), QStringLiteral("https://notexample.com/")},
                    {QStringLiteral("4"), QStringLiteral("https://example.org/")},
                    {QStringLiteral("5"), QStringLiteral("chrome://newtab/")},
                    {QStringLiteral("6"), QStringLiteral("not a url at all")}});
    guard.start({QStringLiteral("example.com")});
    settle();
    EXPECT_EQ(tabUrl(QStringLiteral("1")),
              kPrefix + QStringLiteral("https%3A%2F%2Fwww%2Eexample%2Ecom%2Fwatch%3Fv%3D1%26t%3D2%23top"));
    EXPECT_EQ(tabUrl(QStringLiteral("2")), kPrefix + QStringLiteral("https%3A%2F%2Fm%2EEXAMPLE%2Ecom%2F"));
    EXPECT_EQ(tabUrl(QStringLiteral("3")), QStringLiteral("https://notexample.com/"));
    EXPECT_EQ(tabUrl(QStringLiteral("4")), QStringLiteral("https://example.org/"));
    EXPECT_EQ(temptations, (QStringList{QStringLiteral("example.com"), QStringLiteral("m.example.com")}));
    EXPECT_EQ(test::appLogMessages(), QStringList{QStringLiteral("browser guard: sent 2 Chrome tab(s) to the Focus page")});
    EXPECT_FALSE(guard.isBusy());

    // Tabs already on the blocked page stay there.
    tickOnce();
    tickOnce();
    tickOnce();
    tickOnce();
    EXPECT_EQ(chrome.setRuns(), 1);
    EXPECT_EQ(temptations.size(), 2);
}

TEST_F(BrowserGuardTest, ARefusedRedirectIsStillATemptationAndIsRetriedAfterThreeSeconds)
{
    chrome.setRefusesChanges(true);
    chrome.setTabs({{QStringLiteral("1"), QStringLiteral("https://www.example.com/")}});
    guard.start({QStringLiteral("example.com")});
    settle();
    EXPECT_EQ(temptations, QStringList{QStringLiteral("example.com")});
    EXPECT_TRUE(test::appLogMessages().isEmpty());
    tickOnce(); // 1 s
    tickOnce(); // 2 s: Chrome may still report the old address
    EXPECT_EQ(chrome.setRuns(), 1);
    tickOnce(); // 3 s
    EXPECT_EQ(chrome.setRuns(), 2);
    EXPECT_EQ(temptations.size(), 2);
    // A different address in the same tab is not held back.
    chrome.setTabs({{QStringLiteral("1"), QStringLiteral("https://example.com/other")}});
    tickOnce();
    EXPECT_EQ(chrome.setRuns(), 3);
}

TEST_F(BrowserGuardTest, WarnsOnceWhileChromeCannotBeRead)
{
    chrome.setScriptable(false);
    guard.start({QStringLiteral("example.com")});
    settle();
    tickOnce();
    tickOnce();
    EXPECT_EQ(chrome.listRuns(), 3); // it keeps trying
    const QString warning = QStringLiteral("browser guard: can't read Chrome tabs (Automation permission?)");
    EXPECT_EQ(test::appLogMessages(), QStringList{warning});
    chrome.setScriptable(true);
    tickOnce();
    chrome.setScriptable(false);
    tickOnce();
    EXPECT_EQ(test::appLogMessages(), (QStringList{warning, warning}));
}

TEST_F(BrowserGuardTest, TicksDuringASlowScanStartNoSecondScan)
{
    chrome.setTabs({{QStringLiteral("1"), QStringLiteral("https://example.com/")}});
    runner.hold();
    guard.start({QStringLiteral("example.com")});
    runner.waitUntilHeld();
    EXPECT_TRUE(guard.isBusy());
    time.advanceSeconds(2);
    runner.release();
    settle();
    EXPECT_FALSE(guard.isBusy());
    EXPECT_EQ(chrome.listRuns(), 1);
    EXPECT_EQ(chrome.setRuns(), 1);
}

TEST_F(BrowserGuardTest, AGuardDestroyedWhileItsQueueWorksDeliversNothingAfterwards)
{
    chrome.setTabs({{QStringLiteral("1"), QStringLiteral("https://example.com/")}});
    int delivered = 0;
    auto doomed = std::make_unique<BrowserGuard>(workspace);
    doomed->onTemptation = [&delivered](const QString&) { ++delivered; };
    runner.hold();
    doomed->start({QStringLiteral("example.com")});
    doomed->restore();
    runner.waitUntilHeld();
    // The destructor waits for the scan and the restore; Chrome answers from another thread.
    std::thread chromeAnswers([this] { runner.release(); });
    doomed.reset();
    chromeAnswers.join();
    EXPECT_EQ(chrome.setRuns(), 2); // the redirect, then the restore
    // The replies the scan posted to the main thread died with the guard.
    QCoreApplication::processEvents();
    time.advanceSeconds(2);
    EXPECT_EQ(delivered, 0);
    EXPECT_EQ(chrome.listRuns(), 2);
    EXPECT_EQ(tabUrl(QStringLiteral("1")), QStringLiteral("https://example.com/"));
}

TEST_F(BrowserGuardTest, StopEndsTheTicks)
{
    chrome.setTabs({{QStringLiteral("1"), QStringLiteral("https://example.com/")}});
    guard.start({QStringLiteral("example.com")});
    settle();
    guard.stop();
    EXPECT_TRUE(guard.domains().isEmpty());
    EXPECT_EQ(time.activeTimers(), 0);
    chrome.setTabs({{QStringLiteral("2"), QStringLiteral("https://example.com/")}});
    tickOnce();
    EXPECT_EQ(chrome.listRuns(), 1);
}

TEST_F(BrowserGuardTest, RestoreReturnsTabsToExactlyTheirWebAddresses)
{
    const QString address = QStringLiteral("https://www.example.com/p?q=a b&r=ü#frag|x");
    chrome.setTabs({{QStringLiteral("1"), address}});
    guard.start({QStringLiteral("example.com")});
    settle();
    ASSERT_TRUE(tabUrl(QStringLiteral("1")).startsWith(kPrefix));
    guard.stop();
    chrome.setTabs({chrome.tabs()[0],
                    {QStringLiteral("2"), kPrefix + BrowserGuard::percentEncoded(QStringLiteral("http://a.example/"))},
                    {QStringLiteral("3"), kPrefix + BrowserGuard::percentEncoded(QStringLiteral("javascript:alert(1)"))},
                    {QStringLiteral("4"), kPrefix + BrowserGuard::percentEncoded(QStringLiteral("file:///etc/passwd"))},
                    {QStringLiteral("5"), kPrefix + QStringLiteral("https%3A%2F%2Fa%2")},    // broken escape
                    {QStringLiteral("6"), kPrefix + QStringLiteral("https%3A%2F%2Fa%FF")},   // not UTF-8
                    {QStringLiteral("7"), QStringLiteral("https://other.example/")}});
    guard.restore();
    settle();
    EXPECT_EQ(tabUrl(QStringLiteral("1")), address);
    EXPECT_EQ(tabUrl(QStringLiteral("2")), QStringLiteral("http://a.example/"));
    EXPECT_TRUE(tabUrl(QStringLiteral("3")).startsWith(kPrefix));
    EXPECT_TRUE(tabUrl(QStringLiteral("4")).startsWith(kPrefix));
    EXPECT_TRUE(tabUrl(QStringLiteral("5")).startsWith(kPrefix));
    EXPECT_TRUE(tabUrl(QStringLiteral("6")).startsWith(kPrefix));
    EXPECT_EQ(test::appLogMessages().last(), QStringLiteral("browser guard: returned 2 tab(s) to their sites"));
}

TEST_F(BrowserGuardTest, RestoreWithoutASessionReturnsTabsOfAnEarlierOne)
{
    chrome.setTabs({{QStringLiteral("9"), kPrefix + QStringLiteral("https%3A%2F%2Fexample%2Ecom%2F")}});
    guard.restore();
    settle();
    EXPECT_EQ(tabUrl(QStringLiteral("9")), QStringLiteral("https://example.com/"));
    EXPECT_TRUE(temptations.isEmpty());
}

TEST_F(BrowserGuardTest, ARestoreForgetsRecentRedirects)
{
    chrome.setRefusesChanges(true);
    chrome.setTabs({{QStringLiteral("1"), QStringLiteral("https://example.com/")}});
    guard.start({QStringLiteral("example.com")});
    settle();
    guard.restore(); // reads, finds nothing to return, empties the recent redirects
    settle();
    tickOnce();
    EXPECT_EQ(chrome.setRuns(), 2);
}

TEST_F(BrowserGuardTest, PercentEncodingKeepsOnlyLettersMarksAndDigits)
{
    struct Case {
        QString text;
        QString encoded;
    };
    const std::vector<Case> cases{
        {QStringLiteral("https://a.b/c?d=e f"), QStringLiteral("https%3A%2F%2Fa%2Eb%2Fc%3Fd%3De%20f")},
        {QStringLiteral("Ünïcode١٢"), QStringLiteral("Ünïcode١٢")},
        {QStringLiteral("e\u0301"), QStringLiteral("e\u0301")},
        {QStringLiteral("\U0001F600"), QStringLiteral("%F0%9F%98%80")},
        {QStringLiteral("%_-~"), QStringLiteral("%25%5F%2D%7E")},
        {QStringLiteral("\"\\\n"), QStringLiteral("%22%5C%0A")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BrowserGuard::percentEncoded(c.text), c.encoded) << c.text.toStdString();
        EXPECT_EQ(BrowserGuard::percentDecoded(c.encoded), c.text) << c.text.toStdString();
    }
    EXPECT_FALSE(BrowserGuard::percentDecoded(QStringLiteral("%")));
    EXPECT_FALSE(BrowserGuard::percentDecoded(QStringLiteral("%G1")));
    EXPECT_FALSE(BrowserGuard::percentDecoded(QStringLiteral("%C3")));
}

TEST_F(BrowserGuardTest, TheBlockedPageComesFromTheBundleWhenItHasOne)
{
    EXPECT_EQ(BrowserGuard::blockedPagePrefix(), kPrefix);
    const QString bundle = test::temporaryHome() + QStringLiteral("/My Apps/Mivo.app");
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
    setBundlePathOverride(bundle);
    EXPECT_EQ(BrowserGuard::blockedPagePrefix(), kPrefix); // no page in it yet
    QFile page(bundle + QStringLiteral("/Contents/Resources/blocked.html"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    EXPECT_EQ(BrowserGuard::blockedPagePrefix(),
              QStringLiteral("file://") + test::temporaryHome() +
                  QStringLiteral("/My%20Apps/Mivo.app/Contents/Resources/blocked.html#"));
    setBundlePathOverride(QString());
}

TEST_F(BrowserGuardTest, TheShippedBlockedPageShowsTheAddressAsTextOnly)
{
    QFile page(QStringLiteral(MIVO_SOURCE_DIR "/app/resources/blocked.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(html.contains(QStringLiteral("textContent")));
    EXPECT_FALSE(html.contains(QStringLiteral("innerHTML")));
    EXPECT_FALSE(html.contains(QStringLiteral("document.write")));
    EXPECT_TRUE(html.contains(QStringLiteral("decodeURIComponent")));
}

} // namespace mivo
