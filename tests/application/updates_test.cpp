// Updates: the start line with the feed override, the bundle's feed or "?", a single start, the
// manual check starting the updater first, the reports and the answers the user sees, and this
// platform's feed check against a feed served on 127.0.0.1.
#include "appfixture.h"

#include "platform/linux/feedupdater.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

namespace mivo::test {
namespace {

class UpdatesTest : public AppTest {};

TEST_F(UpdatesTest, StartLineShowsTheOverrideFeedOrTheBundlesOrAQuestionMark)
{
    Updates none;
    none.start();
    EXPECT_EQ(log(), QStringList{QStringLiteral("updates: started, feed ?, automatic checks false")});

    clearAppLog();
    info.values.insert(QStringLiteral("MivoFeedURL"), QStringLiteral("https://updates.example/mivo.json"));
    updater.automaticChecks = true;
    Updates bundled;
    bundled.start();
    EXPECT_EQ(log(), QStringList{QStringLiteral("updates: started, feed https://updates.example/mivo.json, automatic checks true")});
    EXPECT_EQ(bundled.feedAddress(), std::nullopt);

    clearAppLog();
    QSettings().setValue(QStringLiteral("MivoTestFeedURL"), QStringLiteral("http://127.0.0.1:9/test.json"));
    Updates overridden;
    overridden.start();
    overridden.start(); // once only
    EXPECT_EQ(log(), QStringList{QStringLiteral("updates: started, feed http://127.0.0.1:9/test.json, automatic checks true")});
    EXPECT_EQ(overridden.feedAddress(), QStringLiteral("http://127.0.0.1:9/test.json"));
    EXPECT_EQ(updater.started, 3);
}

TEST_F(UpdatesTest, ManualCheckBeforeStartCreatesTheUpdaterFirst)
{
    Updates fresh;
    EXPECT_EQ(fresh.controller(), nullptr);
    fresh.checkNow();
    EXPECT_NE(fresh.controller(), nullptr);
    EXPECT_EQ(updater.started, 1);
    EXPECT_EQ(updater.checks, 1);
}

TEST_F(UpdatesTest, ReportsAreLoggedAndAnswersShown)
{
    Updates fresh;
    QStringList shown;
    fresh.notify = [&shown](const QString& title, const QString& detail) { shown << title + QStringLiteral(" | ") + detail; };
    fresh.didAbort(QStringLiteral("the feed could not be read"));
    fresh.willInstall(QStringLiteral("2.0"));
    fresh.didFindUpdate(QStringLiteral("2.0"));
    fresh.didNotFindUpdate();
    EXPECT_EQ(log(), (QStringList{QStringLiteral("updates: the feed could not be read"),
                                  QStringLiteral("updates: installing 2.0"),
                                  QStringLiteral("updates: Mivo 2.0 is available (this is 1.4.2); install it with the "
                                                 "system's package manager"),
                                  QStringLiteral("updates: Mivo 1.4.2 is up to date")}));
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Couldn't check for updates | The feed could not be read."),
                                  QStringLiteral("Mivo 2.0 is available | This is 1.4.2. Install the new version with "
                                                 "the system's package manager."),
                                  QStringLiteral("Mivo is up to date | Version 1.4.2 is the newest.")}));
}

TEST(Feed, VersionsCompared)
{
    struct Case {
        QByteArray feed;
        QString installed;
        std::optional<QString> newer;
        bool error;
    };
    const std::vector<Case> cases{
        {R"({"version":"1.5.0"})", "1.4.2", "1.5.0", false},
        {R"({"version":"1.4.2"})", "1.4.2", std::nullopt, false},
        {R"({"version":"1.10"})", "1.9.9", "1.10", false},
        {R"({"version":"1.3"})", "1.4.2", std::nullopt, false},
        {R"({"version":""})", "1.4.2", std::nullopt, true},
        {R"({"version":3})", "1.4.2", std::nullopt, true},
        {R"([1,2])", "1.4.2", std::nullopt, true},
        {"<rss/>", "1.4.2", std::nullopt, true},
        {"", "1.4.2", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed.toStdString());
        const FeedCheckResult result = evaluateFeed(c.feed, c.installed);
        EXPECT_EQ(result.error.has_value(), c.error);
        EXPECT_EQ(result.newerVersion, c.newer);
    }
}

// A delegate that keeps what the updater says.
struct Recorder final : UpdaterDelegate {
    std::optional<QString> feed;
    QStringList aborts;
    QStringList found;
    int upToDate = 0;
    int answers() const { return int(aborts.size() + found.size()) + upToDate; }
    std::optional<QString> feedAddress() override { return feed; }
    void didAbort(const QString& error) override { aborts << error; }
    void willInstall(const QString&) override {}
    void didFindUpdate(const QString& version) override { found << version; }
    void didNotFindUpdate() override { ++upToDate; }
};

