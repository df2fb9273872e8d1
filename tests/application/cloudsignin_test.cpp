// The cloud account of phone sync as a user meets it in a running copy: the panel's line with its
// sign-in and sign-out buttons, the browser, the callback URL back to the running copy, and the
// line while the service is busy. The service is the fake one on 127.0.0.1, the client the
// application's own.
#include "appfixture.h"

#include "platform/clouddatabase.h"
#include "platform/infodictionary.h"
#include "platform/linux/webclouddatabase.h"
#include "platform/secretstore.h"
#include "support/fakecloudservice.h"
#include "support/finditem.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <tuple>

namespace mivo::test {
namespace {

class CloudSignIn : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        markOnboarded();
        client = std::make_unique<WebCloudDatabase>(service.clientSettings());
        setCloudDatabase(client.get());
    }

    void TearDown() override
    {
        delegate.reset();
        setCloudDatabase(nullptr);
        client.reset();
        AppTest::TearDown();
    }

    // The running copy; its browser is the test's, which opens a page while `browserOpens`. With
    // the phone poller the application wires it (and the build has the container's API token);
    // without it the line shows what the poller reports without a sign-in.
    AppDelegate& launchRunningCopy(bool withPhoneSync = false)
    {
        qputenv("MIVO_AGENT", "1");
        AppDelegate& d = make();
        if (withPhoneSync) {
            const auto kept = std::make_tuple(d.renderSnapshots, d.showOnboarding, d.leagueStartTimer,
                                              d.leagueRecordSession, d.leagueSetPendingCode);
            wireSubsystems(d);
            std::tie(d.renderSnapshots, d.showOnboarding, d.leagueStartTimer, d.leagueRecordSession,
                     d.leagueSetPendingCode) = kept;
            info.values.insert(QLatin1String(kCloudAPITokenKey), FakeCloudService::apiToken);
        }
        d.openInBrowser = [this](const QUrl& address) {
            opened.push_back(address);
            return browserOpens;
        };
        d.launch();
        settle();
        if (!withPhoneSync)
            d.status().setCloudSignedIn(false);
        clearAppLog();
        return d;
    }

    // The panel, opened from the tray as a user would.
    QQuickItem* inPanel(const char* name)
    {
        if (!delegate->popover().isShown())
            bar.click();
        QQuickItem* item = findItem(delegate->popover().window()->contentItem(), QString::fromLatin1(name));
        return item && item->isVisible() ? item : nullptr;
    }

    // Clicks a button of the panel.
    bool clickInPanel(const char* name)
    {
        QQuickItem* item = inPanel(name);
        if (!item)
            return false;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(delegate->popover().window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        return true;
    }

    // The panel's cloud line and the button beside it.
    QString cloudLine()
    {
        QQuickItem* text = inPanel("cloudAccountText");
        return text ? text->property("text").toString() : QString();
    }

    CloudAccountStatus status()
    {
        std::optional<CloudAccountStatus> s;
        client->accountStatus([&](CloudAccountStatus v, const std::optional<CloudError>&) { s = v; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return s.has_value(); }, 10000));
        return s.value_or(CloudAccountStatus::couldNotDetermine);
    }

    // The browser: the sign-in page sends it on to the container's callback.
    QString browse(const QUrl& address)
    {
        QNetworkAccessManager browser;
        QNetworkReply* page = browser.get(QNetworkRequest(address));
        EXPECT_TRUE(QTest::qWaitFor([&] { return page->isFinished(); }, 10000));
        const QString callback = page->header(QNetworkRequest::LocationHeader).toUrl().toString(QUrl::FullyEncoded);
        delete page;
        return callback;
    }

    std::optional<QByteArray> keptToken() const
    {
        const auto item = keyring.item(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount);
        return item ? std::optional<QByteArray>(item->secret) : std::nullopt;
    }

    // Lets the cloud calls in flight and the work they start finish.
    void quiesce()
    {
        QElapsedTimer waited;
        waited.start();
        for (int quiet = 0; quiet < 5 && waited.elapsed() < 20000;) {
            // A request may wait on a keyring read first (on the keyring's own thread, slow on a
            // busy machine): quiet means no such read is left either.
            drainKeyringCalls();
            settle();
            quiet = client->requestsInFlight() > 0 ? 0 : quiet + 1;
            if (quiet == 0)
                QTest::qWait(1);
        }
        ASSERT_EQ(client->requestsInFlight(), 0);
    }

    // One tick of the phone poller's 20 s timer, and what it starts.
    void pollTick()
    {
        time.advance(AppDelegate::phonePollInterval);
        quiesce();
    }

    int ignoredCallbacks() const
    {
        return int(log().count(QStringLiteral("iPhone sync: ignored an iCloud sign-in that wasn't started here")));
    }

    FakeCloudService service;
    std::unique_ptr<WebCloudDatabase> client;
    std::vector<QUrl> opened;
    bool browserOpens = true;
};

TEST_F(CloudSignIn, TheUserSignsInFromThePanelAndOutAgain)
{
    launchRunningCopy();
    EXPECT_EQ(status(), CloudAccountStatus::noAccount);
    ASSERT_TRUE(clickInPanel("cloudSignIn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 10000));
    EXPECT_EQ(opened.back(), service.signInPage());

    const QString callback = browse(opened.back());
    ASSERT_TRUE(callback.startsWith("mivo://cloud-signin?"));
    channel.deliverURL(callback);
    EXPECT_EQ(status(), CloudAccountStatus::available);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->requestsInFlight() == 0; }, 10000));
    EXPECT_EQ(keptToken(), service.currentToken().toUtf8());
    for (const QString& line : log())
        EXPECT_FALSE(line.contains("token=") || line.contains(service.currentToken())) << line.toStdString();
    EXPECT_TRUE(log().contains("iPhone sync: signed in to iCloud"));

    delegate->status().setCloudSignedIn(true);
    ASSERT_TRUE(clickInPanel("cloudSignOut"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->requestsInFlight() == 0 && !keptToken(); }, 10000));
    EXPECT_EQ(delegate->status().cloudSignedIn(), std::optional<bool>(false));
    EXPECT_EQ(status(), CloudAccountStatus::noAccount);
}