// A feed served on 127.0.0.1: one answer per request, whatever pieces the request comes in, with
// or without its length.
class FeedServer {
public:
    FeedServer()
    {
        EXPECT_TRUE(server.listen(QHostAddress::LocalHost));
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                auto received = std::make_shared<QByteArray>();
                const auto answer = [this, socket, received] {
                    *received += socket->readAll();
                    if (!received->contains("\r\n\r\n"))
                        return;
                    received->clear();
                    ++requests;
                    QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
                    if (withLength)
                        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
                    socket->write(head + "\r\n" + body);
                    socket->disconnectFromHost();
                };
                QObject::connect(socket, &QTcpSocket::readyRead, socket, answer);
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                answer();
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/feed.json").arg(server.serverPort()); }

    QTcpServer server;
    QByteArray body = R"({"version":"9.0.0"})";
    bool withLength = true;
    int requests = 0;
};

bool waitFor(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

TEST(Feed, ACheckReportsANewerVersionTheNewestOrTheFailure)
{
    FeedServer server;
    FakeInfoDictionary info{QJsonObject{{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.4.2")}}};
    Recorder recorder;
    recorder.feed = server.url();
    auto controller = feedUpdater().startUpdater(recorder);
    EXPECT_FALSE(controller->automaticallyChecksForUpdates());

    const QByteArray large = R"({"version":"9.0.0","notes":")" + QByteArray(300 * 1024, 'x') + R"("})";
    struct Case {
        const char* name;
        QByteArray body;
        bool withLength;
        QStringList found;
        int upToDate;
        QStringList aborts;
    };
    const std::vector<Case> cases{
        {"newer", R"({"version":"9.0.0"})", true, {QStringLiteral("9.0.0")}, 0, {}},
        {"same", R"({"version":"1.4.2"})", true, {}, 1, {}},
        {"broken", "not json", true, {}, 0, {QStringLiteral("the update feed holds no version")}},
        {"too large", large, true, {}, 0, {QStringLiteral("the update feed is too large (more than 256 KiB)")}},
        {"too large, length untold", large, false, {}, 0,
         {QStringLiteral("the update feed is too large (more than 256 KiB)")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = Recorder{};
        recorder.feed = server.url();
        server.body = c.body;
        server.withLength = c.withLength;
        const int requests = server.requests;
        controller->checkForUpdates();
        ASSERT_TRUE(waitFor([&] { return recorder.answers() > 0; }));
        // One answer only.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        EXPECT_EQ(server.requests, requests + 1);
        EXPECT_EQ(recorder.found, c.found);
        EXPECT_EQ(recorder.upToDate, c.upToDate);
        EXPECT_EQ(recorder.aborts, c.aborts);
    }

    // A feed that is not http(s), and no feed at all, are answered at once.
    recorder = Recorder{};
    recorder.feed = QStringLiteral("file:///etc/passwd");
    controller->checkForUpdates();
    EXPECT_EQ(recorder.aborts, QStringList{QStringLiteral("the update feed address is not an http or https URL")});
    recorder = Recorder{};
    controller->checkForUpdates();
    EXPECT_EQ(recorder.aborts, QStringList{QStringLiteral("no update feed is set")});
}

// The user's path: "Check for updates" in the running copy, with this platform's updater, answers
// with a toast and a line in the app log.
class UpdatesOnScreen : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        setUpdater(&feedUpdater());
    }
    void TearDown() override
    {
        AppTest::TearDown();
        setUpdater(&updater);
    }
    AppDelegate& running()
    {
        qputenv("MIVO_AGENT", "1");
        make().launch();
        settle();
        return *delegate;
    }
};

TEST_F(UpdatesOnScreen, EveryCheckAnswersWithAToastAndALogLine)
{
    FeedServer server;
    struct Case {
        const char* name;
        std::optional<QByteArray> feed; // none: no feed set
        QString title;
        QString detail;
        QString logLine;
    };
    const std::vector<Case> cases{
        {"newer", QByteArray(R"({"version":"9.0.0"})"), QStringLiteral("Mivo 9.0.0 is available"),
         QStringLiteral("This is 1.4.2. Install the new version with the system's package manager."),
         QStringLiteral("updates: Mivo 9.0.0 is available (this is 1.4.2); install it with the system's package manager")},
        {"same", QByteArray(R"({"version":"1.4.2"})"), QStringLiteral("Mivo is up to date"),
         QStringLiteral("Version 1.4.2 is the newest."), QStringLiteral("updates: Mivo 1.4.2 is up to date")},
        {"no feed", std::nullopt, QStringLiteral("Couldn't check for updates"), QStringLiteral("No update feed is set."),
         QStringLiteral("updates: no update feed is set")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.feed) {
            QSettings().setValue(QLatin1String(Updates::kTestFeedKey), server.url());
            server.body = *c.feed;
        } else {
            QSettings().remove(QLatin1String(Updates::kTestFeedKey));
        }
        AppDelegate& d = running();
        clearAppLog();
        d.status().checkUpdates();
        ASSERT_TRUE(waitFor([&] { return log().contains(c.logLine); })) << log().join(u'\n').toStdString();
        EXPECT_EQ(toastText("title"), c.title);
        EXPECT_EQ(toastText("detail"), c.detail);
        EXPECT_THAT(log(), ::testing::Contains(c.logLine));
        delegate.reset();
        settle();
    }
}

} // namespace
} // namespace mivo::test