TEST_F(CloudSignIn, ACallbackNobodyAskedForIsIgnored)
{
    launchRunningCopy();
    // A link on some page, without a sign-in started here: someone else's account stays out.
    channel.deliverURL(QStringLiteral("mivo://cloud-signin?ckWebAuthToken=") + service.signIn());
    EXPECT_EQ(status(), CloudAccountStatus::noAccount);
    EXPECT_EQ(ignoredCallbacks(), 1);

    // A sign-in started long ago: the callback is late.
    ASSERT_TRUE(clickInPanel("cloudSignIn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 10000));
    time.advance(std::chrono::minutes(16));
    channel.deliverURL(browse(opened.back()));
    EXPECT_EQ(status(), CloudAccountStatus::noAccount);
    EXPECT_EQ(ignoredCallbacks(), 2);
}

// The callback is taken only for a sign-in whose page the browser opened, and only once: with no
// browser to open the page, a callback that comes anyway (with a token that works) is refused;
// once the page opened, its callback signs in, and the same link again, or another, is refused.
TEST_F(CloudSignIn, ACallbackIsTakenOnlyAfterTheBrowserOpenedThePageAndOnlyOnce)
{
    launchRunningCopy();
    browserOpens = false;
    ASSERT_TRUE(clickInPanel("cloudSignIn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 10000));
    EXPECT_TRUE(log().contains("iPhone sync: couldn't open the browser for the iCloud sign-in"));
    channel.deliverURL(browse(opened.back()));
    EXPECT_EQ(status(), CloudAccountStatus::noAccount);
    EXPECT_EQ(ignoredCallbacks(), 1);

    browserOpens = true;
    opened.clear();
    ASSERT_TRUE(clickInPanel("cloudSignIn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.empty(); }, 10000));
    const QString callback = browse(opened.back());
    channel.deliverURL(callback);
    EXPECT_EQ(status(), CloudAccountStatus::available);
    EXPECT_EQ(ignoredCallbacks(), 1);

    channel.deliverURL(callback);
    channel.deliverURL(QStringLiteral("mivo://cloud-signin?ckWebAuthToken=someone-else"));
    EXPECT_EQ(ignoredCallbacks(), 3);
    EXPECT_EQ(status(), CloudAccountStatus::available);
    ASSERT_TRUE(QTest::qWaitFor([&] { return client->requestsInFlight() == 0; }, 10000));
    EXPECT_EQ(keptToken(), service.currentToken().toUtf8());
}

// A signed-in user whose cloud service is busy (503) or throttles (429) the poller's account check
// keeps the line that says sync is on; the poller asks again once the wait the service asked for
// has passed, and syncing goes on when the service answers again. Only a sign-in the service
// refuses turns the line off.
TEST_F(CloudSignIn, ABusyServiceKeepsTheSignedInLineAndSyncGoesOnAfterTheWait)
{
    keyring.put(WebCloudDatabase::tokenService, WebCloudDatabase::webAuthTokenAccount, service.signIn().toUtf8());
    launchRunningCopy(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate->status().cloudSignedIn() == std::optional<bool>(true); }, 10000));
    quiesce();
    EXPECT_EQ(cloudLine(), QStringLiteral("iPhone sync is on"));

    struct Fault {
        const char* name;
        int status;
        int retryAfter;
    };
    for (const Fault& fault : {Fault{"503", 503, 0}, Fault{"503, wait 45 s", 503, 45}, Fault{"429, wait 30 s", 429, 30}}) {
        SCOPED_TRACE(fault.name);
        service.retryAfterSeconds = fault.retryAfter;
        (fault.status == 503 ? service.unavailableNextCalls : service.throttleNextCalls) = 1;
        const int checks = service.callCount(QStringLiteral("users/current"));
        const int lookups = service.callCount(QStringLiteral("records/lookup"));

        pollTick();
        EXPECT_EQ(service.callCount(QStringLiteral("users/current")), checks + 1);
        EXPECT_EQ(service.callCount(QStringLiteral("records/lookup")), lookups);
        EXPECT_EQ(delegate->status().cloudSignedIn(), std::optional<bool>(true));
        EXPECT_EQ(cloudLine(), QStringLiteral("iPhone sync is on"));
        EXPECT_TRUE(inPanel("cloudSignOut"));
        EXPECT_FALSE(inPanel("cloudSignIn"));

        // Within the wait, the poller does not ask the service.
        for (int waited = 20; waited < fault.retryAfter; waited += 20) {
            pollTick();
            EXPECT_EQ(service.callCount(QStringLiteral("users/current")), checks + 1);
            EXPECT_EQ(cloudLine(), QStringLiteral("iPhone sync is on"));
        }
        // After it, the check passes and the poll goes on to the records.
        pollTick();
        EXPECT_GT(service.callCount(QStringLiteral("users/current")), checks + 1);
        EXPECT_GT(service.callCount(QStringLiteral("records/lookup")), lookups);
        EXPECT_EQ(cloudLine(), QStringLiteral("iPhone sync is on"));
    }
    EXPECT_EQ(log().count(QStringLiteral("iPhone sync: couldn't check the iCloud account; will retry")), 3);
    EXPECT_FALSE(log().contains(QStringLiteral("iPhone sync: not signed in to iCloud; the iPhone app won't follow this computer")));
    EXPECT_EQ(keptToken(), service.currentToken().toUtf8());

    // The service ends the sign-in: now the line says so, and offers to sign in again.
    service.signedIn = false;
    pollTick();
    EXPECT_EQ(delegate->status().cloudSignedIn(), std::optional<bool>(false));
    EXPECT_EQ(cloudLine(), QStringLiteral("iPhone sync is off"));
    EXPECT_TRUE(inPanel("cloudSignIn"));
}

} // namespace
} // namespace mivo::test
